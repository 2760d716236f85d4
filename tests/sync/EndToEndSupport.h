#pragma once
// The reference server on loopback and a scheduler of its own over a fresh
// store, for tests that drive the synchronisations end to end: heartbeats by
// hand, one outcome per heartbeat, and what the server and the store hold of
// the catalogue to compare the two.

#include "SyncTestSupport.h"

#include "devserver/Catalogue.h"
#include "sync/SyncManager.h"
#include "sync/SyncTables.h"
#include "tests/devserver/DevServerHarness.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zirv::test {

// What the server holds of one catalogue table. Its records carry the
// counters firstCounter..lastCounter (the generated catalogue hands them out
// table by table).
struct ServerTable {
    int64_t count = 0;
    int64_t firstCounter = 0;
    int64_t lastCounter = 0;
};

// The whole catalogue read through the backend page by page, the way a
// client reads it; by table number.
inline std::map<int, ServerTable> readServerCatalogue(devserver::test::Harness& harness, const std::string& token)
{
    std::map<int, ServerTable> tables;
    for (bool more = true; more;) {
        nlohmann::json changes = nlohmann::json::array();
        for (const auto& table : devserver::catalogueTables())
            if (table.syncIdentifier != 0)
                changes.push_back({{"syncIdentifier", table.syncIdentifier},
                                   {"updateRecord", tables[table.syncIdentifier].lastCounter}});
        const nlohmann::json page = harness.post(
            "zirvDefinedStructureChangesRead",
            {{"currentSecurity", devserver::test::Harness::security(token)}, {"currentChanges", changes}});
        if (!page.is_object() || page["status"]["statusCode"] != 1) {
            ADD_FAILURE() << "the server did not answer the catalogue read: " << page.dump();
            return {};
        }
        for (const auto& table : devserver::catalogueTables()) {
            for (const auto& record : page[std::string(table.listName)]) {
                ServerTable& t = tables[table.syncIdentifier];
                const int64_t counter = record["updateRecord"].get<int64_t>();
                if (t.count++ == 0)
                    t.firstCounter = counter;
                t.lastCounter = counter;
            }
        }
        more = page["status"]["moreDataAvailable"].get<bool>();
    }
    tables.erase(0); // the video tables, never reported
    return tables;
}

// What the store holds of one catalogue table.
struct StoredTable {
    int64_t rows = 0;
    int64_t distinctKeys = 0;
    int64_t marker = 0; // the change marker the next read reports
    friend bool operator==(const StoredTable&, const StoredTable&) = default;
};

inline void PrintTo(const StoredTable& t, std::ostream* os)
{
    *os << "{rows " << t.rows << ", keys " << t.distinctKeys << ", marker " << t.marker << "}";
}

inline std::map<int, StoredTable> storedCatalogue(StoreContext& context)
{
    std::map<int, StoredTable> tables;
    sync::forEachTable(sync::CatalogueOrder {}, [&]<int N>() {
        using Entity = typename sync::CatalogueTable<N>::entity;
        StoredTable& t = tables[N];
        sql::Statement s = context.database()->prepare(std::string("SELECT count(*), count(DISTINCT entityKey) FROM \"")
                                                       + Entity::decl().name + "\"");
        if (s.step() == sql::Statement::Step::row) {
            t.rows = s.int64(0);
            t.distinctKeys = s.int64(1);
        }
        t.marker = CD<Entity>().latestUpdateRecord(context);
    });
    return tables;
}

// The store holding exactly the server's records up to `counter` (whole
// tables before it, part of the table it falls in, nothing after).
inline std::map<int, StoredTable> catalogueUpTo(const std::map<int, ServerTable>& server, int64_t counter)
{
    std::map<int, StoredTable> tables;
    for (const auto& [number, t] : server) {
        const int64_t held = std::clamp<int64_t>(counter - t.firstCounter + 1, 0, t.count);
        tables[number] = {held, held, held > 0 ? t.firstCounter + held - 1 : 0};
    }
    return tables;
}

inline int64_t recordCount(const std::map<int, ServerTable>& server)
{
    int64_t total = 0;
    for (const auto& [number, t] : server)
        total += t.count;
    return total;
}

class EndToEndFixture : public SyncFixture {
protected:
    void TearDown() override
    {
        manager.reset();
        SyncFixture::TearDown();
        qunsetenv("ZIRV_BACKEND_URL");
        harness.reset();
    }

    void startServer(int64_t catalogueSize, int pageSize)
    {
        harness = std::make_unique<devserver::test::Harness>([=](devserver::Options& o) {
            o.catalogueSize = catalogueSize;
            o.pageSize = pageSize;
        });
        qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(harness->server->backendUrl()));
    }

    // Logs the store in with a token the server issued, the way log-in
    // stores an account (details as they stood then).
    void logInAs(const std::string& token)
    {
        AccountValues values;
        values.status = 1;
        ASSERT_TRUE(CDUser_Account().storeAccount(context(), QUuid::fromString(QString::fromStdString(token)), values));
    }

    void startManager() { manager = std::make_unique<sync::SyncManager>(environment()); }

    // One heartbeat and the outcome of the exchange it started (or that an
    // extra heartbeat of the synchronisation itself started just before).
    sync::SyncOutcome beat()
    {
        const size_t before = outcomes().size();
        manager->fireHeartbeat();
        if (!waitForOutcomes(before + 1, std::chrono::seconds(120))) {
            ADD_FAILURE() << "no outcome after a heartbeat";
            return {};
        }
        return outcomes()[before];
    }

    // Makes `kind` due now and runs it with one heartbeat.
    sync::SyncOutcome run(sync::SyncKind kind)
    {
        manager->setNextDueTime(kind, now);
        return beat();
    }

    // Heartbeats while the catalogue read reports more; the outcomes.
    std::vector<sync::SyncOutcome> readCatalogueToTheEnd(size_t atMost = 1000)
    {
        std::vector<sync::SyncOutcome> pages;
        do
            pages.push_back(beat());
        while (pages.back().moreDataAvailable && pages.size() < atMost && !HasFatalFailure());
        return pages;
    }

    // Closes the store (waiting for work on it) and opens the same file again
    // in a new controller, as a new process would.
    void closeStore()
    {
        controller->waitForBackgroundTasks();
        holder.setMyData(nullptr);
        controller.reset();
    }
    void reopenStore()
    {
        controller = std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User")));
        ASSERT_TRUE(controller);
        controller->shouldAddStoreAsynchronously = false;
        controller->loadStore(QUrl::fromLocalFile(QString::fromStdString((dir / "User").string())), {});
        ASSERT_TRUE(controller->isStoreLoaded());
        holder.setMyData(controller);
    }

    std::unique_ptr<devserver::test::Harness> harness;
    std::unique_ptr<sync::SyncManager> manager;
};

} // namespace zirv::test
