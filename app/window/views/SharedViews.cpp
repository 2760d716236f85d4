/*
 * Builds the shared widgets of the window's panels: menu lists of large buttons made from
 * PanelMenuActions, a header band, a rounded panel with a shadow, account rows, a background, text
 * fields, a busy overlay and a network response message. Every colour comes from Palette's named
 * colours. Each is either read while painting or reapplied when a PaletteChange or
 * ApplicationPaletteChange arrives, so switching the appearance recolours everything. The overlay
 * and message widgets keep a pointer to their model and re-read it on its change signals. Labels
 * from makeLabel let mouse presses through, unless a widget turns that off for selectable text.
 */
#include "app/window/views/SharedViews.h"

#include "app/window/views/BandedPainting.h"
#include "app/window/views/Symbols.h"
#include "backend/account/AccountViewModels.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QFontMetrics>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zirv::window {

namespace {

// A floor used by each of the menu button's sizeHint, minimumSizeHint and heightForWidth.
constexpr int minimumButtonHeight = 44;
constexpr qreal buttonCornerRadius = 8;

// All three colour groups are set, so the text keeps this colour when the window is inactive or
// the widget is disabled. Callers that want a disabled look pass a disabled colour themselves, as
// Button::applyState does.
void applyTextColour(QWidget* widget, const QColor& colour)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
        palette.setColor(group, QPalette::ButtonText, colour);
    }
    widget->setPalette(palette);
}

// Type sizes relative to the body font (the application font), in the ratios
// of the usual desktop text styles: caption 10/13, title 2 17/13.
QFont captionFont(const QFont& body)
{
    // For example, a 13 pt body gives a 10 pt caption, while an 8 pt body would give about 6.2 pt
    // and is raised to the 7 pt floor.
    QFont font = body;
    font.setPointSizeF(std::max(7.0, body.pointSizeF() * 10.0 / 13.0));
    return font;
}

QFont title2Font(const QFont& body)
{
    QFont font = body;
    // For example, a 13 pt body gives a 17 pt demibold title.
    font.setPointSizeF(body.pointSizeF() * 17.0 / 13.0);
    font.setWeight(QFont::DemiBold);
    return font;
}

bool isPaletteChange(const QEvent* event)
{
    // A new application palette reaches top-level windows as ApplicationPaletteChange, which they
    // pass on to their children as PaletteChange, so handlers must accept both.
    return event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange;
}

// Plain text keeps characters such as '<' from being read as rich-text markup. Transparency hands
// presses to the button or panel underneath.
QLabel* makeLabel(QWidget* parent, Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter)
{
    auto* label = new QLabel(parent);
    label->setAlignment(alignment);
    label->setTextFormat(Qt::PlainText);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

// Draws a symbol or an image, sharp at the device pixel ratio of the screen.
class ArtworkView : public QWidget {
public:
    enum class Kind { symbol, image };

    // A symbol is fixed at its size rounded up, for example 80 by 80. An image takes the width it
    // is given down to half its own, with its height following from heightForWidth.
    ArtworkView(Kind kind, QString name, QSizeF size, QWidget* parent)
        : QWidget(parent), m_kind(kind), m_name(std::move(name)), m_size(size)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        if (m_kind == Kind::symbol) {
            setFixedSize(static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height())));
        } else {
            // Resizable: as wide as it is given up to its own width, its aspect kept.
            setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            setMinimumWidth(static_cast<int>(size.width() / 2));
        }
    }

    void setTint(const QColor& tint)
    {
        m_tint = tint;
        update();
    }

    QSize sizeHint() const override { return m_size.toSize(); }
    bool hasHeightForWidth() const override { return m_kind == Kind::image; }
    // The width is capped at the image's own width and the aspect is kept. For a 300 by 150 image,
    // a width of 200 gives 100, and a width of 400 is capped to 300 and gives 150.
    int heightForWidth(int width) const override
    {
        return static_cast<int>(std::lround(std::min<qreal>(width, m_size.width()) * m_size.height()
                                            / m_size.width()));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const qreal ratio = devicePixelRatioF();
        if (m_kind == Kind::symbol) {
            // Centred by its device-independent size, so a pixmap made at ratio 2 is placed by its
            // logical size rather than by its pixel count.
            const QPixmap pixmap = symbolPixmapF(m_name, m_size, m_tint, ratio);
            const QSizeF shown = pixmap.deviceIndependentSize();
            painter.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), pixmap);
        } else {
            // Never drawn wider than the image's own width; a wider widget centres it with empty
            // space at the sides.
            const qreal w = std::min<qreal>(width(), m_size.width());
            const QSize target(static_cast<int>(w), heightForWidth(static_cast<int>(w)));
            const QPixmap pixmap = imagePixmap(m_name, target, ratio);
            painter.drawPixmap(QPointF((width() - target.width()) / 2.0, (height() - target.height()) / 2.0),
                               pixmap);
        }
    }

