#pragma once
// The account dialogs as the content of the window's sheet.
//
//   AccountSheetContent (the frame)
//   ├── header: the title in bold, centred; the Close button at the right end
//   └── body
//       ├── AccountRequestBodyView   log in, create account, change password:
//       │   scroll area (16 margin top, left, right)
//       │   └── layer
//       │       ├── form (8 margin, at least 600 × 400): the fields, the action
//       │       │   (a one-item ZIRVPanelMenuList), flexible space, the message
//       │       └── NetworkBusyOverlayWidget over the form while busy
//       └── LogoutAccountBodyView    on the standard background: scroll area
//                                    (16 margin) with the explanation and the action
//
// The content emits dismissed() when it closes itself: the Close button (at
// once; a request in flight goes on and lastResponse is kept), 1.0 s after a
// success, and the log-out press. Escape and the window's close are the
// sheet dialog's: nothing here takes the Escape key.
//
// Keyboard: focus starts in the first field; Tab runs through the fields, the
// action and the Close button; Return or Enter in a field presses the action
// while it is usable and does nothing otherwise.
//
// Main thread only.

#include "app/window/account/AccountDialogModels.h"

#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zirv::window {

class NetworkBusyOverlayWidget;
class NetworkResponseMessageWidget;
class ZIRVPanelMenuList;

class AccountSheetContent : public QWidget {
    Q_OBJECT

public:
    // An empty sheet; makeAccountSheetContent builds the dialogs.
    explicit AccountSheetContent(QWidget* parent = nullptr);

    // The frame's parts; none in an empty sheet.
    QLabel* titleLabel() const { return m_title; }
    QPushButton* closeButton() const { return m_close; }
    QWidget* body() const { return m_body; }

signals:
    void dismissed();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    friend AccountSheetContent* makeAccountSheetContent(int, AccountDialogEnvironment, QWidget*);
    void setUp(const QString& title, QWidget* body, QWidget* firstFocus, QWidget* lastFocus);
    void applyColours();

    QLabel* m_title = nullptr;
    QPushButton* m_close = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_firstFocus = nullptr;
};

// The sheet content for accountDialogKind: 1 create account, 2 log in,
// 3 change password, 4 log out; any other value: an empty sheet. The dialogs
// use the process-wide account operations, hub and lastResponse records.
AccountSheetContent* makeAccountSheetContent(int accountDialogKind, QWidget* parent = nullptr);
// The same with the given environment (tests).
AccountSheetContent* makeAccountSheetContent(int accountDialogKind, AccountDialogEnvironment environment,
                                             QWidget* parent = nullptr);

// The size a window holding sheet content should open at: room for the whole
// content (its wrapped texts at that width included), within the available
// area of the window's screen; when the height does not fit, the width also
// makes room for the vertical scroll bar, so no horizontal one is needed.
QSize fittingSheetSize(const QWidget* window);

// The body of a request dialog, drawing its model.
class AccountRequestBodyView : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of the model.
    AccountRequestBodyView(std::unique_ptr<AccountRequestDialogModel> model, QWidget* parent = nullptr);
    ~AccountRequestBodyView() override;

    AccountRequestDialogModel& model() const { return *m_model; }
    const QList<QLineEdit*>& fields() const { return m_fields; }
    // Under each field: what its rule still asks for, hidden while nothing.
    const QList<QLabel*>& ruleLabels() const { return m_rules; }
    ZIRVPanelMenuList* actionList() const { return m_action; }
    QWidget* form() const { return m_form; }
    NetworkBusyOverlayWidget* busyOverlay() const { return m_overlay; }
    NetworkResponseMessageWidget* responseMessage() const { return m_message; }

    QWidget* firstInTabOrder() const;
    QWidget* lastInTabOrder() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyAction();
    void applyBusy();
    void applyRules();

    std::unique_ptr<AccountRequestDialogModel> m_model;
    QList<QLineEdit*> m_fields;
    QList<QLabel*> m_rules;
    QWidget* m_form = nullptr;
    ZIRVPanelMenuList* m_action = nullptr;
    NetworkResponseMessageWidget* m_message = nullptr;
    NetworkBusyOverlayWidget* m_overlay = nullptr;
    QLineEdit* m_focusBeforeRequest = nullptr;
    bool m_ignore = false;  // the menu's close flag; nothing reads it
};

// The body of the log-out dialog.
class LogoutAccountBodyView : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of the model.
    LogoutAccountBodyView(std::unique_ptr<LogoutAccountModel> model, QWidget* parent = nullptr);
    ~LogoutAccountBodyView() override;

    LogoutAccountModel& model() const { return *m_model; }
    QLabel* explanationLabel() const { return m_explanation; }
    ZIRVPanelMenuList* actionList() const { return m_action; }

private:
    std::unique_ptr<LogoutAccountModel> m_model;
    QLabel* m_explanation = nullptr;
    ZIRVPanelMenuList* m_action = nullptr;
    bool m_ignore = false;  // the menu's close flag; nothing reads it
};

} // namespace zirv::window
