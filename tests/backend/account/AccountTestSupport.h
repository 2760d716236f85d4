/*
 * Gives account tests a fixture with its own store, notification hub, settable clock, file-backed
 * keychain and scripted loopback backend, plus helpers that turn posted notifications into
 * comparable strings. SetUp loads the message catalog, opens the store synchronously, subscribes
 * to four notification names and only then builds the SyncAccount from environment(), so the
 * account sees the hub, holder, clock and keychain as they are at that moment. Tests run an
 * operation, pump the event loop until enough events have arrived, and compare the recorded
 * strings with outcomeText results. TearDown drops the account before waiting for the store's
 * background work.
 */
#pragma once
// A store of its own, a hub, a clock the test sets, a keychain in a private
// file, a scripted backend on loopback, and a record of what the account
// operations post and print.

#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "backend/account/SyncAccount.h"
#include "backend/i18n/LocalisedMessage.h"
#include "backend/wire/WireCodec.h"
#include "store/CDAccess.h"
#include "store/CDUser_Account.h"
#include "store/CoreDataController.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zirv::test {

using namespace std::chrono_literals;
using Action = NotifyEventMessageTypeIdentifier;

// Generous: loopback is quick, sanitizer builds on a shared machine are not.
constexpr auto accountWait = 30s;

// Only the three actions these tests check have names; any other answers "other".
inline const char* actionName(Action action)
{
    switch (action) {
    case Action::createAccount:
        return "createAccount";
    case Action::loginAccount:
        return "loginAccount";
    case Action::changePasswordAccount:
        return "changePasswordAccount";
    default:
        return "other";
    }
}

// "outcome loginAccount failure: Login details are incorrect", or the name of
// a notification without a payload.
inline std::string describe(const Notification& notification)
{
    // A notification with a network outcome payload reads like outcomeText's result; any other
    // reads as its bare name, e.g. "accountDataStoreModified".
    if (const auto outcome = payloadOf<PayloadNotifyEventMessageNetwork>(notification))
        return std::string("outcome ") + actionName(outcome->actionId) + (outcome->success ? " success: " : " failure: ")
               + outcome->userMessage.toStdString();
    return notification.name;
}

inline std::string outcomeText(Action action, bool success, const QString& message)
{
    // Same format as describe, so expected and recorded events compare as plain strings.
    return std::string("outcome ") + actionName(action) + (success ? " success: " : " failure: ")
           + message.toStdString();
}

// A log-in or creation answer of the backend.
template <class Answer>
Answer accountAnswer(int32_t statusInside, int32_t ownStatus)
{
    // Fills every field with fixed values; statusInside goes to the nested status and ownStatus to
    // the answer's own statusCode, so tests can vary the two separately.
    Answer answer;
    answer.status.statusCode = statusInside;
    answer.status.databaseErrors = {7, QStringLiteral("boom")};
    answer.security.accessToken = QUuid(QStringLiteral("{0A1B2C3D-0000-4000-8000-00000000ABCD}"));
    answer.email = QStringLiteral("Coach@Example.org");
    answer.indicatorFlag = 4;
    answer.userName = QStringLiteral("Sam Coach");
    answer.userNamePublic = QStringLiteral("Sam");
    answer.userMobile = QStringLiteral("+44 7700 900123");
    answer.subscriptionExpiry = QStringLiteral("2025-06-30T12:00:00Z");
    answer.totalDataStored = 12.5f;
    answer.totalPaid = 3.25f;
    answer.statusCode = ownStatus;
    answer.whenCreated = QStringLiteral("2023-05-01T10:20:30Z");
    return answer;
}

template <class Record>
std::string json(const Record& record)
{
    // An encoding failure gives an empty string.
    return wire::encode(record).value_or(std::string());
}

class AccountFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // English messages are loaded, so outcome texts compare with the English strings in tests.
        MessageCatalog::shared().load({QStringLiteral("en")});
        controller = std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User")));
        ASSERT_TRUE(controller);
        // Must be set before loadStore, so the store is loaded by the time the next check runs.
        controller->shouldAddStoreAsynchronously = false;
        controller->loadStore(QUrl::fromLocalFile(QString::fromStdString((dir / "User").string())), {});
        ASSERT_TRUE(controller->isStoreLoaded());
        holder.setMyData(controller);
        for (std::string_view name : {notify::eventMessageNetwork, notify::accountDataStoreModified,
                                      notify::userDataStoreModified, notify::eventActionLogoutCompleted}) {
            // One subscription per name is kept alive in subscriptions; every matching
            // notification is recorded through describe.
            subscriptions.push_back(hub.observe(name, [this](const Notification& n) { events.push_back(describe(n)); }));
        }
        // The URL is set before the SyncAccount is created from environment().
        qputenv("ZIRV_BACKEND_URL", QByteArray::fromStdString(server.baseUrl()));
        account = std::make_unique<SyncAccount>(environment());
    }

    void TearDown() override
    {
        // The account is dropped first so it starts no new work; controller may be null if SetUp
        // stopped early.
        account.reset();
        if (controller)
            controller->waitForBackgroundTasks();
        qunsetenv("ZIRV_BACKEND_URL");
    }

    // The keychain is copied at call time, so subclasses must set keychain before this runs; the
    // clock returns the current now, so later changes to now are seen.
    virtual AccountEnvironment environment()
    {
        AccountEnvironment e;
        e.holder = &holder;
        e.hub = &hub;
        e.now = [this] { return now; };
        e.keychain = keychain;
        return e;
    }

    StoreContext& context() { return controller->viewContext(); }

    bool waitForEvents(size_t count, std::chrono::milliseconds timeout = accountWait)
    {
        // Answers false if fewer than count events arrive before the timeout.
        return pumpUntil([&] { return events.size() >= count; }, timeout);
    }

    // Runs `action` and pumps until `count` events have been posted, with
    // standard output captured; answers what was printed.
    template <class F>
    std::string printedWhile(F&& action, size_t count)
    {
        ::testing::internal::CaptureStdout();
        action();
        // The store's background work is awaited too, so its effects are visible when the capture
        // ends; EXPECT rather than ASSERT still answers the printed text on timeout.
        const bool arrived = waitForEvents(count);
        controller->waitForBackgroundTasks();
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_TRUE(arrived) << "events so far: " << events.size();
        return out;
    }

    // The lines of `out` that contain `part`, in order.
    static std::vector<std::string> linesWith(const std::string& out, const std::string& part)
    {
        std::vector<std::string> lines;
        std::istringstream in(out);
        // Splits on newlines; the newline itself is not part of a stored line.
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos)
                lines.push_back(line);
        return lines;
    }

    void storeAccount(const std::optional<QUuid>& token, const QString& email)
    {
        AccountValues values;
        values.email = email;
        values.status = 1;
        values.whenCreated = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC);
        values.subscriptionExpiry = values.whenCreated;
        // Stores an account with fixed creation and expiry times and status 1.
        ASSERT_TRUE(CDUser_Account().storeAccount(context(), token, values));
    }

    // A user-data row, so that erasing can be seen.
    void seedUserData()
    {
        User_Configuration row;
        row.entityKey = QUuid::createUuid();
        // A configuration row with fixed values and a fresh key, so each call adds one row.
        row.entityType = 54;
        row.configurationKeyNumber = 9;
        row.valueAsString = QStringLiteral("seed");
        row.updateRecord = 3;
        ASSERT_TRUE(CDUser_Configuration().storeRecord(context(), false, row));
    }

    int64_t rowCount(const char* entity)
    {
        // -1 means the count query gave no row.
        int64_t count = -1;
        sql::Statement s = context().database()->prepare(std::string("SELECT count(*) FROM \"") + entity + "\"");
        if (s.step() == sql::Statement::Step::row)
            count = s.int64(0);
        return count;
    }

    // What the store holds of the account and the user data, tokens named by
    // kind only (no token text in test output).
    std::string storeSnapshot()
    {
        std::string out = "configuration rows " + std::to_string(rowCount("User_Configuration"));
        const std::optional<User_Account> record = CDUser_Account().currentAccount(context());
        if (!record)
            return out + ", no account";
        // A missing token reads "none", the noUserAccessToken value "no-user", any other "issued".
        const char* token = !record->accessToken                          ? "none"
                            : *record->accessToken == noUserAccessToken ? "no-user"
                                                                          : "issued";
        return out + ", account " + record->email.value_or(QString()).toStdString() + " token " + token + " created "
               + record->whenCreated.value_or(QDateTime()).toString(Qt::ISODate).toStdString() + " expiry "
               + record->subscriptionExpiry.value_or(QDateTime()).toString(Qt::ISODate).toStdString();
    }

    // Reads of absent items print a line, so the read is made with output swallowed.
    std::optional<QString> storedPassword(const QString& email)
    {
        ::testing::internal::CaptureStdout();
        std::optional<QString> password = keychain.readItem(keychainService, email);
        ::testing::internal::GetCapturedStdout();
        return password;
    }

    // Declared before keychain, whose path lies inside it; members initialise in declaration
    // order.
    TempDir dir;
    CoreDataShared holder;
    std::shared_ptr<CoreDataController> controller;
    NotificationHub hub;
    std::vector<NotificationHub::Subscription> subscriptions;
    std::vector<std::string> events;
    QDateTime now {QDate(2026, 3, 1), QTime(12, 0), Qt::UTC};
    // The file backend by default; subclasses may replace it before SetUp.
    UtilKeychain keychain {UtilKeychain::Backend::file, QString::fromStdString((dir / "private/credentials").string())};
    TestHttpServer server;
    std::unique_ptr<SyncAccount> account;
};

} // namespace zirv::test
