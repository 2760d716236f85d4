// Uploading a folder end to end through zirv2cmd to the reference backend and
// its storage emulator, beside `rclone copy --transfers 1` of the same files
// to the same emulator in the same run:
//   - once on plain loopback, once with 50 ms added to every answer by the
//     server's latency switch;
//   - wall-clock time of each client process, its rate, and the ratio
//     (rclone's time over zirv2cmd's: 1.0 means as fast as rclone);
//   - beside them, the floor the engine's design sets: the metadata step
//     announces its end one second after it finished, and a refresh starts
//     the next file's metadata step only when some announcement comes, so a
//     pipeline with nothing else announcing moves one file per second.
//
//   zirv_bench_upload [files] [MB per file]   (default 200 and 5)
//
// zirv2cmd gets a home of its own (store, settings, credentials file) and a
// new account per scenario, so that nothing it uploads is already owned.

#include "devserver/DevServer.h"
#include "devserver/Faults.h"

#include <BuildValues.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

// zirv2cmd of this build, and the checkout with the fixtures.
namespace zirv::buildpaths {
extern const char zirvCmd[];
extern const char sourceDir[];
}

namespace {

// The figures; standard output itself is sent to /dev/null, since the
// in-process server prints a line for every fault it injects (every delayed
// answer).
std::FILE* results = stdout;

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "zirv_bench_upload: %s\n", qPrintable(what));
    std::exit(1);
}

struct Run {
    double seconds = 0;
    QByteArray out;
    QByteArray err;
    int exitCode = -1;
};

Run runProcess(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QByteArray& input = {})
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(10000))
        fail(QStringLiteral("%1 did not start: %2").arg(program, process.errorString()));
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    Run run;
    run.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

// `count` files of `bytes` each: the MP3 fixture followed by bytes of a
// generator seeded per file, so that every file has content of its own.
void makeFiles(const QString& folder, int count, qint64 bytes)
{
    QFile fixture(QString::fromUtf8(zirv::buildpaths::sourceDir) + QStringLiteral("/tests/fixtures/tone-id3v2.mp3"));
    if (!fixture.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no fixture at %1").arg(fixture.fileName()));
    const QByteArray head = fixture.readAll();
    QByteArray content(bytes, '\0');
    for (int i = 0; i < count; ++i) {
        uint64_t state = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(i + 1);
        auto* words = reinterpret_cast<uint64_t*>(content.data());
        for (qint64 w = 0; w < bytes / 8; ++w) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[w] = state;
        }
        std::copy(head.begin(), head.end(), content.begin());
        QFile out(QStringLiteral("%1/track-%2.mp3").arg(folder).arg(i, 3, 10, QLatin1Char('0')));
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            fail(QStringLiteral("cannot write %1").arg(out.fileName()));
    }
}

QProcessEnvironment clientEnvironment(const QString& home, const zirv::devserver::DevServer& server)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* folder : {"home", "data", "config", "cache", "run"}) {
        QDir().mkpath(home + QLatin1Char('/') + QLatin1String(folder));
    }
    QFile::setPermissions(home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("HOME"), home + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    environment.insert(QStringLiteral("ZIRV_BACKEND_URL"), QString::fromStdString(server.backendUrl()));
    environment.insert(QStringLiteral("ZIRV_B2_AUTH_URL"), QString::fromStdString(server.storageUrl()));
    return environment;
}

struct Scenario {
    const char* name;
    int latencyMs;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::fflush(stdout);
    results = ::fdopen(::dup(STDOUT_FILENO), "w");
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    const int files = argc > 1 ? std::atoi(argv[1]) : 200;
    const double megabytes = argc > 2 ? std::atof(argv[2]) : 5;
    if (files <= 0 || megabytes <= 0)
        fail(QStringLiteral("usage: zirv_bench_upload [files] [MB per file]"));
    const qint64 fileBytes = static_cast<qint64>(megabytes * 1024 * 1024) / 8 * 8;
    const double totalMB = static_cast<double>(fileBytes) * files / 1e6;
    QTemporaryDir dir;
    if (!dir.isValid())
        fail(QStringLiteral("no temporary folder"));
    const QString folder = dir.filePath(QStringLiteral("class"));
    QDir().mkpath(folder);
    makeFiles(folder, files, fileBytes);