private:
    Kind m_kind;
    QString m_name;
    QSizeF m_size;
    // Used only by the symbol branch of paintEvent; images are drawn in their own colours.
    QColor m_tint;
};

// A circular busy indicator: an arc turning while it is shown.
class BusyIndicator : public QWidget {
public:
    // With a 40 ms timer and 12 degrees a tick, one turn takes 30 ticks, or 1.2 seconds. The timer
    // runs only while the indicator is shown.
    explicit BusyIndicator(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(32, 32);
        setAccessibleName(QStringLiteral("busy"));
        m_timer.setInterval(40);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 12) % 360;
            update();
        });
    }
    void setColour(const QColor& colour)
    {
        m_colour = colour;
        update();
    }
    bool isSpinning() const { return m_timer.isActive(); }

protected:
    void showEvent(QShowEvent*) override { m_timer.start(); }
    void hideEvent(QHideEvent*) override { m_timer.stop(); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by 3 so the 3-pixel pen, centred on the ring, is not clipped at the widget's edge.
        const QRectF ring = QRectF(rect()).adjusted(3, 3, -3, -3);
        QColor faint = m_colour;
        // The full ring is a faint track at a quarter of the colour's alpha, with the turning arc
        // drawn over it.
        faint.setAlphaF(m_colour.alphaF() * 0.25F);
        painter.setPen(QPen(faint, 3));
        painter.drawEllipse(ring);
        painter.setPen(QPen(m_colour, 3, Qt::SolidLine, Qt::RoundCap));
        // Qt measures arc angles in sixteenths of a degree, counter-clockwise. Starting at the
        // negated angle makes the 100-degree arc turn clockwise as m_angle grows.
        painter.drawArc(ring, -m_angle * 16, 100 * 16);
    }

private:
    QTimer m_timer;
    int m_angle = 0;
    QColor m_colour = Qt::white;
};

} // namespace

// ---------------------------------------------------------------- menu parts

ZIRVMenuItemImageDisplay::ZIRVMenuItemImageDisplay(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A fixed square of symbolSize rounded up, matching sizeHint, so the symbol column keeps one
    // width across buttons.
    const int side = static_cast<int>(std::ceil(symbolSize));
    setFixedSize(side, side);
}

void ZIRVMenuItemImageDisplay::setItemMenuAction(const UIDataItemPanelMenuAction& action)
{
    // Only the image name is kept; the colour comes separately from setImageColour.
    m_imageName = action.imageName;
    update();
}

void ZIRVMenuItemImageDisplay::setImageColour(const QColor& colour)
{
    m_colour = colour;
    update();
}

QSize ZIRVMenuItemImageDisplay::sizeHint() const
{
    const int side = static_cast<int>(std::ceil(symbolSize));
    return {side, side};
}

void ZIRVMenuItemImageDisplay::paintEvent(QPaintEvent*)
{
    const QPixmap pixmap = symbolPixmapF(m_imageName, QSizeF(symbolSize, symbolSize), m_colour, devicePixelRatioF());
    // A null pixmap from symbolPixmapF leaves the square empty instead of drawing nothing visible
    // over it.
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    const QSizeF shown = pixmap.deviceIndependentSize();
    painter.drawPixmap(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), pixmap);
}

