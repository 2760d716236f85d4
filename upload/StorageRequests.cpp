/*
 * Builds the HTTP requests for the B2 storage steps of an upload (authorisation, bucket list,
 * upload URL, transfer, file-name listing) and reads their answers. Each builder returns none when
 * its URL is not an http or https URL with a host, so a bad value carried from an earlier answer
 * stops the step before anything is sent. The item's fields filled from earlier answers (API URL,
 * tokens, bucket id, upload URL, file name) carry data from one step to the next. The readers
 * treat a missing body, text that is not JSON, or JSON that is not an object as no answer, and
 * look only at the members they need.
 */
#include "StorageRequests.h"

#include "BuildValues.h"
#include "app/core/Formatting.h"
#include "upload/MediaTypes.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUrl>

namespace zirv::storage {

namespace {

// net::HttpRequest holds std::string fields, so each text is passed as its UTF-8 bytes.
std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// A text as the inside of a JSON string: quotes, backslashes and control
// characters escaped, everything else as it is (so an ordinary id or name is
// written exactly as given).
QString jsonStringText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c.unicode() < 0x20) {
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// The token goes into Authorization exactly as given, with no scheme prefix, and the request uses
// the short request timeout rather than the transfer one.
net::HttpRequest jsonPost(const QString& url, const QString& token, const QString& body)
{
    net::HttpRequest request;
    request.method = "POST";
    request.url = utf8(url);
    request.headers = {{"Authorization", utf8(token)}};
    request.body = utf8(body);
    request.inactivityTimeout = requestTimeout;
    return request;
}

} // namespace

// An unknown media type gives an empty name, which readBucketId never matches because it refuses
// an empty wanted name.
QString bucketNameFor(int64_t mediaType)
{
    switch (mediaType) {
    case mediaTypeAudio:
        return QString::fromUtf8(build::bucketAudio);
    case mediaTypeVideo:
        return QString::fromUtf8(build::bucketVideo);
    case mediaTypeChoreography:
        return QString::fromUtf8(build::bucketChoreography);
    default:
        return {};
    }
}

// An unknown media type gives an empty Content-Type header in the transfer.
QString contentTypeFor(int64_t mediaType)
{
    switch (mediaType) {
    case mediaTypeAudio:
        return QStringLiteral("audio/mpeg4-generic");
    case mediaTypeVideo:
        return QStringLiteral("video/mpeg4-generic");
    case mediaTypeChoreography:
        return QStringLiteral("application/pdf");
    default:
        return {};
    }
}

bool isFormableUrl(const QString& url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return false;
    return parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https");
}

std::optional<net::HttpRequest> authorisationRequest(const QString& authorisationOrigin)
{
    const QString url = authorisationOrigin + QStringLiteral("/b2api/v2/b2_authorize_account");
    // The pair is the key id and application key joined by ":"; Basic credentials are its base64.
    // A pair shorter than three bytes, such as one with both parts empty, gives no request.
    const QByteArray keyPair = QByteArray(build::b2KeyId) + ':' + QByteArray(build::b2ApplicationKey);
    if (!isFormableUrl(url) || keyPair.size() < 3)
        return std::nullopt;
    net::HttpRequest request;
    request.method = "GET";
    request.url = utf8(url);
    request.headers = {{"Authorization", "Basic " + keyPair.toBase64().toStdString()}};
    request.inactivityTimeout = requestTimeout;
    return request;
}

std::optional<net::HttpRequest> bucketListRequest(const mediaItemStatus& item)
{
    const QString url = item.backblazeAccountApiUrlString + QStringLiteral("/b2api/v2/b2_list_buckets");
    if (!isFormableUrl(url))
        return std::nullopt;
    // The accountId sent is the same build value that forms the first half of the Basic
    // credentials.
    return jsonPost(url, item.backblazeAccountAuthorizationToken,
                    QStringLiteral("{\"accountId\":\"") + jsonStringText(QString::fromUtf8(build::b2KeyId))
                        + QStringLiteral("\"}"));
}

std::optional<net::HttpRequest> uploadUrlRequest(const mediaItemStatus& item)
{
    const QString url = item.backblazeAccountApiUrlString + QStringLiteral("/b2api/v2/b2_get_upload_url");
    if (!isFormableUrl(url))
        return std::nullopt;
    return jsonPost(url, item.backblazeAccountAuthorizationToken,
                    QStringLiteral("{\"bucketId\":\"") + jsonStringText(item.backblazeBucketId)
                        + QStringLiteral("\"}"));
}

std::optional<net::HttpRequest> transferRequest(const mediaItemStatus& item, const QString& sha1)
{
    // The upload URL and token come from readUploadTarget's answer, and the stored name from
    // backblazeFileName.
    if (!isFormableUrl(item.backblazeUploadUrlString))
        return std::nullopt;
    net::HttpRequest request;
    request.method = "POST";
    request.url = utf8(item.backblazeUploadUrlString);
    request.headers = {
        {"Authorization", utf8(item.backblazeUploadAuthorizationToken)},
        {"X-Bz-File-Name", utf8(item.backblazeFileName)},
        {"Content-Type", utf8(contentTypeFor(item.mediaType))},
        {"X-Bz-Content-Sha1", utf8(sha1)},
    };
    // The body is read from the file rather than held in memory, and the request uses
    // transferTimeout instead of requestTimeout.
    request.bodyFile = item.fileLocation;
    // Exactly the bytes declared, from the file that was taken.
    request.bodyFileCheck = net::HttpRequest::BodyFileCheck{item.fileIdentity.device, item.fileIdentity.inode,
                                                            item.fileIdentity.size, item.fileIdentity.modifiedNs,
                                                            utf8(sha1)};
    request.inactivityTimeout = transferTimeout;
    return request;
}

std::optional<net::HttpRequest> fileNameListRequest(const mediaItemStatus& item)
{
    const QString url = item.backblazeAccountApiUrlString + QStringLiteral("/b2api/v2/b2_list_file_names");
    if (!isFormableUrl(url))
        return std::nullopt;
    // The listing starts at the file's own name and returns at most one entry, which can be a
    // later name, so findStoredFile and readConfirmation compare the name in the answer.
    return jsonPost(url, item.backblazeAccountAuthorizationToken,
                    QStringLiteral("{\"bucketId\":\"") + jsonStringText(item.backblazeBucketId)
                        + QStringLiteral("\", \"startFileName\":\"") + jsonStringText(item.backblazeFileName)
                        + QStringLiteral("\", \"maxFileCount\":1}"));
}

namespace {

// The body as a JSON object; none for no body, text that is not UTF-8 JSON,
// or JSON that is not an object.
std::optional<QJsonObject> jsonObjectOf(const std::optional<std::string>& body)
{
    if (!body)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*body), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Two members that must both be strings, from an answer that is a JSON
// object.
std::optional<std::pair<QString, QString>> stringMembers(const std::optional<std::string>& body, QLatin1String first,
                                                         QLatin1String second)
{
    // Both members must be strings; a missing member or a number in either makes the whole answer
    // none.
    const std::optional<QJsonObject> answer = jsonObjectOf(body);
    if (!answer || !(*answer)[first].isString() || !(*answer)[second].isString())
        return std::nullopt;
    return std::pair((*answer)[first].toString(), (*answer)[second].toString());
}

} // namespace

std::optional<StorageAuthorisation> readAuthorisation(const std::optional<std::string>& body)
{
    const auto texts = stringMembers(body, QLatin1String("authorizationToken"), QLatin1String("apiUrl"));
    if (!texts)
        return std::nullopt;
    return StorageAuthorisation{texts->first, texts->second};
}

std::optional<QString> readBucketId(const std::optional<std::string>& body, const QString& wanted,
                                    const std::function<void(const QString&)>& seen)
{
    const std::optional<QJsonObject> answer = jsonObjectOf(body);
    const QJsonValue buckets = answer ? (*answer)[QLatin1String("buckets")] : QJsonValue();
    // A missing or non-array "buckets" gives no entries and so none. Each string-named bucket is
    // reported to seen before it is matched, so seen gets every name up to and including the
    // match; an empty wanted name never matches, and seen then gets all of them.
    for (const QJsonValue& entry : buckets.toArray()) {
        const QJsonObject bucket = entry.toObject();
        const QJsonValue name = bucket[QLatin1String("bucketName")];
        if (!name.isString())
            continue;
        if (seen)
            seen(name.toString());
        const QJsonValue id = bucket[QLatin1String("bucketId")];
        if (!wanted.isEmpty() && name.toString() == wanted && id.isString())
            return id.toString();
    }
    return std::nullopt;
}

std::optional<StorageUploadTarget> readUploadTarget(const std::optional<std::string>& body)
{
    const auto texts = stringMembers(body, QLatin1String("uploadUrl"), QLatin1String("authorizationToken"));
    if (!texts)
        return std::nullopt;
    return StorageUploadTarget{texts->first, texts->second};
}

std::optional<bool> readConfirmation(const std::optional<std::string>& body, const QString& name)
{
    const std::optional<QJsonObject> answer = jsonObjectOf(body);
    if (!answer)
        return std::nullopt;
    const QJsonValue files = (*answer)[QLatin1String("files")];
    const QJsonValue next = (*answer)[QLatin1String("nextFileName")];
    // False for an absent or empty "files", or for a non-string "nextFileName"; true only when the
    // next name, trimmed, equals the given name.
    return files.isArray() && !files.toArray().isEmpty() && next.isString() && next.toString().trimmed() == name;
}

StoredFile findStoredFile(const std::optional<std::string>& body, const QString& name, const QString& sha1,
                          int64_t size)
{
    const std::optional<QJsonObject> answer = jsonObjectOf(body);
    // Gives unknown when the answer is unreadable or "files" is not an array, absent when the list
    // is empty, and otherwise judges only the first entry.
    if (!answer || !(*answer)[QLatin1String("files")].isArray())
        return StoredFile::unknown;
    const QJsonArray files = (*answer)[QLatin1String("files")].toArray();
    if (files.isEmpty())
        return StoredFile::absent;
    const QJsonObject file = files.first().toObject();
    const QJsonValue length = file[QLatin1String("contentLength")];
    // Stored requires the same name, action "upload", the same SHA-1 in any letter case, and the
    // same length; for example, a size of 1048576 equals a contentLength of 1048576.0. An empty
    // sha1 never counts as stored.
    const bool same = !sha1.isEmpty() && file[QLatin1String("fileName")].toString() == name
        && file[QLatin1String("action")].toString() == QLatin1String("upload")
        && file[QLatin1String("contentSha1")].toString().compare(sha1, Qt::CaseInsensitive) == 0
        && length.isDouble() && length.toDouble() == static_cast<double>(size);
    return same ? StoredFile::stored : StoredFile::absent;
}

bool mayFollow(const QString& askedUrl, const QString& answeredUrl)
{
    // From an https URL a redirect may go only to https; from anything else it may go anywhere.
    // For example, https to http is refused, while http to https is allowed.
    if (QUrl(askedUrl).scheme() != QLatin1String("https"))
        return true;
    return QUrl(answeredUrl, QUrl::StrictMode).scheme() == QLatin1String("https");
}

std::optional<QString> transferRefusal(const net::HttpResponse& response, const QString& name, const QString& sha1,
                                       int64_t size)
{
    const std::optional<std::string> body(response.body);
    const std::optional<QJsonObject> answer = jsonObjectOf(body);
    // Any status other than 200 is a refusal; for example, 401 with the message "bad auth" gives
    // "the storage service answered with status 401 (bad auth)", and only the first 200 characters
    // of a message are kept.
    if (response.statusCode != 200) {
        // B2's error answers carry a code and a message.
        QString reason = QStringLiteral("the storage service answered with status %1").arg(response.statusCode);
        if (answer && (*answer)[QLatin1String("message")].isString()
            && !(*answer)[QLatin1String("message")].toString().isEmpty())
            reason += QStringLiteral(" (%1)").arg((*answer)[QLatin1String("message")].toString().left(200));
        return reason;
    }
    if (!answer)
        return QStringLiteral("the storage service's answer could not be read");
    const QJsonValue length = (*answer)[QLatin1String("contentLength")];
    // A 200 answer must repeat the name, the SHA-1 (in any letter case) and the exact length that
    // were sent; none means the transfer was accepted.
    if ((*answer)[QLatin1String("fileName")].toString() != name
        || (*answer)[QLatin1String("contentSha1")].toString().compare(sha1, Qt::CaseInsensitive) != 0
        || !length.isDouble() || length.toDouble() != static_cast<double>(size))
        return QStringLiteral("the storage service stored something other than what was sent");
    return std::nullopt;
}

QString metadataFileUrl(const std::filesystem::path& location)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(location, error);
    const QByteArray bytes = QByteArray::fromStdString((error ? location : absolute).native());
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/!$&'()*+,;=:@[]"));
}

QString transferProgressText(int64_t sent, int64_t expected, int64_t size)
{
    // The percentage is of expected while the text shows size; for example, 512 sent of 1024
    // expected gives 50.00. An expected of zero or less gives 0, and the number is formatted in
    // the current locale with two decimals.
    const double percentage = expected > 0 ? static_cast<double>(sent) * 100.0 / static_cast<double>(expected) : 0.0;
    return QStringLiteral("Uploading ") + byteCountString(sent) + QStringLiteral(" of ") + byteCountString(size)
        + QStringLiteral(" - ") + QLocale().toString(percentage, 'f', 2) + QLatin1Char('%');
}

} // namespace zirv::storage
