// The backend and cloud-storage steps of an upload item against a loopback
// server that records every request.

#include "UploadTestSupport.h"

#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/TestHttpServer.h"
#include "backend/reachability/UtilNetwork.h"
#include "upload/StorageRequests.h"
#include "upload/util/Digest.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QFile>

#include <functional>

using namespace zirv;
using namespace zirv::test;
using namespace std::chrono_literals;

namespace {

// Builds the backend's JSON answer with the given status code, no records and a zero database
// error. Tests choose the code to steer the step: 4 moves the hash check on to storage
// authorisation, 3 ends registration as completed and a hash check as already uploaded, and 21
// fails both.
std::string statusAnswer(int code)
{
    return R"({"status":{"statusCode":)" + std::to_string(code)
        + R"(,"dataRecordsReturned":0,"moreDataAvailable":false,"databaseErrors":{"errorCode":0,"errorMessage":""}}})";
}

// Each test gets a fresh loopback server, hub and cache. Items are appended to the cache's list so
// that the step methods, which take only a uniqueId, can find them.
struct StepsFixture : ::testing::Test {
    TestHttpServer server;
    NotificationHub hub;
    // Members are initialised in declaration order, so the hub exists before the cache is built
    // from it.
    ContentCache cache{hub};

    // Backend steps take their address from this variable, so it points them at the loopback
    // server. TearDown removes it so later tests do not inherit the address.
    void SetUp() override { qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(server.baseUrl())); }
    void TearDown() override { qunsetenv("ZIRV_BACKEND_URL"); }

    // Every item is 2048 bytes, which is why that size shows up in request bodies. All of its
    // storage fields point at the loopback server with fixed tokens, so any step can be started on
    // its own without running the steps before it.
    MediaItemRef add(ProcessingState state, int64_t mediaType, const std::filesystem::path& location = "/music/a.mp3")
    {
        MediaItemRef item = itemIn(state, 2048, mediaType, location);
        // The current list length is appended to the id. The first item in a test gets "0", the
        // next "1", and so on, which keeps ids and storage file names distinct within one test.
        item->uniqueId += QString::number(cache.mediaItemsList.count());
        item->backblazeFileName = QStringLiteral("F-") + item->uniqueId;
        item->backblazeAccountApiUrlString = QString::fromStdString(server.baseUrl());
        item->backblazeAccountAuthorizationToken = QStringLiteral("acct-token");
        item->backblazeBucketId = QStringLiteral("bucket-1");
        item->backblazeUploadUrlString = QString::fromStdString(server.baseUrl()) + QStringLiteral("/upload");
        item->backblazeUploadAuthorizationToken = QStringLiteral("up-token");
        cache.mediaItemsList.append(item);
        return item;
    }
    // Pumps the event loop until the step clears the running flag, for up to 15 s. On a time-out
    // it returns false, so the ASSERT fails instead of the test hanging.
    bool settled(const MediaItemRef& item) { return pumpUntil([&] { return !item->isCurrentlyProcessing; }, 15s); }
};

} // namespace

TEST_F(StepsFixture, HashCheckSendsZeroTokenAndMovesOnByCode)
{
    // Status code 4 is the answer that lets the hash check move the item on to storage
    // authorisation.
    server.setReply("POST", "/api/zirvUserAudioHashcode", ScriptedReply(200, statusAnswer(4)));
    const MediaItemRef item = add(ProcessingState::serverVerifyChecksum, 0);
    cache.serverVerifyChecksum(item->uniqueId);
    // The call returns while the request is still in flight, so the item is already marked running
    // before any pumping happens.
    EXPECT_TRUE(item->isCurrentlyProcessing);
    ASSERT_TRUE(settled(item));
    EXPECT_EQ(item->currentStatus, ProcessingState::backblazeGetAuthorisation);
    ASSERT_EQ(server.requestCount(), 1u);
    const RecordedRequest request = server.requests()[0];
    // The whole body is compared byte for byte, so key order and the absence of whitespace matter.
    // The size 2048 comes from add.
    EXPECT_EQ(request.body, R"({"currentSecurity":{"accessToken":"00000000-0000-0000-0000-000000000000"},"fileHashCode":")"
                                + item->checksum.toStdString() + R"(","fileSize":2048,"itemPlatform":1})");
    // A successful check leaves retryLogin unset.
    EXPECT_FALSE(cache.retryLogin);
}

