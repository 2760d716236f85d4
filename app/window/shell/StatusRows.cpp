/*
 * Shows each upload item as one row of a flat list model drawn by a delegate, and the summary rows
 * as a column of labels. StatusListModel::setRows turns the engine's full list into removals,
 * in-place changes and insertions, and signals when a changed row may need a new height. The
 * delegate reads each row through rowRole, measures it with the same layout() it paints with, and
 * caches line heights and tinted icons. StatusList notes the row at the top of the view before
 * each relayout and scrolls it back once that row has been laid out again, unless the user scrolls
 * first.
 */
#include "StatusRows.h"

#include "app/window/views/BandedPainting.h"
#include "app/window/views/Palette.h"
#include "app/window/views/Symbols.h"

#include <QCursor>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QStyleOptionSlider>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace zirv::window {

namespace {

constexpr int margin = 6;
constexpr int iconSize = 16;
constexpr int gap = 8;
constexpr int barHeight = 6;
constexpr int lineGap = 2;

// The display line, e.g. "/a/b.mp3 (3.2 MB)".
QString pathLine(const statusListItem& row)
{
    return row.filePath + QStringLiteral(" (") + row.size + QLatin1Char(')');
}

// A negative progress means the row has no bar.
bool showsProgress(const statusListItem& row)
{
    return row.progress >= 0;
}

// What a row's height depends on: its progress bar, or else its error line
// (the progress text stands beside the bar).
std::pair<bool, bool> linesOf(const statusListItem& row)
{
    // Two rows whose pairs are equal have the same height, so setRows compares these pairs to
    // decide whether heights must be measured again.
    return {showsProgress(row), !showsProgress(row) && !row.errorMessage.isEmpty()};
}

} // namespace

StatusListModel::StatusListModel(QObject* parent) : QAbstractListModel(parent) {}

void StatusListModel::setRows(const std::vector<statusListItem>& rows)
{
    // Rows past the new end go first, rows past the old end come last, so
    // that the rows both lists have are compared in place; a view keeps its
    // scroll position and selection, and lays out again only what it must.
    if (rows.size() < m_rows.size()) {
        // Example: 5 old rows and 3 new ones remove rows 3 to 4 before anything is compared, so
        // `common` below is 3.
        beginRemoveRows(QModelIndex(), static_cast<int>(rows.size()), static_cast<int>(m_rows.size()) - 1);
        m_rows.resize(rows.size());
        endRemoveRows();
    }
    // Report each run of changed rows once (a progress report changes one).
    const size_t common = m_rows.size();
    bool regrown = false;
    size_t r = 0;
    while (r < common) {
        if (rows[r] == m_rows[r]) {
            ++r;
            continue;
        }
        const size_t first = r;
        // Extends the run while rows differ. With rows 1, 2 and 4 changed, this reports the ranges
        // 1 to 2 and 4 to 4, and rows 0 and 3 are left untouched.
        while (r < common && !(rows[r] == m_rows[r])) {
            regrown = regrown || linesOf(rows[r]) != linesOf(m_rows[r]);
            m_rows[r] = rows[r];
            ++r;
        }
        emit dataChanged(index(static_cast<int>(first)), index(static_cast<int>(r - 1)));
    }
    if (rows.size() > common) {
        // Example: 5 rows become 7, so rows 5 and 6 are appended in one insertion.
        beginInsertRows(QModelIndex(), static_cast<int>(common), static_cast<int>(rows.size()) - 1);
        m_rows.insert(m_rows.end(), rows.begin() + static_cast<std::ptrdiff_t>(common), rows.end());
        endInsertRows();
    }
    if (regrown)
        emit rowHeightsChanged();
}

int StatusListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant StatusListModel::data(const QModelIndex& index, int role) const
{
    // Any index outside the current rows yields an empty variant.
    if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= m_rows.size())
        return {};
    const statusListItem& row = m_rows[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return pathLine(row);
    case Qt::AccessibleTextRole: {
        QString text = pathLine(row) + QStringLiteral(", ") + row.processingStatus;
        if (showsProgress(row))
            text += QStringLiteral(", %1%").arg(qRound(row.progress * 100));
        if (!row.errorMessage.isEmpty())
            text += QStringLiteral(", ") + row.errorMessage;
        return text;
    }
    case Qt::ToolTipRole: {
        // File names and the server's messages are text, never markup: Qt
        // would guess "<b>..." to be rich text and render it.
        const QString text =
            row.errorMessage.isEmpty() ? row.filePath : row.filePath + QLatin1Char('\n') + row.errorMessage;
        // pre-wrap keeps the newline between the path and the message as a line break.
        return QStringLiteral("<p style=\"white-space:pre-wrap\">%1</p>").arg(text.toHtmlEscaped());
    }
    case rowRole:
        // The delegate reads the whole row through this role rather than through the display
        // strings.
        return QVariant::fromValue(row);
    default:
        return {};
    }
}