// Two caption-sized lines under a menu button's title, with the second in italics.
ZIRVMenuItemTextAndOverlayIcons::ZIRVMenuItemTextAndOverlayIcons(QWidget* parent)
    : QWidget(parent), m_support1(makeLabel(this)), m_support2(makeLabel(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QFont caption = captionFont(QApplication::font());
    m_support1->setFont(caption);
    QFont italic = caption;
    italic.setItalic(true);
    m_support2->setFont(italic);
    for (QLabel* label : {m_support1, m_support2}) {
        label->setWordWrap(true);
        layout->addWidget(label);
    }
}

void ZIRVMenuItemTextAndOverlayIcons::setItemMenuAction(const UIDataItemPanelMenuAction& action)
{
    m_support1->setText(action.supportText1);
    m_support1->setHidden(action.supportText1.isEmpty());
    m_support2->setText(action.supportText2);
    m_support2->setHidden(action.supportText2.isEmpty());
    // With both lines empty, the whole widget is hidden, so the title column has no empty row or
    // spacing under the title.
    setHidden(action.supportText1.isEmpty() && action.supportText2.isEmpty());
}

void ZIRVMenuItemTextAndOverlayIcons::setTextColour(const QColor& colour)
{
    applyTextColour(m_support1, colour);
    applyTextColour(m_support2, colour);
}

// ---------------------------------------------------------------- menu list

// One large button: the title over the text part at the left, the symbol at
// the right, on the button colour in a rounded rectangle.
class ZIRVPanelMenuList::Button : public QAbstractButton {
public:
    // A QAbstractButton that paints itself, so it gets focus, clicks, Space and the disabled state
    // from Qt while drawing its own rounded fill. Its accessible description joins the non-empty
    // support lines with a newline. For example, "A" and an empty second line give just "A".
    Button(const UIDataItemPanelMenuAction& action, QWidget* parent)
        : QAbstractButton(parent), m_title(makeLabel(this)), m_text(new ZIRVMenuItemTextAndOverlayIcons(this)),
          m_image(new ZIRVMenuItemImageDisplay(this))
    {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
        setMinimumHeight(minimumButtonHeight);
        setObjectName(action.accessibilityIdentifier);
        setText(action.menuTitle);
        setAccessibleName(action.menuTitle);
        QStringList description;
        for (const QString& line : {action.supportText1, action.supportText2})
            if (!line.isEmpty())
                description.append(line);
        setAccessibleDescription(description.join(QLatin1Char('\n')));

        m_title->setText(action.menuTitle);
        m_title->setFont(QApplication::font());
        m_title->setWordWrap(true);
        m_text->setItemMenuAction(action);
        m_image->setItemMenuAction(action);

        // The text column stretches, and the symbol keeps its fixed square at the right.
        auto* left = new QVBoxLayout;
        left->setContentsMargins(0, 0, 0, 0);
        left->setSpacing(1);
        left->addWidget(m_title);
        left->addWidget(m_text);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(8);
        row->addLayout(left, 1);
        row->addWidget(m_image, 0, Qt::AlignVCenter);
    }

    void setColours(const QColor& button, const QColor& text)
    {
        m_buttonColour = button;
        m_textColour = text;
        applyState();
    }

    // For example, a layout hint of 36 pixels high becomes 44, while its width is kept as it is.
    QSize sizeHint() const override
    {
        QSize hint = layout()->sizeHint();
        return {hint.width(), std::max(hint.height(), minimumButtonHeight)};
    }
    QSize minimumSizeHint() const override
    {
        QSize hint = layout()->minimumSize();
        return {hint.width(), std::max(hint.height(), minimumButtonHeight)};
    }
    // The layout reports height-for-width because its labels word-wrap, so a narrow list gets
    // taller buttons instead of clipped text.
    bool hasHeightForWidth() const override { return layout()->hasHeightForWidth(); }
    int heightForWidth(int width) const override
    {
        return std::max(layout()->totalHeightForWidth(width), minimumButtonHeight);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), buttonCornerRadius, buttonCornerRadius);
        // The disabled fill wins over pressed and hover, and pressed wins over hover: a pressed
        // button is 15% darker, and a hovered one 8% lighter.
        QColor fill = m_buttonColour;
        if (!isEnabled())
            fill = disabledButtonFill();
        else if (isDown())
            fill = fill.darker(115);
        else if (underMouse())
            fill = fill.lighter(108);
        painter.fillPath(shape, fill);
        if (hasFocus()) {
            QColor ring = palette().color(QPalette::Highlight);
            painter.setPen(QPen(ring, 2));
            // The 2-pixel ring is inset by 1 with a radius 1 smaller, so it stays inside the
            // rounded fill instead of being clipped at the widget's edge.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), buttonCornerRadius - 1,
                                    buttonCornerRadius - 1);
        }
    }

    void keyPressEvent(QKeyEvent* event) override
    {
        // QAbstractButton already handles Space. Return and Enter are added here, and auto-repeats
        // are dropped so holding the key does not press again and again.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
            animateClick();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

    void changeEvent(QEvent* event) override
    {
        // Enabling or disabling the button swaps the text and symbol colour between the given text
        // colour and disabledButtonText.
        if (event->type() == QEvent::EnabledChange)
            applyState();
        QAbstractButton::changeEvent(event);
    }

    void enterEvent(QEnterEvent* event) override
    {
        // The hover fill is read from underMouse while painting, so entering and leaving must
        // trigger a repaint.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    QLabel* m_title;
    ZIRVMenuItemTextAndOverlayIcons* m_text;
    ZIRVMenuItemImageDisplay* m_image;
    // Pushes one text colour to the title, the support lines and the symbol, so all three change
    // together.
    void applyState()
    {
        const QColor text = isEnabled() ? m_textColour : disabledButtonText();
        applyTextColour(m_title, text);
        m_text->setTextColour(text);
        m_image->setImageColour(text);
        update();
    }

    QColor m_buttonColour;
    QColor m_textColour;
};

// Each channel moves 18% of the way from the background to the secondary text colour. For example,
// a background channel of 1.0 and a tint of 0.4 give 1.0 + (0.4 - 1.0) × 0.18 = 0.892. The result
// is opaque.
QColor disabledButtonFill()
{
    // The secondary text colour at a low strength over the background: grey
    // in the light and the dark appearance alike.
    const QColor base = colour(NamedColour::windowBackground);
    const QColor tint = colour(NamedColour::secondary);
    constexpr double strength = 0.18;
    auto mix = [&](double a, double b) { return a + (b - a) * strength; };
    return QColor::fromRgbF(static_cast<float>(mix(base.redF(), tint.redF())),
                            static_cast<float>(mix(base.greenF(), tint.greenF())),
                            static_cast<float>(mix(base.blueF(), tint.blueF())));
}

QColor disabledButtonText()
{
    QColor text = colour(NamedColour::secondary);
    // Full alpha, so a secondary colour that the palette makes translucent still reads as solid
    // text on the grey fill.
    text.setAlpha(255);
    return text;
}

ZIRVPanelMenuList::ZIRVPanelMenuList(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(8);
    // The Maximum vertical policy keeps the list from growing taller than its buttons need.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void ZIRVPanelMenuList::setPanelMenuActionsGroup(const PanelMenuActions& actions)
{
    // Equal actions keep the existing buttons, along with their focus and hover state. Only a
    // change in the actions rebuilds them.
    const bool same = actions == m_actions;
    // The handlers are always the newest, also when nothing visible changed.
    m_actions = actions;
    if (!same)
        rebuild();
}

void ZIRVPanelMenuList::rebuild()
{
    // The old buttons are removed from the layout before deletion so their slots do not linger in
    // it.
    for (Button* button : std::as_const(m_buttons)) {
        m_layout->removeWidget(button);
        delete button;
    }
    m_buttons.clear();
    for (size_t i = 0; i < m_actions.size(); ++i) {
        auto* button = new Button(m_actions[i], this);
        // The lambda captures the index, not the action, so press reads m_actions at the time of
        // the click. This is how a later setPanelMenuActionsGroup with equal actions still swaps
        // in new handlers.
        connect(button, &QAbstractButton::clicked, this, [this, i] { press(i); });
        m_layout->addWidget(button);
        m_buttons.append(button);
    }
    // New buttons start without colours or an opacity effect, so both are applied again after
    // every rebuild.
    applyColours();
    setActionOpacity(m_opacity);
}

void ZIRVPanelMenuList::press(size_t index)
{
    // Disabled buttons get no presses from Qt; this also covers a list
    // disabled between the press and its delivery.
    if (!isEnabled() || m_opacity <= 0 || index >= m_actions.size())
        return;
    // The handler may replace the list or close the view holding it.
    const UIDataItemPanelMenuAction action = m_actions[index];
    // The pointer becomes null if the handler deletes this list, and the signal is then skipped.
    const QPointer<ZIRVPanelMenuList> self(this);
    // When a close flag is attached, it is set before the handler runs, so the handler already
    // sees it.
    if (m_closeMenu)
        *m_closeMenu = true;
    if (action.completionHandler)
        action.completionHandler();
    if (self)
        emit actionTriggered(action.id);
}

void ZIRVPanelMenuList::setColours(NamedColour buttonColour, NamedColour buttonTextColour)
{
    m_buttonColour = buttonColour;
    m_buttonTextColour = buttonTextColour;
    applyColours();
}

void ZIRVPanelMenuList::applyColours()
{
    // Read at the current appearance; a later palette change calls this again through changeEvent.
    const QColor button = colour(m_buttonColour);
    const QColor text = colour(m_buttonTextColour);
    for (Button* b : std::as_const(m_buttons))
        b->setColours(button, text);
}

void ZIRVPanelMenuList::setActionOpacity(double opacity)
{
    // For example, 1.4 is clamped to 1.0, which removes any opacity effect, and -0.2 is clamped to
    // 0.
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    for (Button* button : std::as_const(m_buttons)) {
        if (m_opacity >= 1.0) {
            // Setting a null effect makes the widget delete the one it had, so a fully opaque
            // button is drawn without any off-screen effect.
            button->setGraphicsEffect(nullptr);
        } else {
            // An existing opacity effect is reused, so repeated fades do not stack new effects on
            // the button.
            auto* effect = qobject_cast<QGraphicsOpacityEffect*>(button->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(button);
                button->setGraphicsEffect(effect);
            }
            effect->setOpacity(m_opacity);
        }
        // At zero opacity the buttons leave the focus chain and let presses through, as if they
        // were not there.
        button->setFocusPolicy(m_opacity > 0 ? Qt::StrongFocus : Qt::NoFocus);
        button->setAttribute(Qt::WA_TransparentForMouseEvents, m_opacity <= 0);
    }
}

// Button is private to the list, so callers get the buttons as plain QAbstractButton pointers.
QList<QAbstractButton*> ZIRVPanelMenuList::buttons() const
{
    QList<QAbstractButton*> list;
    for (Button* button : m_buttons)
        list.append(button);
    return list;
}

void ZIRVPanelMenuList::changeEvent(QEvent* event)
{
    if (isPaletteChange(event))
        applyColours();
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- header

ListingHeaderDisplayView::ListingHeaderDisplayView(const QString& title, QWidget* parent)
    : QWidget(parent), m_title(title), m_label(makeLabel(this, Qt::AlignCenter))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(4);
    row->addWidget(m_label, 1);
    m_label->setFont(title2Font(QApplication::font()));
    m_label->setWordWrap(true);
    // The band decides the width; the text fits itself to it (fitText).
    m_label->setMinimumWidth(1);
    applyTextColour(m_label, Qt::white);
    // As tall as the wrapped lines need, never cut to one line's height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    updateText();
}

void ListingHeaderDisplayView::setTitle(const QString& title)
{
    m_title = title;
    updateText();
}

QString ListingHeaderDisplayView::shownText() const
{
    return m_shown;
}

void ListingHeaderDisplayView::updateText()
{
    // Uppercased by the current locale's case rules. The accessible name carries the uppercased
    // text that is shown, not the title as given.
    m_shown = QLocale().toUpper(m_title);
    setAccessibleName(m_shown);
    fitText();
}

void ListingHeaderDisplayView::fitText()
{
    const QMargins margins = layout()->contentsMargins();
    // The room is the width inside the layout's side margins, never below 1 for a widget not yet
    // laid out.
    const int room = std::max(1, width() - margins.left() - margins.right());
    const QFontMetrics metrics(m_label->font());
    bool wordTooWide = false;
    for (const QString& word : m_shown.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        wordTooWide = wordTooWide || metrics.horizontalAdvance(word) > room;
    // Wrapping cannot help a single word wider than the room, so the whole text is elided at the
    // right and the full text moves into the tooltip. For example, with a room of 100 pixels and
    // one word measuring 130, the label shows an elided text and the tooltip holds the full title.
    // Otherwise, the label wraps the full text and the tooltip is cleared.
    const QString text = wordTooWide ? metrics.elidedText(m_shown, Qt::ElideRight, room) : m_shown;
    const QString tip = wordTooWide ? m_shown : QString();
    // Only changed text is set, so a resize that alters nothing does not make the label ask for a
    // new layout.
    if (m_label->text() != text)
        m_label->setText(text);
    if (toolTip() != tip)
        setToolTip(tip);
}

void ListingHeaderDisplayView::resizeEvent(QResizeEvent* event)
{
    // The base handler runs first; fitText then reads the new width().
    QWidget::resizeEvent(event);
    fitText();
}

void ListingHeaderDisplayView::paintEvent(QPaintEvent*)
{
    // White text needs a coloured band under it to read in both appearances.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath band;
    band.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(band, colour(NamedColour::action));
}

void ListingHeaderDisplayView::changeEvent(QEvent* event)
{
    // A new locale may uppercase differently, so the text is rebuilt; a palette change only needs
    // the band repainted.
    if (event->type() == QEvent::LocaleChange)
        updateText();
    if (isPaletteChange(event))
        update();
    QWidget::changeEvent(event);
}

// ---------------------------------------------------------------- rounded panel

namespace {
// The margin around the panel that is kept free for its shadow.
constexpr int shadowSpace = 3;
}

RoundedDisplayPanel::RoundedDisplayPanel(QWidget* panelContent, QWidget* parent)
    : QFrame(parent), m_content(panelContent)
{
    setFrameShape(QFrame::NoFrame);
    setMinimumHeight(44);
    auto* stack = new QVBoxLayout(this);
    // The margins include the shadow space, with the top one smaller and the bottom one larger
    // than the sides, to match the panel drawn one pixel higher. With a shadow space of 3, the
    // margins are 15, 12, 15 and 14.
    stack->setContentsMargins(12 + shadowSpace, 10 + shadowSpace - 1, 12 + shadowSpace, 10 + shadowSpace + 1);
    stack->setSpacing(4);
    if (m_content)
        stack->addWidget(m_content);
}

void RoundedDisplayPanel::paintEvent(QPaintEvent* event)
{
    QPainter widgetPainter(this);
    widgetPainter.setRenderHint(QPainter::Antialiasing);
    // Inset by 3 at the sides, 2 at the top and 4 at the bottom, leaving room for the shadow that
    // falls lower.
    const QRectF panel = QRectF(rect()).adjusted(shadowSpace, shadowSpace - 1, -shadowSpace, -shadowSpace - 1);
    constexpr qreal radius = 4;
    const QColor shadow = colour(NamedColour::shadow);
    // A tall panel's outlines cover more lines than one fill keeps to this thread.
    paintInBands(widgetPainter, event->rect(), [&](QPainter& painter) {
        // A soft shadow: a few widening outlines, fainter outwards, offset down.
        for (int step = shadowSpace; step >= 1; --step) {
            QColor c = shadow;
            // The steps run from 3 down to 1, so the widest outline is drawn first and the
            // stronger inner ones cover it. A step of 3 uses about 0.117 of the shadow's alpha,
            // and a step of 1 uses 0.35.
            c.setAlphaF(shadow.alphaF() * 0.35F / static_cast<float>(step));
            painter.setPen(Qt::NoPen);
            painter.setBrush(c);
            painter.drawRoundedRect(panel.adjusted(-step, -step + 1, step, step + 1), radius + step, radius + step);
        }
        painter.setBrush(colour(NamedColour::windowBackground));
        painter.setPen(QPen(colour(NamedColour::primary, 0.5), 1));
        // Inset by half a pixel so the 1-pixel border falls on pixel centres and stays crisp. The
        // border is the primary colour at half strength.
        painter.drawRoundedRect(panel.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }, antialiasedBandLines);
}

// ---------------------------------------------------------------- rows, background, fields

namespace {
// A zero-width space: invisible in the text, but a place where wrapping may break a line.
constexpr QChar breakOpportunity(0x200B);

// A value such as an e-mail address is one long word: it may break after its
// '@' and dots, so it wraps in a narrow row instead of widening it.
QString breakable(QString value)
{
    value.replace(QLatin1Char('@'), QStringLiteral("@") + breakOpportunity);
    value.replace(QLatin1Char('.'), QStringLiteral(".") + breakOpportunity);
    return value;
}
} // namespace

MyAccountListItemView::MyAccountListItemView(const QString& title, const QString& value, QWidget* parent)
    : QWidget(parent), m_title(makeLabel(this)), m_value(makeLabel(this))
{
    QFont bold = QApplication::font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setText(title);
    m_value->setText(breakable(value));
    m_value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The value can be selected with the mouse, so it must take mouse events, unlike the other
    // labels from makeLabel.
    m_value->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_value->setWordWrap(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(m_title, 0, Qt::AlignTop);
    // Both labels are top-aligned so a wrapped value's first line sits beside the title.
    row->addWidget(m_value, 1, Qt::AlignTop);
    setAccessibleName(title);
}

void MyAccountListItemView::setValue(const QString& value)
{
    m_value->setText(breakable(value));
}

QString MyAccountListItemView::value() const
{
    // The break marks added by breakable are removed, so callers get back the value as it was set.
    return m_value->text().remove(breakOpportunity);
}

QString MyAccountListItemView::title() const
{
    return m_title->text();
}

StandardBackgroundView::StandardBackgroundView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void StandardBackgroundView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), colour(NamedColour::windowBackground));
}

namespace {
void applyFieldColours(QLineEdit* field)
{
    // Setting the palette sends the field another palette change, which
    // then finds the colour in place.
    const QColor base = colour(NamedColour::windowBackground);
    // Only the Base role is set, so the field's text and placeholder still follow the application
    // palette.
    if (field->palette().color(QPalette::Base) == base)
        return;
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, base);
    field->setPalette(palette);
}

void setUpField(QLineEdit* field, const QString& placeholderText)
{
    field->setPlaceholderText(placeholderText);
    // The placeholder doubles as the accessible name, since these fields have no label of their
    // own.
    field->setAccessibleName(placeholderText);
    field->setMinimumHeight(28);
    field->setClearButtonEnabled(false);
    applyFieldColours(field);
}
} // namespace

DataEntryTextFieldView::DataEntryTextFieldView(const QString& placeholderText, QWidget* parent) : QLineEdit(parent)
{
    setUpField(this, placeholderText);
}

DataEntrySecureFieldView::DataEntrySecureFieldView(const QString& placeholderText, QWidget* parent)
    : QLineEdit(parent)
{
    setUpField(this, placeholderText);
    setEchoMode(QLineEdit::Password);
    // Alongside the password echo, these hints ask input methods to keep the text hidden and to
    // neither predict nor capitalise it.
    setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText
                        | Qt::ImhNoAutoUppercase);
}