TEST_F(StepsFixture, CodeTwentyOneFailsHashCheckWithLoginRetryButNotRegistration)
{
    // Items of media type 2 use the Choreography endpoints, while type 0 uses the Audio ones; both
    // replies carry code 21.
    server.setReply("POST", "/api/zirvUserChoreographyHashcode", ScriptedReply(200, statusAnswer(21)));
    server.setReply("POST", "/api/zirvUserChoreographyCreate", ScriptedReply(200, statusAnswer(21)));
    const MediaItemRef registering = add(ProcessingState::serverWriteFileOwnership, 2, "/notes/a b.pdf");
    // The trailing space is kept on purpose: the body check below shows the author is sent
    // untrimmed.
    registering->itemMetadataArtist = QStringLiteral("Producer ");
    cache.serverWriteFileOwnership(registering->uniqueId);
    ASSERT_TRUE(settled(registering));
    EXPECT_EQ(registering->currentStatus, ProcessingState::processingCompletedError);
    // For registration, code 21 is reported with its number in the text, and retryLogin stays
    // unset.
    EXPECT_EQ(registering->errorMessage, QStringLiteral("The server did not add the file to your account (code 21)."));
    EXPECT_FALSE(cache.retryLogin);
    // Index 0 is the registration request, since it is the first one this test sends.
    const std::string body = server.requests()[0].body;
    EXPECT_NE(body.find(R"("metadataAuthor":"Producer ","metadataFile":"file:///notes/a%20b.pdf")"), std::string::npos) << body;
    // The album key is left out of this item's body altogether.
    EXPECT_EQ(body.find("metadataAlbum"), std::string::npos);

    const MediaItemRef checking = add(ProcessingState::serverVerifyChecksum, 2);
    cache.serverVerifyChecksum(checking->uniqueId);
    ASSERT_TRUE(settled(checking));
    EXPECT_EQ(checking->currentStatus, ProcessingState::processingCompletedError);
    EXPECT_FALSE(checking->errorMessage.isEmpty());
    // The same code 21, when answering a hash check, sets retryLogin.
    EXPECT_TRUE(cache.retryLogin);
}

// A failed item always carries a message: where nothing gave a reason, it
// names the step it failed in; a reason given is kept as it is.
TEST_F(StepsFixture, AFailureWithoutAReasonSaysWhatWasBeingDone)
{
    struct Case {
        ProcessingState step;
        QString reason;
        QString message;
    };
    const std::vector<Case> cases = {
        {ProcessingState::serverVerifyChecksum, {},
         QStringLiteral("Connecting to the server did not succeed, and no reason was given.")},
        {ProcessingState::serverWriteFileOwnership, {},
         QStringLiteral("Assigning ownership did not succeed, and no reason was given.")},
        {ProcessingState::serverWriteFileOwnership, QStringLiteral("No data was returned from the server"),
         QStringLiteral("No data was returned from the server")},
    };
    // markItemFailed is called directly and no server is involved. An empty reason yields the
    // step's own text, while a given reason replaces it unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const MediaItemRef item = add(c.step, 0);
        cache.markItemFailed(item, c.reason);
        EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedError);
        EXPECT_EQ(item->errorMessage, c.message);
    }
}

TEST_F(StepsFixture, VideoItemFailsAtHashCheck)
{
    const MediaItemRef item = add(ProcessingState::serverVerifyChecksum, 1);
    cache.serverVerifyChecksum(item->uniqueId);
    // A video item (type 1) is failed at once, without pumping, and no request is sent.
    EXPECT_FALSE(item->isCurrentlyProcessing);
    EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedError);
    EXPECT_FALSE(item->errorMessage.isEmpty());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StepsFixture, BothMediaTypesPickTheirBucketFromOneListing)
{
    // A single listing holds both buckets. Each item picks its bucket by name according to its
    // media type.
    server.setReply("POST", "/b2api/v2/b2_list_buckets",
                    ScriptedReply(200, R"({"buckets":[{"bucketName":"vezuri2davodorozada","bucketId":"choreo-id"},)"
                                       R"({"bucketName":"vedidi2rodar","bucketId":"audio-id"}]})"));
    const MediaItemRef audio = add(ProcessingState::backblazeGetBucketDetails, 0);
    const MediaItemRef notes = add(ProcessingState::backblazeGetBucketDetails, 2);
    cache.backblazeGetBucketDetails(audio->uniqueId);
    cache.backblazeGetBucketDetails(notes->uniqueId);
    ASSERT_TRUE(settled(audio));
    ASSERT_TRUE(settled(notes));
    EXPECT_EQ(audio->backblazeBucketId, "audio-id");
    EXPECT_EQ(notes->backblazeBucketId, "choreo-id");
    EXPECT_EQ(audio->currentStatus, ProcessingState::backblazeGetUploadUrl);
    const RecordedRequest request = server.requests()[0];
    // The accountId is a fixed value sent by the code under test; it does not come from the item.
    EXPECT_EQ(request.body, R"({"accountId":"5e0b1f9c8d4a"})");
    // The account token is sent as it is, with no scheme prefix, and no Content-Type header is
    // set.
    EXPECT_EQ(request.header("Authorization"), "acct-token");
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
}

