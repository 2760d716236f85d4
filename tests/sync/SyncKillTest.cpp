// A process killed with SIGKILL while it applies a catalogue page leaves a
// store that opens, passes SQLite's integrity check and resumes from its
// change markers, losing and repeating nothing.
//
// The parent runs the reference server and starts this test binary again
// (/proc/self/exe) as a child that runs only SyncKillChild: it synchronises
// the catalogue into a store the parent prepared, one page per heartbeat.
// The parent reads the child's standard output and kills it at the first
// "completed saving" line of a chosen page; those lines are printed while the
// page's transaction is still open. The page is one whose first list is
// followed by many more records of the same page, so the kill lands while the
// rest of the page is being written.

#include "EndToEndSupport.h"

#include "app/core/MainThread.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

using namespace zirv;
using namespace zirv::sync;
using namespace zirv::test;
using Kind = NotifyEventMessageTypeIdentifier;

namespace {

// The child's store file; the child test does nothing without it.
constexpr const char* childStoreVariable = "ZIRV_SYNC_KILL_STORE";

} // namespace

// The child: the real scheduler over the given store, the next heartbeat as
// soon as a page's outcome arrives, until the catalogue is read or the parent
// kills it.
TEST(SyncKillChild, SynchronisesTheCatalogueUntilKilled)
{
    const QString path = qEnvironmentVariable(childStoreVariable);
    if (path.isEmpty())
        GTEST_SKIP() << "runs only as the child process of SyncKill";
    auto controller = std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User")));
    ASSERT_TRUE(controller);
    controller->shouldAddStoreAsynchronously = false;
    controller->loadStore(QUrl::fromLocalFile(path), {});
    ASSERT_TRUE(controller->isStoreLoaded());
    CoreDataShared holder;
    holder.setMyData(controller);
    NotificationHub hub;
    SyncEnvironment environment;
    environment.holder = &holder;
    environment.hub = &hub;
    environment.now = systemClock();
    environment.startHeartbeat = false;

    bool finished = false;
    SyncManager manager(environment);
    const NotificationHub::Subscription next = hub.observe(notify::eventMessageDataSync, [&](const Notification& n) {
        const auto outcome = payloadOf<PayloadNotifyEventMessageDataSync>(n);
        if (!outcome || outcome->actionId != Kind::definedDataDownload)
            return;
        if (outcome->success && outcome->moreDataAvailable)
            runOnMain(&manager, [&manager] { manager.fireHeartbeat(); });
        else
            finished = true;
    });
    manager.fireHeartbeat();
    EXPECT_TRUE(pumpUntil([&] { return finished; }, std::chrono::minutes(10)));
    controller->waitForBackgroundTasks();
}

namespace {

// The counter before the catalogue's first.
int64_t counterBase(const std::map<int, ServerTable>& server)
{
    int64_t first = INT64_MAX;
    for (const auto& [number, t] : server)
        if (t.count > 0)
            first = std::min(first, t.firstCounter);
    return first - 1;
}

// The page (1-based, neither the first nor the last) with the most records
// after its first list. Pages hold consecutive counters, and tables (in
// number order) hold consecutive runs of them.
int pageWithMostWorkAfterItsFirstList(const std::map<int, ServerTable>& server, int pageSize)
{
    const int64_t base = counterBase(server);
    const int64_t total = recordCount(server);
    const int pages = static_cast<int>((total + pageSize - 1) / pageSize);
    int best = 2;
    int64_t bestRest = -1;
    for (int page = 2; page < pages; ++page) {
        const int64_t first = base + int64_t {page - 1} * pageSize + 1;
        const int64_t last = base + std::min<int64_t>(int64_t {page} * pageSize, total);
        int64_t firstList = 0;
        for (const auto& [number, t] : server) {
            const int64_t overlap = std::min(last, t.lastCounter) - std::max(first, t.firstCounter) + 1;
            if (t.count > 0 && overlap > 0) {
                firstList = overlap;
                break;
            }
        }
        const int64_t rest = (last - first + 1) - firstList;
        if (rest > bestRest) {
            bestRest = rest;
            best = page;
        }
    }
    return best;
}

struct ChildRun {
    bool killed = false;
    int waitStatus = 0;
    std::string output; // everything the child printed
};

// Starts this binary as the child over the store at `storePath` and kills it
// at the first "completed saving" line after `pagesBefore` pages were
// applied. Reads until then (or until the child ends or `deadline` passes).
ChildRun runChildAndKill(const std::string& storePath, int pagesBefore, std::chrono::seconds deadline)
{
    ChildRun run;
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    std::string filter = "--gtest_filter=SyncKillChild.*";
    char program[] = "zirv_sync_endtoend_tests";
    char* argv[] = {program, filter.data(), nullptr};
    qputenv(childStoreVariable, QByteArray::fromStdString(storePath));
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, environ);
    qunsetenv(childStoreVariable);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    if (spawned != 0) {
        close(pipeEnds[0]);
        ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
        return run;
    }

