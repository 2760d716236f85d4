// Full catalogue synchronisation from the in-process reference backend into a
// fresh store with the real scheduler, page after page until the end:
//   - the time spent applying answers (CPU of the store's worker threads,
//     request building taken out) and its rate, beside the store's raw
//     one-transaction bulk insert of the same records measured in the same
//     run, as a ratio;
//   - the time spent decoding answers (CPU of the exchange's queue thread,
//     "SessionProcessingQueueDefined");
//   - two runs: the real one-second heartbeat (one page per tick; the wait
//     for ticks shown apart), and a heartbeat fired as soon as each outcome
//     arrives, which leaves the work itself;
//   - the longest main-thread stall (a 1 ms timer probe) and the peak
//     resident memory (getrusage; the in-process server included).
//
//   zirv_bench_sync [records] [page size]   (default 100000 and 5000)

#include "app/core/MainThread.h"
#include "backend/exchange/BackendExchange.h"
#include "backend/wire/WireCodec.h"
#include "devserver/DevServer.h"
#include "store/CDAccess.h"
#include "store/CDUser_Account.h"
#include "store/CoreDataController.h"
#include "sync/RecordMapping.h"
#include "sync/SyncManager.h"
#include "sync/SyncTables.h"

#include <BuildValues.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <vector>

using namespace zirv;
using namespace zirv::sync;

namespace {

using Kind = NotifyEventMessageTypeIdentifier;

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "zirv_bench_sync: %s\n", what);
    std::exit(1);
}

