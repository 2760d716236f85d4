// The window's two figures, each beside its yardstick:
//
// 1. Start-up to the first painted window: zirv2 launched with
//    ZIRV_FIRST_PAINT_PROBE=1 (it prints "first-paint" right after its first
//    paint) on the offscreen platform with scratch folders, timed from the
//    launch to that line, then killed; beside it a bare Qt Widgets window that
//    does the same. Launches alternate between the two; the medians and their
//    ratio are printed (target: at most 1.5).
//
// 2. The longest stall of the main loop while a 1 GiB file and a folder of
//    200 files are dropped and uploaded: the reference backend runs as a child
//    process on free loopback ports, an account is created through
//    SyncAccount, and the window (ContentView, offscreen, on the process-wide
//    store, hub, scheduler and keychain) takes the drop through its drop
//    intake, as a drop on its upload panel does. (Built without the window,
//    the engine alone takes the drop on a worker thread.) A 1 ms timer on the
//    main thread measures the longest gap between its ticks until every item
//    has ended; printed with its ratio to 50 ms, split into the main
//    thread's own CPU time, its wait on a run queue (ready but not running:
//    on a busy machine, other threads and processes had the CPUs) and the
//    rest (blocked or asleep); beside it the longest gap once its wait for
//    a CPU is taken off. --stalls N lists the N longest gaps, each split so,
//    with its start on CLOCK_MONOTONIC (to find it in a profile, e.g. one
//    recorded with `perf record -k CLOCK_MONOTONIC -t <pid>`).
//
//   zirv_bench_window [--runs N] [--startup-only | --drop-only] [--stalls N]
//
// Timings are printed, never asserted. The 1 GiB file is written once into
// the build folder (bench/window-data) and reused by later runs.

#include "app/cli/Engine.h"
#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "backend/account/SyncAccount.h"
#include "upload/ContentCache.h"
#if ZIRV_BENCH_HAS_WINDOW
#include "app/window/shell/ContentView.h"
#include "app/window/shell/DropIntake.h"
#endif

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

// The programs of this build, the checkout with the fixtures and the
// benchmark's data folder.
namespace zirv::buildpaths {
extern const char zirv2[];
extern const char bareWindow[];
extern const char devserver[];
extern const char sourceDir[];
extern const char benchDataDir[];
}

