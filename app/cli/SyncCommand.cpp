// zirv2cmd sync: the scheduler of the window, run until the catalogue and the
// account's data are in step with the backend, then what the store holds.
//
// The scheduler runs with its own heartbeat as in the window; after each
// exchange's end the next heartbeat is fired at once, so that a catalogue of
// many pages is not read at one page a second. "In step" means: the last end
// of each of the four kinds (catalogue read, user-data read, forced download,
// upload) was a success with nothing more available, and no record waits to
// be sent or to be fetched again. Any failed exchange ends the run: the
// scheduler would retry only two minutes later.

#include "app/cli/Commands.h"
#include "app/cli/Engine.h"
#include "app/cli/Output.h"
#include "app/cli/Terminal.h"
#include "app/core/MainThread.h"
#include "store/EntityModel.h"
#include "store/UtilUserDefaults.h"
#include "sync/SyncManager.h"

#include <QJsonArray>

#include <map>

namespace zirv::cli {

namespace {

using Kind = NotifyEventMessageTypeIdentifier;

constexpr Kind kKinds[] = {Kind::definedDataDownload, Kind::userDataDownload, Kind::userDataForceDownload,
                           Kind::userDataUpload};

QString kindText(Kind kind)
{
    switch (kind) {
    case Kind::definedDataDownload: return QStringLiteral("the catalogue read");
    case Kind::userDataDownload: return QStringLiteral("the account data read");
    case Kind::userDataForceDownload: return QStringLiteral("the download of refused records");
    case Kind::userDataUpload: return QStringLiteral("the upload of local changes");
    default: return QStringLiteral("an exchange");
    }
}

// What one table holds: its rows, and the highest change counter among them
// (records stored later carry higher ones: the backend numbers every change
// from one sequence).
struct TableState {
    qint64 rows = 0;
    std::optional<qint64> latest;
};

bool hasColumn(const EntityDecl& entity, const char* column)
{
    return entity.columnIndex(column) >= 0;
}

QString quotedName(const EntityDecl& entity)
{
    return QStringLiteral("\"%1\"").arg(QString::fromLatin1(entity.name));
}

std::map<const EntityDecl*, TableState> readTables()
{
    std::map<const EntityDecl*, TableState> tables;
    sql::Database* db = mainContext().database();
    if (!db)
        return tables;
    for (const EntityDecl* entity : EntityModel::entities()) {
        const bool counted = hasColumn(*entity, "updateRecord");
        sql::Statement s = db->prepare(
            QStringLiteral("SELECT count(*), %1 FROM %2")
                .arg(counted ? QStringLiteral("max(updateRecord)") : QStringLiteral("NULL"), quotedName(*entity))
                .toStdString());
        TableState& t = tables[entity];
        if (s.isValid() && s.step() == sql::Statement::Step::row) {
            t.rows = s.int64(0);
            if (!s.isNull(1))
                t.latest = s.int64(1);
        }
    }
    return tables;
}

// Rows stored since `before`: those whose change counter is above the highest
// one then (for a table without counters, the rows added).
qint64 storedSince(const EntityDecl& entity, const TableState& before, const TableState& now)
{
    if (!hasColumn(entity, "updateRecord"))
        return std::max<qint64>(0, now.rows - before.rows);
    sql::Statement s = mainContext().database()->prepare(
        QStringLiteral("SELECT count(*) FROM %1 WHERE updateRecord > ?").arg(quotedName(entity)).toStdString());
    if (!s.isValid())
        return 0;
    s.bind(1, static_cast<int64_t>(before.latest.value_or(std::numeric_limits<qint64>::min())));
    return s.step() == sql::Statement::Step::row ? s.int64(0) : 0;
}

// Records waiting to be sent (transferStatus 2) or to be fetched again (3).
qint64 recordsWaiting()
{
    qint64 waiting = 0;
    for (const EntityDecl* entity : EntityModel::entities()) {
        if (!hasColumn(*entity, "transferStatus"))
            continue;
        sql::Statement s = mainContext().database()->prepare(
            QStringLiteral("SELECT count(*) FROM %1 WHERE transferStatus IN (2, 3)").arg(quotedName(*entity)).toStdString());
        if (s.isValid() && s.step() == sql::Statement::Step::row)
            waiting += s.int64(0);
    }
    return waiting;
}

class SyncRun {
public:
    explicit SyncRun(const Invocation& invocation) : m_invocation(invocation) {}