TEST_F(StepsFixture, ConfirmationNeedsFilesAndTrimmedName)
{
    struct Case {
        const char* what;
        std::string suffixOrBody;
        bool emptyFiles;
        ProcessingState expected;
    };
    // The name check trims: a name followed by a space still matches and moves the item on to
    // registration. An empty file list fails the item even though the name matches exactly.
    const Case cases[] = {
        {"trailing space", " ", false, ProcessingState::serverWriteFileOwnership},
        {"empty files", "", true, ProcessingState::processingCompletedError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const MediaItemRef item = add(ProcessingState::backblazeValidateFile, 0);
        // Replies are queued per item, so each case's single request takes exactly its own answer.
        server.queueReply("POST", "/b2api/v2/b2_list_file_names",
                          ScriptedReply(200, std::string(R"({"files":)") + (c.emptyFiles ? "[]" : "[{}]")
                                                 + R"(,"nextFileName":")" + item->backblazeFileName.toStdString()
                                                 + c.suffixOrBody + "\"}"));
        cache.backblazeValidateFile(item->uniqueId);
        ASSERT_TRUE(settled(item));
        EXPECT_EQ(item->currentStatus, c.expected);
        // The request body keeps a space after each comma and asks for one file starting at the
        // item's name.
        EXPECT_EQ(server.requests().back().body, R"({"bucketId":"bucket-1", "startFileName":")"
                                                     + item->backblazeFileName.toStdString()
                                                     + R"(", "maxFileCount":1})");
    }
}

// The transfer is stored only when the service says so, for exactly what
// was sent: any other answer fails the item with the reason.
TEST_F(StepsFixture, TransferAnswerMustConfirmWhatWasSent)
{
    TempDir dir;
    const std::filesystem::path file = dir.path() / "a.mp3";
    {
        QFile out(QFile::decodeName(file.c_str()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QByteArray(2048, 'x'));
    }
    // The hex SHA-1 of the content serves both as the expected request header and as the digest
    // inside a confirming answer.
    const std::string sha1 = sha1Hex(QByteArray(2048, 'x')).toStdString();
    // Builds a storage answer from name, digest and length. Each mismatch case below changes
    // exactly one of the three.
    const auto answer = [&](const std::string& name, const std::string& digest, int length) {
        return R"({"fileName":")" + name + R"(","contentSha1":")" + digest + R"(","contentLength":)"
            + std::to_string(length) + "}";
    };
    const QString otherThanSent = QStringLiteral(
        "The file could not be uploaded: the storage service stored something other than what was sent.");
    const struct {
        const char* what;
        ScriptedReply reply;
        QString failure; // empty: confirmed
    } cases[] = {
        {"confirmed", ScriptedReply().storingTheFile(), {}},
        {"refused with a message",
         ScriptedReply(401, R"({"status":401,"code":"unauthorized","message":"not allowed to upload"})"),
         QStringLiteral("The file could not be uploaded: the storage service answered with status 401 (not allowed to "
                        "upload).")},
        {"refused without a body", ScriptedReply(500, ""),
         QStringLiteral("The file could not be uploaded: the storage service answered with status 500.")},
        {"no JSON", ScriptedReply(200, "<html>"),
         QStringLiteral("The file could not be uploaded: the storage service's answer could not be read.")},
        {"another name", ScriptedReply(200, answer("zirv2other.mp3", sha1, 2048)), otherThanSent},
        {"another SHA-1", ScriptedReply(200, answer("a.mp3", std::string(40, '0'), 2048)), otherThanSent},
        {"another length", ScriptedReply(200, answer("a.mp3", sha1, 2047)), otherThanSent},
    };
    // setReply replaces the reply on each round, and each case gets a new item for the same file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.setReply("POST", "/upload", c.reply);
        const MediaItemRef item = add(ProcessingState::backblazeUploadFile, 0, file);
        // The name is set to "a.mp3" so that answers naming a.mp3 match and only the mismatching
        // field decides the outcome.
        item->backblazeFileName = QStringLiteral("a.mp3");
        cache.backblazeUploadFile(item->uniqueId);
        ASSERT_TRUE(settled(item));
        EXPECT_EQ(item->currentStatus, c.failure.isEmpty() ? ProcessingState::backblazeValidateFile
                                                           : ProcessingState::processingCompletedError);
        // On success the message stays empty, matching the empty failure text in the table.
        EXPECT_EQ(item->errorMessage, c.failure);
        const RecordedRequest request = server.requests().back();
        // The request is the same whatever the answer: the raw upload token, the audio content
        // type for type 0, the digest, and all 2048 bytes.
        EXPECT_EQ(request.header("Authorization"), "up-token");
        EXPECT_EQ(request.header("Content-Type"), "audio/mpeg4-generic");
        EXPECT_EQ(request.header("X-Bz-Content-Sha1"), sha1);
        EXPECT_EQ(request.bodySize, 2048u);
    }
}

