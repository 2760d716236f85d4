/*
 * Shared helpers for the synchronisations: the wall and interval clocks, the process-wide
 * environment, the delayed outcome post, the request token, the address check, the saved-items log
 * line, the held-marker rule and the release-date reader. HeldRecords keeps one entry per table
 * under its own mutex, so store tasks may call markerAfter concurrently.
 */
#include "SyncSupport.h"

#include "app/core/Console.h"
#include "app/core/MainThread.h"
#include "store/CDUser_Account.h"

#include <QObject>
#include <QUrl>

#include <chrono>

namespace zirv::sync {

Clock systemClock()
{
    return [] { return QDateTime::currentDateTimeUtc(); };
}

IntervalClock steadyClock()
{
    // Milliseconds since the steady clock's own epoch; only differences between two readings mean
    // anything.
    return [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now().time_since_epoch());
    };
}

SyncEnvironment SyncEnvironment::processWide()
{
    // The interval clock and startHeartbeat keep their defaults, steadyClock and true.
    SyncEnvironment environment;
    environment.holder = &CoreDataShared::shared();
    environment.hub = &NotificationHub::defaultHub();
    environment.now = systemClock();
    return environment;
}

void postOutcome(const QObject* owner, NotificationHub* hub, SyncOutcome outcome, std::function<void()> before)
{
    using namespace std::chrono_literals;
    // `before` and the post run in the same main-thread turn, so events posted by `before` reach
    // observers ahead of the outcome.
    runOnMainAfter(100ms, owner, [hub, outcome, before = std::move(before)] {
        if (before)
            before();
        hub->post(notify::eventMessageDataSync,
                  PayloadNotifyEventMessageDataSync {outcome.actionId, outcome.success, outcome.dataProcessed,
                                                     outcome.moreDataAvailable});
    });
}

RequestToken requestToken(StoreContext& context)
{
    const std::optional<QUuid> token = CDUser_Account().currentAccessToken(context);
    // No token in the account record gives the zero UUID with hasToken false, so callers send
    // nothing else.
    if (!token)
        return {QUuid(), false};
    return {*token, true};
}

bool isUsableAddress(const std::string& url)
{
    const QUrl address(QString::fromStdString(url), QUrl::StrictMode);
    return address.isValid() && !address.isRelative() && !address.host().isEmpty()
           && (address.scheme() == QLatin1String("https") || address.scheme() == QLatin1String("http"));
}

void printCompletedSaving(size_t count, std::string_view listName)
{
    consoleLine(QStringLiteral("completed saving %1 items in %2")
                    .arg(count)
                    .arg(QLatin1String(listName.data(), static_cast<qsizetype>(listName.size()))));
}

int64_t HeldRecords::markerAfter(int table, const PageMarker& page, int64_t before)
{
    const std::optional<int64_t> lowest = page.lowestNotStored();
    const std::lock_guard lock(m_mutex);
    if (!lowest) {
        m_held.erase(table);
        return page.after(before);
    }
    Held& held = m_held[table];
    // A different lowest unstored counter restarts the count: with 7 unstored three reads in a
    // row, reads go 1 and 2 (marker stays below 7), then 3 passes over it via afterAll.
    if (held.counter != *lowest)
        held = Held {*lowest, 0};
    if (++held.reads < readsBeforePassing)
        return page.after(before);
    consoleLine(QStringLiteral("table %1: record %2 could not be stored in %3 reads; passed over")
                    .arg(table)
                    .arg(*lowest)
                    .arg(readsBeforePassing));
    m_held.erase(table);
    return page.afterAll(before);
}

std::optional<QDateTime> readReleaseDate(const QString& text)
{
    if (text.size() != 10 || text[4] != QLatin1Char('/') || text[7] != QLatin1Char('/'))
        return std::nullopt;
    for (qsizetype i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!text[i].isDigit() || text[i].unicode() > '9')
            return std::nullopt;
    const QDate date(text.mid(0, 4).toInt(), text.mid(5, 2).toInt(), text.mid(8, 2).toInt());
    // Field ranges are checked here, e.g. "2023/02/30" yields no date.
    if (!date.isValid())
        return std::nullopt;
    const QDateTime start = date.startOfDay(Qt::LocalTime);
    return start.isValid() ? std::optional<QDateTime>(start) : std::nullopt;
}

} // namespace zirv::sync
