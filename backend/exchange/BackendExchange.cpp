/*
 * Carries out the non-template half of backend exchanges. It builds the JSON POST, runs a transfer
 * whose body is decoded on a per-family serial queue, and can precede the transfer with a host
 * lookup on the global thread pool. It also turns transport and hash-check outcomes into localised
 * messages plus console lines. startExchange and startAfterHostCheck each return a Cancelable over
 * a shared CancelState whose abort action resets an inner handle, and every owner-facing callback
 * goes through state->deliver.
 */
#include "BackendExchange.h"

#include "app/core/Console.h"
#include "app/core/Endpoints.h"
#include "app/core/MainThread.h"
#include "backend/i18n/LocalisedMessage.h"
#include "backend/i18n/MessageKeys.h"
#include "backend/reachability/UtilNetwork.h"

#include <QThreadPool>

#include <memory>

namespace zirv {

// Each family has its own function-local static, so the three queues are created lazily and
// independently and are never deleted. user breaks out of the switch to reach the trailing queue,
// as would any value not listed.
SerialQueue& sessionProcessingQueue(ExchangeFamily family)
{
    // Made on first use and kept for the rest of the process.
    switch (family) {
    case ExchangeFamily::account: {
        static auto* queue = new SerialQueue("SessionProcessingQueueAccount");
        return *queue;
    }
    case ExchangeFamily::defined: {
        static auto* queue = new SerialQueue("SessionProcessingQueueDefined");
        return *queue;
    }
    case ExchangeFamily::user:
        break;
    }
    static auto* queue = new SerialQueue("SessionProcessingQueueUser");
    return *queue;
}

net::HttpRequest BackendExchange::makeRequest(std::string_view path, std::string body,
                                              std::chrono::seconds timeout)
{
    net::HttpRequest request;
    request.method = "POST";
    // No separator is inserted: base B and path "/p" give "B/p", so the slash must come from one
    // side.
    request.url = backendBaseUrl().toStdString() + std::string(path);
    request.headers = {{"Content-Type", "application/json"}};
    request.body = std::move(body);
    request.inactivityTimeout = timeout;
    return request;
}

net::Cancelable BackendExchange::startExchange(net::HttpRequest request, ExchangeFamily family,
                                               Decoder decoder, std::function<void(QString)> onFailure)
{
    // The abort action resets the transfer's handle, so releasing the returned handle also
    // releases the HTTP transfer. The slot exists before the transfer starts so the action can
    // capture it.
    auto state = std::make_shared<net::CancelState>();
    // The transfer's own handle, released with the exchange's.
    auto transfer = std::make_shared<net::Cancelable>();
    state->setAbortAction([transfer] { transfer->reset(); });

    SerialQueue* queue = &sessionProcessingQueue(family);
    net::HttpCallbacks callbacks;
    // onFinished runs on the network thread, which is why each step that reaches the owner is
    // reposted, to the family queue or to the main thread.
    callbacks.delivery = net::Delivery::networkThread;
    callbacks.onFinished = [state, queue, decoder = std::move(decoder),
                            onFailure = std::move(onFailure)](net::HttpResult result) {
        // Without a response the decoder never runs; only the failure description is posted to the
        // main thread, and it is dropped if the handle is released before it runs.
        if (!result.response) {
            runOnMainWhileAlive([state, onFailure, description = QString::fromStdString(*result.failure)] {
                state->deliver([&] {
                    if (onFailure)
                        onFailure(description);
                });
            });
            return;
        }
        // Bodies of one family are decoded one after another, so a slow decode delays later
        // answers of that family only.
        queue->post([state, decoder, body = std::move(result.response->body)] {
            // The owner's callback runs under the handle's guarantee: not
            // after a release, and a release waits for it to end...
            const bool live = state->deliver([&] {
                if (decoder.onBodyReceived)
                    decoder.onBodyReceived();
            });
            // deliver answers false once the handle has been released; decoding is then skipped
            // entirely.
            if (!live)
                return;
            // ...while the decoding, however long, holds no guard, so a
            // release on the main thread never waits for it.
            auto deliver = decoder.decode(body);
            // The closure built by decode (answer then completion, or the decoding failure) gets a
            // second deliver check, since the handle may be released while decoding ran.
            runOnMainWhileAlive([state, deliver = std::move(deliver)] { state->deliver(deliver); });
        });
    };
    *transfer = net::HttpClient::shared().start(std::move(request), std::move(callbacks));
    return net::Cancelable(state);
}

net::Cancelable BackendExchange::startAfterHostCheck(net::HttpRequest request,
                                                     std::function<net::Cancelable(net::HttpRequest)> start,
                                                     std::function<void()> onUnreachable,
                                                     std::function<void()> onStarted)
{
    auto state = std::make_shared<net::CancelState>();
    auto exchange = std::make_shared<net::Cancelable>();
    state->setAbortAction([exchange] { exchange->reset(); });
    // The lookup blocks, so it stays off the main thread.
    runOnPool(*QThreadPool::globalInstance(), [state, exchange, request = std::move(request),
                                               start = std::move(start), onUnreachable = std::move(onUnreachable),
                                               onStarted = std::move(onStarted)]() mutable {
        // Checked before the blocking lookup, so a handle released while the task waited in the
        // pool costs no lookup.
        if (state->cancelled())
            return;
        const bool reachable = UtilNetwork::shared().isHostReachable(QString::fromStdString(request.url),
                                                                     NetworkAccessibleArea::dataServer);
        runOnMainWhileAlive([=]() mutable {
            // The reachability result is acted on only if the handle is still live. The inner
            // exchange's handle is stored in the shared slot, so releasing the outer handle aborts
            // it too.
            state->deliver([&] {
                if (!reachable) {
                    if (onUnreachable)
                        onUnreachable();
                    return;
                }
                if (onStarted)
                    onStarted();
                *exchange = start(std::move(request));
            });
        });
    });
    return net::Cancelable(state);
}

net::Cancelable BackendExchange::send(net::HttpRequest request, SendCompletion completion)
{
    net::HttpCallbacks callbacks;
    // Unlike startExchange, no delivery thread is chosen here, so the client's default applies.
    // Body and failure are copied independently, and either, both or neither may be present.
    callbacks.onFinished = [completion = std::move(completion)](net::HttpResult result) {
        std::optional<std::string> body;
        std::optional<QString> failure;
        if (result.response)
            body = std::move(result.response->body);
        if (result.failure)
            failure = QString::fromStdString(*result.failure);
        if (completion)
            completion(std::move(body), std::move(failure));
    };
    return net::HttpClient::shared().start(std::move(request), std::move(callbacks));
}

std::optional<QString> BackendExchange::classifyTransport(const std::optional<std::string>& body,
                                                          const std::optional<QString>& failure)
{
    // A missing body wins over a failure: a result with no body and a failure text yields only the
    // no-data message.
    if (!body) {
        consoleLine(QStringLiteral("No data was returned"));
        return localisedMessage(messageKey::errorNoData, QStringLiteral("No data was returned from the server"));
    }
    if (failure) {
        consoleLine(QStringLiteral("Error received from the server: ") + *failure);
        return localisedMessage(messageKey::errorServerError, QStringLiteral("There was an error at the server"),
                                {*failure});
    }
    return std::nullopt;
}

QString BackendExchange::undecodableMessage(const QString& decodeFailureLine, const QString& entityCode)
{
    consoleLine(decodeFailureLine);
    return localisedMessage(messageKey::errorServerError,
                            QStringLiteral("Unable to correctly decode the data from the server for entity type"),
                            {entityCode});
}

std::optional<QString> BackendExchange::classifyHashStatus(const commonStatus& status)
{
    // Authentication failure is tested first, so it gets its own message instead of the generic
    // one with a database code.
    if (status.statusCode == statusCode::authenticationFailed) {
        consoleLine(QStringLiteral("Authentication error"));
        return localisedMessage(messageKey::accountConnectionIssueText,
                                QStringLiteral("Error message of being unable to log in correctly"));
    }
    // Only alreadyHeld and notHeld count as answers. Any other code prints the status and the
    // database error, then passes the database code and text as message arguments.
    if (status.statusCode != statusCode::alreadyHeld && status.statusCode != statusCode::notHeld) {
        consoleLine(QStringLiteral("hashCodeExistsAtServer failed with error code ")
                    + QString::number(status.statusCode));
        consoleLine(QStringLiteral("Database code = ") + QString::number(status.databaseErrors.errorCode)
                    + QStringLiteral(" and message = ") + status.databaseErrors.errorMessage);
        return localisedMessage(messageKey::errorServerErrorWithCode,
                                QStringLiteral("There was a general problem at the server"),
                                {QString::number(status.databaseErrors.errorCode),
                                 status.databaseErrors.errorMessage});
    }
    return std::nullopt;
}

} // namespace zirv
