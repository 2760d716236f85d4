// The account panel: its model read from a store of its own, and its view.

#include "app/core/Console.h"
#include "app/core/Formatting.h"
#include "app/core/NotificationHub.h"
#include "app/core/Notifications.h"
#include "app/core/UtilDateTime.h"
#include "app/window/panel/MyAccountPanelCache.h"
#include "app/window/panel/MyAccountPanelView.h"
#include "app/window/views/SharedViews.h"
#include "backend/i18n/LocalisedMessage.h"
#include "store/CDUser_Account.h"
#include "store/CoreDataController.h"
#include "tests/support/EventPump.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QElapsedTimer>
#include <QLocale>
#include <QUrl>

#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zirv::window {
namespace {

using namespace std::chrono_literals;

// Every published change of a model, by member name, in order.
struct Publications {
    // Connects one lambda per change signal of the model, each appending that member's name, so
    // names records the order of emissions. The connections have no context object and capture
    // this, so each Publications is declared after its model in the same scope.
    explicit Publications(MyAccountPanelCache& model)
    {
        QObject::connect(&model, &MyAccountPanelCache::loggedInEmailChanged, [this] { names.push_back("loggedInEmail"); });
        QObject::connect(&model, &MyAccountPanelCache::accountCreatedChanged, [this] { names.push_back("accountCreated"); });
        QObject::connect(&model, &MyAccountPanelCache::serverUsageChanged, [this] { names.push_back("serverUsage"); });
        QObject::connect(&model, &MyAccountPanelCache::panelMenuActionNormalChanged,
                         [this] { names.push_back("panelMenuActionNormal"); });
    }
    // The names of emissions, oldest first; tests clear it to start a fresh observation window.
    std::vector<std::string> names;
};

// Each test gets a fresh store under its own temporary directory, an English message catalog, a
// British default locale and a captured console.
class AccountPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // English texts are what the action, header and fallback expectations compare against.
        MessageCatalog::shared().load({QStringLiteral("en")});
        // The default locale is saved here and restored in TearDown, because the date expectation
        // "1 May 2023" depends on the day-month order of en_GB.
        savedLocale = QLocale();
        QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
        // The controller is shared, because the holder keeps its own reference to it.
        controller = std::shared_ptr<CoreDataController>(CoreDataController::create(QStringLiteral("User")));
        ASSERT_TRUE(controller);
        // Adding the store synchronously means loadStore has finished by the time isStoreLoaded is
        // checked on the next line.
        controller->shouldAddStoreAsynchronously = false;
        controller->loadStore(QUrl::fromLocalFile(QString::fromStdString((dir / "User").string())), {});
        ASSERT_TRUE(controller->isStoreLoaded());
        // Models built from environment() reach the store only through this holder; the "no store"
        // case clears it.
        holder.setMyData(controller);
        // Console lines are appended under consoleMutex; consoleLines copies them under the same
        // lock.
        setConsoleSink([this](std::string_view line) {
            std::lock_guard lock(consoleMutex);
            console.emplace_back(line);
        });
    }

    void TearDown() override
    {
        // The sink is cleared before the fixture's members are destroyed, so the lambda that
        // captures this is not left installed.
        setConsoleSink({});
        QLocale::setDefault(savedLocale);
    }

    // The environment holds raw pointers to the fixture's holder and hub, so no model may outlive
    // the fixture. The clock returns one fixed instant, so any time-dependent output is the same
    // on every run.
    AccountPanelEnvironment environment()
    {
        AccountPanelEnvironment e;
        e.holder = &holder;
        e.hub = &hub;
        e.now = [] { return QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC); };
        return e;
    }

    // Writes one account record through the view context. The default token is a fixed UUID, and
    // passing std::nullopt stores the record with no token. Because the ASSERT sits in a void
    // helper, a failure returns only from the helper, not from the calling test.
    void storeAccount(const QString& email, float megabytes, const QDateTime& created,
                      const std::optional<QUuid>& token = QUuid(QStringLiteral("{0A1B2C3D-0000-4000-8000-00000000ABCD}")))
    {
        AccountValues values;
        values.email = email;
        values.totalDataStored = megabytes;
        values.whenCreated = created;
        values.status = 1;
        ASSERT_TRUE(CDUser_Account().storeAccount(controller->viewContext(), token, values));
    }

    std::vector<std::string> consoleLines()
    {
        std::lock_guard lock(consoleMutex);
        return console;
    }

    // Restored in TearDown.
    QLocale savedLocale;
    // Declared before controller and holder, so it is destroyed after both and the store files
    // outlive everything that uses them.
    test::TempDir dir;
    CoreDataShared holder;
    std::shared_ptr<CoreDataController> controller;
    NotificationHub hub;
    std::mutex consoleMutex;
    std::vector<std::string> console;
    // The creation time shared by most records; tests shift it with addDays to make accountCreated
    // change.
    const QDateTime created {QDate(2023, 5, 1), QTime(10, 20, 30), Qt::UTC};
};

