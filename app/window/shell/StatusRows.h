#pragma once
// The upload rows of the window: one row per item (the status list), drawn by
// a delegate so that ten thousand rows cost one model and no widgets, and the
// summary lines beside it.
//
// A status row, in the item's colour:
//   [icon 16×16]  /path/to/file.mp3 (3.2 MB)
//                 Uploading                          (caption)
//                 [■■■■■■■■■■□□□□□□□□]                 (while uploading)
//                 error message                      (title 2, only when there is one)

#include "upload/MediaItemStatus.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace zirv::window {

class StatusListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { rowRole = Qt::UserRole + 1 };

    explicit StatusListModel(QObject* parent = nullptr);

    // Takes the engine's rows, never resetting the model: rows past the new
    // end are removed, rows past the old end inserted, and each run of rows
    // that changed in place is reported once as changed.
    void setRows(const std::vector<statusListItem>& rows);
    const std::vector<statusListItem>& rows() const { return m_rows; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // DisplayRole: the path and size line; AccessibleTextRole: the whole
    // row as one sentence; rowRole: the statusListItem.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    // A row that changed in place gained or lost its progress bar or its
    // error line: the rows' heights must be measured again (the window ties
    // this to its delegate's sizeHintChanged).
    void rowHeightsChanged();

private:
    std::vector<statusListItem> m_rows;
};

class StatusRowDelegate : public QStyledItemDelegate {
public:
    explicit StatusRowDelegate(QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The fonts of the three lines.
    static QFont bodyFont(const QFont& base);
    static QFont captionFont(const QFont& base);
    static QFont title2Font(const QFont& base);

    // Where a row's parts go inside `rect`: the path line and the state in
    // the body and caption fonts; while uploading, the bar with the
    // transfer's progress text beside it in the caption font; otherwise the
    // error message under them in the title 2 font.
    struct Layout {
        QRect path;
        QRect state;
        QRect bar;           // empty without progress
        QRect progressText;  // empty without progress
        QFont progressFont;
        QRect error;         // empty without an error line
        QFont errorFont;
        int height = 0;      // of the whole row
    };
    Layout layout(const QFont& base, const QRect& rect, const statusListItem& row) const;

private:
    QPixmap icon(const QString& name, const QColor& tint, qreal ratio) const;
    // The line heights of the three fonts, measured once per base font: the
    // list asks for every row's size when it lays out ten thousand rows.
    struct Heights {
        int body = 0;
        int caption = 0;
        int title2 = 0;
    };
    const Heights& heights(const QFont& base) const;
    mutable QHash<QString, QPixmap> m_icons;
    mutable QFont m_measuredFont;
    mutable Heights m_heights;
    mutable bool m_measured = false;
};

// The status list: laid out in batches, scrolled by pixel, with a
// StatusScrollBar. A layout (rows measured again, rows added or removed)
// starts again from the first row and grows the scroll range a batch at a
// time, which would clamp the scroll position on the way: the row at the top
// of the view is put back in its place once it is laid out again, unless the
// user scrolls meanwhile.
class StatusList : public QListView {
public:
    explicit StatusList(QWidget* parent = nullptr);
    void doItemsLayout() override;
    void reset() override;
    void setModel(QAbstractItemModel* model) override;

protected:
    void updateGeometries() override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Notes the row at the top of the view, unless one is noted already.
    void noteAnchor();
    int m_anchorRow = -1;    // the row at the top of the view when a layout began
    int m_anchorOffset = 0;  // its top edge, in viewport coordinates (0 or above)
};

// The status list's scroll bar: drawn by the style as any other, but in
// bands (see BandedPainting.h), since it runs the height of the list and is
// drawn again whenever rows come or change height.
class StatusScrollBar : public QScrollBar {
public:
    explicit StatusScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The part of the bar pressed (an arrow, the page area, the slider).
    QStyle::SubControl m_pressed = QStyle::SC_None;
};

// "<status>  <count> (<size>)" per summary row, in the row's colour.
class SummaryRowsView : public QWidget {
    Q_OBJECT

public:
    explicit SummaryRowsView(QWidget* parent = nullptr);
    void setRows(const std::vector<processingSummaryListItem>& rows);
    // The texts shown, one per row (for tests and accessibility).
    QStringList shownTexts() const;

private:
    std::vector<processingSummaryListItem> m_rows;
    QVBoxLayout* m_layout;
};

// The text of one summary row.
QString summaryText(const processingSummaryListItem& row);

} // namespace zirv::window

