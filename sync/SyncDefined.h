#pragma once
// Catalogue synchronisation: a one-way, paged read of the service's
// reference data into the ZIRV_ entities.
//
//   scheduler's background task          main thread                 store worker
//   ─────────────────────────────        ───────────                 ────────────
//   downloadCatalogueChanges(context)
//     buildCatalogueChangesInput ──────▶ host check + exchange
//     (one marker per table)             ("SessionProcessingQueueDefined"
//                                         decodes zirvChangesOutput)
//                                        processCatalogueChanges ──▶ applyCatalogueLists
//                                                                     (one transaction
//                                                                      for the answer)
//   Every exchange ends with "notifyEventMessageDataSync" (definedDataDownload)
//   0.1 s later on the main thread; stored changes are announced before it
//   with "zirvDataStoreModified".
//
// Each answer is stored in one transaction, whole or not at all (a record
// refused for its own data, such as a missing parent, is the only one left
// out), so the change markers (nothing but the highest updateRecord of each
// table) never run ahead of what is stored: a read whose storing fails is
// simply asked again.

#include "backend/net/Cancelable.h"
#include "backend/net/HttpClient.h"
#include "backend/wire/SyncRecords.h"
#include "store/CDUser_Account.h"
#include "sync/SyncSupport.h"

#include <QObject>

#include <memory>

namespace zirv::sync {

class SyncDefinedProcessing {
public:
    explicit SyncDefinedProcessing(Clock now) : m_now(std::move(now)) {}

    // The request: the account's token and one item per catalogue table in
    // table order with its change marker; the zero UUID and no items when the
    // account record holds no token.
    zirvChangesInput buildCatalogueChangesInput(StoreContext& context) const;

    struct Applied {
        bool saved = false;   // the answer reached the store (false: nothing of it did)
        bool changed = false; // at least one of the stored lists was not empty
        bool advanced = false; // some table's change marker moved on
    };
    // Stores the seventeen lists in table order in one transaction, printing a
    // "completed saving" line per non-empty list. A record whose required
    // targets are missing is left out; the others are stored. The video lists
    // are not read.
    Applied applyCatalogueLists(StoreContext& context, const zirvChangesOutput& answer) const;

private:
    Clock m_now;
    std::shared_ptr<HeldRecords> m_held = std::make_shared<HeldRecords>();
    CDUser_Account m_account;
};

class SyncDefined : public QObject {
public:
    explicit SyncDefined(SyncEnvironment environment, QObject* parent = nullptr);
    ~SyncDefined() override;

    // Called inside a background store task with that task's context; builds
    // the request there and returns. The outcome arrives as the event.
    void downloadCatalogueChanges(StoreContext& context);

    // Main thread: a decoded answer. Stores it in a background task unless its
    // status is not 1.
    void processCatalogueChanges(zirvChangesOutput answer);

    SyncDefinedProcessing definedDataProcessing;

private:
    void startExchange(net::HttpRequest request);
    void postFailure();

    SyncEnvironment m_environment;
    // The exchange in flight; replacing it cancels the previous one. Main
    // thread only.
    net::Cancelable cancelableSyncDefinedData;
    WorkGuard m_guard;
};

} // namespace zirv::sync
