// The JSON bodies of the storage requests: values as given, escaped only
// where JSON needs it.

#include "upload/MediaItemStatus.h"
#include "upload/StorageRequests.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

using namespace zirv;

namespace {

QJsonObject bodyOf(const std::optional<net::HttpRequest>& request)
{
    EXPECT_TRUE(request.has_value());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request->body), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << request->body;
    return document.object();
}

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
        SCOPED_TRACE(c.what);
        mediaItemStatus item;
        item.backblazeAccountApiUrlString = QStringLiteral("http://127.0.0.1:8781");
        item.backblazeBucketId = c.bucketId;
        item.backblazeFileName = c.fileName;
        const QJsonObject target = bodyOf(storage::uploadUrlRequest(item));
        EXPECT_EQ(target[QLatin1String("bucketId")].toString(), c.bucketId);
        const QJsonObject list = bodyOf(storage::fileNameListRequest(item));
        EXPECT_EQ(list[QLatin1String("bucketId")].toString(), c.bucketId);
        EXPECT_EQ(list[QLatin1String("startFileName")].toString(), c.fileName);
        EXPECT_EQ(list[QLatin1String("maxFileCount")].toInt(), 1);
    }
}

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

} // namespace