StatusRowDelegate::StatusRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QFont StatusRowDelegate::bodyFont(const QFont& base)
{
    return base;
}

QFont StatusRowDelegate::captionFont(const QFont& base)
{
    QFont font = base;
    // pointSizeF() is -1 for a font sized in pixels, so such a font gets a fixed 9 points. A
    // 12-point base gives a 10.2-point caption.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 0.85 : 9);
    return font;
}

QFont StatusRowDelegate::title2Font(const QFont& base)
{
    QFont font = base;
    // Same rule as the caption: a 12-point base gives 16.8 points, a pixel-sized one 14 points.
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() * 1.4 : 14);
    return font;
}

QPixmap StatusRowDelegate::icon(const QString& name, const QColor& tint, qreal ratio) const
{
    // One pixmap per symbol, tint (including alpha) and device pixel ratio, so a row moved to
    // another screen gets a sharper pixmap.
    const QString key = name + QLatin1Char('|') + tint.name(QColor::HexArgb) + QLatin1Char('|') + QString::number(ratio);
    auto found = m_icons.constFind(key);
    if (found != m_icons.constEnd())
        return *found;
    QPixmap pixmap = symbolPixmap(name, QSize(iconSize, iconSize), tint, ratio);
    m_icons.insert(key, pixmap);
    return pixmap;
}

const StatusRowDelegate::Heights& StatusRowDelegate::heights(const QFont& base) const
{
    // QFont equality: any change of family, size or style in the view's font measures again.
    if (!m_measured || !(base == m_measuredFont)) {
        m_measuredFont = base;
        m_heights = {QFontMetrics(bodyFont(base)).height(), QFontMetrics(captionFont(base)).height(),
                     QFontMetrics(title2Font(base)).height()};
        m_measured = true;
    }
    return m_heights;
}

// Shared by sizeHint and paint, so the height asked for is exactly the height drawn.
StatusRowDelegate::Layout StatusRowDelegate::layout(const QFont& base, const QRect& rect,
                                                     const statusListItem& row) const
{
    const Heights& lines = heights(base);
    Layout layout;
    const QRect area = rect.adjusted(margin, margin, -margin, -margin);
    const int left = area.left() + iconSize + gap;
    // Clamped so that a rect narrower than the margins and icon gives empty rather than negative
    // widths.
    const int width = std::max(0, area.right() - left);
    int top = area.top();
    layout.path = QRect(left, top, width, lines.body);
    top += lines.body + lineGap;
    layout.state = QRect(left, top, width, lines.caption);
    top += lines.caption + lineGap;
    if (showsProgress(row)) {
        // The bar and its text share one line, the text in the caption size
        // at the bar's right.
        const int lineHeight = std::max(barHeight, lines.caption);
        // The bar takes half the text width, at most 240 pixels.
        const int barWidth = std::min(width / 2, 240);
        // The bar is centred vertically in its line. With a 14-pixel caption, it sits 4 pixels
        // below the line's top.
        layout.bar = QRect(left, top + (lineHeight - barHeight) / 2, barWidth, barHeight);
        // The progress text slot shows the row's error message and is laid out only when there is
        // one.
        if (!row.errorMessage.isEmpty()) {
            const int textLeft = left + barWidth + gap;
            layout.progressText = QRect(textLeft, top, std::max(0, left + width - textLeft), lineHeight);
            layout.progressFont = captionFont(base);
        }
        top += lineHeight + lineGap;
    } else if (!row.errorMessage.isEmpty()) {
        layout.error = QRect(left, top, width, lines.title2);
        layout.errorFont = title2Font(base);
        top += lines.title2 + lineGap;
    }
    layout.height = top - lineGap + margin - rect.top();
    return layout;
}

QSize StatusRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const statusListItem row = index.data(StatusListModel::rowRole).value<statusListItem>();
    // Height does not depend on width, so a fixed nominal width of 200 text pixels is measured.
    // The view stretches the row to its own width when painting.
    const Layout parts = layout(option.font, QRect(0, 0, margin * 2 + iconSize + gap + 200, 0), row);
    return {margin * 2 + iconSize + gap + 200, parts.height};
}

void StatusRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const statusListItem row = index.data(StatusListModel::rowRole).value<statusListItem>();
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, colour(NamedColour::accent, 0.2));
    const QColor tint = colourOf(row.colour);
    // With no paint device, a ratio of 1 is assumed.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(QPoint(option.rect.left() + margin, option.rect.top() + margin),
                        icon(row.mediaTypeIcon, tint, ratio));

    const Layout parts = layout(option.font, option.rect, row);
    painter->setPen(tint);
    const auto text = [&](const QFont& font, const QRect& rect, const QString& line) {
        painter->setFont(font);
        const QFontMetrics metrics(font);
        // Middle elision keeps both the start of a long path and the file name visible.
        painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                          metrics.elidedText(line, Qt::ElideMiddle, rect.width()));
    };
    text(bodyFont(option.font), parts.path, pathLine(row));
    text(captionFont(option.font), parts.state, row.processingStatus);
    if (!parts.bar.isEmpty()) {
        const QRectF track(parts.bar);
        painter->setRenderHint(QPainter::Antialiasing);
        // The bar has no outline: only the track and the done part are filled.
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour(NamedColour::secondary, 0.3));
        painter->drawRoundedRect(track, barHeight / 2.0, barHeight / 2.0);
        QRectF done = track;
        // Progress outside 0 to 1 is clamped, so the filled part never overruns the track.
        done.setWidth(track.width() * std::clamp(row.progress, 0.0, 1.0));
        painter->setBrush(tint);
        painter->drawRoundedRect(done, barHeight / 2.0, barHeight / 2.0);
        // The pen was cleared for the bar, so it is set back before the progress text is drawn.
        painter->setPen(tint);
        if (!parts.progressText.isEmpty())
            text(parts.progressFont, parts.progressText, row.errorMessage);
    }
    if (!parts.error.isEmpty())
        text(parts.errorFont, parts.error, row.errorMessage);
    painter->restore();
}

StatusList::StatusList(QWidget* parent) : QListView(parent)
{
    // The list takes ownership of the bar, which also replaces the default one.
    setVerticalScrollBar(new StatusScrollBar(Qt::Vertical, this));
    // Ten thousand rows are laid out a batch at a time, never all at once.
    setLayoutMode(QListView::Batched);
    // The scroll range grows 200 rows per batch, which is what updateGeometries waits through
    // before the anchor row's place is known.
    setBatchSize(200);
    // The place put back after a layout is counted in pixels.
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The user scrolling with the bar: the place to put back is theirs now.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this] { m_anchorRow = -1; });
}

void StatusList::noteAnchor()
{
    // Several layouts may start before the first ends: the anchor is the
    // first one's.
    if (m_anchorRow >= 0 || !model() || verticalScrollBar()->value() <= 0)
        return;
    const QModelIndex top = indexAt(QPoint(0, 0));
    if (top.isValid()) {
        m_anchorRow = top.row();
        // The top row usually starts above the viewport, so this is 0 or negative.
        m_anchorOffset = visualRect(top).top();
    }
}

void StatusList::doItemsLayout()
{
    // Noted before the base class drops every row's place.
    noteAnchor();
    QListView::doItemsLayout();
}

void StatusList::reset()
{
    // A reset or a new model leaves no row to come back to.
    m_anchorRow = -1;
    QListView::reset();
}

void StatusList::setModel(QAbstractItemModel* model)
{
    m_anchorRow = -1;
    QListView::setModel(model);
}

// Rows coming or going drop every row's place before the layout starts: the
// anchor is noted while the places are still known, and moves with its row.
void StatusList::rowsInserted(const QModelIndex& parent, int start, int end)
{
    if (!parent.isValid()) {
        noteAnchor();
        if (m_anchorRow >= start)
            m_anchorRow += end - start + 1;
    }
    QListView::rowsInserted(parent, start, end);
}

void StatusList::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    if (!parent.isValid()) {
        noteAnchor();
        // Example: with the anchor at 10, removing rows 3 to 5 moves it to 7. If the anchor itself
        // is removed, the row above the removed block becomes the anchor. Removing from row 0
        // drops the anchor.
        if (m_anchorRow > end)
            m_anchorRow -= end - start + 1;
        else if (m_anchorRow >= start)
            m_anchorRow = start > 0 ? start - 1 : -1;
    }
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void StatusList::wheelEvent(QWheelEvent* event)
{
    // Scrolling by wheel or key is the user's own position, so the one noted is given up.
    m_anchorRow = -1;
    QListView::wheelEvent(event);
}

void StatusList::keyPressEvent(QKeyEvent* event)
{
    m_anchorRow = -1;
    QListView::keyPressEvent(event);
}

