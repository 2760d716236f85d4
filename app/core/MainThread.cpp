#include "MainThread.h"

#include "TsanAnnotations.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace zirv {

namespace {

QObject* application()
{
    QObject* app = QCoreApplication::instance();
    Q_ASSERT_X(app, "runOnMain", "no QCoreApplication");
    return app;
}

// Work travels to the main thread as an event of its own rather than as a
// queued functor call: Qt builds a functor call inside the posting call,
// after any mark the caller could set, and reads it before the work could
// set one. An event is complete when it is marked and is first read by
// Receiver::event(), where the mark is taken.
class WorkEvent final : public QEvent {
public:
    static QEvent::Type kind()
    {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    WorkEvent(const QObject* context, std::function<void()> work)
        : QEvent(kind()), m_bound(context != nullptr), m_context(context), m_work(std::move(work))
    {
    }
    // Also taken when the event is dropped unrun (the application ending).
    ~WorkEvent() override { tsan::acquire(this); }

    void run()
    {
        if (m_bound && !m_context)
            return; // its context is gone
        m_work();
    }

private:
    bool m_bound;
    QPointer<const QObject> m_context;
    std::function<void()> m_work;
};

// Runs the work events on the main thread.
class Receiver final : public QObject {
public:
    bool event(QEvent* event) override
    {
        // Before the first read, its type included.
        tsan::acquire(event);
        if (event->type() != WorkEvent::kind())
            return QObject::event(event);
        static_cast<WorkEvent*>(event)->run();
        return true;
    }
};

QObject* receiver()
{
    // Made once, on whichever thread asks first, and kept for the process.
    static QObject* made = [] {
        auto* object = new Receiver;
        object->moveToThread(application()->thread());
        return object;
    }();
    return made;
}

void post(const QObject* context, std::function<void()> work)
{
    if (!application())
        return; // nothing would ever run it
    QObject* target = receiver();
    auto* event = new WorkEvent(context, std::move(work));
    tsan::release(event);
    QCoreApplication::postEvent(target, event);
}

// The same for a pool thread.
class PoolWork final : public QRunnable {
public:
    explicit PoolWork(std::function<void()> work) : m_work(std::move(work)) {}
    // Also taken when the pool drops it unrun.
    ~PoolWork() override { tsan::acquire(this); }

    void run() override
    {
        tsan::acquire(this);
        m_work();
    }

private:
    std::function<void()> m_work;
};

} // namespace

bool isMainThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMain(std::function<void()> work)
{
    post(nullptr, std::move(work));
}

void runOnMain(const QObject* context, std::function<void()> work)
{
    post(context, std::move(work));
}

void runOnMainAfter(std::chrono::milliseconds delay, std::function<void()> work)
{
    runOnMainAfter(delay, application(), std::move(work));
}

void runOnMainAfter(std::chrono::milliseconds delay, const QObject* context,
                    std::function<void()> work)
{
    // A timer must be started on the thread whose event loop runs it, so the
    // start itself hops to the main thread first.
    QPointer<const QObject> guard(context);
    auto start = [delay, guard, work = std::move(work)]() mutable {
        if (!guard)
            return;
        QTimer::singleShot(delay, guard.data(), std::move(work));
    };
    if (isMainThread())
        start();
    else
        runOnMain(std::move(start));
}

void runOnPool(QThreadPool& pool, std::function<void()> work)
{
    auto* runnable = new PoolWork(std::move(work));
    tsan::release(runnable);
    pool.start(runnable);
}

} // namespace zirv
