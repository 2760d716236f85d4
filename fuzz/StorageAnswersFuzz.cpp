// The storage service's answers as the upload chain reads them: the
// authorisation, the bucket list, the upload target, the listing that
// confirms a transfer and the listing that finds an earlier one. The first
// byte chooses the reading; the rest is the body.
//
// Checked: nothing throws or crashes; every reading gives the same result
// twice; what a reading takes from an answer, written back into a plain
// answer of that call, reads back the same.

#include "FuzzCheck.h"

#include "upload/MediaTypes.h"
#include "upload/StorageRequests.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace {

std::string jsonText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

void authorisation(const std::optional<std::string>& body)
{
    const auto first = zirv::storage::readAuthorisation(body);
    const auto second = zirv::storage::readAuthorisation(body);
    ZIRV_FUZZ_CHECK(first.has_value() == second.has_value(), "the authorisation reads the same twice");
    if (!first)
        return;
    ZIRV_FUZZ_CHECK(first->apiUrl == second->apiUrl && first->authorizationToken == second->authorizationToken,
                    "the authorisation reads the same twice");
    const auto again = zirv::storage::readAuthorisation(
        jsonText({{"authorizationToken", first->authorizationToken}, {"apiUrl", first->apiUrl}}));
    ZIRV_FUZZ_CHECK(again && again->apiUrl == first->apiUrl && again->authorizationToken == first->authorizationToken,
                    "the authorisation written back reads the same");
}

void bucket(const std::optional<std::string>& body)
{
    const QString wanted = zirv::storage::bucketNameFor(zirv::mediaTypeAudio);
    int names = 0;
    const auto first = zirv::storage::readBucketId(body, wanted, [&](const QString&) { ++names; });
    ZIRV_FUZZ_CHECK(first == zirv::storage::readBucketId(body, wanted), "the bucket reads the same twice");
    ZIRV_FUZZ_CHECK(!first || names > 0, "a bucket found was a bucket seen");
    ZIRV_FUZZ_CHECK(!zirv::storage::readBucketId(body, QString()), "no bucket is found for no name");
    if (!first)
        return;
    const QJsonArray buckets{QJsonObject{{"bucketName", wanted}, {"bucketId", *first}}};
    ZIRV_FUZZ_CHECK(zirv::storage::readBucketId(jsonText({{"buckets", buckets}}), wanted) == first,
                    "the bucket written back reads the same");
}

void uploadTarget(const std::optional<std::string>& body)
{
    const auto first = zirv::storage::readUploadTarget(body);
    const auto second = zirv::storage::readUploadTarget(body);
    ZIRV_FUZZ_CHECK(first.has_value() == second.has_value(), "the upload target reads the same twice");
    if (!first)
        return;
    const auto again = zirv::storage::readUploadTarget(
        jsonText({{"uploadUrl", first->uploadUrl}, {"authorizationToken", first->authorizationToken}}));
    ZIRV_FUZZ_CHECK(again && again->uploadUrl == first->uploadUrl
                        && again->authorizationToken == first->authorizationToken,
                    "the upload target written back reads the same");
}

const QString storedName = QStringLiteral("zirv20123456789ABCDEF0123456789ABCDEF.mp3");
const QString storedSha1 = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");

void listing(const std::optional<std::string>& body)
{
    const std::optional<bool> confirmed = zirv::storage::readConfirmation(body, storedName);
    ZIRV_FUZZ_CHECK(confirmed == zirv::storage::readConfirmation(body, storedName),
                    "the confirmation reads the same twice");
    using zirv::storage::StoredFile;
    const StoredFile stored = zirv::storage::findStoredFile(body, storedName, storedSha1, 1234);
    ZIRV_FUZZ_CHECK(stored == zirv::storage::findStoredFile(body, storedName, storedSha1, 1234),
                    "the earlier transfer reads the same twice");
    // Only an answer that is a JSON object is a listing at all.
    ZIRV_FUZZ_CHECK(stored == StoredFile::unknown || confirmed.has_value(), "a listing is a JSON object");
    ZIRV_FUZZ_CHECK(zirv::storage::findStoredFile(body, storedName, QString(), 1234) != StoredFile::stored,
                    "no file is found for no digest");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::optional<std::string> body =
        size == 1 ? std::nullopt : std::optional<std::string>(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    switch (data[0] % 4) {
    case 0:
        authorisation(body);
        break;
    case 1:
        bucket(body);
        break;
    case 2:
        uploadTarget(body);
        break;
    default:
        listing(body);
        break;
    }
    return 0;
}