// A new application palette reaches child widgets as their own palette
// change.
void DataEntryTextFieldView::changeEvent(QEvent* event)
{
    if (isPaletteChange(event))
        applyFieldColours(this);
    QLineEdit::changeEvent(event);
}

void DataEntrySecureFieldView::changeEvent(QEvent* event)
{
    if (isPaletteChange(event))
        applyFieldColours(this);
    QLineEdit::changeEvent(event);
}

// ---------------------------------------------------------------- busy overlay

namespace {

// The rounded box of the overlay.
class OverlayBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, colour(NamedColour::actionComplementary));
    }
};

// Builds a style sheet for a push button: it has the button colour with a border 20% darker, the
// darker colour while pressed, and a 2-pixel border in the text colour while focused. HexArgb
// keeps each colour's alpha in the sheet.
QString buttonStyle(NamedColour button, NamedColour text)
{
    return QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
                          " border-radius: 8px; padding: 4px 16px; }"
                          " QPushButton:pressed { background-color: %3; }"
                          " QPushButton:focus { border: 2px solid %2; }")
        .arg(colour(button).name(QColor::HexArgb), colour(text).name(QColor::HexArgb),
             colour(button).darker(120).name(QColor::HexArgb));
}

} // namespace

NetworkBusyOverlayWidget::NetworkBusyOverlayWidget(NetworkBusyOverlayView& model, QWidget* parent)
    : QWidget(parent), m_model(&model), m_box(new OverlayBox(this)), m_status(makeLabel(m_box, Qt::AlignCenter)),
      m_pleaseWait(makeLabel(m_box, Qt::AlignCenter)), m_cancel(new QPushButton(m_box))
{
    // Presses and keys meant for the form underneath stop here.
    setAttribute(Qt::WA_NoMousePropagation);
    // Strong focus lets the overlay take keys away from the form while it is shown.
    setFocusPolicy(Qt::StrongFocus);

    auto* network = new ArtworkView(ArtworkView::Kind::symbol, QStringLiteral("network"), QSizeF(80, 80), m_box);
    auto* image = new ArtworkView(ArtworkView::Kind::image, QStringLiteral("SubscriptionBackground"),
                                  QSizeF(imageDefaultSize(QStringLiteral("SubscriptionBackground"))), m_box);
    auto* busy = new BusyIndicator(m_box);
    for (QLabel* label : {m_status, m_pleaseWait})
        label->setWordWrap(true);
    m_pleaseWait->setText(model.pleaseWaitText());
    m_cancel->setText(model.cancelTitle());
    m_cancel->setMinimumHeight(44);
    m_cancel->setCursor(Qt::PointingHandCursor);
    applyColours();

    const int margin = style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    auto* stack = new QVBoxLayout(m_box);
    // Each margin is the style's layout margin, but never less than 16.
    stack->setContentsMargins(std::max(margin, 16), std::max(margin, 16), std::max(margin, 16),
                              std::max(margin, 16));
    stack->setSpacing(12);
    stack->addWidget(network, 0, Qt::AlignHCenter);
    stack->addWidget(m_status);
    stack->addWidget(image);
    stack->addWidget(m_pleaseWait);
    stack->addWidget(busy, 0, Qt::AlignHCenter);
    stack->addWidget(m_cancel, 0, Qt::AlignHCenter);
    // Capped at 360 pixels wide, with the stretches above and below keeping the box centred in the
    // overlay.
    m_box->setMaximumWidth(360);

    auto* centre = new QVBoxLayout(this);
    centre->setContentsMargins(16, 16, 16, 16);
    centre->addStretch();
    centre->addWidget(m_box, 0, Qt::AlignHCenter);
    centre->addStretch();

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        // Guarded in the same way as applyModel, in case the model pointer is empty.
        if (m_model)
            m_model->cancel();
    });
    connect(&model, &NetworkBusyOverlayView::statusTextChanged, this, [this] { applyModel(); });
    connect(&model, &NetworkBusyOverlayView::allowCancelChanged, this, [this] { applyModel(); });
    applyModel();

    // The overlay watches its parent so it can keep covering it when the parent is resized and
    // stay on top when children are added later.
    if (parent)
        parent->installEventFilter(this);
    followParent();
}

