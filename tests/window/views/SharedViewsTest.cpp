// The shared views: the panel menu's presses and rebuilds, the header's
// upper-casing, and the two request views following their models.

#include "app/window/views/BandedPainting.h"
#include "app/window/views/Palette.h"
#include "app/window/views/SharedViews.h"
#include "backend/account/AccountViewModels.h"
#include "backend/i18n/LocalisedMessage.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QLocale>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

namespace zirv::window {
namespace {

// Builds one menu action for the panel-menu tests. Every action gets the same symbol and display
// order, and its accessibility identifier is "action" plus the id, so id 1 yields "action1", which
// the tests read back as the button's object name.
UIDataItemPanelMenuAction action(int64_t id, QString title, QString support1 = {}, QString support2 = {},
                                 std::function<void()> handler = {})
{
    UIDataItemPanelMenuAction a;
    a.id = id;
    a.menuTitle = std::move(title);
    a.supportText1 = std::move(support1);
    a.supportText2 = std::move(support2);
    a.imageName = QStringLiteral("checkmark.circle");
    a.completionHandler = std::move(handler);
    a.displayOrder = 1;
    a.accessibilityIdentifier = QStringLiteral("action%1").arg(id);
    return a;
}

// A shown 400×300 window holding one panel menu list that is wired to the closeMenu flag; handlers
// append to `ran`, so a test can check which handler a press reached and how often.
class PanelMenuListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(400, 300);
        list = new ZIRVPanelMenuList(&window);
        // The list sets this flag when one of its buttons is pressed, as the press test below
        // checks.
        list->setCloseMenu(&closeMenu);
        window.show();
    }

    QWidget window;
    ZIRVPanelMenuList* list = nullptr;
    bool closeMenu = false;
    std::vector<std::string> ran;
};

// Giving the same titles again with new handlers keeps the very same button objects, yet presses
// reach the new handlers; changing a visible text rebuilds the buttons.
TEST_F(PanelMenuListTest, NewHandlersWithoutRebuildingTheButtons)
{
    list->setPanelMenuActionsGroup({action(1, QStringLiteral("One"), {}, {}, [this] { ran.push_back("old 1"); }),
                                    action(2, QStringLiteral("Two"), {}, {}, [this] { ran.push_back("old 2"); })});
    // The pointers are copied here and compared after the second call: an equal list means no
    // button was recreated.
    const QList<QAbstractButton*> before = list->buttons();
    ASSERT_EQ(before.size(), 2);
    EXPECT_EQ(before[0]->objectName(), QStringLiteral("action1"));
    EXPECT_EQ(before[1]->accessibleName(), QStringLiteral("Two"));

    list->setPanelMenuActionsGroup({action(1, QStringLiteral("One"), {}, {}, [this] { ran.push_back("new 1"); }),
                                    action(2, QStringLiteral("Two"), {}, {}, [this] { ran.push_back("new 2"); })});
    EXPECT_EQ(list->buttons(), before);

    // Only "new 2" may be recorded; "old 2" would mean the handler was fixed when the button was
    // built.
    QTest::mouseClick(list->buttons()[1], Qt::LeftButton);
    EXPECT_EQ(ran, std::vector<std::string>{"new 2"});

    // A visible change rebuilds.
    list->setPanelMenuActionsGroup({action(1, QStringLiteral("Uno"))});
    // The title changed to "Uno" and the group shrank to one action, so one rebuilt button
    // remains, carrying the new name.
    ASSERT_EQ(list->buttons().size(), 1);
    EXPECT_EQ(list->buttons()[0]->accessibleName(), QStringLiteral("Uno"));
}

// The handler reads closeMenu while it runs, so "true" in `ran` proves the flag is set before the
// handler; actionTriggered carries the action's id, 7.
TEST_F(PanelMenuListTest, PressSetsCloseMenuBeforeTheHandlerAndEmits)
{
    std::vector<qint64> triggered;
    QObject::connect(list, &ZIRVPanelMenuList::actionTriggered, [&](qint64 id) { triggered.push_back(id); });
    list->setPanelMenuActionsGroup({action(7, QStringLiteral("Go"), {}, {}, [this] {
        ran.push_back(closeMenu ? "handler saw closeMenu true" : "handler saw closeMenu false");
    })});
    QTest::mouseClick(list->buttons()[0], Qt::LeftButton);
    EXPECT_TRUE(closeMenu);
    EXPECT_EQ(ran, std::vector<std::string>{"handler saw closeMenu true"});
    EXPECT_EQ(triggered, std::vector<qint64>{7});
}