// Only the bytes the checksum was made of are sent. A file whose bytes changed
// after it was taken is refused before the transfer (it is read again then),
// or, when it changes later, before the last of its bytes go; a file whose
// status moved but whose bytes did not is sent.
TEST_F(StepsFixture, ATransferSendsOnlyTheBytesThatWereHashed)
{
    cache.storageAuthorisationOrigin = QString::fromStdString(server.baseUrl());
    // The apiUrl here points at port 1 and is never contacted, because the item is moved to the
    // transfer by hand below.
    server.setReply("GET", "/b2api/v2/b2_authorize_account",
                    ScriptedReply(200, R"({"authorizationToken":"tok","apiUrl":"http://127.0.0.1:1"})"));
    server.setReply("POST", "/upload", ScriptedReply().storingTheFile());
    // Truncate makes a rewrite replace all of the old bytes, even when the new content is shorter.
    const auto write = [](const std::filesystem::path& file, const QByteArray& content) {
        QFile out(QFile::decodeName(file.c_str()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(content);
    };
    const QString changed = QStringLiteral(
        "The file changed after it was added, so it was not uploaded. Add it again to upload it as it is now.");
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> change;
        bool sent;
    } cases[] = {
        {"unchanged", [](const std::filesystem::path&) {}, true},
        {"touched: the same bytes at a new time",
         [](const std::filesystem::path& file) {
             // Only the modification time moves, by 10 s; the bytes stay the same, so the file is
             // still sent.
             std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 10s);
         },
         true},
        {"copied over with the same bytes",
         [&](const std::filesystem::path& file) {
             // The rename swaps in a new file with the same bytes. The transfer still goes ahead,
             // so it is the content that is checked, not the file's identity.
             const std::filesystem::path copy = file.string() + ".copy";
             write(copy, QByteArray(2048, 'a'));
             std::filesystem::rename(copy, file);
         },
         true},
        {"rewritten in place", [&](const std::filesystem::path& file) { write(file, QByteArray(3000, 'b')); },
         false},
        {"replaced by another file of the same size",
         [&](const std::filesystem::path& file) {
             // Same size, different bytes: the size alone does not let this through.
             const std::filesystem::path other = file.string() + ".new";
             write(other, QByteArray(2048, 'c'));
             std::filesystem::rename(other, file);
         },
         false},
        {"replaced by a link to another file",
         [&](const std::filesystem::path& file) {
             // A symlink put in place of the file is refused, because the bytes it leads to differ
             // from those that were hashed.
             const std::filesystem::path secret = file.string() + ".secret";
             write(secret, QByteArray(2048, 's'));
             std::filesystem::remove(file);
             std::filesystem::create_symlink(secret, file);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::filesystem::path file = dir.path() / "a.mp3";
        write(file, QByteArray(2048, 'a'));
        // The item starts at authorisation so that the step runs against its real file before any
        // change is made; per the comment below, that is when the read ahead takes place.
        const MediaItemRef item = add(ProcessingState::backblazeGetAuthorisation, 0, file);
        cache.backblazeGetAuthorisation(item->uniqueId);
        ASSERT_TRUE(settled(item));
        ASSERT_EQ(item->currentStatus, ProcessingState::backblazeGetBucketDetails);
        pumpFor(100ms); // lets the read ahead finish before the change
        c.change(file);
        // The request count before the transfer lets a refused case show that nothing at all was
        // sent to the server.
        const size_t before = server.requestCount();
        // The item jumps straight to the transfer, skipping the bucket and upload-target steps.
        item->currentStatus = ProcessingState::backblazeUploadFile;
        item->backblazeUploadUrlString = QString::fromStdString(server.baseUrl()) + QStringLiteral("/upload");
        cache.backblazeUploadFile(item->uniqueId);
        ASSERT_TRUE(settled(item));
        if (!c.sent) {
            EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedError);
            EXPECT_EQ(item->errorMessage, changed);
            EXPECT_EQ(server.requestCount(), before);
            continue;
        }
        EXPECT_EQ(item->currentStatus, ProcessingState::backblazeValidateFile);
        const RecordedRequest request = server.requests().back();
        // Both the digest header and the body are those of the original 2048 'a' bytes, even in
        // the copy case.
        EXPECT_EQ(request.header("X-Bz-Content-Sha1"), sha1Hex(QByteArray(2048, 'a')).toStdString());
        EXPECT_EQ(request.body, std::string(2048, 'a'));
    }
}

// An address taken from an answer that came over TLS must be https: a
// storage service (or whoever answers in its place) cannot make the next
// request carry its token in the clear.
TEST_F(StepsFixture, AnAnswerOverTlsCannotNameAPlainAddress)
{
    TempDir dir;
    const std::optional<TestCertificate> certificate = makeSelfSignedCertificate(dir.path());
    ASSERT_TRUE(certificate);
    // The TLS server presents the self-signed certificate, and ZIRV_CA_FILE lets the client accept
    // it.
    TestHttpServer tls("127.0.0.1", TestHttpServer::Tls{certificate->certificate.string(), certificate->key.string()});
    ASSERT_TRUE(tls.listening());
    qputenv("ZIRV_CA_FILE", QByteArray::fromStdString(certificate->certificate.string()));
    const std::string plain = server.baseUrl(); // records what would be sent in the clear
    const struct {
        const char* what;
        const char* named;
        bool accepted;
    } cases[] = {
        {"https", "https://127.0.0.1:1", true},
        {"plain http", "http://127.0.0.1:1", false},
        {"another scheme", "ftp://127.0.0.1:1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the plain-http case names the plain server, so any request made in the clear would
        // be recorded there. The other two addresses point at port 1, which nothing answers.
        const std::string named = std::string(c.named) == "http://127.0.0.1:1" ? plain : c.named;
        // Both the authorisation answer and the upload-target answer name the address under test,
        // so both steps are checked against the same scheme.
        tls.setReply("GET", "/b2api/v2/b2_authorize_account",
                     ScriptedReply(200, R"({"authorizationToken":"tok","apiUrl":")" + named + R"("})"));
        tls.setReply("POST", "/b2api/v2/b2_get_upload_url",
                     ScriptedReply(200, R"({"uploadUrl":")" + named + R"(/upload","authorizationToken":"up"})"));
        cache.storageAuthorisationOrigin = QString::fromStdString(tls.baseUrl());
        const MediaItemRef authorising = add(ProcessingState::backblazeGetAuthorisation, 0);
        cache.backblazeGetAuthorisation(authorising->uniqueId);
        ASSERT_TRUE(settled(authorising));
        const MediaItemRef targeting = add(ProcessingState::backblazeGetUploadUrl, 0);
        // The upload-target request itself goes to the TLS server; only the address in its answer
        // varies.
        targeting->backblazeAccountApiUrlString = QString::fromStdString(tls.baseUrl());
        cache.backblazeGetUploadUrl(targeting->uniqueId);
        ASSERT_TRUE(settled(targeting));
        // In the accepted case the named address is not contacted in this test; both items just
        // move on.
        if (c.accepted) {
            EXPECT_EQ(authorising->currentStatus, ProcessingState::backblazeGetBucketDetails);
            EXPECT_EQ(targeting->currentStatus, ProcessingState::backblazeUploadFile);
            continue;
        }
        EXPECT_EQ(authorising->currentStatus, ProcessingState::processingCompletedError);
        EXPECT_EQ(authorising->errorMessage, QStringLiteral("Invalid response received for authentication"));
        EXPECT_EQ(targeting->currentStatus, ProcessingState::processingCompletedError);
        EXPECT_EQ(targeting->errorMessage, QStringLiteral("Invalid response received for the upload target"));
    }
    qunsetenv("ZIRV_CA_FILE");
    // Across all three cases the plain server received nothing.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(StorageTexts, ProgressText)
{
    // 512 of 2048 is shown as 25.00%, with two decimals.
    EXPECT_TRUE(storage::transferProgressText(512, 2048, 2048).endsWith(QStringLiteral(" - 25.00%")));
    EXPECT_TRUE(storage::transferProgressText(512, 2048, 2048).startsWith(QStringLiteral("Uploading ")));
    // The figures in the user's locale.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString german = storage::transferProgressText(1536, 2048, 2048);
    QLocale::setDefault(before);
    // 1536 of 2048 gives 75,00% with a comma as the decimal mark.
    EXPECT_TRUE(german.endsWith(QStringLiteral(" - 75,00%"))) << german.toStdString();
    // 1536 bytes is shown as 1,5 kB, so a kB here is 1024 bytes.
    EXPECT_TRUE(german.contains(QStringLiteral("1,5 kB"))) << german.toStdString();
    // An origin that cannot be parsed yields no request at all.
    EXPECT_EQ(storage::authorisationRequest(QStringLiteral("not a url"))
                  .has_value(), false);
}

// Whatever the server does, no step leaves its item marked running, and each
// failure carries its step's text. The backend steps tell a missing answer from one that does
// not decode; each storage step fails with its own text either way.
TEST_F(StepsFixture, ServerFaultsNeverLeaveItemsRunning)
{
    // Under the time-out fault's 3 s delay, yet long enough for the test
    // server to take in the 8 MiB body and answer in a loaded sanitizer run.
    cache.timeoutOverride = 2s;
    cache.storageAuthorisationOrigin = QString::fromStdString(server.baseUrl());
    TempDir dir;
    const std::filesystem::path file = dir.path() / "big.mp3";
    {
        QFile out(QFile::decodeName(file.c_str()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // 8 << 20 is 8,388,608 bytes.
        out.write(QByteArray(8 << 20, 'x')); // more than the socket buffers hold
    }
    const QString noAnswer = QStringLiteral("No data was returned from the server");
    const QString undecodable = QStringLiteral("There was an error at the server: ");
    struct Step {
        ProcessingState state;
        const char* method;
        const char* path;
        // The text of any failure (storage steps), or of a failure without an
        // answer and of one that does not decode (backend steps).
        QString failure;
        QString undecodable;
        bool transfer = false;
    };
    // All steps use media type 0, so the backend steps hit the Audio endpoints.
    const Step steps[] = {
        {ProcessingState::backblazeGetAuthorisation, "GET", "/b2api/v2/b2_authorize_account",
         QStringLiteral("Invalid response received for authentication"), {}},
        {ProcessingState::serverVerifyChecksum, "POST", "/api/zirvUserAudioHashcode", noAnswer,
         undecodable + QStringLiteral("usaho")},
        {ProcessingState::backblazeGetBucketDetails, "POST", "/b2api/v2/b2_list_buckets",
         QStringLiteral("Invalid response received for the upload area"), {}},
        {ProcessingState::backblazeGetUploadUrl, "POST", "/b2api/v2/b2_get_upload_url",
         QStringLiteral("Invalid response received for the upload target"), {}},
        {ProcessingState::backblazeUploadFile, "POST", "/upload", QStringLiteral("The file could not be uploaded."),
         {}, true},
        {ProcessingState::backblazeValidateFile, "POST", "/b2api/v2/b2_list_file_names",
         QStringLiteral("The /music/a.mp3 file was not correctly uploaded to the server."), {}},
        {ProcessingState::serverWriteFileOwnership, "POST", "/api/zirvUserAudioCreate", noAnswer,
         undecodable + QStringLiteral("usaco")},
    };
    struct Fault {
        const char* what;
        ScriptedReply reply;
        bool transport; // the exchange itself fails
    };
    // Each fault is applied once to every step in turn, giving 7 × 6 runs less the 6 cut-off runs
    // skipped for steps without a transfer, so 36 in all.
    const Fault faults[] = {
        // Well past the 2 s limit, so that a loaded sanitizer run still times
        // out before the answer comes.
        {"time-out", ScriptedReply(200, "{}").withDelay(8s), true},
        {"reset while answering", ScriptedReply(200, "{\"status\":{}}").dropped(), true},
        {"reset while receiving the body", ScriptedReply(200, "{}").cutOffRequest(), true},
        {"garbage", ScriptedReply(200, "<html>oops"), false},
        {"empty", ScriptedReply(200, ""), false},
        {"500", ScriptedReply(500, "Internal Server Error"), false},
    };
    for (const Step& step : steps) {
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(step.path) + " " + fault.what);
            // Only the transfer has a body large enough to be cut off.
            if (std::string_view(fault.what).starts_with("reset while receiving") && !step.transfer)
                continue;
            // The reply is queued, so exactly one request gets the fault and no stale reply
            // carries over into the next run.
            server.queueReply(step.method, step.path, fault.reply);
            // Only the transfer reads a real file, the 8 MiB one. The other steps keep the default
            // location that their failure texts name.
            const MediaItemRef item = add(step.state, 0, step.transfer ? file : "/music/a.mp3");
            (cache.*ContentCache::stepFor(step.state))(item->uniqueId);
            ASSERT_TRUE(settled(item));
            EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedError);
            // A transfer that timed out says so.
            if (step.transfer && std::string_view(fault.what) == "time-out") {
                EXPECT_EQ(item->errorMessage, QStringLiteral("The file could not be uploaded: Operation timed out: "
                                                             "nothing was sent or received for 2 seconds."));
                continue;
            }
            // The transfer names what the service answered.
            if (step.transfer && !fault.transport) {
                EXPECT_TRUE(item->errorMessage.startsWith(QStringLiteral("The file could not be uploaded: the storage "
                                                                         "service")))
                    << item->errorMessage.toStdString();
                continue;
            }
            // A backend step that got an answer which does not decode reports the undecodable text
            // with its step suffix, while a transport fault reports that no data came back. For
            // example, the hash check with "500" gets the undecodable text, and with "time-out"
            // gets the no-answer text. Transport faults other than a time-out on the transfer end
            // here with its plain failure text.
            EXPECT_EQ(item->errorMessage,
                      !step.undecodable.isEmpty() && !fault.transport ? step.undecodable : step.failure);
        }
    }
}

TEST_F(StepsFixture, AuthorisationSendsBasicKeyPair)
{
    cache.storageAuthorisationOrigin = QString::fromStdString(server.baseUrl());
    // Over plain http, an http apiUrl is accepted and stored, unlike in the TLS test.
    server.setReply("GET", "/b2api/v2/b2_authorize_account",
                    ScriptedReply(200, R"({"authorizationToken":"tok","apiUrl":"http://127.0.0.1:1"})"));
    const MediaItemRef item = add(ProcessingState::backblazeGetAuthorisation, 0);
    cache.backblazeGetAuthorisation(item->uniqueId);
    ASSERT_TRUE(settled(item));
    EXPECT_EQ(item->currentStatus, ProcessingState::backblazeGetBucketDetails);
    EXPECT_EQ(item->backblazeAccountAuthorizationToken, "tok");
    EXPECT_EQ(item->backblazeAccountApiUrlString, "http://127.0.0.1:1");
    const RecordedRequest request = server.requests()[0];
    // The header is "Basic " followed by the base64 of the id:key pair. The id part is the same
    // accountId that the bucket listing sends.
    EXPECT_EQ(request.header("Authorization"),
              "Basic " + QByteArray("5e0b1f9c8d4a:00b7e5d1c9f3a0b6e2d8c4f1a7e3b9d5c0f6a2e8b4").toBase64().toStdString());
    // The authorisation is a GET with an empty body.
    EXPECT_EQ(request.body, "");
}

TEST_F(StepsFixture, VanishedFileFailsTheTransfer)
{
    // A path that does not exist fails the transfer with its plain text before any request is
    // made.
    const MediaItemRef item = add(ProcessingState::backblazeUploadFile, 2, "/nonexistent/zirv/a.pdf");
    cache.backblazeUploadFile(item->uniqueId);
    ASSERT_TRUE(settled(item));
    EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedError);
    EXPECT_EQ(item->errorMessage, "The file could not be uploaded.");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(StepsFixture, UnformableAddressFails)
{
    const MediaItemRef item = add(ProcessingState::backblazeGetUploadUrl, 0);
    item->backblazeAccountApiUrlString = QStringLiteral("::nonsense");
    cache.backblazeGetUploadUrl(item->uniqueId);
    // An address that cannot be formed fails at once, without pumping.
    EXPECT_FALSE(item->isCurrentlyProcessing);
    EXPECT_EQ(item->errorMessage, "Unable to create the Backblaze URL and/or authentication data");
}

// No host check precedes the backend steps: with the data server's area
// marked down (as after a host that did not resolve), the registration is
// still sent.
TEST_F(StepsFixture, RegistrationIsSentWhileTheDataServerIsMarkedDown)
{
    // The network status is shared, process-wide state, so the flag is restored after the step.
    UtilNetwork::AreaList& areas = UtilNetwork::shared().networkAreaStatus();
    const auto area = areas.first(QStringLiteral("0"));
    ASSERT_TRUE(area.has_value());
    (*area)->isActive = false;
    server.setReply("POST", "/api/zirvUserAudioCreate", ScriptedReply(200, statusAnswer(3)));
    const MediaItemRef item = add(ProcessingState::serverWriteFileOwnership, 0);
    cache.serverWriteFileOwnership(item->uniqueId);
    // The result is kept before the flag is restored, so the restore still runs when settling
    // times out and the ASSERT then returns early.
    const bool ended = settled(item);
    (*area)->isActive = true;
    ASSERT_TRUE(ended);
    EXPECT_EQ(server.requestCount(), 1u);
    // Code 3 ends registration as completed.
    EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedOK);
}

// A step that has ended keeps nothing of its request: with thousands of items
// in a session, finished ones must not each hold a handle.
TEST_F(StepsFixture, EndedStepsKeepNoRequestHandle)
{
    cache.storageAuthorisationOrigin = QString::fromStdString(server.baseUrl());
    server.setReply("POST", "/api/zirvUserAudioHashcode", ScriptedReply(200, statusAnswer(3)));
    server.setReply("GET", "/b2api/v2/b2_authorize_account",
                    ScriptedReply(200, R"({"authorizationToken":"tok","apiUrl":"http://127.0.0.1:1"})"));
    // An empty bucket list fails the item, which is the third case below.
    server.setReply("POST", "/b2api/v2/b2_list_buckets", ScriptedReply(200, R"({"buckets":[]})"));
    server.setReply("POST", "/api/zirvUserAudioCreate", ScriptedReply(200, statusAnswer(3)));
    const struct {
        ProcessingState from;
        ProcessingState to;
    } cases[] = {
        {ProcessingState::serverVerifyChecksum, ProcessingState::processingAlreadyUploaded},
        {ProcessingState::backblazeGetAuthorisation, ProcessingState::backblazeGetBucketDetails},
        {ProcessingState::backblazeGetBucketDetails, ProcessingState::processingCompletedError},
        {ProcessingState::serverWriteFileOwnership, ProcessingState::processingCompletedOK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ordinal(c.from));
        const MediaItemRef item = add(c.from, 0);
        (cache.*ContentCache::stepFor(c.from))(item->uniqueId);
        // Right after the call, exactly one request is held for the step.
        EXPECT_EQ(cache.requestsInFlight(), 1u);
        ASSERT_TRUE(settled(item));
        EXPECT_EQ(item->currentStatus, c.to);
        // The handle may be released after the item settles, so this waits up to 1 s for the count
        // to reach zero.
        EXPECT_TRUE(pumpUntil([&] { return cache.requestsInFlight() == 0; }, 1s));
    }
}

// The registration names the file by its absolute file URL, made from the
// bytes of its path: a name that is not UTF-8 keeps its bytes, percent-encoded.
TEST_F(StepsFixture, RegistrationNamesTheFileByTheBytesOfItsPath)
{
    // Code 3 completes every case, so only the file URL in the body is checked.
    server.setReply("POST", "/api/zirvUserChoreographyCreate", ScriptedReply(200, statusAnswer(3)));
    const struct {
        const char* what;
        std::string path;
        // Bytes that are not valid UTF-8 are each percent-encoded, and so are space, '#', '?' and
        // '%'. The characters '[', ']', ';', '=' and '&' are kept as they are, and a relative path
        // is made absolute against the current directory.
        std::string url;
    } cases[] = {
        {"space", "/notes/a b.pdf", "file:///notes/a%20b.pdf"},
        {"UTF-8", "/notes/caf\xc3\xa9.pdf", "file:///notes/caf%C3%A9.pdf"},
        {"Latin-1 bytes", "/notes/caf\xe9 \xff\xfe.pdf", "file:///notes/caf%E9%20%FF%FE.pdf"},
        {"URL delimiters", "/notes/#1?[a]%b;c=d&e.pdf", "file:///notes/%231%3F[a]%25b;c=d&e.pdf"},
        {"relative", "notes/a.pdf", "file://" + std::filesystem::current_path().string() + "/notes/a.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const MediaItemRef item = add(ProcessingState::serverWriteFileOwnership, 2, c.path);
        cache.serverWriteFileOwnership(item->uniqueId);
        ASSERT_TRUE(settled(item));
        EXPECT_EQ(item->currentStatus, ProcessingState::processingCompletedOK);
        const std::string body = server.requests().back().body;
        EXPECT_NE(body.find(R"("metadataFile":")" + c.url + "\""), std::string::npos) << body;
    }
}

TEST_F(StepsFixture, UploadTargetIsAskedForTheItemsBucket)
{
    server.setReply("POST", "/b2api/v2/b2_get_upload_url",
                    ScriptedReply(200, R"({"bucketId":"bucket-1","uploadUrl":"http://127.0.0.1:2/up","authorizationToken":"up-2"})"));
    const MediaItemRef item = add(ProcessingState::backblazeGetUploadUrl, 0);
    cache.backblazeGetUploadUrl(item->uniqueId);
    ASSERT_TRUE(settled(item));
    EXPECT_EQ(item->currentStatus, ProcessingState::backblazeUploadFile);
    EXPECT_EQ(item->backblazeUploadUrlString, "http://127.0.0.1:2/up");
    EXPECT_EQ(item->backblazeUploadAuthorizationToken, "up-2");
    const RecordedRequest request = server.requests().at(0);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/b2api/v2/b2_get_upload_url");
    // The body carries only the item's bucket id, and the token goes in the header as it is.
    EXPECT_EQ(request.body, R"({"bucketId":"bucket-1"})");
    EXPECT_EQ(request.header("Authorization"), "acct-token");
    EXPECT_EQ(request.header("Content-Type"), std::nullopt);
}

TEST_F(StepsFixture, TransferContentTypeFollowsTheMediaType)
{
    server.setReply("POST", "/upload", ScriptedReply().storingTheFile());
    const struct {
        int64_t mediaType;
        const char* name;
        const char* contentType;
    } cases[] = {
        {0, "a.mp3", "audio/mpeg4-generic"},
        {0, "a.m4a", "audio/mpeg4-generic"},
        {2, "a.pdf", "application/pdf"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir.path() / c.name;
        // contentOf takes the request count, which grows by one per transfer, so each case passes
        // it a different first argument.
        const QByteArray content = contentOf(static_cast<int>(server.requestCount()), 3000);
        {
            QFile out(QFile::decodeName(file.c_str()));
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(content);
        }
        const MediaItemRef item = add(ProcessingState::backblazeUploadFile, c.mediaType, file);
        cache.backblazeUploadFile(item->uniqueId);
        ASSERT_TRUE(settled(item));
        EXPECT_EQ(item->currentStatus, ProcessingState::backblazeValidateFile);
        const RecordedRequest request = server.requests().back();
        EXPECT_EQ(request.header("Content-Type"), c.contentType);
        // The file name header is the "F-" name that add gave the item, since this test does not
        // override it.
        EXPECT_EQ(request.header("X-Bz-File-Name"), item->backblazeFileName.toStdString());
        EXPECT_EQ(request.header("X-Bz-Content-Sha1"), sha1Hex(content).toStdString());
        EXPECT_EQ(request.body, content.toStdString());
    }
}