// A record stored before construction is published through all four getters without any refresh.
TEST_F(AccountPanelTest, PublishesTheAccountRecordInOrder)
{
    storeAccount(QStringLiteral("coach@example.org"), 1.5F, created);
    MyAccountPanelCache model(environment());

    EXPECT_EQ(model.loggedInEmail(), QStringLiteral("coach@example.org"));
    UtilDateTime dates;
    dates.dateFormatter.dateStyle = UtilDateTime::Style::mediumStyle;
    // Compared both against the formatter's medium style and against the literal, which pins down
    // what that style gives under en_GB.
    EXPECT_EQ(model.accountCreated(), dates.dateFormatter.string(created));
    EXPECT_EQ(model.accountCreated(), QStringLiteral("1 May 2023"));
    // 1.5 megabytes are 1 572 864 bytes, in the 1024-based style.
    EXPECT_EQ(model.serverUsage(), byteCountStringBinary(1572864));
    // 1572864 / 1048576 gives exactly 1.5, shown to one decimal place.
    EXPECT_EQ(model.serverUsage(), QStringLiteral("1.5 MB"));

    // There are exactly two actions, change password with id 1 and then logout with id 2; the
    // view's buttons follow this order.
    const PanelMenuActions& actions = model.panelMenuActionNormal();
    ASSERT_EQ(actions.size(), 2U);
    EXPECT_EQ(actions[0].id, 1);
    EXPECT_EQ(actions[0].imageName, QStringLiteral("arrow.3.trianglepath"));
    EXPECT_EQ(actions[0].menuTitle, localisedMessage("_ChangePassword.Action", {}));
    EXPECT_EQ(actions[0].supportText1, localisedMessage("_ChangePasswordText.Action", {}));
    EXPECT_EQ(actions[1].id, 2);
    EXPECT_EQ(actions[1].imageName, QStringLiteral("person.crop.circle.badge.xmark"));
    EXPECT_EQ(actions[1].menuTitle, localisedMessage("_LogoutAccount.Action", {}));
    // The logout text uses the _Mac variant of its key.
    EXPECT_EQ(actions[1].supportText1, localisedMessage("_LogoutAccountText_Mac.Action", {}));
    for (const UIDataItemPanelMenuAction& a : actions) {
        EXPECT_FALSE(a.menuTitle.isEmpty());
        EXPECT_NE(a.menuTitle.front(), QLatin1Char('_')); // a text, not a key
        EXPECT_TRUE(a.supportText2.isEmpty());
        EXPECT_TRUE(a.accessibilityIdentifier.isEmpty());
        // Both actions carry the same display order of 1.
        EXPECT_EQ(a.displayOrder, 1);
    }
}

// The model emits only for members whose value differs from what it already holds, and always in
// one fixed order.
TEST_F(AccountPanelTest, PublishesOnlyWhatChanged)
{
    storeAccount(QStringLiteral("coach@example.org"), 2, created);
    MyAccountPanelCache model(environment());
    Publications published(model);

    // The record is unchanged since construction, so nothing is emitted.
    model.refreshPanel();
    EXPECT_TRUE(published.names.empty());

    // A changed record, heard through the hub.
    storeAccount(QStringLiteral("other@example.org"), 3, created);
    // The hub delivers synchronously: the emissions are checked straight after post, without
    // pumping events. Only the email and the usage changed; the creation date and the actions did
    // not.
    hub.post(notify::accountDataStoreModified);
    EXPECT_EQ(published.names, (std::vector<std::string>{"loggedInEmail", "serverUsage"}));
    EXPECT_EQ(model.loggedInEmail(), QStringLiteral("other@example.org"));

    // Everything at once, in the order the panel publishes.
    published.names.clear();
    // Moving the creation date by three days adds accountCreated; the actions stay the same, so
    // they are not emitted.
    storeAccount(QStringLiteral("third@example.org"), 4, created.addDays(3));
    model.refreshPanel();
    EXPECT_EQ(published.names, (std::vector<std::string>{"loggedInEmail", "accountCreated", "serverUsage"}));
}

