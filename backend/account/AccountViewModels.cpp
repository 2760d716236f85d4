/*
 * Implements the two account-dialog view models. Every setter compares with the stored value
 * first, so assigning the same value again emits nothing. The fixed texts are looked up once, in
 * the constructors. isShown is derived from the message, so setUserMessage compares it before and
 * after to signal only a real change.
 */
#include "AccountViewModels.h"

#include "backend/i18n/LocalisedMessage.h"
#include "backend/i18n/MessageKeys.h"

namespace zirv {

// Delegates with an empty status, cancelling off and no handler, so cancel() does nothing until
// setCompletionHandler and setAllowCancel(true) have both been called.
NetworkBusyOverlayView::NetworkBusyOverlayView(QObject* parent)
    : NetworkBusyOverlayView(QString(), false, {}, parent)
{
}

NetworkBusyOverlayView::NetworkBusyOverlayView(QString statusText, bool allowCancel,
                                               std::function<void()> completionHandler, QObject* parent)
    : QObject(parent), m_statusText(std::move(statusText)), m_allowCancel(allowCancel),
      m_completionHandler(std::move(completionHandler)),
      m_pleaseWaitText(localisedMessage(messageKey::pleaseWaitAction,
                                        QStringLiteral("Message to the user to wait for a short time"))),
      m_cancelTitle(localisedMessage(messageKey::cancelAction, QStringLiteral("Button to cancel the current action")))
{
}

void NetworkBusyOverlayView::setStatusText(const QString& text)
{
    if (text == m_statusText)
        return;
    m_statusText = text;
    emit statusTextChanged(m_statusText);
}

void NetworkBusyOverlayView::setAllowCancel(bool allow)
{
    if (allow == m_allowCancel)
        return;
    m_allowCancel = allow;
    emit allowCancelChanged(m_allowCancel);
}

void NetworkBusyOverlayView::cancel()
{
    // The handler is tested as well, because calling an empty std::function throws
    // std::bad_function_call.
    if (m_allowCancel && m_completionHandler)
        m_completionHandler();
}

NetworkResponseMessage::NetworkResponseMessage(QObject* parent)
    : QObject(parent), m_heading(localisedMessage(messageKey::notificationMessageDescription,
                                                  QStringLiteral("Message header")))
{
}

void NetworkResponseMessage::setUserMessage(const QString& message)
{
    if (message == m_userMessage)
        return;
    // Read before the assignment. For example, "" to "Saved" turns isShown from false to true and
    // emits isShownChanged(true), while "Saved" to "Failed" emits only userMessageChanged.
    const bool wasShown = isShown();
    m_userMessage = message;
    emit userMessageChanged(m_userMessage);
    if (isShown() != wasShown)
        emit isShownChanged(isShown());
}

void NetworkResponseMessage::setUserMessageIsSuccess(bool success)
{
    if (success == m_userMessageIsSuccess)
        return;
    m_userMessageIsSuccess = success;
    emit userMessageIsSuccessChanged(m_userMessageIsSuccess);
}

void NetworkResponseMessage::show(const PayloadNotifyEventMessageNetwork& outcome)
{
    // The style first, so that a message appearing is drawn in its own style.
    setUserMessageIsSuccess(outcome.success);
    setUserMessage(outcome.userMessage);
}

void NetworkResponseMessage::clear()
{
    // An already empty message returns early, so clearing twice emits nothing, and the success
    // style is left as it was.
    setUserMessage(QString());
}

} // namespace zirv