// CPU time of a thread, by its clock.
double cpuSeconds(clockid_t clock)
{
    timespec t {};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

clockid_t threadClock()
{
    clockid_t clock {};
    pthread_getcpuclockid(pthread_self(), &clock);
    return clock;
}

double thisThreadCpu()
{
    return cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
}

// The clock of a serial queue's thread.
clockid_t clockOf(SerialQueue& queue)
{
    std::latch ran(1);
    clockid_t clock {};
    queue.post([&] {
        clock = threadClock();
        ran.count_down();
    });
    ran.wait();
    return clock;
}

// The store keeps two worker threads; both are started here (two tasks that
// wait for each other cannot share one), and their clocks noted.
std::vector<clockid_t> workerClocks(CoreDataController& controller)
{
    std::latch both(2);
    std::vector<clockid_t> clocks(2);
    for (size_t i = 0; i < 2; ++i) {
        controller.performBackgroundTask([&, i](StoreContext&) {
            clocks[i] = threadClock();
            both.arrive_and_wait();
        });
    }
    controller.waitForBackgroundTasks();
    return clocks;
}

double sumCpu(const std::vector<clockid_t>& clocks)
{
    double total = 0;
    for (clockid_t clock : clocks)
        total += cpuSeconds(clock);
    return total;
}

std::shared_ptr<CoreDataController> openStoreAt(const QString& path)
{
    auto controller = std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User")));
    controller->shouldAddStoreAsynchronously = false;
    controller->loadStore(QUrl::fromLocalFile(path), {});
    if (!controller->isStoreLoaded())
        fail("cannot open a store");
    return controller;
}

int64_t storedRecords(StoreContext& context)
{
    int64_t total = 0;
    forEachTable(CatalogueOrder {}, [&]<int N>() {
        sql::Statement s = context.database()->prepare(std::string("SELECT count(*) FROM \"")
                                                       + CatalogueTable<N>::entity::decl().name + "\"");
        if (s.step() == sql::Statement::Step::row)
            total += s.int64(0);
    });
    return total;
}

struct SyncRun {
    int pages = 0;
    int64_t stored = 0;
    double wallSeconds = 0;      // first heartbeat asked for .. last outcome
    double applyCpu = 0;         // store workers, request building taken out
    double requestCpu = 0;       // building the requests (in the selection)
    double decodeCpu = 0;        // the exchange's queue thread
    double tickWaitSeconds = 0;  // from an outcome to the tick that starts the next page
    double longestStallMs = 0;   // of the main thread
    double longestStallRunningMs = 0; // of it, the main thread running
    double longestBusyMs = 0;    // the most the main thread ran between two probe turns
};

// One full catalogue synchronisation into a fresh store at `path`, logged in
// with `token`. With `realHeartbeat` the scheduler's own one-second timer
// starts each page; otherwise a heartbeat is fired as soon as an outcome
// arrives.
SyncRun synchronise(const QString& path, const QUuid& token, bool realHeartbeat)
{
    SyncRun run;
    const std::shared_ptr<CoreDataController> controller = openStoreAt(path);
    AccountValues account;
    account.status = 1;
    if (!CDUser_Account().storeAccount(controller->viewContext(), token, account))
        fail("cannot store the account");
    CoreDataShared holder;
    holder.setMyData(controller);
    NotificationHub hub;
    const std::vector<clockid_t> workers = workerClocks(*controller);
    const clockid_t decoder = clockOf(sessionProcessingQueue(ExchangeFamily::defined));

    QElapsedTimer clock;
    clock.start();
    bool finished = false;
    bool failed = false;
    qint64 lastOutcomeNs = -1; // waiting for the next tick since
    double tickWaitNs = 0;

    SyncEnvironment environment;
    environment.holder = &holder;
    environment.hub = &hub;
    environment.now = systemClock();
    environment.startHeartbeat = realHeartbeat;
    SyncManager manager(environment);

    // Request building runs in the selection on a store worker: timed there,
    // so that it can be taken out of the workers' time.
    std::atomic<int64_t> requestNs {0};
    const auto build = manager.operations.downloadCatalogueChanges;
    manager.operations.downloadCatalogueChanges = [&requestNs, build](StoreContext& context) {
        const double start = thisThreadCpu();
        build(context);
        requestNs += static_cast<int64_t>((thisThreadCpu() - start) * 1e9);
    };
    // The tick that starts the next page ends the wait that began with the
    // previous outcome (this runs after the scheduler's own tick handler).
    QObject::connect(&manager.heartbeatTimer(), &QTimer::timeout, [&] {
        if (lastOutcomeNs >= 0) {
            tickWaitNs += static_cast<double>(clock.nsecsElapsed() - lastOutcomeNs);
            lastOutcomeNs = -1;
        }
    });
    const NotificationHub::Subscription outcomes =
        hub.observe(notify::eventMessageDataSync, [&](const Notification& n) {
            const auto outcome = payloadOf<PayloadNotifyEventMessageDataSync>(n);
            if (!outcome || outcome->actionId != Kind::definedDataDownload || finished)
                return;
            ++run.pages;
            if (!outcome->success) {
                failed = finished = true;
            } else if (!outcome->moreDataAvailable) {
                finished = true;
            } else if (realHeartbeat) {
                lastOutcomeNs = clock.nsecsElapsed();
            } else {
                runOnMain(&manager, [&manager] { manager.fireHeartbeat(); });
            }
        });

    // The main-thread probe: the longest time between two timer turns, and
    // how much of it the main thread itself was running (the rest it waited
    // for a processor); also the most it ran between two turns.
    qint64 longestGapNs = 0;
    double longestGapCpu = 0;
    double longestBusyCpu = 0;
    QElapsedTimer gap;
    double gapCpuStart = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double cpu = thisThreadCpu();
        const double busy = cpu - gapCpuStart;
        if (gap.nsecsElapsed() > longestGapNs) {
            longestGapNs = gap.nsecsElapsed();
            longestGapCpu = busy;
        }
        longestBusyCpu = std::max(longestBusyCpu, busy);
        gap.restart();
        gapCpuStart = cpu;
    });

    const double workersBefore = sumCpu(workers);
    const double decodeBefore = cpuSeconds(decoder);
    gap.start();
    gapCpuStart = thisThreadCpu();
    probe.start();
    clock.restart();
    if (realHeartbeat)
        lastOutcomeNs = 0; // the first page waits for the first tick too
    else
        manager.fireHeartbeat();
    while (!finished) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); // the probe wakes it every 1 ms
        if (clock.elapsed() > 30 * 60 * 1000)
            fail("the synchronisation did not end within 30 minutes");
    }
    run.wallSeconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    probe.stop();
    controller->waitForBackgroundTasks();
    if (failed)
        fail("a catalogue read failed");

    run.requestCpu = static_cast<double>(requestNs.load()) / 1e9;
    run.applyCpu = sumCpu(workers) - workersBefore - run.requestCpu;
    run.decodeCpu = cpuSeconds(decoder) - decodeBefore;
    run.tickWaitSeconds = tickWaitNs / 1e9;
    run.longestStallMs = static_cast<double>(longestGapNs) / 1e6;
    run.longestStallRunningMs = longestGapCpu * 1e3;
    run.longestBusyMs = longestBusyCpu * 1e3;
    run.stored = storedRecords(controller->viewContext());
    return run;
}

// The baseline: the same records read by a plain client and decoded, then
// inserted raw (one prepared INSERT per table, every column bound as stored,
// one transaction for all) into a fresh store.
struct Baseline {
    std::vector<zirvChangesOutput> pages;
    size_t bodyBytes = 0;
    double decodeCpu = 0; // simdjson decoding of the same answers on one thread
};

