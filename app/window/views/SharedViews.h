#pragma once
// The views the account panel, the account dialogs and the main window are
// built from:
//
//   ZIRVPanelMenuList               a vertical list of large buttons, one per
//                                   UIDataItemPanelMenuAction; each button is a
//                                   title over a ZIRVMenuItemTextAndOverlayIcons
//                                   at the left and a ZIRVMenuItemImageDisplay
//                                   at the right
//   ListingHeaderDisplayView        a section header, upper-cased by the locale
//   RoundedDisplayPanel             a framed, shadowed panel around a content
//   MyAccountListItemView           one row of the account panel
//   StandardBackgroundView          a full-area background
//   DataEntryTextFieldView,
//   DataEntrySecureFieldView        one-line entry fields (the second masked)
//   NetworkBusyOverlayWidget        draws a NetworkBusyOverlayView
//   NetworkResponseMessageWidget    draws a NetworkResponseMessage
//
// Sizes are in device-independent pixels. Main thread only.

#include "app/core/PanelMenuAction.h"
#include "app/window/views/Palette.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zirv {
class NetworkBusyOverlayView;
class NetworkResponseMessage;
} // namespace zirv

namespace zirv::window {

// The symbol of a menu button: imageName scaled to 35.2 × 35.2, in the image
// colour, drawn sharp at the screen's device pixel ratio.
class ZIRVMenuItemImageDisplay : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal symbolSize = 35.2;

    explicit ZIRVMenuItemImageDisplay(QWidget* parent = nullptr);
    void setItemMenuAction(const UIDataItemPanelMenuAction& action);
    void setImageColour(const QColor& colour);
    QString imageName() const { return m_imageName; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_imageName;
    QColor m_colour;
};

// The explanatory lines of a menu button: supportText1 in the caption font,
// then supportText2 in the caption font, italic; each only when not empty.
class ZIRVMenuItemTextAndOverlayIcons : public QWidget {
    Q_OBJECT

public:
    explicit ZIRVMenuItemTextAndOverlayIcons(QWidget* parent = nullptr);
    void setItemMenuAction(const UIDataItemPanelMenuAction& action);
    void setTextColour(const QColor& colour);
    QLabel* supportLabel1() const { return m_support1; }
    QLabel* supportLabel2() const { return m_support2; }

private:
    QLabel* m_support1;
    QLabel* m_support2;
};

// What a disabled menu button is drawn in, whatever its own colours: a
// neutral fill and the secondary text colour of the current appearance.
QColor disabledButtonFill();
QColor disabledButtonText();

class ZIRVPanelMenuList : public QWidget {
    Q_OBJECT

public:
    explicit ZIRVPanelMenuList(QWidget* parent = nullptr);

    // Rebuilds the buttons only when the list differs (the actions' equality,
    // which ignores the handlers); either way a press runs the handler of the
    // newest list.
    void setPanelMenuActionsGroup(const PanelMenuActions& actions);
    const PanelMenuActions& panelMenuActionsGroup() const { return m_actions; }
    // Defaults: "_action" buttons with "_actionText" text. A disabled
    // button (also through a disabled list or parent) shows the disabled
    // colours instead.
    void setColours(NamedColour buttonColour, NamedColour buttonTextColour);
    // The caller's flag, set true on every press that runs a handler; none
    // by default.
    void setCloseMenu(bool* closeMenu) { m_closeMenu = closeMenu; }
    // 1 by default; 0.3 dims the buttons, 0 hides them with their space kept
    // (hidden buttons ignore presses and take no focus).
    void setActionOpacity(double opacity);
    double actionOpacity() const { return m_opacity; }
    // The buttons in list order; each one's objectName is its action's
    // accessibilityIdentifier, its accessible name the title.
    QList<QAbstractButton*> buttons() const;

    // A press on a disabled list (setEnabled(false), also through a disabled
    // parent) runs nothing and leaves closeMenu unchanged; otherwise it sets
    // *closeMenu = true, then runs the handler, then emits actionTriggered.
signals:
    void actionTriggered(qint64 id);

protected:
    void changeEvent(QEvent* event) override;

private:
    class Button;
    void rebuild();
    void press(size_t index);
    void applyColours();

