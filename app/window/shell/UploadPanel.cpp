/*
 * Draws the upload drop zone and reacts to drags and drops over it, handing dropped data to the
 * shared DropIntake. updateState is the single place that recomputes texts, symbol tints,
 * visibility and dimming from two inputs: the intake's adding-files flag and the panel's own
 * targeted flag. It runs on construction, when the intake signals a change, on a change of target,
 * when the panel is shown and on palette or style changes. paintEvent draws only the zone's fill
 * and outline; the labels and button are child widgets.
 */
#include "UploadPanel.h"

#include "DropIntake.h"
#include "app/window/views/BandedPainting.h"
#include "app/window/views/Palette.h"
#include "app/window/views/Symbols.h"
#include "backend/i18n/LocalisedMessage.h"
#include "store/UtilUserDefaults.h"

#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace zirv::window {

namespace {

constexpr int panelHeight = 300;
constexpr int outline = 4;
constexpr int iconPoints = 100;

QLabel* iconLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Each symbol is 100 pixels square, and each label is fixed to that size.
    label->setFixedSize(iconPoints, iconPoints);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

void setIcon(QLabel* label, const QString& symbol, const QColor& tint)
{
    // Drawn at the label's device pixel ratio, which is why showEvent redraws the symbols.
    label->setPixmap(symbolPixmap(symbol, QSize(iconPoints, iconPoints), tint, label->devicePixelRatioF()));
}

} // namespace

UploadPanel::UploadPanel(DropIntake& intake, QWidget* parent)
    : QWidget(parent)
    , m_intake(intake)
    , m_instruction(new QLabel(this))
    , m_musicIcon(iconLabel(this))
    , m_listIcon(iconLabel(this))
    , m_addingIcon(iconLabel(this))
    , m_version(new QLabel(this))
    , m_addFiles(new QPushButton(this))
    , m_opacity(new QGraphicsOpacityEffect(this))
{
    setObjectName(QStringLiteral("uploadPanel"));
    setFixedHeight(panelHeight);
    setAcceptDrops(true);
    setAccessibleName(localisedMessage("_DropZone.Accessible", QStringLiteral("Drop zone for files and folders")));
    m_opacity->setOpacity(1.0);
    // The effect starts disabled, so the panel is drawn directly until files are being added.
    m_opacity->setEnabled(false);
    setGraphicsEffect(m_opacity);

    m_instruction->setWordWrap(true);
    m_instruction->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // Plain text, so a translation containing markup is shown literally.
    m_instruction->setTextFormat(Qt::PlainText);
    m_version->setAlignment(Qt::AlignHCenter);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setText(versionText());
    // The symbols have no text, so each label's accessible name is its symbol's name.
    m_musicIcon->setAccessibleName(QStringLiteral("music.note"));
    m_listIcon->setAccessibleName(QStringLiteral("list.bullet.rectangle.portrait"));
    m_addingIcon->setAccessibleName(QStringLiteral("slash.circle.fill"));

    const QString addText = localisedMessage("_AddFiles.Action", QStringLiteral("Add Files…"));
    m_addFiles->setText(addText);
    m_addFiles->setAccessibleName(addText);
    m_addFiles->setObjectName(QStringLiteral("addFilesButton"));
    m_addFiles->setCursor(Qt::PointingHandCursor);
    // The panel only forwards the click; choosing files is left to whoever connects to
    // addFilesRequested.
    connect(m_addFiles, &QPushButton::clicked, this, &UploadPanel::addFilesRequested);

    auto* icons = new QHBoxLayout;
    icons->addStretch();
    icons->addWidget(m_musicIcon);
    icons->addWidget(m_listIcon);
    icons->addWidget(m_addingIcon);
    icons->addStretch();

    auto* button = new QHBoxLayout;
    button->addStretch();
    button->addWidget(m_addFiles);
    button->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 10);
    layout->addWidget(m_instruction);
    layout->addStretch();
    layout->addLayout(icons);
    layout->addStretch();
    layout->addLayout(button);
    layout->addWidget(m_version);

    connect(&m_intake, &DropIntake::isAddingFilesChanged, this, &UploadPanel::updateState);
    updateState();
}

