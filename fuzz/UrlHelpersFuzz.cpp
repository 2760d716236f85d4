// The percent-encoding and address helpers: the registration's metadataFile
// URL, the storage requests built from an item's members, and the reference
// server's header encoding.
//
// Checked: nothing throws; percent-decoding an encoding gives back the bytes
// (metadataFileUrl, the server's percentEncode); encodings hold only the
// characters they may; a request is formed only for an address
// isFormableUrl accepts; the JSON bodies of the storage requests are JSON
// objects carrying the values they were given.

#include "FuzzCheck.h"

#include "devserver/Storage.h"
#include "upload/StorageRequests.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <httplib.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

// True for the unreserved characters (letters, digits, "-", "_", ".", "~") and for any character
// listed in also.
bool isUnreservedOr(char c, std::string_view also)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_'
        || c == '.' || c == '~' || also.find(c) != std::string_view::npos;
}

// Each "%" is skipped together with the two characters after it, and every other character must be
// allowed; a "%" too near the end aborts.
void onlyEncoded(std::string_view encoded, std::string_view also)
{
    for (size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            ZIRV_FUZZ_CHECK(i + 2 < encoded.size(), "a % is followed by two digits");
            i += 2;
            continue;
        }
        ZIRV_FUZZ_CHECK(isUnreservedOr(encoded[i], also), "only allowed characters stay unencoded");
    }
}

void fileUrl(std::string_view bytes)
{
    // A path is bytes without NUL; relative ones are made absolute first.
    std::string path(bytes);
    // A path cannot hold NUL, so each NUL byte becomes "_" before the path is encoded.
    for (char& c : path)
        if (c == '\0')
            c = '_';
    // "a/b" becomes "/a/b" and an empty input becomes "/", so metadataFileUrl always gets an
    // absolute path.
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    const QString url = zirv::storage::metadataFileUrl(path);
    ZIRV_FUZZ_CHECK(url.startsWith(QLatin1String("file:///")), "the URL is a file URL of an absolute path");
    const QByteArray encoded = url.mid(7).toLatin1();
    // Besides the unreserved characters, a path may keep "/", the sub-delimiters, ":", "@" and the
    // brackets unencoded.
    onlyEncoded(std::string_view(encoded.constData(), static_cast<size_t>(encoded.size())), "/!$&'()*+,;=:@[]");
    // The comparison is on raw bytes, so a path that is not valid UTF-8 must still come back byte
    // for byte.
    ZIRV_FUZZ_CHECK(QByteArray::fromPercentEncoding(encoded).toStdString() == path,
                    "percent-decoding the URL gives back the path's bytes");
}

void serverEncoding(std::string_view bytes)
{
    // Here only "/" may stay unencoded besides the unreserved characters.
    const std::string encoded = zirv::devserver::percentEncode(bytes);
    onlyEncoded(encoded, "/");
    // The decode runs with plus-to-space conversion off, so a "+" left in the encoding must stand
    // for a "+" in the bytes.
    ZIRV_FUZZ_CHECK(httplib::detail::decode_url(encoded, false) == bytes,
                    "the HTTP layer's decoding gives back the bytes");
    ZIRV_FUZZ_CHECK(QByteArray::fromPercentEncoding(QByteArray::fromStdString(encoded)).toStdString() == bytes,
                    "Qt's decoding gives back the bytes");
}

// Splits the rest of the input at the first two NUL bytes into three texts.
std::array<QString, 3> threeTexts(std::string_view bytes)
{
    std::array<QString, 3> texts;
    for (QString& text : texts) {
        // find gives npos when no NUL is left, so min takes the whole remainder as the text.
        const size_t end = std::min(bytes.find('\0'), bytes.size());
        text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(end));
        // min keeps remove_prefix inside the view; "a\0b" gives "a", then "b" with nothing left,
        // then an empty third text.
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
    }
    return texts;
}

std::optional<QJsonObject> bodyObject(const zirv::net::HttpRequest& request)
{
    // Any parse error or a body that is not an object gives nullopt, which the callers treat as a
    // broken invariant.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

void storageRequests(std::string_view bytes)
{
    const auto [address, bucketId, fileName] = threeTexts(bytes);
    const bool formable = zirv::storage::isFormableUrl(address);
    zirv::mediaItemStatus item;
    // The same address serves as both the API URL and the upload URL, so every request builder
    // sees the fuzzed address.
    item.backblazeAccountApiUrlString = address;
    item.backblazeUploadUrlString = address;
    item.backblazeAccountAuthorizationToken = QStringLiteral("token");
    item.backblazeBucketId = bucketId;
    item.backblazeFileName = fileName;
    item.mediaType = 0;

    (void)zirv::storage::authorisationRequest(address);
    // The digest is a fixed, well-formed 40-digit SHA-1, which ties whether a transfer is formed
    // to the address alone.
    const auto transfer = zirv::storage::transferRequest(item, QStringLiteral("0123456789abcdef0123456789abcdef01234567"));
    ZIRV_FUZZ_CHECK(transfer.has_value() == formable, "a transfer is formed exactly for a formable address");

    // A builder may form no request at all, and only a request that was formed has its body
    // checked.
    if (const auto request = zirv::storage::uploadUrlRequest(item)) {
        const auto body = bodyObject(*request);
        ZIRV_FUZZ_CHECK(body.has_value(), "the upload-target request's body is a JSON object");
        ZIRV_FUZZ_CHECK((*body)[QLatin1String("bucketId")].toString() == bucketId,
                        "the upload-target request carries the bucket id");
    }
    if (const auto request = zirv::storage::fileNameListRequest(item)) {
        const auto body = bodyObject(*request);
        ZIRV_FUZZ_CHECK(body.has_value(), "the file-name list request's body is a JSON object");
        ZIRV_FUZZ_CHECK((*body)[QLatin1String("bucketId")].toString() == bucketId
                            && (*body)[QLatin1String("startFileName")].toString() == fileName,
                        "the file-name list request carries the bucket id and file name");
    }
    if (const auto request = zirv::storage::bucketListRequest(item))
        ZIRV_FUZZ_CHECK(bodyObject(*request).has_value(), "the bucket list request's body is a JSON object");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An empty input has no choice byte and is skipped.
    if (size < 1)
        return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    // The first byte modulo 3 picks the helper, so 0x05 gives 2 and tests the storage requests.
    switch (data[0] % 3) {
    case 0:
        fileUrl(rest);
        break;
    case 1:
        serverEncoding(rest);
        break;
    default:
        storageRequests(rest);
        break;
    }
    return 0;
}
