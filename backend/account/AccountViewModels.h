#pragma once
// The logic of the two views an account dialog shows around a request, as
// observable state: the window only draws it.
//
//   NetworkBusyOverlayView   covers the dialog while a request is in flight:
//                            statusText, the "please wait" text, and a cancel
//                            button (titled cancelTitle) only when allowCancel;
//                            cancel() runs the completion handler (the log-in
//                            and creation dialogs wire it to cancelLoginAccount
//                            and cancelCreateAccount).
//   NetworkResponseMessage   the outcome of a request: userMessage under the
//                            heading, in the success or the failure style;
//                            nothing is shown while the message is empty.
//
// A property is assigned, and its change signal emitted, only when its value
// changes. Main thread only. QtCore only.

#include "app/core/Notifications.h"

#include <QObject>
#include <QString>

#include <functional>

namespace zirv {

class NetworkBusyOverlayView : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusText WRITE setStatusText NOTIFY statusTextChanged)
    Q_PROPERTY(bool allowCancel READ allowCancel WRITE setAllowCancel NOTIFY allowCancelChanged)
    Q_PROPERTY(QString pleaseWaitText READ pleaseWaitText CONSTANT)
    Q_PROPERTY(QString cancelTitle READ cancelTitle CONSTANT)

public:
    explicit NetworkBusyOverlayView(QObject* parent = nullptr);
    NetworkBusyOverlayView(QString statusText, bool allowCancel, std::function<void()> completionHandler,
                           QObject* parent = nullptr);

    QString statusText() const { return m_statusText; }
    void setStatusText(const QString& text);
    bool allowCancel() const { return m_allowCancel; }
    void setAllowCancel(bool allow);
    // "_PleaseWait.Action" and "_Cancel.Action" in the user's language.
    QString pleaseWaitText() const { return m_pleaseWaitText; }
    QString cancelTitle() const { return m_cancelTitle; }

    void setCompletionHandler(std::function<void()> handler) { m_completionHandler = std::move(handler); }

    // The cancel button: runs the completion handler; does nothing while
    // cancelling is not allowed (the button is not there).
    Q_INVOKABLE void cancel();

signals:
    void statusTextChanged(const QString& statusText);
    void allowCancelChanged(bool allowCancel);

private:
    QString m_statusText;
    bool m_allowCancel = false;
    std::function<void()> m_completionHandler;
    const QString m_pleaseWaitText;
    const QString m_cancelTitle;
};

class NetworkResponseMessage : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString userMessage READ userMessage WRITE setUserMessage NOTIFY userMessageChanged)
    Q_PROPERTY(bool userMessageIsSuccess READ userMessageIsSuccess WRITE setUserMessageIsSuccess NOTIFY
                   userMessageIsSuccessChanged)
    Q_PROPERTY(bool isShown READ isShown NOTIFY isShownChanged)
    Q_PROPERTY(QString heading READ heading CONSTANT)

public:
    explicit NetworkResponseMessage(QObject* parent = nullptr);

    QString userMessage() const { return m_userMessage; }
    void setUserMessage(const QString& message);
    bool userMessageIsSuccess() const { return m_userMessageIsSuccess; }
    void setUserMessageIsSuccess(bool success);
    // Whether anything is shown: only a message that is not empty.
    bool isShown() const { return !m_userMessage.isEmpty(); }
    // "_NotificationMessage.Description" in the user's language.
    QString heading() const { return m_heading; }

    // Shows an outcome of "notifyEventMessageNetwork".
    void show(const PayloadNotifyEventMessageNetwork& outcome);
    // Shows nothing.
    void clear();

signals:
    void userMessageChanged(const QString& userMessage);
    void userMessageIsSuccessChanged(bool userMessageIsSuccess);
    void isShownChanged(bool isShown);

private:
    QString m_userMessage;
    bool m_userMessageIsSuccess = false;
    const QString m_heading;
};

} // namespace zirv