QString UploadPanel::instructionText() const
{
    // Depends only on the intake's state, so updateState must run whenever that state changes.
    return m_intake.isAddingFiles()
        ? localisedMessage("Files are being added", QStringLiteral("Files are being added"))
        : localisedMessage("Drag files and folders on here to add them to your account.  For the best performance "
                           "please add only a few releases at a time rather than your entire library at once.",
                           QStringLiteral("the drag instruction"));
}

QString UploadPanel::versionText() const
{
    return localisedMessage("_Version.Description", QStringLiteral("Version %1"),
                            {UtilUserDefaults::appVersionString()});
}

double UploadPanel::opacity() const
{
    // A disabled effect draws nothing, so 1.0 is reported even though the effect may still hold
    // another opacity value.
    return m_opacity->isEnabled() ? m_opacity->opacity() : 1.0;
}

QColor UploadPanel::zoneFill() const
{
    return m_isTargeted ? colour(NamedColour::accent) : colour(NamedColour::secondary, 0.5);
}

void UploadPanel::updateState()
{
    const bool adding = m_intake.isAddingFiles();
    // The effect draws the panel through an off-screen copy: only while dimmed.
    m_opacity->setOpacity(adding ? 0.3 : 1.0);
    m_opacity->setEnabled(adding);
    m_instruction->setText(instructionText());
    m_musicIcon->setVisible(!adding);
    m_listIcon->setVisible(!adding);
    m_addingIcon->setVisible(adding);
    // While targeted, the symbols take the primary colour so they stand out against the accent
    // fill.
    const QColor tint = colour(m_isTargeted ? NamedColour::primary : NamedColour::action);
    setIcon(m_musicIcon, QStringLiteral("music.note"), tint);
    setIcon(m_listIcon, QStringLiteral("list.bullet.rectangle.portrait"), tint);
    setIcon(m_addingIcon, QStringLiteral("slash.circle.fill"), colour(NamedColour::actionDestructive));
    QPalette palette = m_instruction->palette();
    palette.setColor(QPalette::WindowText, colour(NamedColour::primary));
    m_instruction->setPalette(palette);
    m_version->setPalette(palette);
    // The zone's fill depends on m_isTargeted, so the panel repaints as well.
    update();
}

void UploadPanel::paintEvent(QPaintEvent* event)
{
    QPainter widgetPainter(this);
    widgetPainter.setRenderHint(QPainter::Antialiasing);
    // Inset by half the 4-pixel pen width, so the outline's outer edge lies on the widget's edge
    // instead of being clipped.
    const QRectF zone = QRectF(rect()).adjusted(outline / 2.0, outline / 2.0, -outline / 2.0, -outline / 2.0);
    QPen pen(colour(NamedColour::primary));
    pen.setWidthF(outline);
    // In bands, so that no fill of this tall zone leaves the main thread.
    paintInBands(widgetPainter, event->rect(), [&](QPainter& painter) {
        painter.fillRect(rect(), zoneFill());
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(zone);
    }, antialiasedBandLines);
}

void UploadPanel::setTargeted(bool targeted)
{
    if (targeted == m_isTargeted)
        return;
    m_isTargeted = targeted;
    updateState();
}

void UploadPanel::dragEnterEvent(QDragEnterEvent* event)
{
    // Not accepting here means Qt sends this panel no move, leave or drop events for this drag.
    if (!DropIntake::canAccept(*event->mimeData()))
        return;
    event->acceptProposedAction();
    setTargeted(true);
}

void UploadPanel::dragMoveEvent(QDragMoveEvent* event)
{
    // Accepted again on every move, because a move event arrives with the proposed action not yet
    // accepted.
    if (DropIntake::canAccept(*event->mimeData()))
        event->acceptProposedAction();
}

void UploadPanel::dragLeaveEvent(QDragLeaveEvent*)
{
    setTargeted(false);
}

void UploadPanel::dropEvent(QDropEvent* event)
{
    // The highlight is cleared before handing over, whether or not the intake takes the data.
    setTargeted(false);
    if (m_intake.drop(*event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void UploadPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The symbols are drawn for the pixel ratio of the screen now shown on.
    updateState();
}

void UploadPanel::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Re-tints the symbols and text after the colours may have changed.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateState();
}

} // namespace zirv::window