    const auto end = std::chrono::steady_clock::now() + deadline;
    int pagesApplied = 0;
    size_t scanned = 0;
    char buffer[4096];
    while (!run.killed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd watch {pipeEnds[0], POLLIN, 0};
        if (poll(&watch, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t got = read(pipeEnds[0], buffer, sizeof buffer);
        if (got <= 0)
            break; // the child ended by itself
        run.output.append(buffer, static_cast<size_t>(got));
        for (size_t newline; (newline = run.output.find('\n', scanned)) != std::string::npos; scanned = newline + 1) {
            const std::string_view line(run.output.data() + scanned, newline - scanned);
            if (line.starts_with("completed dispatching the data modified notification"))
                ++pagesApplied;
            else if (line.starts_with("completed saving ") && pagesApplied == pagesBefore) {
                run.killed = kill(pid, SIGKILL) == 0;
                break;
            }
        }
    }
    if (!run.killed)
        kill(pid, SIGKILL); // past the deadline or ended: make sure it is gone
    close(pipeEnds[0]);
    waitpid(pid, &run.waitStatus, 0);
    return run;
}

std::vector<std::string> pragmaRows(StoreContext& context, const char* pragma)
{
    std::vector<std::string> rows;
    sql::Statement s = context.database()->prepare(pragma);
    while (s.step() == sql::Statement::Step::row)
        rows.push_back(s.text(0).toStdString());
    return rows;
}

class SyncKill : public EndToEndFixture {};

} // namespace

TEST_F(SyncKill, AStoreKilledWhileApplyingAPageOpensIntactAndResumes)
{
    constexpr int pageSize = 5000;
    startServer(40000, pageSize);
    const std::string token = harness->createAccount();
    const std::map<int, ServerTable> server = readServerCatalogue(*harness, token);
    const int64_t total = recordCount(server);
    ASSERT_EQ(total, 40000);
    const int pages = static_cast<int>((total + pageSize - 1) / pageSize);
    const int killedPage = pageWithMostWorkAfterItsFirstList(server, pageSize);

    // The store logged in, then left to the child.
    logInAs(token);
    closeStore();
    const ChildRun child = runChildAndKill((dir / "User").string(), killedPage - 1, std::chrono::minutes(4));
    ASSERT_TRUE(child.killed) << "the child was not killed at page " << killedPage << "; it printed:\n"
                              << child.output;
    ASSERT_TRUE(WIFSIGNALED(child.waitStatus) && WTERMSIG(child.waitStatus) == SIGKILL);

    // The store opens and is intact.
    reopenStore();
    EXPECT_EQ(pragmaRows(context(), "PRAGMA integrity_check"), std::vector<std::string> {"ok"});
    EXPECT_EQ(pragmaRows(context(), "PRAGMA foreign_key_check"), std::vector<std::string> {});

    // It holds whole pages only: the page being written when the kill came
    // is either all there or not at all.
    int wholePages = -1;
    const std::map<int, StoredTable> stored = storedCatalogue(context());
    const int64_t base = counterBase(server);
    for (int held = killedPage - 1; held <= pages && wholePages < 0; ++held)
        if (stored == catalogueUpTo(server, base + int64_t {held} * pageSize))
            wholePages = held;
    ASSERT_GE(wholePages, 0) << "the store holds part of a page: " << ::testing::PrintToString(stored);
    std::printf("killed while applying page %d of %d; the store held %d whole pages\n", killedPage, pages,
                wholePages);

    // Synchronised again, it reads on from its markers to the end: each
    // remaining page once, nothing lost, nothing twice.
    startManager();
    std::vector<SyncOutcome> expected(static_cast<size_t>(pages - wholePages),
                                      {Kind::definedDataDownload, true, true, true});
    if (expected.empty())
        expected.push_back({Kind::definedDataDownload, true, false, false});
    expected.back().moreDataAvailable = false;
    EXPECT_EQ(readCatalogueToTheEnd(), expected);
    EXPECT_EQ(storedCatalogue(context()), catalogueUpTo(server, base + total));
}
