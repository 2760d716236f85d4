// zirv2cmd upload against the reference server with each of its fault
// switches in turn. The first run meets the fault on every request of one
// operation: the client ends by itself, every file in a final state with the
// text of the step that met the fault. The second run meets it on the first
// attempt only, and --retry brings every file home (exit status 0).

#include "CliTestSupport.h"

#include "devserver/Faults.h"

#include <QJsonArray>

using namespace zirv;
using namespace zirv::test;

namespace {

struct FaultCase {
    const char* name;
    // The faults of the first run; a counted fault hits every request of its
    // operation there (more than any run sends).
    nlohmann::json faults;
    // Per file (Song.mp3, Track.m4a, Notes.pdf): the failure text after the
    // first run; empty when the file ends "Successfully added".
    QString song, track, notes;
    // The faults of the run with --retry, given how many files failed in the
    // first run (and so meet the faulty operation again in the first attempt).
    std::function<nlohmann::json(int failed)> retryFaults;
};

void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

const QString uploadTarget = QStringLiteral("Invalid response received for the upload target");
const QString uploadArea = QStringLiteral("Invalid response received for the upload area");
const QString notUploaded = QStringLiteral("The file could not be uploaded.");
const QString notDecoded = QStringLiteral("There was an error at the server: usaho");
const QString refused = QStringLiteral("We were unable to log in to your account correctly");
// The confirmation names the file: filled in per file.
const QString notConfirmed = QStringLiteral("The %1 file was not correctly uploaded to the server.");

nlohmann::json counted(const char* kind, int count, const char* operation = nullptr)
{
    nlohmann::json fault = {{"count", count}};
    if (operation)
        fault["operation"] = operation;
    return {{kind, fault}};
}

const FaultCase kFaultCases[] = {
    {"Latency", {{"latencyMs", 50}}, {}, {}, {}, [](int) { return nlohmann::json {{"latencyMs", 50}}; }},
    {"FailRateOnTheUploadTarget", {{"failRate", {{"b2_get_upload_url", 1.0}}}}, uploadTarget, uploadTarget,
     uploadTarget, [](int) { return nlohmann::json {{"failRate", {{"b2_get_upload_url", 0.5}}}}; }},
    // A backend answer is read from its body whatever the HTTP status says.
    {"Http500OnTheContentCheck", counted("http500", 100, "zirvUserAudioHashcode"), {}, {}, {},
     [](int) { return counted("http500", 2, "zirvUserAudioHashcode"); }},
    {"Http500OnTheBucketList", counted("http500", 100, "b2_list_buckets"), uploadArea, uploadArea, uploadArea,
     [](int failed) { return counted("http500", failed, "b2_list_buckets"); }},
    {"NonJsonOnTheContentCheck", counted("nonJson", 100, "zirvUserAudioHashcode"), notDecoded, notDecoded, {},
     [](int failed) { return counted("nonJson", failed, "zirvUserAudioHashcode"); }},
    {"DropUpload", counted("dropUpload", 100), notUploaded, notUploaded, notUploaded,
     [](int failed) { return counted("dropUpload", failed); }},
    {"StallOnTheConfirmation", counted("stall", 100, "b2_list_file_names"), notConfirmed, notConfirmed, notConfirmed,
     [](int failed) { return counted("stall", failed, "b2_list_file_names"); }},
    // The content check refused for the account: the engine logs in again
    // with the stored password, and the retry goes through.
    {"Auth21OnTheContentCheck", counted("auth21", 100, "zirvUserAudioHashcode"), refused, refused, {},
     [](int failed) { return counted("auth21", failed, "zirvUserAudioHashcode"); }},
};

struct CliFaults : ::testing::TestWithParam<FaultCase> {
    devserver::test::Harness server;
    Cli cli;

    void SetUp() override
    {
        cli.useServer(server);
        const QString email = QString::fromStdString(devserver::test::caseName(GetParam().name)) + "@example.org";
        const CliResult created = cli.run({QStringLiteral("create-account"), email}, "secret\n");
        ASSERT_EQ(created.exitCode, 0) << created;
    }

    void setFaults(nlohmann::json faults)
    {
        faults["reset"] = true;
        faults["stallMs"] = 4000; // longer than the client's time-out below
        const auto res = server.backend->Post("/control/faults", server.control(), faults.dump(), "application/json");
        ASSERT_TRUE(res && res->status == 200) << faults.dump();
    }

    CliResult upload(int retries)
    {
        return cli.run({QStringLiteral("upload"), QStringLiteral("--json"), QStringLiteral("--timeout"),
                        QStringLiteral("2"), QStringLiteral("--retry"), QString::number(retries),
                        qs(cli.path("class"))});
    }
};

TEST_P(CliFaults, EveryFileEndsWithItsStepsTextAndRetryBringsThemHome)
{
    const FaultCase& c = GetParam();
    const std::map<QString, QString> expected = {
        {qs(cli.variedCopy("tone-id3v2.mp3", "class/Song.mp3", c.name)), c.song},
        {qs(cli.variedCopy("tone.m4a", "class/Track.m4a", c.name)), c.track},
        {qs(cli.variedCopy("notes.pdf", "class/Notes.pdf", c.name)), c.notes},
    };

    setFaults(c.faults);
    const CliResult first = upload(0);
    ASSERT_TRUE(first.finished) << first;
    const int failures = static_cast<int>(std::count_if(expected.begin(), expected.end(),
                                                        [](const auto& e) { return !e.second.isEmpty(); }));
    EXPECT_EQ(first.exitCode, failures > 0 ? 1 : 0) << first;
    const QJsonArray items = first.json()[QStringLiteral("items")].toArray();
    ASSERT_EQ(items.size(), 3) << first;
    for (const QJsonValue& value : items) {
        const QJsonObject item = value.toObject();
        const QString file = item[QStringLiteral("file")].toString();
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(expected.count(file));
        const QString failure = expected.at(file).contains(QStringLiteral("%1")) ? expected.at(file).arg(file)
                                                                               : expected.at(file);
        EXPECT_EQ(item[QStringLiteral("state")].toString(),
                  failure.isEmpty() ? QStringLiteral("processingCompletedOK") : QStringLiteral("processingCompletedError"));
        EXPECT_EQ(item[QStringLiteral("message")].toString(), failure);
    }

    // The first attempt meets the fault again; the retries do not.
    setFaults(c.retryFaults(failures));
    server.server->faults().reseed(2);
    const CliResult second = upload(8);
    ASSERT_TRUE(second.finished) << second;
    EXPECT_EQ(second.exitCode, 0) << second;
    const QJsonObject document = second.json();
    for (const QJsonValue& value : document[QStringLiteral("items")].toArray()) {
        const QString state = value[QStringLiteral("state")].toString();
        EXPECT_TRUE(state == QStringLiteral("processingCompletedOK") || state == QStringLiteral("processingAlreadyUploaded"))
            << value[QStringLiteral("file")].toString().toStdString() << ": " << state.toStdString();
        EXPECT_EQ(value[QStringLiteral("message")].toString(), QString());
    }
    EXPECT_EQ(document[QStringLiteral("retries")].toInt() > 0, failures > 0) << second;
}

INSTANTIATE_TEST_SUITE_P(EachSwitch, CliFaults, ::testing::ValuesIn(kFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