// With nobody logged in at construction the actions list is empty, so the first real refresh
// changes all four members, the actions included.
TEST_F(AccountPanelTest, FirstRefreshPublishesAllFourInOrder)
{
    // Nobody logged in at creation: nothing is published.
    MyAccountPanelCache model(environment());
    Publications published(model);
    EXPECT_TRUE(model.loggedInEmail().isEmpty());
    EXPECT_TRUE(model.serverUsage().isEmpty());
    EXPECT_TRUE(model.panelMenuActionNormal().empty());

    storeAccount(QStringLiteral("coach@example.org"), 1, created);
    hub.post(notify::accountDataStoreModified);
    EXPECT_EQ(published.names,
              (std::vector<std::string>{"loggedInEmail", "accountCreated", "serverUsage", "panelMenuActionNormal"}));
}

// The cases run in sequence on one model and one store, and each must leave the last published
// values untouched. "No store" comes last because it removes the store for every later step.
TEST_F(AccountPanelTest, NothingChangesWithoutStoreOrLoggedInUser)
{
    storeAccount(QStringLiteral("coach@example.org"), 1.5F, created);
    MyAccountPanelCache model(environment());
    Publications published(model);
    const QString usage = model.serverUsage();

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> console;
    };
    const std::vector<Case> cases = {
        {"logged out", [&] { ASSERT_TRUE(CDUser_Account().storeAccount(controller->viewContext(), noUserAccessToken,
                                                                        CDUser_Account::loggedOutValues())); },
         {}},
        {"no token", [&] { storeAccount(QStringLiteral("x@example.org"), 9, created, std::nullopt); }, {}},
        {"no store", [&] { holder.setMyData(nullptr); }, {"Unable to create a private context"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The captured lines are cleared so that each case compares only what it produced itself.
        console.clear();
        c.arrange();
        model.refreshPanel();
        EXPECT_TRUE(published.names.empty());
        EXPECT_EQ(consoleLines(), c.console);
        EXPECT_EQ(model.loggedInEmail(), QStringLiteral("coach@example.org"));
        EXPECT_EQ(model.serverUsage(), usage);
        EXPECT_EQ(model.panelMenuActionNormal().size(), 2U);
    }
}

// A null QDateTime gives an empty accountCreated rather than a formatted date, while zero
// megabytes still formats as a zero byte count.
TEST_F(AccountPanelTest, MissingCreationDateLeavesAccountSinceEmpty)
{
    storeAccount(QStringLiteral("coach@example.org"), 0, QDateTime());
    MyAccountPanelCache model(environment());
    EXPECT_TRUE(model.accountCreated().isEmpty());
    EXPECT_EQ(model.serverUsage(), byteCountStringBinary(0));
    EXPECT_EQ(model.loggedInEmail(), QStringLiteral("coach@example.org"));
}

// A figure too large for a byte count (or not a number at all) must not wrap
// round to a negative size.
TEST_F(AccountPanelTest, DataStoredBeyondAByteCountIsNeverShownNegative)
{
    // 1e30 megabytes is far beyond any integer byte count; infinity and NaN are not finite figures
    // at all.
    const float figures[] = {1e30F, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    for (const float megabytes : figures) {
        SCOPED_TRACE(megabytes);
        storeAccount(QStringLiteral("coach@example.org"), megabytes, created);
        MyAccountPanelCache model(environment());
        // The streamed text shows the offending string when the check fails.
        EXPECT_FALSE(model.serverUsage().startsWith(QLatin1Char('-'))) << model.serverUsage().toStdString();
    }
}

// Through the panel's own buttons: each press is followed 0.1 s later by the
// event that opens its dialog, for the account panel.
TEST_F(AccountPanelTest, ActionsPostTheirEventsATenthOfASecondAfterThePress)
{
    storeAccount(QStringLiteral("coach@example.org"), 1, created);
    MyAccountPanelCache model(environment());
    MyAccountPanelView view(model);
    view.show();

    // One delivered event: its name, its target panel (none when the payload is missing or of
    // another type), and the milliseconds since the press.
    struct Heard {
        std::string name;
        NotifyEventTargetPanelIdentifier target;
        qint64 afterPressMs;
    };
    std::vector<Heard> heard;
    QElapsedTimer sincePress;
    // The subscriptions are held until the end of the test, for as long as events are expected.
    std::vector<NotificationHub::Subscription> subscriptions;
    for (std::string_view name : {notify::eventInvokePanelChangePassword, notify::eventInvokePanelLogoutAccount})
        subscriptions.push_back(hub.observe(name, [&](const Notification& n) {
            const auto payload = payloadOf<PayloadNotifyEventInvokePanel>(n);
            heard.push_back({n.name, payload ? payload->targetPanelId : NotifyEventTargetPanelIdentifier::none,
                             sincePress.elapsed()});
        }));

    // The buttons follow the order of panelMenuActionNormal, change password first.
    const QList<QAbstractButton*> buttons = view.actionList()->buttons();
    ASSERT_EQ(buttons.size(), 2);
    for (int i = 0; i < 2; ++i) {
        // The timer is restarted before each click, so afterPressMs measures from that button's
        // own press.
        sincePress.start();
        buttons[i]->click();
        EXPECT_EQ(heard.size(), static_cast<size_t>(i)); // not at once
        // Events are pumped for up to five seconds until the next one arrives; ASSERT ends the
        // test if it never does.
        ASSERT_TRUE(test::pumpUntil([&] { return heard.size() == static_cast<size_t>(i + 1); }, 5s));
    }
    EXPECT_EQ(heard[0].name, "notifyEventInvokePanelChangePassword");
    EXPECT_EQ(heard[1].name, "notifyEventInvokePanelLogoutAccount");
    for (const Heard& h : heard) {
        EXPECT_EQ(h.target, NotifyEventTargetPanelIdentifier::myAccountView);
        // The lower bound is the 0.1 s delay itself; the upper bound leaves room for a slow
        // machine.
        EXPECT_GE(h.afterPressMs, 100);
        EXPECT_LT(h.afterPressMs, 2000);
    }
}

// The usage section and the action buttons appear only once a logged-in account has been
// published; before that the view shows neither.
TEST_F(AccountPanelTest, ViewShowsTheUsageSectionOnlyWhileKnown)
{
    MyAccountPanelCache model(environment()); // nobody logged in yet
    MyAccountPanelView view(model);
    EXPECT_FALSE(view.usageSectionShown());
    EXPECT_TRUE(view.actionList()->buttons().isEmpty());

    storeAccount(QStringLiteral("coach@example.org"), 1.5F, created);
    hub.post(notify::accountDataStoreModified);
    EXPECT_TRUE(view.usageSectionShown());
    // Each row shows exactly the model's current string, not a copy formatted separately.
    EXPECT_EQ(view.dataStoredRow()->value(), model.serverUsage());
    EXPECT_EQ(view.emailRow()->value(), QStringLiteral("coach@example.org"));
    EXPECT_EQ(view.accountSinceRow()->value(), model.accountCreated());
    ASSERT_EQ(view.actionList()->buttons().size(), 2);
    EXPECT_EQ(view.actionList()->buttons()[0]->accessibleName(), model.panelMenuActionNormal()[0].menuTitle);

    // Headers: the looked-up texts, upper-cased.
    QStringList headers;
    // The headers are collected in child order, which must match the section order of the expected
    // list.
    for (const auto* header : view.findChildren<ListingHeaderDisplayView*>())
        headers.append(header->shownText());
    EXPECT_EQ(headers, (QStringList{QStringLiteral("ACCOUNT INFORMATION"), QStringLiteral("USAGE DETAILS"),
                                    QStringLiteral("ACCOUNT ACTIONS")}));
    EXPECT_EQ(view.emailRow()->title(), QStringLiteral("Email:"));
}

// Each header must show all of its text inside the width of the column, whether by wrapping or, if
// a single word is too wide, by shortening with the full text in its tooltip.
TEST_F(AccountPanelTest, HeadersShowTheirWholeTextInANarrowColumn)
{
    // The panel as the window's right-hand column holds it: a quarter of a
    // 1200-point window, in a scroll area that never scrolls sideways.
    storeAccount(QStringLiteral("coach@example.org"), 1.5F, created);
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de-DE")}) {
        // A single width for now; the loop leaves room for more.
        for (const int width : {300}) {
            SCOPED_TRACE(language.toStdString() + " " + std::to_string(width));
            // The chosen language comes first, with English as the fallback for any key it lacks.
            MessageCatalog::shared().load({language, QStringLiteral("en")});
            MyAccountPanelCache model(environment());
            QScrollArea column;
            // With sideways scrolling off and the widget resizable, the content is forced to the
            // viewport's width, so the headers must fit it.
            column.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            column.setWidgetResizable(true);
            auto* content = new QWidget;
            auto* layout = new QVBoxLayout(content);
            layout->setContentsMargins(8, 8, 8, 8);
            // The view is owned by content, and content by the column, so all of it goes away when
            // the column leaves scope at the end of each pass.
            layout->addWidget(new MyAccountPanelView(model));
            layout->addStretch();
            column.setWidget(content);
            column.resize(width, 700);
            column.show();
            // Two passes of the event loop let layout requests posted during the first one settle
            // before any geometry is read.
            QApplication::processEvents();
            QApplication::processEvents();

            const auto headers = column.findChildren<ListingHeaderDisplayView*>();
            ASSERT_EQ(headers.size(), 3);
            for (const ListingHeaderDisplayView* header : headers) {
                SCOPED_TRACE(header->shownText().toStdString());
                const auto* label = header->findChild<QLabel*>();
                ASSERT_NE(label, nullptr);
                EXPECT_LE(content->width(), width);
                EXPECT_LE(header->geometry().right(), content->width());
                EXPECT_TRUE(header->rect().contains(label->geometry()));
                // The label is as tall as its wrapped lines need, and every
                // word fits across it; or, where a word cannot, the text is
                // shortened and the tooltip holds it whole.
                EXPECT_GE(label->height(), label->heightForWidth(label->width()));
                const QFontMetrics metrics(label->font());
                // No tooltip means the text was not shortened: the label shows it whole and every
                // word must fit across the label's contents.
                if (header->toolTip().isEmpty()) {
                    EXPECT_EQ(label->text(), header->shownText());
                    for (const QString& word : label->text().split(QLatin1Char(' '), Qt::SkipEmptyParts))
                        EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width());
                } else {
                    // A tooltip means the text was shortened: the tooltip holds it whole, and the
                    // label ends in an ellipsis (U+2026) and still fits.
                    EXPECT_EQ(header->toolTip(), header->shownText());
                    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
                    EXPECT_LE(metrics.horizontalAdvance(label->text()), label->contentsRect().width());
                }
            }
            // When ZIRV_GRAB_DIR is set, a screenshot of each language and width is saved there;
            // otherwise nothing is written.
            if (const QByteArray grabs = qgetenv("ZIRV_GRAB_DIR"); !grabs.isEmpty())
                column.grab().save(QString::fromLocal8Bit(grabs) + QStringLiteral("/account-panel-") + language
                                   + QLatin1Char('-') + QString::number(width) + QStringLiteral(".png"));
        }
    }
    // The catalog is shared by every test, so English is restored for whatever runs next.
    MessageCatalog::shared().load({QStringLiteral("en")});
}