    zirv::devserver::Options options;
    options.dataDir = dir.filePath(QStringLiteral("server")).toStdString();
    options.backendPort = 0;
    options.storagePort = 0;
    options.catalogueSize = 200;
    options.keyId = zirv::build::b2KeyId;
    options.applicationKey = zirv::build::b2ApplicationKey;
    options.applicationSecret = zirv::build::applicationSecret;
    options.pbkdf2Iterations = 1000;
    zirv::devserver::DevServer server(options);
    if (const std::string failure = server.start(); !failure.empty())
        fail(QString::fromStdString(failure));

    const QString rcloneConfig = dir.filePath(QStringLiteral("rclone.conf"));
    {
        std::ofstream config(rcloneConfig.toStdString());
        // rclone with the server's unrestricted key; zirv2cmd uses the build's.
        config << "[emu]\ntype = b2\naccount = " << server.fullKeyId() << "\nkey = " << server.fullApplicationKey()
               << "\nendpoint = " << server.storageUrl() << "\n";
    }
    QProcessEnvironment rcloneEnvironment = QProcessEnvironment::systemEnvironment();
    rcloneEnvironment.insert(QStringLiteral("RCLONE_CONFIG"), rcloneConfig);

    std::fprintf(results, "%d files of %.1f MB (%.0f MB) uploaded end to end, one file at a time\n", files,
                static_cast<double>(fileBytes) / 1e6, totalMB);
    std::fprintf(results, "%-16s %12s %12s %12s %12s %10s %16s\n", "scenario", "zirv2cmd s", "zirv2cmd MB/s", "rclone s",
                "rclone MB/s", "ratio", "1 s/file floor");
    for (const Scenario& scenario : {Scenario {"loopback", 0}, Scenario {"+50 ms answers", 50}}) {
        server.faults().reset();
        server.faults().setLatency(std::chrono::milliseconds(scenario.latencyMs));

        const QString home = dir.filePath(QStringLiteral("client-%1").arg(scenario.latencyMs));
        const QProcessEnvironment environment = clientEnvironment(home, server);
        const QString email = QStringLiteral("bench%1@example.org").arg(scenario.latencyMs);
        const Run created = runProcess(QString::fromUtf8(zirv::buildpaths::zirvCmd), {QStringLiteral("create-account"), email},
                                       environment, "bench\n");
        if (created.exitCode != 0)
            fail(QStringLiteral("create-account: %1").arg(QString::fromUtf8(created.err)));
        const Run upload = runProcess(QString::fromUtf8(zirv::buildpaths::zirvCmd),
                                      {QStringLiteral("upload"), QStringLiteral("--json"), folder}, environment);
        const QJsonArray items = QJsonDocument::fromJson(upload.out).object()[QStringLiteral("items")].toArray();
        int added = 0;
        for (const QJsonValue& item : items)
            added += item[QStringLiteral("state")].toString() == QStringLiteral("processingCompletedOK");
        if (upload.exitCode != 0 || added != files)
            fail(QStringLiteral("zirv2cmd upload ended %1 with %2 of %3 files added: %4")
                     .arg(upload.exitCode)
                     .arg(added)
                     .arg(files)
                     .arg(QString::fromUtf8(upload.err)));

        const Run rclone = runProcess(
            QStringLiteral("rclone"),
            {QStringLiteral("copy"), QStringLiteral("--transfers"), QStringLiteral("1"), QStringLiteral("--retries"),
             QStringLiteral("1"), folder,
             QStringLiteral("emu:%1/rclone-%2").arg(QLatin1String(zirv::build::bucketAudio)).arg(scenario.latencyMs)},
            rcloneEnvironment);
        if (rclone.exitCode != 0)
            fail(QStringLiteral("rclone copy failed: %1").arg(QString::fromUtf8(rclone.err)));

        std::fprintf(results, "%-16s %12.2f %12.1f %12.2f %12.1f %10.3f %14d s\n", scenario.name, upload.seconds,
                    totalMB / upload.seconds, rclone.seconds, totalMB / rclone.seconds, rclone.seconds / upload.seconds,
                    files);
        std::fprintf(results, "%-16s zirv2cmd %.3f s per file, rclone %.3f s per file\n", "", upload.seconds / files,
                    rclone.seconds / files);
        std::fflush(results);
    }
    server.stop();
    return 0;
}
