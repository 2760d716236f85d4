#include "CoreDataController.h"

#include "app/core/AppIdentity.h"
#include "app/core/MainThread.h"
#include "store/StoreLocations.h"
#include "store/StoreSchema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>


namespace zirv {

namespace {
constexpr int backgroundThreads = 2;
}

// ---------------------------------------------------------------------------
// StoreContext

StoreContext::StoreContext(CoreDataController& controller, bool isMain)
    : m_controller(controller), m_isMain(isMain), m_owner(std::this_thread::get_id())
{
}

StoreContext::~StoreContext() = default;

sql::Database* StoreContext::database()
{
    if (m_isMain) {
        // The main context belongs to the thread of the event loop (or, in a
        // program without one, to the thread that built the controller).
        if (QCoreApplication::instance() ? !isMainThread() : std::this_thread::get_id() != m_owner)
            return nullptr;
    } else if (std::this_thread::get_id() != m_owner) {
        return nullptr;
    }
    if (m_db)
        return m_db.get();
    if (m_openFailed || !m_controller.isStoreLoaded())
        return nullptr;
    QString error;
    m_db = sql::Database::open(m_controller.storePath(), m_controller.connectionOptions(), &error);
    if (!m_db)
        m_openFailed = true; // the file went away or was damaged after opening
    return m_db.get();
}

void StoreContext::perform(std::function<void(StoreContext&)> work)
{
    if (!m_isMain) {
        work(*this);
        return;
    }
    // The controller (and this context with it) may end before the call runs:
    // openStore replaces it, and it may end on another thread.
    runOnMain([this, liveness = m_controller.m_liveness, work = std::move(work)] {
        std::lock_guard lock(liveness->mutex);
        if (liveness->alive)
            work(*this);
    });
}

// ---------------------------------------------------------------------------
// SaveGroup

SaveGroup::SaveGroup(StoreContext& context) : m_db(context.database())
{
    if (!m_db)
        return;
    m_tx.emplace(*m_db);
    if (!m_tx->isActive() && m_db->transactionDepth() == 0) {
        // The group's transaction could not begin (the store stayed locked by
        // another writer): the saves meant for it fail rather than commit one
        // by one outside it.
        m_db->holdFailedGroup();
        m_holdsFailure = true;
    }
}

SaveGroup::~SaveGroup()
{
    m_tx.reset();
    if (m_holdsFailure)
        m_db->releaseFailedGroup();
}

bool SaveGroup::commit()
{
    return m_tx && m_tx->commit();
}

// ---------------------------------------------------------------------------
// CoreDataController

std::unique_ptr<CoreDataController> CoreDataController::create(const QString& name)
{
    if (name.isEmpty() || !EntityModel::validate())
        return nullptr;
    return std::unique_ptr<CoreDataController>(new CoreDataController(name));
}

CoreDataController::CoreDataController(QString name) : m_name(std::move(name))
{
    m_viewContext = std::make_unique<StoreContext>(*this, true);
}

CoreDataController::~CoreDataController()
{
    {
        // Waits for main-context work running on the main thread now.
        std::lock_guard lock(m_liveness->mutex);
        m_liveness->alive = false;
    }
    {
        std::lock_guard lock(m_background->mutex);
        m_background->stopping = true;
    }
    m_background->wake.notify_all();
    // The other workers run what is queued before they leave. The worker
    // this runs on (its task held the last owner) cannot wait for itself:
    // it is let go, and what nobody has taken is dropped, since it would
    // otherwise run after the controller has gone.
    bool onWorker = false;
    for (std::thread& worker : m_workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();
            onWorker = true;
        } else {
            worker.join();
        }
    }
    if (onWorker) {
        std::deque<std::function<void(StoreContext&)>> dropped;
        std::lock_guard lock(m_background->mutex);
        dropped.swap(m_background->queue);
    }
}

std::optional<QUrl> CoreDataController::defaultStoreURL() const
{
    const QString folder = applicationDataFolder();
    if (folder.isEmpty())
        return std::nullopt;
    return QUrl::fromLocalFile(folder + QLatin1Char('/') + m_name);
}

QString CoreDataController::storePath() const
{
    return m_storePath;
}

sql::Database::Options CoreDataController::connectionOptions()
{
    sql::Database::Options options;
    options.readOnly = isReadOnly;
    options.faults = &m_faults;
    options.maxPageCount = maxPageCount;
    return options;
}