TEST_F(PanelMenuListTest, KeyboardPressesLikeAClick)
{
    list->setPanelMenuActionsGroup({action(1, QStringLiteral("Go"), {}, {}, [this] { ran.push_back("go"); })});
    QAbstractButton* button = list->buttons()[0];
    // StrongFocus lets the button take focus by both tab and click, which the key presses below
    // need.
    EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);
    QTest::keyClick(button, Qt::Key_Space);
    QTest::keyClick(button, Qt::Key_Return);
    QTest::qWait(300); // animateClick releases after a short while
    // One entry per key; the wait lets both animated clicks release before counting.
    EXPECT_EQ(ran, (std::vector<std::string>{"go", "go"}));
}

// Disabling the list itself or only its parent window blocks mouse presses, programmatic clicks
// and the keyboard alike; after re-enabling, one click runs the handler exactly once, so none of
// the blocked presses was queued.
TEST_F(PanelMenuListTest, DisabledListRunsNothing)
{
    list->setPanelMenuActionsGroup({action(1, QStringLiteral("Go"), {}, {}, [this] { ran.push_back("go"); })});
    QAbstractButton* button = list->buttons()[0];

    struct Case {
        const char* name;
        std::function<void(bool)> disable;
    };
    // Each case disables and then re-enables, so the loop leaves everything enabled for the next
    // case and for the final click.
    const std::vector<Case> cases = {
        {"list disabled", [this](bool off) { list->setEnabled(!off); }},
        {"parent disabled", [this](bool off) { window.setEnabled(!off); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.disable(true);
        QTest::mouseClick(button, Qt::LeftButton);
        button->click();
        QTest::keyClick(button, Qt::Key_Space);
        EXPECT_FALSE(closeMenu);
        EXPECT_TRUE(ran.empty());
        c.disable(false);
    }
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(closeMenu);
    EXPECT_EQ(ran.size(), 1U);
}

// Empty support texts get no visible label: a button shows its title plus only the support texts
// it was given, in order.
TEST_F(PanelMenuListTest, OnlyTextsThatAreThereAreShown)
{
    list->setPanelMenuActionsGroup({action(1, QStringLiteral("Title only")),
                                    action(2, QStringLiteral("Both"), QStringLiteral("First"), QStringLiteral("Second")),
                                    action(3, QStringLiteral("Second only"), {}, QStringLiteral("Second"))});
    // isVisible is only true for labels inside an exposed window, so the test waits for exposure
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto shownTexts = [](QAbstractButton* button) {
        QStringList texts;
        for (QLabel* label : button->findChildren<QLabel*>())
            if (label->isVisible())
                texts.append(label->text());
        return texts;
    };
    const QList<QAbstractButton*> buttons = list->buttons();
    EXPECT_EQ(shownTexts(buttons[0]), QStringList{QStringLiteral("Title only")});
    EXPECT_EQ(shownTexts(buttons[1]),
              (QStringList{QStringLiteral("Both"), QStringLiteral("First"), QStringLiteral("Second")}));
    EXPECT_EQ(shownTexts(buttons[2]), (QStringList{QStringLiteral("Second only"), QStringLiteral("Second")}));
    // The last child label of the button with both support texts is expected in italics.
    const auto italic = buttons[1]->findChildren<QLabel*>();
    EXPECT_TRUE(italic.last()->font().italic());

    // Each button is at least 44 pixels tall and shows the symbol named by its action.
    for (QAbstractButton* button : buttons) {
        EXPECT_GE(button->height(), 44);
        const auto* image = button->findChild<ZIRVMenuItemImageDisplay*>();
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(image->isVisible());
        EXPECT_EQ(image->imageName(), QStringLiteral("checkmark.circle"));
    }
}

// At opacity 0 a press does nothing, yet the button keeps its height; at 0.3 presses go through
// again.
TEST_F(PanelMenuListTest, HiddenButtonsKeepTheirSpaceAndIgnorePresses)
{
    list->setPanelMenuActionsGroup({action(1, QStringLiteral("Go"), {}, {}, [this] { ran.push_back("go"); })});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const int height = list->buttons()[0]->height();
    list->setActionOpacity(0);
    list->buttons()[0]->click();
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(list->buttons()[0]->height(), height);
    list->setActionOpacity(0.3);
    list->buttons()[0]->click();
    EXPECT_EQ(ran.size(), 1U);
}

// A disabled button is drawn grey with grey text, whichever way it was
// disabled; enabled again, it has its own colours back.
TEST_F(PanelMenuListTest, DisabledButtonsLookDisabled)
{
    // The colours set here are the enabled look the cases below expect back after re-enabling.
    list->setColours(NamedColour::action, NamedColour::actionText);
    list->setPanelMenuActionsGroup({action(1, QStringLiteral("Go"), QStringLiteral("Support"))});
    // Sizing the list to its hint and activating the layout gives the button its real width before
    // the grab; the width check guards the pixel that look() samples.
    list->setGeometry(0, 0, 300, list->sizeHint().height());
    list->layout()->activate();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QAbstractButton* button = list->buttons()[0];
    ASSERT_GE(button->width(), 100);
    // Grabs the button and returns the fill at the top middle plus each label's text colour, all
    // as colour names, so a mismatch prints readably.
    auto look = [button] {
        const QImage image = button->grab().toImage();
        // Inside the rounded corner, above the texts.
        const QColor fill = image.pixelColor(image.width() / 2, 2);
        QStringList texts;
        for (QLabel* label : button->findChildren<QLabel*>())
            texts.append(label->palette().color(QPalette::WindowText).name());
        return std::make_pair(fill.name(), texts);
    };
    const QString enabledText = colour(NamedColour::actionText).name();
    const QString disabledText = disabledButtonText().name();
    // These guard the test itself: if the enabled and disabled colours were equal, the comparisons
    // below could not tell the two states apart.
    ASSERT_NE(enabledText, disabledText);
    ASSERT_NE(colour(NamedColour::action).name(), disabledButtonFill().name());

    struct Case {
        const char* name;
        std::function<void(bool)> disable;
    };
    const std::vector<Case> cases = {
        {"list disabled", [this](bool off) { list->setEnabled(!off); }},
        {"parent disabled", [this](bool off) { window.setEnabled(!off); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.disable(true);
        auto [fill, texts] = look();
        EXPECT_EQ(fill, disabledButtonFill().name());
        // Every label must carry the disabled text colour; the expected list is built with the
        // same count as the labels found.
        EXPECT_EQ(texts, QStringList(texts.size(), disabledText));
        c.disable(false);
        std::tie(fill, texts) = look();
        EXPECT_EQ(fill, colour(NamedColour::action).name());
        EXPECT_EQ(texts, QStringList(texts.size(), enabledText));
    }
}

// Upper-casing follows QLocale's default at the time the title is set: in Turkish a lower-case i
// becomes the dotted capital U+0130, so "Bilgi" gives "BİLGİ", where English would give "BILGI".
TEST(ListingHeader, UpperCasesByTheCurrentLocale)
{
    // A default-constructed QLocale is the current default; it is restored at the end so later
    // tests are unaffected.
    const QLocale saved;
    QLocale::setDefault(QLocale(QStringLiteral("en_GB")));
    ListingHeaderDisplayView header(QStringLiteral("Account Actions"));
    EXPECT_EQ(header.shownText(), QStringLiteral("ACCOUNT ACTIONS"));

    QLocale::setDefault(QLocale(QStringLiteral("tr_TR")));
    header.setTitle(QStringLiteral("Bilgi"));
    EXPECT_EQ(header.shownText(), QStringLiteral("B\u0130LG\u0130"));
    QLocale::setDefault(saved);
}

// A row shows its label in bold and its value as given; a field takes its title as both
// placeholder and accessible name, and the secure field hides what is typed.
TEST(RowsAndFields, ShowWhatTheyAreGiven)
{
    MyAccountListItemView row(QStringLiteral("Email:"), QStringLiteral("a@b.c"));
    EXPECT_EQ(row.value(), QStringLiteral("a@b.c"));
    EXPECT_TRUE(row.findChildren<QLabel*>().first()->font().bold());
    row.setValue(QStringLiteral("d@e.f"));
    EXPECT_EQ(row.value(), QStringLiteral("d@e.f"));

    DataEntryTextFieldView email(QStringLiteral("Email"));
    DataEntrySecureFieldView password(QStringLiteral("Password"));
    EXPECT_EQ(email.placeholderText(), QStringLiteral("Email"));
    EXPECT_EQ(email.accessibleName(), QStringLiteral("Email"));
    EXPECT_EQ(email.echoMode(), QLineEdit::Normal);
    EXPECT_EQ(password.accessibleName(), QStringLiteral("Password"));
    EXPECT_EQ(password.echoMode(), QLineEdit::Password);
    QTest::keyClicks(&password, QStringLiteral(" secret "));
    EXPECT_EQ(password.text(), QStringLiteral(" secret ")); // as typed, never trimmed
    // In password echo mode displayText shows masking characters, so it differs from the real
    // text.
    EXPECT_NE(password.displayText(), password.text());
}

// Loads English messages and forces the light appearance; TearDown passes nullopt to drop the
// override, so other tests see the default appearance.
class RequestViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MessageCatalog::shared().load({QStringLiteral("en")});
        setAppearanceOverride(false);
        form.resize(420, 640);
    }
    void TearDown() override { setAppearanceOverride(std::nullopt); }
    QWidget form;
};

// The overlay covers its parent exactly, follows its model's changes live, and shows a cancel
// button only once the model allows cancelling.
TEST_F(RequestViewsTest, OverlayShowsCancelOnlyWhenAllowed)
{
    int cancelled = 0;
    // Cancelling starts out disallowed; the lambda counts presses of the cancel button.
    NetworkBusyOverlayView model(QStringLiteral("Logging in"), false, [&] { ++cancelled; });
    NetworkBusyOverlayWidget overlay(model, &form);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    EXPECT_EQ(overlay.geometry(), form.rect());
    EXPECT_EQ(overlay.statusLabel()->text(), QStringLiteral("Logging in"));
    EXPECT_EQ(overlay.pleaseWaitLabel()->text(), model.pleaseWaitText());
    EXPECT_FALSE(overlay.pleaseWaitLabel()->text().isEmpty());
    EXPECT_FALSE(overlay.cancelButton()->isVisible());

    // Only the model is changed here; the widget must pick up both changes by itself.
    model.setAllowCancel(true);
    model.setStatusText(QStringLiteral("Creating"));
    EXPECT_TRUE(overlay.cancelButton()->isVisible());
    EXPECT_EQ(overlay.cancelButton()->text(), model.cancelTitle());
    EXPECT_GE(overlay.cancelButton()->height(), 44);
    EXPECT_EQ(overlay.statusLabel()->text(), QStringLiteral("Creating"));
    EXPECT_EQ(overlay.statusLabel()->palette().color(QPalette::WindowText),
              colour(NamedColour::actionTextReversed));

    QTest::mouseClick(overlay.cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancelled, 1);

    // The overlay follows its parent's resize, still covering the whole rect.
    form.resize(500, 700);
    EXPECT_EQ(overlay.geometry(), form.rect());

    // The appearance switching while the overlay is up.
    setAppearanceOverride(true);
    // In the dark appearance the status text still uses the named reversed action text colour,
    // which there is dark (lightness under 128).
    EXPECT_EQ(overlay.statusLabel()->palette().color(QPalette::WindowText),
              colour(NamedColour::actionTextReversed));
    EXPECT_LT(overlay.statusLabel()->palette().color(QPalette::WindowText).lightness(), 128);
}

// The field's base colour is re-read when the appearance switches: the same named colour, now
// dark.
TEST_F(RequestViewsTest, FieldsFollowTheAppearance)
{
    DataEntrySecureFieldView field(QStringLiteral("Password"), &form);
    EXPECT_EQ(field.palette().color(QPalette::Base), colour(NamedColour::windowBackground));
    setAppearanceOverride(true);
    EXPECT_EQ(field.palette().color(QPalette::Base), colour(NamedColour::windowBackground));
    EXPECT_LT(field.palette().color(QPalette::Base).lightness(), 128);
}

// The message stays hidden until its model shows one; the success flag picks the colours (impact
// at 60% for success, destructive at 60% for failure), and clear hides it again.
TEST_F(RequestViewsTest, ResponseMessageHiddenWhileEmptyColouredByOutcome)
{
    NetworkResponseMessage model;
    NetworkResponseMessageWidget message(model, &form);
    form.show();
    EXPECT_FALSE(message.isVisible());

    model.show({NotifyEventMessageTypeIdentifier::loginAccount, true, QStringLiteral("Welcome")});
    EXPECT_TRUE(message.isVisible());
    EXPECT_EQ(message.messageLabel()->text(), QStringLiteral("Welcome"));
    EXPECT_EQ(message.headingLabel()->text(), model.heading());
    EXPECT_TRUE(message.headingLabel()->font().bold());
    EXPECT_EQ(message.boxColour(), colour(NamedColour::impact, 0.6));
    EXPECT_EQ(message.messageLabel()->palette().color(QPalette::WindowText), colour(NamedColour::actionText));

    model.show({NotifyEventMessageTypeIdentifier::loginAccount, false, QStringLiteral("Login details are incorrect")});
    EXPECT_EQ(message.boxColour(), colour(NamedColour::actionDestructive, 0.6));
    EXPECT_EQ(message.messageLabel()->palette().color(QPalette::WindowText),
              colour(NamedColour::actionDestructiveText));
    // What is painted is the 60% box over the window background.
    const QImage shot = message.grab().toImage();
    const QColor painted = shot.pixelColor(shot.width() / 2, 2);
    const QColor box = message.boxColour();
    const QColor under = colour(NamedColour::windowBackground);
    // Blends one channel at 60% over 40%: a box channel of 1.0 over a background of 0.9 gives 255
    // × (0.6 + 0.36) = 244.8, so 245; the tolerance of 4 allows for the painter's rounding.
    auto mix = [&](float top, float bottom) { return static_cast<int>(std::lround(255 * (top * 0.6F + bottom * 0.4F))); };
    EXPECT_NEAR(painted.red(), mix(box.redF(), under.redF()), 4);
    EXPECT_NEAR(painted.green(), mix(box.greenF(), under.greenF()), 4);
    EXPECT_NEAR(painted.blue(), mix(box.blueF(), under.blueF()), 4);

    model.clear();
    EXPECT_FALSE(message.isVisible());
}

} // namespace
} // namespace zirv::window