Baseline readCatalogue(const std::string& backendUrl, const std::string& token)
{
    Baseline baseline;
    httplib::Client client(backendUrl);
    client.set_read_timeout(120);
    std::map<int, int64_t> markers;
    for (bool more = true; more;) {
        nlohmann::json changes = nlohmann::json::array();
        forEachTable(CatalogueOrder {}, [&]<int N>() {
            changes.push_back({{"syncIdentifier", N}, {"updateRecord", markers[N]}});
        });
        const nlohmann::json request = {{"currentSecurity", {{"accessToken", token}}}, {"currentChanges", changes}};
        const auto answer = client.Post("/api/zirvDefinedStructureChangesRead", request.dump(), "application/json");
        if (!answer)
            fail("the catalogue read failed");
        baseline.bodyBytes += answer->body.size();
        const double start = thisThreadCpu();
        auto decoded = wire::decode<zirvChangesOutput>(answer->body);
        baseline.decodeCpu += thisThreadCpu() - start;
        if (!decoded.value || decoded.value->status.statusCode != 1)
            fail("a catalogue answer did not decode");
        forEachTable(CatalogueOrder {}, [&]<int N>() {
            for (const auto& record : (*decoded.value).*(CatalogueTable<N>::answerList))
                markers[N] = std::max(markers[N], record.updateRecord);
        });
        more = decoded.value->status.moreDataAvailable;
        baseline.pages.push_back(std::move(*decoded.value));
    }
    return baseline;
}

struct RawRows {
    const access::EntitySql* sql = nullptr;
    std::vector<std::vector<FieldRef>> rows;
};

// Every record as the entity it is stored as, tables in answer order.
template <int N>
void collect(const Baseline& baseline, std::vector<std::shared_ptr<void>>& keep, std::vector<RawRows>& tables)
{
    using Entity = typename CatalogueTable<N>::entity;
    auto entities = std::make_shared<std::vector<Entity>>();
    for (const zirvChangesOutput& page : baseline.pages)
        for (const auto& record : page.*(CatalogueTable<N>::answerList)) {
            entities->push_back(toEntity<Entity>(record, &readReleaseDate));
            if constexpr (std::is_same_v<Entity, ZIRV_ReleaseCollection>)
                if (!entities->back().releaseDate)
                    entities->back().releaseDate = QDateTime::currentDateTimeUtc();
        }
    RawRows table;
    table.sql = &access::sqlFor(Entity::decl());
    for (Entity& entity : *entities) {
        const auto refs = fieldRefs(entity);
        table.rows.emplace_back(refs.begin(), refs.end());
    }
    tables.push_back(std::move(table));
    keep.push_back(entities);
}

struct RawInsert {
    double cpu = 0;
    double wall = 0;
};

RawInsert rawBulkInsert(StoreContext& context, const std::vector<RawRows>& tables)
{
    sql::Database* db = context.database();
    QElapsedTimer wall;
    wall.start();
    const double start = thisThreadCpu();
    sql::Transaction tx(*db);
    for (const RawRows& table : tables) {
        const EntityDecl& decl = *table.sql->decl;
        for (const std::vector<FieldRef>& fields : table.rows) {
            sql::Statement insert = db->prepare(table.sql->insert);
            for (size_t i = 0; i < fields.size(); ++i) {
                // A relationship takes its source attribute, as stored.
                const int source = table.sql->sourceIndex[i];
                if (decl.columns[i].rule == LinkRule::neverSet)
                    insert.bindNull(static_cast<int>(i) + 1);
                else
                    access::bindField(insert, static_cast<int>(i) + 1,
                                      fields[source >= 0 ? static_cast<size_t>(source) : i]);
            }
            if (!insert.run())
                fail("a raw insert failed");
        }
    }
    if (!tx.commit())
        fail("the raw insert could not be committed");
    return {thisThreadCpu() - start, static_cast<double>(wall.nsecsElapsed()) / 1e9};
}

double peakResidentMiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // KiB on Linux
}