namespace {

// The figures; standard output itself goes to /dev/null, since the engine
// prints a line for every step of every item.
std::FILE* results = stdout;

constexpr qint64 bigFileBytes = qint64(1) << 30;
constexpr int folderFiles = 200;
constexpr double stallTargetMs = 50;
constexpr double startupTargetRatio = 1.5;

// Nanoseconds of CPU time the calling thread has used.
qint64 threadCpuNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Nanoseconds the calling thread has waited on a run queue, ready but not
// running (the second figure of its schedstat); -1 where the kernel keeps
// none.
qint64 threadRunDelayNanoseconds()
{
    static const int file = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return -1;
    char text[128];
    const ssize_t n = ::pread(file, text, sizeof text - 1, 0);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    long long running = 0, waiting = 0;
    return std::sscanf(text, "%lld %lld", &running, &waiting) == 2 ? waiting : -1;
}

// Nanoseconds on CLOCK_MONOTONIC (the clock perf can stamp its samples with).
qint64 monotonicNanoseconds()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Thrown by fail() and caught in main(), so that the way out runs the
// destructors that stop the window, the bare window and the server started
// here and remove the scratch folder.
struct BenchFailure {};

[[noreturn]] void fail(const QString& what)
{
    std::fprintf(stderr, "zirv_bench_window: %s\n", qPrintable(what));
    throw BenchFailure{};
}

QByteArray readFixture(const char* name)
{
    QFile file(QString::fromUtf8(zirv::buildpaths::sourceDir) + QStringLiteral("/tests/fixtures/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("no fixture at %1").arg(file.fileName()));
    return file.readAll();
}

// Bytes of a generator seeded with `seed`.
QByteArray noise(qint64 bytes, uint64_t seed)
{
    QByteArray out(bytes / 8 * 8, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    auto* words = reinterpret_cast<uint64_t*>(out.data());
    for (qint64 w = 0; w < out.size() / 8; ++w) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        words[w] = state;
    }
    return out;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Scratch HOME and XDG folders below `root`, in `environment`.
void scratchFolders(QProcessEnvironment& environment, const QString& root)
{
    const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                           {"XDG_DATA_HOME", "data"},
                                                           {"XDG_CONFIG_HOME", "config"},
                                                           {"XDG_CACHE_HOME", "cache"},
                                                           {"XDG_RUNTIME_DIR", "runtime"}};
    for (const auto& [variable, folder] : folders) {
        const QString path = root + QLatin1Char('/') + QLatin1String(folder);
        QDir().mkpath(path);
        environment.insert(QLatin1String(variable), path);
    }
    QFile::setPermissions(root + QStringLiteral("/runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// ---------------------------------------------------------------- start-up

// Milliseconds from the launch to the "first-paint" line; the process is
// killed afterwards.
double launchToFirstPaint(const QString& program, const QProcessEnvironment& environment)
{
    QProcess process;
    process.setProgram(program);
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start();
    if (!process.waitForStarted(10000))
        fail(QStringLiteral("%1 did not start: %2").arg(program, process.errorString()));
    QByteArray out;
    while (!out.contains("first-paint\n")) {
        if (!process.waitForReadyRead(30000))
            fail(QStringLiteral("%1 printed no \"first-paint\" within 30 s (printed: %2)")
                     .arg(program, QString::fromUtf8(out.left(300))));
        out += process.readAllStandardOutput();
    }
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    process.kill();
    process.waitForFinished(10000);
    return ms;
}

void benchStartup(int runs, const QString& scratch)
{
    struct Program {
        const char* name;
        QString path;
        QProcessEnvironment environment;
        std::vector<double> ms;
    };
    Program programs[] = {{"zirv2", QString::fromUtf8(zirv::buildpaths::zirv2), {}, {}},
                          {"bare Qt window", QString::fromUtf8(zirv::buildpaths::bareWindow), {}, {}}};
    for (Program& program : programs) {
        program.environment = QProcessEnvironment::systemEnvironment();
        scratchFolders(program.environment,
                       scratch + QLatin1Char('/') + QString::fromLatin1(program.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        program.environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.environment.insert(QStringLiteral("ZIRV_FIRST_PAINT_PROBE"), QStringLiteral("1"));
        // Nothing listens there: start-up must not depend on a server.
        program.environment.insert(QStringLiteral("ZIRV_BACKEND_URL"), QStringLiteral("http://127.0.0.1:9"));
        program.environment.insert(QStringLiteral("ZIRV_B2_AUTH_URL"), QStringLiteral("http://127.0.0.1:9"));
        // The keyring of the user's session stays out of it.
        program.environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        // One launch first, not counted: the first start makes the store
        // and brings the libraries into the page cache.
        launchToFirstPaint(program.path, program.environment);
    }
    for (int i = 0; i < runs; ++i)
        for (Program& program : programs)
            program.ms.push_back(launchToFirstPaint(program.path, program.environment));

    std::fprintf(results, "start-up to the first painted window, offscreen, %d launches each, alternating\n", runs);
    std::fprintf(results, "  %-16s %10s %10s %10s\n", "program", "median ms", "min ms", "max ms");
    for (const Program& program : programs)
        std::fprintf(results, "  %-16s %10.1f %10.1f %10.1f\n", program.name, median(program.ms),
                    *std::min_element(program.ms.begin(), program.ms.end()),
                    *std::max_element(program.ms.begin(), program.ms.end()));
    const double ratio = median(programs[0].ms) / median(programs[1].ms);
    std::fprintf(results, "  ratio zirv2 / bare window: %.2f (target at most %.1f)\n\n", ratio, startupTargetRatio);
    std::fflush(results);
}

// ---------------------------------------------------------------- drop

// The 1 GiB file: the MP3 fixture's head, then one block of noise repeated.
// Kept in the build folder and written again only when its size is wrong.
QString bigFile()
{
    const QString folder = QString::fromUtf8(zirv::buildpaths::benchDataDir);
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/big-1GiB.mp3");
    if (QFileInfo(path).size() == bigFileBytes)
        return path;
    std::fprintf(results, "writing %s once (1 GiB)\n", qPrintable(path));
    std::fflush(results);
    const QByteArray head = readFixture("tone-id3v2.mp3");
    const QByteArray block = noise(4 << 20, 1);
    QFile out(path + QStringLiteral(".part"));
    if (!out.open(QIODevice::WriteOnly) || out.write(head) != head.size())
        fail(QStringLiteral("cannot write %1").arg(out.fileName()));
    qint64 left = bigFileBytes - head.size();
    while (left > 0) {
        const qint64 n = std::min<qint64>(left, block.size());
        if (out.write(block.constData(), n) != n)
            fail(QStringLiteral("cannot write %1").arg(out.fileName()));
        left -= n;
    }
    out.close();
    QFile::remove(path);
    if (!QFile::rename(out.fileName(), path))
        fail(QStringLiteral("cannot rename %1").arg(out.fileName()));
    return path;
}

// 200 files of their own content: 180 MP3 files of 256 KiB and 20 PDF
// documents (the fixture with a comment of its own appended).
void makeFolder(const QString& folder)
{
    QDir().mkpath(folder);
    const QByteArray mp3 = readFixture("tone-id3v2.mp3");
    const QByteArray pdf = readFixture("notes.pdf");
    for (int i = 0; i < folderFiles; ++i) {
        const bool document = i % 10 == 9;
        QByteArray content = document ? pdf + "%" + QByteArray::number(i) + "\n" : mp3 + noise(256 << 10, 100 + i);
        QFile out(QStringLiteral("%1/%2-%3.%4")
                      .arg(folder, document ? QStringLiteral("notes") : QStringLiteral("track"))
                      .arg(i, 3, 10, QLatin1Char('0'))
                      .arg(document ? QStringLiteral("pdf") : QStringLiteral("mp3")));
        if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
            fail(QStringLiteral("cannot write %1").arg(out.fileName()));
    }
}

// The reference backend as a child process on free loopback ports; its
// addresses go into this process's environment.
class ServerProcess {
public:
    explicit ServerProcess(const QString& dataDir)
    {
        m_process.setProgram(QString::fromUtf8(zirv::buildpaths::devserver));
        m_process.setArguments({QStringLiteral("--data-dir"), dataDir, QStringLiteral("--backend-port"),
                                QStringLiteral("0"), QStringLiteral("--storage-port"), QStringLiteral("0"),
                                QStringLiteral("--catalogue-size"), QStringLiteral("200"),
                                QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"),
                                QStringLiteral("--max-body-bytes"), QString::number(2 * bigFileBytes)});
        m_process.setStandardErrorFile(QProcess::nullDevice());
        m_process.start();
        if (!m_process.waitForStarted(10000))
            fail(QStringLiteral("zirv2-devserver did not start: %1").arg(m_process.errorString()));
        QByteArray out;
        while (!out.contains("ZIRV_B2_AUTH_URL=")
               || out.indexOf('\n', out.indexOf("ZIRV_B2_AUTH_URL=")) < 0) {
            if (!m_process.waitForReadyRead(10000))
                fail(QStringLiteral("zirv2-devserver printed no addresses"));
            out += m_process.readAllStandardOutput();
        }
        for (const QByteArray& line : out.split('\n')) {
            for (const char* name : {"ZIRV_BACKEND_URL", "ZIRV_B2_AUTH_URL"}) {
                const QByteArray prefix = QByteArray(name) + '=';
                if (line.startsWith(prefix))
                    qputenv(name, line.mid(prefix.size()).trimmed());
            }
        }
        // Its answers are not read from here on.
        m_process.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                         [this] { m_process.readAllStandardOutput(); });
    }
    ~ServerProcess()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

private:
    QProcess m_process;
};

// Waits on the event loop for the outcome of one account operation.
bool createAccount(zirv::SyncAccount& account, const QString& email, const QString& password)
{
    QEventLoop loop;
    bool success = false;
    const zirv::NotificationHub::Subscription subscription = zirv::NotificationHub::defaultHub().observe(
        zirv::notify::eventMessageNetwork, [&](const zirv::Notification& notification) {
            const auto outcome = zirv::payloadOf<zirv::PayloadNotifyEventMessageNetwork>(notification);
            if (!outcome || outcome->actionId != zirv::NotifyEventMessageTypeIdentifier::createAccount)
                return;
            success = outcome->success;
            if (!success)
                std::fprintf(stderr, "create account: %s\n", qPrintable(outcome->userMessage));
            loop.quit();
        });
    account.createAccount(email, password);
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
    return success;
}

void benchDrop(const QString& scratch, int listedStalls)
{
    const QString big = bigFile();
    const QString folder = scratch + QStringLiteral("/class");
    makeFolder(folder);
    ServerProcess server(scratch + QStringLiteral("/server"));

    zirv::cli::setApplicationIdentity();
    QString error;
    if (!zirv::cli::openUserStore(&error))
        fail(QStringLiteral("the store did not open: %1").arg(error));
    {
        zirv::SyncAccount account;
        if (!createAccount(account, QStringLiteral("bench@example.org"), QStringLiteral("bench-password")))
            fail(QStringLiteral("no account was created"));
#if ZIRV_BENCH_HAS_WINDOW
        // The window itself, drawing every change of the rows.
        zirv::window::ContentView view;
        view.resize(1200, 800);
        view.show();
        view.attachEngine();
        {
            QEventLoop waitForLayout;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (view.isLoggedInLayout())
                    waitForLayout.quit();
            });
            poll.start(10);
            QTimer::singleShot(10000, &waitForLayout, &QEventLoop::quit);
            waitForLayout.exec();
            if (!view.isLoggedInLayout())
                fail(QStringLiteral("the window did not show the logged-in layout"));
        }
        zirv::ContentCache& cache = *view.contentCache();
        bool dropped = false;
        // The drop zone's own path: the URLs typed on the main thread, the
        // intake on the drop's worker thread.
        const auto drop = [&] {
            view.intake()->drop(QList<QUrl> {QUrl::fromLocalFile(big), QUrl::fromLocalFile(folder)});
            dropped = true;
        };
        const auto intakeDone = [&] { return dropped && view.intake()->pendingItems() == 0; };
#else
        zirv::ContentCache cache;
        cache.startLogin = [&account](const QString& email, const QString& password) {
            account.loginAccount(email, password);
        };
        // As the drop zone hands a drop over: one item after the other on a
        // worker thread, the file first.
        std::atomic<bool> intakeFinished {false};
        std::thread intake;
        const auto drop = [&] {
            intake = std::thread([&] {
                cache.addMediaFile(big.toStdString());
                cache.addMediaFolder(folder.toStdString());
                intakeFinished = true;
            });
        };
        const auto intakeDone = [&] { return intakeFinished.load(); };
#endif

        // The ticks: the longest gaps between two, with the main thread's CPU
        // time in each, and how many gaps passed the target.
        struct Gap {
            qint64 wall = 0;
            qint64 cpu = 0;
            qint64 ready = 0; // waiting on a run queue
            qint64 at = 0;        // its end, from the drop
            qint64 monotonic = 0; // its start on CLOCK_MONOTONIC
        };
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 lastCpu = 0;
        qint64 lastReady = 0;
        qint64 lastMonotonic = 0;
        const size_t keptGaps = static_cast<size_t>(std::max(1, listedStalls));
        std::vector<Gap> longest; // by wall time, longest first
        Gap longestOwn;           // the longest less its wait on a run queue
        int overTarget = 0;
        int ticks = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            const qint64 cpu = threadCpuNanoseconds();
            const qint64 ready = threadRunDelayNanoseconds();
            const qint64 monotonic = monotonicNanoseconds();
            const Gap gap {now - last, cpu - lastCpu, ready - lastReady, now, lastMonotonic};
            if (gap.wall - gap.ready > longestOwn.wall - longestOwn.ready)
                longestOwn = gap;
            if (longest.size() < keptGaps || gap.wall > longest.back().wall) {
                const auto place = std::find_if(longest.begin(), longest.end(),
                                                [&](const Gap& kept) { return gap.wall > kept.wall; });
                longest.insert(place, gap);
                if (longest.size() > keptGaps)
                    longest.pop_back();
            }
            overTarget += gap.wall > static_cast<qint64>(stallTargetMs * 1e6);
            last = now;
            lastCpu = cpu;
            lastReady = ready;
            lastMonotonic = monotonic;
            ++ticks;
        });

        QEventLoop loop;
        QTimer check;
        check.setInterval(50);
        QObject::connect(&check, &QTimer::timeout, [&] {
            if (!intakeDone())
                return;
            const std::vector<zirv::MediaItemRef> items = cache.mediaItemsList.snapshot();
            if (std::none_of(items.begin(), items.end(),
                             [](const zirv::MediaItemRef& item) { return zirv::isPending(item->currentStatus); }))
                loop.quit();
        });
        QTimer::singleShot(std::chrono::minutes(15), &loop, [&] {
            std::fprintf(stderr, "zirv_bench_window: the drop did not end within 15 minutes\n");
            loop.quit();
        });

        clock.start();
        lastCpu = threadCpuNanoseconds();
        lastReady = threadRunDelayNanoseconds();
        lastMonotonic = monotonicNanoseconds();
        ticker.start();
        check.start();
        drop();
        loop.exec();
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        ticker.stop();
        check.stop();
#if !ZIRV_BENCH_HAS_WINDOW
        intake.join();
#endif

        const std::vector<zirv::MediaItemRef> items = cache.mediaItemsList.snapshot();
        int added = 0, failed = 0, pending = 0;
        for (const zirv::MediaItemRef& item : items) {
            added += item->currentStatus == zirv::ProcessingState::processingCompletedOK
                || item->currentStatus == zirv::ProcessingState::processingAlreadyUploaded;
            failed += item->currentStatus == zirv::ProcessingState::processingCompletedError;
            pending += zirv::isPending(item->currentStatus);
        }
        const Gap worst = longest.empty() ? Gap {} : longest.front();
        const double longestMs = static_cast<double>(worst.wall) / 1e6;
        std::fprintf(results, "a drop of a 1 GiB file and a folder of %d files, uploaded to the reference backend\n",
                    folderFiles);
        std::fprintf(results, "  %d items: %d added, %d failed, %d unfinished, in %.1f s\n", static_cast<int>(items.size()),
                    added, failed, pending, seconds);
        std::fprintf(results, "  main loop: %d ticks of a 1 ms timer, %d gaps over %.0f ms\n", ticks, overTarget,
                    stallTargetMs);
        std::fprintf(results, "  longest stall: %.1f ms, %.1f s into the drop; ratio to the %.0f ms target: %.2f\n", longestMs,
                    static_cast<double>(worst.at) / 1e9, stallTargetMs, longestMs / stallTargetMs);
        const auto split = [](const Gap& gap) {
            std::fprintf(results, "    of it: %.1f ms running on the main thread, %.1f ms ready but waiting for a CPU, %.1f ms "
                                  "blocked or asleep\n",
                        static_cast<double>(gap.cpu) / 1e6, static_cast<double>(gap.ready) / 1e6,
                        static_cast<double>(gap.wall - gap.cpu - gap.ready) / 1e6);
        };
        split(worst);
        std::fprintf(results, "  longest gap less its wait for a CPU: %.1f ms (%.1f ms wall), %.1f s into the drop\n",
                    static_cast<double>(longestOwn.wall - longestOwn.ready) / 1e6,
                    static_cast<double>(longestOwn.wall) / 1e6, static_cast<double>(longestOwn.at) / 1e9);
        split(longestOwn);
        if (listedStalls > 0) {
            std::fprintf(results, "  the %d longest gaps: wall ms, running ms, ready-waiting ms, s into the drop, start on "
                                  "CLOCK_MONOTONIC\n",
                        static_cast<int>(longest.size()));
            for (const Gap& gap : longest)
                std::fprintf(results, "    %8.1f %8.1f %8.1f %8.2f %lld.%09lld\n", static_cast<double>(gap.wall) / 1e6,
                            static_cast<double>(gap.cpu) / 1e6, static_cast<double>(gap.ready) / 1e6,
                            static_cast<double>(gap.at) / 1e9, static_cast<long long>(gap.monotonic / 1000000000),
                            static_cast<long long>(gap.monotonic % 1000000000));
        }
        std::fflush(results);
    }
    zirv::cli::closeUserStore();
}

} // namespace

int main(int argc, char** argv)
try {
    int runs = 10;
    bool startup = true;
    bool drop = true;
    int listedStalls = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--startup-only") == 0)
            drop = false;
        else if (std::strcmp(argv[i], "--drop-only") == 0)
            startup = false;
        else if (std::strcmp(argv[i], "--stalls") == 0 && i + 1 < argc)
            listedStalls = std::max(0, std::atoi(argv[++i]));
        else
            fail(QStringLiteral("usage: zirv_bench_window [--runs N] [--startup-only | --drop-only] [--stalls N]"));
    }
    if (runs <= 0)
        fail(QStringLiteral("--runs needs a positive number"));

    // This process gets scratch folders and the offscreen platform before
    // anything reads them, and never the keyring of the user's session.
    QTemporaryDir scratch;
    if (!scratch.isValid())
        fail(QStringLiteral("no temporary folder"));
    QProcessEnvironment own;
    scratchFolders(own, scratch.filePath(QStringLiteral("self")));
    for (const QString& name : own.keys())
        qputenv(name.toLocal8Bit().constData(), own.value(name).toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");

    QApplication app(argc, argv);
    std::fflush(stdout);
    results = ::fdopen(::dup(STDOUT_FILENO), "w");
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    if (startup)
        benchStartup(runs, scratch.path());
    if (drop)
        benchDrop(scratch.path(), listedStalls);
    return 0;
} catch (const BenchFailure&) {
    return 1;
}