// Paints the same scene whole and through paintInBands, then compares every channel of every
// pixel; the largest difference may be at most 3 of 255.
TEST(BandedPainting, TallShapesComeOutAsInOnePiece)
{
    // An antialiased, outlined rounded panel with a gradient over a
    // background, as a whole and in bands, at two pixel ratios: the same
    // pixels, up to the rounding of drawing each band over the background
    // (a few levels of 255 where translucent colours meet).
    for (const qreal ratio : {1.0, 2.0}) {
        const QSize size(60, 700);
        const auto draw = [&](bool banded) {
            // The image is sized in device pixels and given the ratio, so the painter works in
            // logical coordinates: at 2.0 the 60×700 scene fills 120×1400 pixels.
            QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(ratio);
            image.fill(QColor(240, 240, 230));
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            QLinearGradient gradient(0, 0, 0, size.height());
            gradient.setColorAt(0, Qt::red);
            gradient.setColorAt(1, QColor(0, 0, 255, 128));
            const auto shapes = [&](QPainter& on) {
                on.setBrush(gradient);
                on.setPen(QPen(QColor(0, 0, 0, 128), 1));
                // The panel spans almost the full height, so its outline and gradient cross the
                // band boundaries.
                on.drawRoundedRect(QRectF(3.5, 3.5, 53, 690), 6, 6);
                // A nearly vertical line over the whole height, cut by the bands at an angle.
                on.drawLine(QPointF(30, 0), QPointF(31, 699));
            };
            if (banded)
                zirv::window::paintInBands(painter, QRect(QPoint(0, 0), size), shapes,
                                           zirv::window::antialiasedBandLines);
            else
                shapes(painter);
            painter.end();
            // Converting to non-premultiplied ARGB32 lets pixel() compare plain colour values.
            return image.convertToFormat(QImage::Format_ARGB32);
        };
        const QImage whole = draw(false), banded = draw(true);
        ASSERT_EQ(whole.size(), banded.size());
        int worst = 0;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x) {
                const QRgb p = whole.pixel(x, y), q = banded.pixel(x, y);
                worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                  std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            }
        EXPECT_LE(worst, 3) << "ratio " << ratio;
    }
}