void StatusList::updateGeometries()
{
    QListView::updateGeometries();
    if (m_anchorRow < 0)
        return;
    // The anchor row no longer exists, so there is nothing to wait for.
    if (!model() || m_anchorRow >= model()->rowCount()) {
        m_anchorRow = -1;
        return;
    }
    // Rows not laid out yet have no rectangle; the rows are laid out in order.
    const QRect rect = visualRect(model()->index(m_anchorRow, 0));
    if (!rect.isValid())
        return;
    const bool allLaidOut = visualRect(model()->index(model()->rowCount() - 1, 0)).isValid();
    QScrollBar* bar = verticalScrollBar();
    // Example: at value 5000, anchor top 120 and noted offset -10, the bar goes to 5130, which
    // puts the row's top 10 pixels above the viewport again.
    const int wanted = bar->value() + rect.top() - m_anchorOffset;
    if (wanted > bar->maximum() && !allLaidOut)
        return; // the rows below it are still to come
    // The anchor is cleared before setValue so that a layout triggered by scrolling does not
    // restore it again.
    m_anchorRow = -1;
    bar->setValue(std::min(wanted, bar->maximum()));
}

StatusScrollBar::StatusScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

void StatusScrollBar::paintEvent(QPaintEvent* event)
{
    // As QScrollBar paints itself: the part pressed is active (and sunken
    // while the pointer is over it), otherwise the part under the pointer.
    QStyleOptionSlider option;
    initStyleOption(&option);
    // All parts are included so the hit test and drawing cover arrows, page areas and the slider.
    option.subControls = QStyle::SC_All;
    const QStyle::SubControl underPointer = testAttribute(Qt::WA_UnderMouse)
        ? style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, mapFromGlobal(QCursor::pos()), this)
        : QStyle::SC_None;
    if (m_pressed != QStyle::SC_None) {
        option.activeSubControls = m_pressed;
        if (underPointer == m_pressed || isSliderDown())
            option.state |= QStyle::State_Sunken;
    } else {
        option.activeSubControls = underPointer;
    }
    QPainter painter(this);
    // paintInBands hands each band its own painter; the same option is drawn into every band.
    paintInBands(painter, event->rect(), [&](QPainter& band) {
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &band, this);
    });
}

void StatusScrollBar::mousePressEvent(QMouseEvent* event)
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Recorded before the base class handles the press, so the first repaint it causes already
    // shows the pressed part.
    m_pressed = style()->hitTestComplexControl(QStyle::CC_ScrollBar, &option, event->position().toPoint(), this);
    QScrollBar::mousePressEvent(event);
}

void StatusScrollBar::mouseReleaseEvent(QMouseEvent* event)
{
    QScrollBar::mouseReleaseEvent(event);
    // The pressed part stays active until neither the left nor the middle button is still held.
    if (!(event->buttons() & (Qt::LeftButton | Qt::MiddleButton))) {
        m_pressed = QStyle::SC_None;
        update();
    }
}

QString summaryText(const processingSummaryListItem& row)
{
    return row.processingStatus + QLatin1Char(' ') + QString::number(row.itemCount) + QStringLiteral(" (") + row.size
        + QLatin1Char(')');
}

SummaryRowsView::SummaryRowsView(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
}

void SummaryRowsView::setRows(const std::vector<processingSummaryListItem>& rows)
{
    // Equal rows leave the labels as they are, so no relayout and no repaint happen.
    if (rows == m_rows)
        return;
    m_rows = rows;
    // A dozen rows at most: labels are rebuilt only when the count changes.
    while (m_layout->count() > static_cast<int>(rows.size())) {
        QLayoutItem* item = m_layout->takeAt(m_layout->count() - 1);
        // The layout item does not own its widget, so the label is deleted separately.
        delete item->widget();
        delete item;
    }
    while (m_layout->count() < static_cast<int>(rows.size())) {
        auto* label = new QLabel(this);
        label->setWordWrap(true);
        m_layout->addWidget(label);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // Only labels are ever added to this layout, so the cast holds for every item.
        auto* label = static_cast<QLabel*>(m_layout->itemAt(static_cast<int>(i))->widget());
        label->setText(summaryText(rows[i]));
        label->setAccessibleName(summaryText(rows[i]));
        QPalette palette = label->palette();
        // WindowText is the colour a QLabel draws its text in.
        palette.setColor(QPalette::WindowText, colourOf(rows[i].colour));
        label->setPalette(palette);
    }
}

QStringList SummaryRowsView::shownTexts() const
{
    QStringList texts;
    for (int i = 0; i < m_layout->count(); ++i)
        texts << static_cast<QLabel*>(m_layout->itemAt(i)->widget())->text();
    return texts;
}

} // namespace zirv::window