void NetworkBusyOverlayWidget::applyModel()
{
    if (!m_model)
        return;
    // An empty status hides its label, and the cancel button is shown only while the model allows
    // cancelling.
    m_status->setText(m_model->statusText());
    m_status->setHidden(m_model->statusText().isEmpty());
    m_cancel->setHidden(!m_model->allowCancel());
}

void NetworkBusyOverlayWidget::applyColours()
{
    const QColor text = colour(NamedColour::actionTextReversed);
    for (QLabel* label : {m_status, m_pleaseWait})
        applyTextColour(label, text);
    // Only the box's direct children are searched. Both artwork views and the busy indicator take
    // the reversed text colour.
    for (QWidget* child : m_box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (auto* artwork = dynamic_cast<ArtworkView*>(child))
            artwork->setTint(text);
        else if (auto* busy = dynamic_cast<BusyIndicator*>(child))
            busy->setColour(text);
    }
    // The style sheet is rebuilt on each call, so the cancel button picks up the colours of the
    // new appearance.
    m_cancel->setStyleSheet(buttonStyle(NamedColour::action, NamedColour::actionText));
}

void NetworkBusyOverlayWidget::changeEvent(QEvent* event)
{
    if (isPaletteChange(event))
        applyColours();
    QWidget::changeEvent(event);
}