    int run()
    {
        const auto before = readTables();
        sync::SyncEnvironment environment = sync::SyncEnvironment::processWide();
        environment.startHeartbeat = true;
        m_manager = std::make_unique<sync::SyncManager>(environment);
        // After the scheduler's own observer (it subscribed first), so that
        // the next due time is already set when the next heartbeat is fired.
        const NotificationHub::Subscription subscription = environment.hub->observe(
            notify::eventMessageDataSync, [this](const Notification& n) {
                if (const auto outcome = payloadOf<PayloadNotifyEventMessageDataSync>(n))
                    onOutcome(*outcome);
            });
        clearFailureReason();
        m_manager->fireHeartbeat();
        m_wait.run();
        m_manager.reset();
        closeTables(before);
        return m_status;
    }

private:
    void onOutcome(const PayloadNotifyEventMessageDataSync& outcome)
    {
        if (m_wait.finished() || !m_done.contains(outcome.actionId))
            return;
        if (!outcome.success) {
            if (outcome.actionId == Kind::userDataDownload || outcome.actionId == Kind::userDataForceDownload) {
                if (m_manager->userValidationHasErrorCount() > 0) {
                    end(exitFailed, QStringLiteral("the backend did not accept the account's log-in; "
                                                   "log in again with 'zirv2cmd login EMAIL'"));
                    return;
                }
            }
            const QString reason = lastFailureReason();
            end(exitFailed, reason.isEmpty()
                                ? QStringLiteral("%1 failed (run with -v for the details)").arg(kindText(outcome.actionId))
                                : QStringLiteral("%1 failed: %2").arg(kindText(outcome.actionId), reason));
            return;
        }
        // Logged out by another process meanwhile: the account's exchanges
        // would never run again.
        if (outcome.actionId != Kind::definedDataDownload && !UtilUserDefaults::isUserLoggedIn(mainContext())) {
            end(exitFailed, QStringLiteral("the account was logged out while this ran"));
            return;
        }
        clearFailureReason();
        ++m_exchanges;
        m_done[outcome.actionId] = !outcome.moreDataAvailable;
        const bool allDone = std::all_of(std::begin(kKinds), std::end(kKinds), [this](Kind k) { return m_done[k]; });
        if (allDone) {
            const qint64 waiting = recordsWaiting();
            if (waiting == 0) {
                end(exitDone, {});
                return;
            }
            // Changes made meanwhile (by the window, on the same store): send
            // and fetch them now rather than at the scheduler's next turn.
            if (++m_extraRounds > 3) {
                end(exitFailed, QStringLiteral("%1 records still wait to be sent to the backend").arg(waiting));
                return;
            }
            const QDateTime now = QDateTime::currentDateTimeUtc();
            m_manager->setNextDueTime(sync::SyncKind::userDataForceDownload, now);
            m_manager->setNextDueTime(sync::SyncKind::userDataUpload, now);
            m_done[Kind::userDataForceDownload] = m_done[Kind::userDataUpload] = false;
        }
        // The next exchange at once, not at the next tick.
        runOnMain(m_manager.get(), [this] { m_manager->fireHeartbeat(); });
    }

    void end(int status, const QString& complaint)
    {
        m_status = status;
        if (!complaint.isEmpty())
            printError(complaint);
        m_wait.finish();
    }

    void closeTables(const std::map<const EntityDecl*, TableState>& before)
    {
        // What is stored is worth showing also after a failure.
        if (const auto controller = CoreDataShared::shared().myData())
            controller->waitForBackgroundTasks();
        const auto after = readTables();
        QJsonArray tables;
        std::vector<QStringList> rows {{QStringLiteral("Table"), QStringLiteral("Rows"), QStringLiteral("Stored")}};
        for (const EntityDecl* entity : EntityModel::entities()) {
            const TableState& now = after.count(entity) ? after.at(entity) : TableState {};
            const TableState& then = before.count(entity) ? before.at(entity) : TableState {};
            const qint64 stored = storedSince(*entity, then, now);
            tables.append(QJsonObject {{QStringLiteral("table"), QString::fromLatin1(entity->name)},
                                       {QStringLiteral("rows"), now.rows},
                                       {QStringLiteral("stored"), stored}});
            if (now.rows > 0 || stored > 0)
                rows.push_back({QString::fromLatin1(entity->name), countText(now.rows), countText(stored)});
        }
        if (m_invocation.json) {
            printJson({{QStringLiteral("inStep"), m_status == exitDone},
                       {QStringLiteral("exchanges"), m_exchanges},
                       {QStringLiteral("tables"), tables}});
            return;
        }
        if (m_status == exitDone)
            printOut(QStringLiteral("In step with the backend after %1 exchanges.").arg(m_exchanges));
        for (const QString& line : alignedTable(rows, {1, 2}))
            printOut(line);
    }

    const Invocation& m_invocation;
    std::unique_ptr<sync::SyncManager> m_manager;
    std::map<Kind, bool> m_done {{Kind::definedDataDownload, false},
                                 {Kind::userDataDownload, false},
                                 {Kind::userDataForceDownload, false},
                                 {Kind::userDataUpload, false}};
    EventWait m_wait;
    int m_status = exitFailed;
    int m_exchanges = 0;
    int m_extraRounds = 0;
};

} // namespace

int runSync(const Invocation& invocation)
{
    if (!openStoreForCommand())
        return exitFailed;
    if (!isUserLoggedIn())
        return notLoggedIn();
    return SyncRun(invocation).run();
}

} // namespace zirv::cli