    PanelMenuActions m_actions;
    QList<Button*> m_buttons;
    QVBoxLayout* m_layout;
    NamedColour m_buttonColour = NamedColour::action;
    NamedColour m_buttonTextColour = NamedColour::actionText;
    bool* m_closeMenu = nullptr;
    double m_opacity = 1.0;
};

// A section header: the title upper-cased by the rules of the current locale
// (QLocale()), in the title-2 style, in white on a band of "_action".
class ListingHeaderDisplayView : public QWidget {
    Q_OBJECT

public:
    explicit ListingHeaderDisplayView(const QString& title, QWidget* parent = nullptr);
    void setTitle(const QString& title);
    QString title() const { return m_title; }
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateText();
    // Wraps the text at blanks, as tall as its lines need; a word wider than
    // the band cannot wrap, so the text is then shortened with an ellipsis
    // and shown whole in the tooltip.
    void fitText();
    QString m_title;
    QString m_shown;
    QLabel* m_label;
};

// The content in a vertical stack with inner margins, at least 44 tall, on
// the window background, with 4-point rounded corners, a "_shadow" shadow and
// a 1-point outline in the primary colour at 50%.
class RoundedDisplayPanel : public QFrame {
    Q_OBJECT

public:
    explicit RoundedDisplayPanel(QWidget* panelContent, QWidget* parent = nullptr);
    QWidget* panelContent() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* m_content;
};

// The title in bold body text, followed by the value.
class MyAccountListItemView : public QWidget {
    Q_OBJECT

public:
    MyAccountListItemView(const QString& title, const QString& value, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const;
    QString title() const;

private:
    QLabel* m_title;
    QLabel* m_value;
};

// Fills its whole area with the window background colour.
class StandardBackgroundView : public QWidget {
    Q_OBJECT

public:
    explicit StandardBackgroundView(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A one-line field with the placeholder as its prompt and accessible name, on
// the window background colour. The field's text is the bound text.
class DataEntryTextFieldView : public QLineEdit {
    Q_OBJECT

public:
    explicit DataEntryTextFieldView(const QString& placeholderText, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};

// The same with its characters masked; nothing of it is offered to input
// methods' prediction or to the clipboard.
class DataEntrySecureFieldView : public QLineEdit {
    Q_OBJECT

public:
    explicit DataEntrySecureFieldView(const QString& placeholderText, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
};

// The busy overlay: over its parent's whole area (it follows the parent's
// size unless setCoversParent(false), e.g. when a layout places it), a box in
// "_actionComplementary" with its text in "_actionTextReversed": the symbol
// "network" at 80 × 80, the status text, the SubscriptionBackground image,
// the please-wait text, a busy indicator and, only while cancelling is
// allowed, the Cancel button, which runs the model's cancel().
class NetworkBusyOverlayWidget : public QWidget {
    Q_OBJECT

public:
    NetworkBusyOverlayWidget(NetworkBusyOverlayView& model, QWidget* parent = nullptr);
    void setCoversParent(bool covers);

    QPushButton* cancelButton() const { return m_cancel; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* pleaseWaitLabel() const { return m_pleaseWait; }
    QWidget* box() const { return m_box; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyModel();
    void applyColours();
    void followParent();

    QPointer<NetworkBusyOverlayView> m_model;
    QWidget* m_box;
    QLabel* m_status;
    QLabel* m_pleaseWait;
    QPushButton* m_cancel;
    bool m_coversParent = true;
};

// The outcome of a request: hidden while the message is empty; otherwise a
// box as wide as it is given and at least 44 tall, with rounded corners,
// holding the bold heading over the message. Success: "_actionText" on
// "_impact" at 60%; failure: "_actionDestructiveText" on "_actionDestructive"
// at 60%.
class NetworkResponseMessageWidget : public QWidget {
    Q_OBJECT

public:
    NetworkResponseMessageWidget(NetworkResponseMessage& model, QWidget* parent = nullptr);

    QColor boxColour() const;
    QColor textColour() const;
    QLabel* headingLabel() const { return m_heading; }
    QLabel* messageLabel() const { return m_message; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyModel();

    QPointer<NetworkResponseMessage> m_model;
    QLabel* m_heading;
    QLabel* m_message;
};

} // namespace zirv::window