void printRun(const char* title, const SyncRun& run, int64_t records, double rawRate)
{
    const double applyRate = static_cast<double>(records) / run.applyCpu;
    std::printf("%s\n", title);
    std::printf("  pages                                        %d (%lld records stored)\n", run.pages,
                static_cast<long long>(run.stored));
    std::printf("  wall time, first heartbeat to last outcome   %8.2f s\n", run.wallSeconds);
    std::printf("    waiting for heartbeat ticks                %8.2f s\n", run.tickWaitSeconds);
    std::printf("    outcome posted 0.1 s after each page       %8.2f s\n", 0.1 * run.pages);
    std::printf("  applying answers (store workers, CPU)        %8.2f s  %9.0f records/s  ratio %.2f to raw\n",
                run.applyCpu, applyRate, applyRate / rawRate);
    std::printf("  decoding answers (%s, CPU) %6.2f s\n", sessionProcessingQueue(ExchangeFamily::defined).label().c_str(),
                run.decodeCpu);
    std::printf("  building requests (selection, CPU)           %8.3f s\n", run.requestCpu);
    std::printf("  longest main-thread stall                    %8.1f ms (running %.1f ms of it; longest run "
                "between two probe turns %.1f ms)\n",
                run.longestStallMs, run.longestStallRunningMs, run.longestBusyMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int64_t records = argc > 1 ? std::atoll(argv[1]) : 100000;
    const int pageSize = argc > 2 ? std::atoi(argv[2]) : 5000;
    if (records <= 0 || pageSize <= 0)
        fail("usage: zirv_bench_sync [records] [page size]");
    QTemporaryDir dir;
    if (!dir.isValid())
        fail("no temporary folder");

    devserver::Options options;
    options.dataDir = dir.filePath(QStringLiteral("server")).toStdString();
    options.backendPort = 0;
    options.storagePort = 0;
    options.catalogueSize = records;
    options.pageSize = pageSize;
    options.keyId = build::b2KeyId;
    options.applicationKey = build::b2ApplicationKey;
    options.applicationSecret = build::applicationSecret;
    options.pbkdf2Iterations = 1000;
    devserver::DevServer server(options);
    if (const std::string failure = server.start(); !failure.empty())
        fail(failure.c_str());
    qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(server.backendUrl()));

    httplib::Client backend(server.backendUrl());
    const nlohmann::json create = {{"securityToken", build::applicationSecret},
                                   {"securityEmail", "bench@example.org"},
                                   {"securityPassword", "bench"},
                                   {"userRegionCode", "GB"},
                                   {"userLanguageCode", "en"}};
    const auto created = backend.Post("/api/zirvAccountCreate", create.dump(), "application/json");
    const nlohmann::json account = nlohmann::json::parse(created ? created->body : "", nullptr, false);
    if (!account.is_object() || account["statusCode"] != 1)
        fail("cannot create the account");
    const std::string tokenText = account["security"]["accessToken"].get<std::string>();
    const QUuid token = QUuid::fromString(QString::fromStdString(tokenText));

    // The synchronisations first, so that the peak memory is theirs (and the
    // in-process server's), not the baseline's.
    const double startMiB = peakResidentMiB();
    const SyncRun work = synchronise(dir.filePath(QStringLiteral("work/User")), token, false);
    const SyncRun ticked = synchronise(dir.filePath(QStringLiteral("ticked/User")), token, true);
    const double peakMiB = peakResidentMiB();

    // The baseline, best of three into fresh stores.
    const Baseline baseline = readCatalogue(server.backendUrl(), tokenText);
    std::vector<std::shared_ptr<void>> keep;
    std::vector<RawRows> tables;
    forEachTable(CatalogueOrder {}, [&]<int N>() { collect<N>(baseline, keep, tables); });
    int64_t rawRecords = 0;
    for (const RawRows& table : tables)
        rawRecords += static_cast<int64_t>(table.rows.size());
    RawInsert raw {1e9, 1e9};
    for (int round = 0; round < 3; ++round) {
        const auto controller = openStoreAt(dir.filePath(QStringLiteral("raw%1/User").arg(round)));
        const RawInsert r = rawBulkInsert(controller->viewContext(), tables);
        raw.cpu = std::min(raw.cpu, r.cpu);
        raw.wall = std::min(raw.wall, r.wall);
    }
    const double rawRate = static_cast<double>(rawRecords) / raw.cpu;

    std::printf("full catalogue synchronisation: %lld records from the in-process reference backend, %d per page\n",
                static_cast<long long>(records), pageSize);
    std::printf("raw one-transaction bulk insert of the same records  %8.2f s CPU (%.2f s wall)  %9.0f records/s\n",
                raw.cpu, raw.wall, rawRate);
    std::printf("decoding the same answers on one thread              %8.2f s CPU  %6.0f MB/s (%.1f MB)\n",
                baseline.decodeCpu, static_cast<double>(baseline.bodyBytes) / 1e6 / baseline.decodeCpu,
                static_cast<double>(baseline.bodyBytes) / 1e6);
    printRun("heartbeat fired as soon as each outcome arrives (the work alone):", work, records, rawRate);
    printRun("the real one-second heartbeat, one page per tick:", ticked, records, rawRate);
    std::printf("peak resident memory (getrusage; client and in-process server)  %.1f MiB (%.1f MiB before the "
                "first synchronisation)\n",
                peakMiB, startMiB);
    if (work.stored != rawRecords || ticked.stored != rawRecords)
        fail("a synchronisation did not store every record");
    return 0;
}