bool CoreDataController::openAndPrepare(const QString& path, QString* error)
{
    // The program's own data folder is closed to others (the store holds the
    // access token); a folder given for the store is left as it is.
    const QString folder = QFileInfo(path).absolutePath();
    const ExistingFolder existing =
        folder == applicationDataFolder() ? ExistingFolder::makePrivate : ExistingFolder::keep;
    if (!isReadOnly && !makePrivateFolder(folder, error, existing))
        return false;
    sql::Database::Options options = connectionOptions();
    options.create = !isReadOnly;
    std::unique_ptr<sql::Database> db = sql::Database::open(path, options, error);
    if (!db)
        return false;
    SchemaOptions schema;
    schema.readOnly = isReadOnly;
    schema.migrateAutomatically = shouldMigrateStoreAutomatically;
    schema.inferMapping = shouldInferMappingModelAutomatically;
    return StoreSchema::prepare(*db, schema, error);
}

void CoreDataController::loadStore(std::optional<QUrl> url, Completion completion)
{
    if (!url)
        url = defaultStoreURL();
    auto report = [completion = std::move(completion)](std::optional<QString> error) {
        if (!completion)
            return;
        runOnMainAfter(std::chrono::milliseconds(100), [completion, error] { completion(error); });
    };
    if (!url || !url->isLocalFile()) {
        report(QStringLiteral("No store location"));
        return;
    }
    if (m_loadStarted.exchange(true)) {
        report(QStringLiteral("The store is already open"));
        return;
    }
    m_storePath = url->toLocalFile();
    auto open = [this, report](StoreContext&) {
        QString error;
        if (openAndPrepare(m_storePath, &error)) {
            m_loaded.store(true, std::memory_order_release);
            report(std::nullopt);
        } else {
            report(error.isEmpty() ? QStringLiteral("The store could not be opened") : error);
        }
    };
    if (shouldAddStoreAsynchronously) {
        performBackgroundTask(std::move(open));
    } else {
        open(*m_viewContext);
    }
}

void CoreDataController::performBackgroundTask(std::function<void(StoreContext&)> task)
{
    Workers& workers = *m_background;
    {
        std::lock_guard lock(workers.mutex);
        if (workers.stopping)
            return;
        workers.queue.push_back(std::move(task));
        if (m_workers.size() < static_cast<size_t>(backgroundThreads)
            && workers.queue.size() + static_cast<size_t>(workers.running) > m_workers.size())
            m_workers.emplace_back([shared = m_background, this] { workerLoop(shared, *this); });
    }
    workers.wake.notify_one();
}

void CoreDataController::waitForBackgroundTasks()
{
    Workers& workers = *m_background;
    std::unique_lock lock(workers.mutex);
    workers.idle.wait(lock, [&] { return workers.queue.empty() && workers.running == 0; });
}

void CoreDataController::workerLoop(const std::shared_ptr<Workers>& shared, CoreDataController& controller)
{
    // This worker's background context: its own connection, reused by the
    // tasks it runs one after another. Past a task that ended the controller
    // only `workers` and the context's own connection are touched.
    StoreContext context(controller, false);
    Workers& workers = *shared;
    std::unique_lock lock(workers.mutex);
    for (;;) {
        workers.wake.wait(lock, [&] { return workers.stopping || !workers.queue.empty(); });
        if (workers.queue.empty())
            return; // stopping
        std::function<void(StoreContext&)> task = std::move(workers.queue.front());
        workers.queue.pop_front();
        ++workers.running;
        lock.unlock();
        task(context);
        task = nullptr; // may release the controller's last owner
        lock.lock();
        --workers.running;
        if (workers.queue.empty() && workers.running == 0)
            workers.idle.notify_all();
    }
}

// ---------------------------------------------------------------------------
// CoreDataShared and start-up

CoreDataShared::CoreDataShared()
{
    m_myData.store(std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User"))));
}

CoreDataShared& CoreDataShared::shared()
{
    static CoreDataShared holder; // initialised once, thread-safe
    return holder;
}

void openStore()
{
    CoreDataShared& holder = CoreDataShared::shared();
    holder.setMyData(std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User"))));
    std::shared_ptr<CoreDataController> controller = holder.myData();
    if (!controller)
        qFatal("Unable to build Defined Core Data stack");
    controller->loadStore(controller->defaultStoreURL(),
                          [](const std::optional<QString>&) { prepareStoreLocations(); });
}

} // namespace zirv
