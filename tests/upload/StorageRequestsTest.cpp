// The JSON bodies of the storage requests: values as given, escaped only
// where JSON needs it.

#include "upload/MediaItemStatus.h"
#include "upload/StorageRequests.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace zirv;

namespace {

// Parses a built request's body as JSON and returns its top-level object. A parse failure is
// reported together with the raw body. A document that is not an object gives an empty object, so
// the field checks that follow fail instead of passing.
QJsonObject bodyOf(const std::optional<net::HttpRequest>& request)
{
    EXPECT_TRUE(request.has_value());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request->body), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << request->body;
    return document.object();
}

// Each case holds characters JSON must escape (quote, backslash, control characters down to
// U+0001) or that sit outside ASCII. Parsing the body must give back exactly the value put in,
// which holds only if the builder escapes correctly and does not alter the text in any other way.
TEST(StorageRequestBodies, CarryTheirValuesWhateverTheCharacters)
{
    struct Case {
        const char* what;
        QString bucketId;
        QString fileName;
    };
    const Case cases[] = {
        {"plain", QStringLiteral("b2bucket0123"), QStringLiteral("5D2A9C41-E7B3-4F60-9A18-3C6E0B7D2F95.mp3")},
        {"quote", QStringLiteral("id\"x"), QStringLiteral("a\"b.mp3")},
        {"backslash", QStringLiteral("id\\"), QStringLiteral("a\\\"b.mp3")},
        {"control characters", QStringLiteral("id\n\t\x01"), QStringLiteral("a\rb\x1f.mp3")},
        {"non-ASCII", QStringLiteral("idé"), QStringLiteral("♪.mp3")},
    };
    for (const Case& c : cases) {
        // Tags each failure with the case's name, since all five cases run inside one test.
        SCOPED_TRACE(c.what);
        mediaItemStatus item;
        // The API URL is filled in, but no check reads it. Only the bucket id and the file name
        // change from case to case.
        item.backblazeAccountApiUrlString = QStringLiteral("http://127.0.0.1:8781");
        item.backblazeBucketId = c.bucketId;
        item.backblazeFileName = c.fileName;
        const QJsonObject target = bodyOf(storage::uploadUrlRequest(item));
        EXPECT_EQ(target[QLatin1String("bucketId")].toString(), c.bucketId);
        const QJsonObject list = bodyOf(storage::fileNameListRequest(item));
        EXPECT_EQ(list[QLatin1String("bucketId")].toString(), c.bucketId);
        EXPECT_EQ(list[QLatin1String("startFileName")].toString(), c.fileName);
        // The listing asks for a single name starting at the file name, the one entry
        // findStoredFile later compares against.
        EXPECT_EQ(list[QLatin1String("maxFileCount")].toInt(), 1);
    }
}

// Compares whole bodies as exact text, so the layout is pinned: no spaces in the upload-URL body,
// ", " between the listing's members, and the count as a bare number. A change in the writer's
// spacing or key order fails here even though the JSON would mean the same.
TEST(StorageRequestBodies, PlainValuesAreWrittenAsGiven)
{
    mediaItemStatus item;
    item.backblazeAccountApiUrlString = QStringLiteral("http://127.0.0.1:8781");
    item.backblazeBucketId = QStringLiteral("bucket-1");
    item.backblazeFileName = QStringLiteral("A.mp3");
    EXPECT_EQ(storage::uploadUrlRequest(item)->body, R"({"bucketId":"bucket-1"})");
    EXPECT_EQ(storage::fileNameListRequest(item)->body,
              R"({"bucketId":"bucket-1", "startFileName":"A.mp3", "maxFileCount":1})");
}


// An earlier transfer counts as stored only when the listing's first file is
// that upload, with that content and length; an answer that is no listing
// says nothing either way.
TEST(StoredFileListing, MatchesOnlyTheSameUpload)
{
    const QString name = QStringLiteral("zirv20123456789ABCDEF0123456789ABCDEF.mp3");
    const QString sha1 = QStringLiteral("da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Builds a one-file listing by splicing the arguments in as raw text. `length` goes in
    // unquoted, so passing "\"1234\"" makes contentLength a JSON string rather than a number.
    const auto listing = [&](const char* fileName, const char* action, const char* contentSha1, const char* length) {
        return std::string(R"({"files":[{"fileName":")") + fileName + R"(","action":")" + action
            + R"(","contentSha1":")" + contentSha1 + R"(","contentLength":)" + length + R"(}],"nextFileName":null})";
    };
    const std::string same = listing(name.toUtf8().constData(), "upload", sha1.toUtf8().constData(), "1234");
    struct Case {
        const char* what;
        std::optional<std::string> body;
        storage::StoredFile found;
    };
    // Three outcomes. unknown: no body, a body that is not JSON, or JSON with no files array, such
    // as an error object. absent: a real listing whose first entry differs in name, action,
    // digest, length, or length type, or one that is empty. stored: everything matches, with the
    // digest compared regardless of letter case.
    const Case cases[] = {
        {"the same upload", same, storage::StoredFile::stored},
        {"digest in upper case", listing(name.toUtf8().constData(), "upload", sha1.toUpper().toUtf8().constData(), "1234"), storage::StoredFile::stored},
        {"no answer", std::nullopt, storage::StoredFile::unknown},
        {"not JSON", std::string("<html>"), storage::StoredFile::unknown},
        {"no files", std::string(R"({"files":[],"nextFileName":null})"), storage::StoredFile::absent},
        {"no listing", std::string(R"({"code":"bad_auth_token","status":401})"), storage::StoredFile::unknown},
        {"the next name", listing("zirv2FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF.mp3", "upload", sha1.toUtf8().constData(), "1234"), storage::StoredFile::absent},
        {"hidden", listing(name.toUtf8().constData(), "hide", sha1.toUtf8().constData(), "1234"), storage::StoredFile::absent},
        {"other content", listing(name.toUtf8().constData(), "upload", "0000000000000000000000000000000000000000", "1234"), storage::StoredFile::absent},
        {"other length", listing(name.toUtf8().constData(), "upload", sha1.toUtf8().constData(), "1235"), storage::StoredFile::absent},
        {"length as text", listing(name.toUtf8().constData(), "upload", sha1.toUtf8().constData(), "\"1234\""), storage::StoredFile::absent},
    };
    for (const Case& c : cases)
        EXPECT_EQ(storage::findStoredFile(c.body, name, sha1, 1234), c.found) << c.what;
    // An empty expected digest never counts as a match, even against the very listing that was
    // judged stored above.
    EXPECT_EQ(storage::findStoredFile(same, name, QString(), 1234), storage::StoredFile::absent) << "no digest";
}

} // namespace