void NetworkBusyOverlayWidget::setCoversParent(bool covers)
{
    m_coversParent = covers;
    followParent();
}

void NetworkBusyOverlayWidget::followParent()
{
    // While covering, the overlay takes the parent's whole rectangle and is raised above every
    // sibling.
    if (m_coversParent && parentWidget()) {
        setGeometry(parentWidget()->rect());
        raise();
    }
}

bool NetworkBusyOverlayWidget::eventFilter(QObject* watched, QEvent* event)
{
    // A child added to the parent later would be stacked above the overlay, so ChildAdded raises
    // it again.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded))
        followParent();
    return QWidget::eventFilter(watched, event);
}

void NetworkBusyOverlayWidget::paintEvent(QPaintEvent*)
{
    // The form underneath stays faintly visible.
    QPainter painter(this);
    // Painted with the window background at 60% opacity, over the whole overlay.
    painter.fillRect(rect(), colour(NamedColour::windowBackground, 0.6));
}

// ---------------------------------------------------------------- response message

NetworkResponseMessageWidget::NetworkResponseMessageWidget(NetworkResponseMessage& model, QWidget* parent)
    : QWidget(parent), m_model(&model), m_heading(makeLabel(this)), m_message(makeLabel(this))
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    setMinimumHeight(44);
    QFont bold = QApplication::font();
    bold.setBold(true);
    m_heading->setFont(bold);
    m_heading->setText(model.heading());
    m_message->setWordWrap(true);
    m_message->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 8, 12, 8);
    stack->setSpacing(2);
    stack->addWidget(m_heading);
    stack->addWidget(m_message);
    setAccessibleName(model.heading());

    connect(&model, &NetworkResponseMessage::userMessageChanged, this, [this] { applyModel(); });
    connect(&model, &NetworkResponseMessage::userMessageIsSuccessChanged, this, [this] { applyModel(); });
    // Hidden at construction when the model is not shown. applyModel below does not show a widget
    // that has no parent.
    if (!model.isShown())
        hide();
    applyModel();
}

