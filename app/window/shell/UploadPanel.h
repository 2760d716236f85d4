#pragma once
// The upload panel: the drop zone, with the instruction text at the top, the
// symbols in the middle and the version at the bottom, and the Add Files
// button. 300 points tall.
//
// The zone is filled with the accent colour while a drag hovers over it
// (isTargeted) and with the secondary colour at 50% otherwise, outlined by a
// 4-point line in the primary colour inset by 2 points. While files are
// being added (isAddingFiles) the panel is drawn at 30% opacity with the
// "slash.circle.fill" symbol.

#include <QWidget>

class QGraphicsOpacityEffect;
class QLabel;
class QMimeData;
class QPushButton;

namespace zirv::window {

class DropIntake;

class UploadPanel : public QWidget {
    Q_OBJECT

public:
    explicit UploadPanel(DropIntake& intake, QWidget* parent = nullptr);

    bool isTargeted() const { return m_isTargeted; }
    // Drawn at 30% while files are being added.
    double opacity() const;
    QPushButton* addFilesButton() const { return m_addFiles; }
    QString instructionText() const;
    QString versionText() const;

    // The fill of the zone in the current state.
    QColor zoneFill() const;

signals:
    // The Add Files button was pressed.
    void addFilesRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void setTargeted(bool targeted);
    void updateState();

    DropIntake& m_intake;
    bool m_isTargeted = false;
    QLabel* m_instruction;
    QLabel* m_musicIcon;
    QLabel* m_listIcon;
    QLabel* m_addingIcon;
    QLabel* m_version;
    QPushButton* m_addFiles;
    QGraphicsOpacityEffect* m_opacity;
};

} // namespace zirv::window