// A single word too wide for 120 points cannot wrap, so the header shortens it and puts the
// upper-cased text in its tooltip.
TEST(AccountPanelText, AHeaderWhoseWordCannotWrapIsShortenedWithTheWholeTextInItsTooltip)
{
    ListingHeaderDisplayView header(QStringLiteral("Kontoinformationen"));
    // The height comes from the size hint, so only the width constrains the text.
    header.resize(120, header.sizeHint().height());
    header.show();
    QApplication::processEvents();
    const auto* label = header.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(header.shownText(), QStringLiteral("KONTOINFORMATIONEN"));
    EXPECT_EQ(header.toolTip(), QStringLiteral("KONTOINFORMATIONEN"));
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->contentsRect().width());

    // Wide enough again: the whole text, no tooltip.
    header.resize(600, header.height());
    QApplication::processEvents();
    EXPECT_EQ(label->text(), QStringLiteral("KONTOINFORMATIONEN"));
    EXPECT_TRUE(header.toolTip().isEmpty());
}

TEST(AccountPanelText, FallsBackWhenTheLookupGivesNothingOrTheKey)
{
    MessageCatalog::shared().load({QStringLiteral("en")});
    // An unknown key gives the fallback text.
    EXPECT_EQ(MyAccountPanelView::textOrFallback("NoSuchKeyAnywhere", QStringLiteral("x"), QStringLiteral("Fallback")),
              QStringLiteral("Fallback"));
    // A known key gives the catalog's text for the loaded language, here English, and the fallback
    // is ignored.
    EXPECT_EQ(MyAccountPanelView::textOrFallback("MyAccountPanelSectionInfo", QStringLiteral("x"),
                                                 QStringLiteral("Fallback")),
              QStringLiteral("Account information"));
    MessageCatalog::shared().load({QStringLiteral("de-DE"), QStringLiteral("en")});
    EXPECT_EQ(MyAccountPanelView::textOrFallback("MyAccountPanelSectionInfo", QStringLiteral("x"),
                                                 QStringLiteral("Fallback")),
              QStringLiteral("Kontoinformationen"));
    // English is restored for later tests, since the catalog is shared.
    MessageCatalog::shared().load({QStringLiteral("en")});
}

} // namespace
} // namespace zirv::window
