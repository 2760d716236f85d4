/*
 * Resolves the host of a URL, records the outcome per network area in a list shared across
 * threads, and posts a network status notification on the main thread once every heartbeat period.
 * The constructor fills the list with the three areas, all active, and queues the timer's creation
 * onto the main thread. isHostReachable does the lookup on the calling thread; checkHostReachable
 * does it on the global thread pool and hands the answer back on the main thread. Both go through
 * checkHost, which updates one area and then answers for all of them together.
 */
#include "UtilNetwork.h"

#include "app/core/MainThread.h"
#include "app/core/Notifications.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

namespace zirv {

using namespace std::chrono_literals;

namespace {

// The entry is found by its decimal id, so accessServer looks up "1", the id the constructor gave
// it. An area with no entry in the list is left alone, and update then writes the changed entry
// back into the list.
void markArea(UtilNetwork::AreaList& areas, NetworkAccessibleArea area, bool active)
{
    const QString id = QString::number(static_cast<int>(area));
    if (auto entry = areas.first(id)) {
        (*entry)->isActive = active;
        areas.update(*entry);
    }
}

// Either family: a host given as "[::1]" (or a name with IPv6 addresses
// only) is as reachable as one with an IPv4 address.
bool resolves(const QByteArray& host)
{
    // AF_UNSPEC asks for addresses of either family. SOCK_STREAM keeps getaddrinfo from returning
    // one entry per socket type for the same address.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A failed lookup and an empty result both count as unresolved.
    if (getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    bool ok = false;
    // Only the first address returned is examined. The host counts as resolved when that address
    // can be rendered as text; a family other than IPv4 or IPv6 leaves ok false.
    if (found->ai_addrlen > 0 && found->ai_addr) {
        char text[INET6_ADDRSTRLEN] = {};
        if (found->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
            ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
        } else if (found->ai_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
            ok = inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr;
        }
    }
    freeaddrinfo(found);
    return ok;
}

bool checkHost(UtilNetwork::AreaList& areas, const QString& url, NetworkAccessibleArea area)
{
    // An unparsable URL, or one without a host, gives an empty host and so fails before any
    // lookup.
    const QByteArray host = QUrl(url).host(QUrl::FullyEncoded).toUtf8();
    if (host.isEmpty() || !resolves(host)) {
        markArea(areas, area, false);
        return false;
    }
    // The area is marked active before the list is folded, so a true answer also needs every other
    // area active. For example, dataServer resolves but mediaServer was marked inactive earlier,
    // so the fold gives false.
    markArea(areas, area, true);
    return areas.reduce(true, [](bool allActive, const std::shared_ptr<NetworkAreaStatus>& entry) {
        return allActive && entry->isActive.load();
    });
}

} // namespace

UtilNetwork& UtilNetwork::shared()
{
    // Lives as long as the process.
    static auto* instance = new UtilNetwork;
    return *instance;
}

UtilNetwork::UtilNetwork(NotificationHub& hub, std::chrono::milliseconds heartbeatPeriod)
    : m_hub(hub), m_period(heartbeatPeriod), m_areas(std::make_shared<AreaList>()),
      m_context(std::make_unique<QObject>())
{
    m_areas->append(std::make_shared<NetworkAreaStatus>(QStringLiteral("0"), NetworkAccessibleArea::dataServer, true));
    m_areas->append(std::make_shared<NetworkAreaStatus>(QStringLiteral("1"), NetworkAccessibleArea::accessServer, true));
    m_areas->append(std::make_shared<NetworkAreaStatus>(QStringLiteral("2"), NetworkAccessibleArea::mediaServer, true));

    // The timer belongs to the main thread, whichever thread made us.
    if (QCoreApplication* app = QCoreApplication::instance(); app && !isMainThread())
        m_context->moveToThread(app->thread());
    // Runs on the thread of m_context (the main thread after the move), so the timer is created
    // on, and parented to, that thread.
    runOnMain(m_context.get(), [this] { startHeartbeat(); });
}

UtilNetwork::~UtilNetwork() = default;

void UtilNetwork::startHeartbeat()
{
    delete m_heartbeatTimer; // replaces any timer held before
    m_heartbeatTimer = new QTimer(m_context.get());
    QObject::connect(m_heartbeatTimer, &QTimer::timeout, m_context.get(), [this] { heartbeat(); });
    m_heartbeatTimer->start(m_period);
}

void UtilNetwork::heartbeat()
{
    const size_t total = m_areas->count();
    const size_t inactive = m_areas->reduce(size_t{0}, [](size_t count, const std::shared_ptr<NetworkAreaStatus>& entry) {
        return count + (entry->isActive.load() ? 0 : 1);
    });
    // With the three areas, one or two inactive still posts up; only all three inactive posts
    // down.
    const std::string_view name = inactive == total ? notify::networkStatusDown : notify::networkStatusUp;
    NotificationHub* hub = &m_hub;
    // The lambda captures the hub pointer and the name, not this, and is queued against m_context.
    runOnMainAfter(10ms, m_context.get(), [hub, name] { hub->post(name); });
}

bool UtilNetwork::isHostReachable(const QString& url, NetworkAccessibleArea area)
{
    return checkHost(*m_areas, url, area);
}

void UtilNetwork::checkHostReachable(const QString& url, NetworkAccessibleArea area,
                                     std::function<void(bool)> answer, const QObject* context)
{
    // QPointer becomes null when the context is destroyed. guarded separates "no context given",
    // which always gets an answer, from "context destroyed", which gets none.
    QPointer<const QObject> guard(context);
    const bool guarded = context != nullptr;
    auto& pool = *QThreadPool::globalInstance();
    // The areas pointer is copied into the task, so the list lives until the lookup finishes even
    // if this instance is gone.
    runOnPool(pool, [areas = m_areas, url, area, answer = std::move(answer), guard, guarded] {
        const bool reachable = checkHost(*areas, url, area);
        runOnMain([answer, reachable, guard, guarded] {
            // Checked on the main thread, where the context lives, just before the answer runs.
            if (guarded && !guard)
                return;
            answer(reachable);
        });
    });
}

} // namespace zirv
