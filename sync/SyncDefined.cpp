/*
 * Runs the catalogue read. The request is built inside a store task and sent from the main thread,
 * and the decoded answer is stored in another store task. SyncDefinedProcessing holds the
 * store-side steps and keeps one clock and one HeldRecords object across answers. SyncDefined
 * holds the exchange in flight and a WorkGuard, whose tokens wrap the work of each store task it
 * queues. The failure paths post a definedDataDownload outcome with success false, and a stored
 * answer posts one with success true.
 */
#include "SyncDefined.h"

#include "app/core/Console.h"
#include "app/core/MainThread.h"
#include "backend/exchange/BackendEndpoints.h"
#include "backend/exchange/BackendExchange.h"
#include "sync/RecordMapping.h"
#include "sync/SyncTables.h"

#include <memory>

namespace zirv::sync {

namespace {

// Processed and more default to false, the shape of a failure; only a stored answer passes its own
// values.
SyncOutcome catalogueOutcome(bool success, bool processed = false, bool more = false)
{
    return {NotifyEventMessageTypeIdentifier::definedDataDownload, success, processed, more};
}


} // namespace

// ---------------------------------------------------------------------------
// SyncDefinedProcessing

zirvChangesInput SyncDefinedProcessing::buildCatalogueChangesInput(StoreContext& context) const
{
    zirvChangesInput input;
    const RequestToken token = requestToken(context);
    input.currentSecurity.accessToken = token.accessToken;
    // With no token, the input keeps an empty change list. The request is still built and sent,
    // and its answer decides the outcome.
    if (!token.hasToken)
        return input;
    // The items follow CatalogueOrder, and each pairs the table number N with that entity's stored
    // read marker.
    forEachTable(CatalogueOrder {}, [&]<int N>() {
        using Table = CatalogueTable<N>;
        input.currentChanges.push_back({N, CD<typename Table::entity>().readMarker(context)});
    });
    return input;
}

SyncDefinedProcessing::Applied SyncDefinedProcessing::applyCatalogueLists(StoreContext& context,
                                                                          const zirvChangesOutput& answer) const
{
    Applied applied;
    // One SaveGroup spans every table, so commit() reports whether the answer as a whole was
    // saved.
    SaveGroup group(context);
    forEachTable(CatalogueOrder {}, [&]<int N>() {
        using Table = CatalogueTable<N>;
        using Entity = typename Table::entity;
        const auto& list = answer.*(Table::answerList);
        // An empty list neither counts as a change nor moves that table's marker.
        if (list.empty())
            return;
        applied.changed = true;
        const CD<Entity> access;
        const int64_t markerBefore = access.readMarker(context);
        PageMarker page;
        for (const auto& record : list) {
            // Dates go through readReleaseDate. One that does not convert leaves the column empty
            // instead of refusing the record.
            Entity entity = toEntity<Entity>(record, &readReleaseDate);
            if constexpr (std::is_same_v<Entity, ZIRV_ReleaseCollection>) {
                // A release date that does not read is stored as the time of storing.
                if (!entity.releaseDate)
                    entity.releaseDate = m_now();
            }
            // A record without its targets is left out, and read again later.
            page.add(entity.updateRecord, access.storeRecord(context, entity));
        }
        // The new marker comes from the page's update records and the old marker. It is written
        // only when it is higher, so a table's marker never moves back.
        const int64_t markerAfter = m_held->markerAfter(N, page, markerBefore);
        // advanced is set only when the store accepted the higher marker; processCatalogueChanges
        // uses it to tell a page that made progress.
        if (markerAfter > markerBefore && access.advanceReadMarker(context, markerAfter))
            applied.advanced = true;
        printCompletedSaving(list.size(), Table::listName);
    });
    // saved reflects the commit alone. changed and advanced were set during the loop, and
    // processCatalogueChanges looks at them only after saved is true.
    applied.saved = group.commit();
    return applied;
}

// ---------------------------------------------------------------------------
// SyncDefined

SyncDefined::SyncDefined(SyncEnvironment environment, QObject* parent)
    : QObject(parent), definedDataProcessing(environment.now), m_environment(std::move(environment))
{
}

SyncDefined::~SyncDefined()
{
    // The guard is retired before the members are destroyed; the tokens handed to store tasks run
    // their work through this guard.
    m_guard.retire();
}

void SyncDefined::postFailure()
{
    postOutcome(this, m_environment.hub, catalogueOutcome(false));
}

void SyncDefined::downloadCatalogueChanges(StoreContext& context)
{
    const zirvChangesInput input = definedDataProcessing.buildCatalogueChangesInput(context);
    std::optional<net::HttpRequest> request =
        BackendExchange::buildRequest(endpoint::definedStructureChangesRead, input);
    // Both checks happen here, in the store task, before anything is handed to the main thread.
    if (!request || !isUsableAddress(request->url)) {
        // Nothing can be sent; ending with a failure keeps the scheduler going
        // (it asks again later) instead of waiting for an end that never comes.
        postFailure();
        return;
    }
    // The request is moved into the lambda so the exchange starts on the main thread, the only
    // thread that touches cancelableSyncDefinedData.
    runOnMain(this, [this, request = std::move(*request)]() mutable { startExchange(std::move(request)); });
}

void SyncDefined::startExchange(net::HttpRequest request)
{
    ExchangeHandlers<zirvChangesOutput> handlers;
    handlers.onAnswer = [this](zirvChangesOutput answer) { processCatalogueChanges(std::move(answer)); };
    handlers.onFailure = [this](const QString& description) {
        consoleLine(QStringLiteral("Catalogue read failed: ") + description);
        postFailure();
    };
    // Assigning the result replaces the previous exchange. The last callback covers the case where
    // the exchange is not started, and it also ends in a failure outcome.
    cancelableSyncDefinedData = BackendExchange::exchangeIfReachable<zirvChangesOutput>(
        std::move(request), ExchangeFamily::defined, std::move(handlers), [this] { postFailure(); });
}

void SyncDefined::processCatalogueChanges(zirvChangesOutput answer)
{
    // Any status other than success posts a failure without touching the store.
    if (answer.status.statusCode != statusCode::success) {
        postFailure();
        return;
    }
    const std::shared_ptr<CoreDataController> controller = m_environment.holder->myData();
    // With no controller there is no store to write into; the failure outcome still ends the
    // exchange for the scheduler.
    if (!controller) {
        postFailure();
        return;
    }
    // Shared, not copied: the answer can hold many thousand records.
    auto shared = std::make_shared<const zirvChangesOutput>(std::move(answer));
    // The answer travels as a shared pointer, which keeps it alive until the store task has run.
    controller->performBackgroundTask([this, token = m_guard.token(), shared](StoreContext& context) {
        token.run([&] {
            const SyncDefinedProcessing::Applied applied = definedDataProcessing.applyCatalogueLists(context, *shared);
            if (!applied.saved) {
                postFailure();
                return;
            }
            // announce stays empty when every list was empty, so an answer with nothing in it
            // posts no zirvDataStoreModified.
            std::function<void()> announce;
            if (applied.changed) {
                announce = [hub = m_environment.hub] {
                    hub->post(notify::zirvDataStoreModified);
                    consoleLine(QStringLiteral("completed dispatching the data modified notification"));
                };
            }
            // A page none of whose records could be stored leaves every marker
            // where it was: asking again at once would bring the same page for
            // ever, so it waits for the next regular read.
            bool more = shared->status.moreDataAvailable;
            if (more && !applied.advanced) {
                consoleLine(QStringLiteral("catalogue page stored nothing new; reading on later"));
                more = false;
            }
            // For example, a page that stored records and had moreDataAvailable set posts success,
            // processed and more. The scheduler turns that into a delay of 0 s for the next
            // catalogue read.
            postOutcome(this, m_environment.hub, catalogueOutcome(true, applied.changed, more),
                        std::move(announce));
        });
    });
}

} // namespace zirv::sync