QColor NetworkResponseMessageWidget::boxColour() const
{
    // Success uses the impact colour and failure the destructive one, both at 60% opacity. A
    // missing model counts as failure.
    const bool success = m_model && m_model->userMessageIsSuccess();
    return colour(success ? NamedColour::impact : NamedColour::actionDestructive, 0.6);
}

QColor NetworkResponseMessageWidget::textColour() const
{
    const bool success = m_model && m_model->userMessageIsSuccess();
    return colour(success ? NamedColour::actionText : NamedColour::actionDestructiveText);
}

void NetworkResponseMessageWidget::applyModel()
{
    if (!m_model)
        return;
    m_message->setText(m_model->userMessage());
    setAccessibleDescription(m_model->userMessage());
    // Recoloured on every model change, so a flip between success and failure also switches the
    // text colour.
    applyTextColour(m_heading, textColour());
    applyTextColour(m_message, textColour());
    // Showing a widget without a parent would open a window of its own.
    if (!m_model->isShown())
        hide();
    else if (parentWidget())
        show();
    update();
}

void NetworkResponseMessageWidget::changeEvent(QEvent* event)
{
    // The text colours come from named colours, so a new appearance reapplies them through
    // applyModel.
    if (isPaletteChange(event))
        applyModel();
    QWidget::changeEvent(event);
}

void NetworkResponseMessageWidget::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    // The box colour is read while painting, so the update() in applyModel shows a switch between
    // success and failure.
    painter.fillPath(shape, boxColour());
}

} // namespace zirv::window
