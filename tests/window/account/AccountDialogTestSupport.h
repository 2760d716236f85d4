/*
 * RecordedAccountTest gives each test its own NotificationHub and AccountLastResponses and builds
 * an AccountDialogEnvironment that points at them. In that environment, each of the six account
 * operations shown is a lambda that appends a readable line to calls. Tests open dialogs on
 * environment(), act on them, compare calls with what they expect, and feed outcomes back through
 * post(), which uses the same hub the dialogs were given. The environment holds raw pointers to
 * hub and responses and lambdas that capture this, so it must not outlive the fixture.
 */
#pragma once
// The account dialogs' surroundings for tests: a hub of their own, lastResponse
// records of their own, and account operations that only record their calls.

#include "app/window/account/AccountDialogModels.h"

#include "backend/i18n/LocalisedMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zirv::test {

using Action = NotifyEventMessageTypeIdentifier;
using window::AccountDialogEnvironment;
using window::AccountLastResponses;

class RecordedAccountTest : public ::testing::Test {
protected:
    // Loads the English catalogue before each test, so the dialog texts that tests compare against
    // come out in English.
    void SetUp() override { MessageCatalog::shared().load({QStringLiteral("en")}); }

    AccountDialogEnvironment environment()
    {
        AccountDialogEnvironment e;
        e.hub = &hub;
        e.lastResponses = &responses;
        // Operations that take two texts record both. Those without arguments record only their
        // name.
        e.operations.loginAccount = [this](const QString& a, const QString& b) { record("loginAccount", a, b); };
        e.operations.createAccount = [this](const QString& a, const QString& b) { record("createAccount", a, b); };
        e.operations.changePasswordAccount = [this](const QString& a, const QString& b) {
            record("changePasswordAccount", a, b);
        };
        e.operations.cancelLoginAccount = [this] { calls.push_back("cancelLoginAccount"); };
        e.operations.cancelCreateAccount = [this] { calls.push_back("cancelCreateAccount"); };
        e.operations.logoutAccount = [this] { calls.push_back("logoutAccount"); };
        return e;
    }

    // An outcome as the account operations post it.
    void post(Action action, bool success, const QString& message)
    {
        // Builds the payload the dialogs listen for, then posts it on the fixture's hub, which is
        // the one every environment() points at.
        PayloadNotifyEventMessageNetwork outcome;
        outcome.actionId = action;
        outcome.success = success;
        outcome.userMessage = message;
        hub.post(notify::eventMessageNetwork, outcome);
    }

    void record(const char* operation, const QString& a, const QString& b)
    {
        calls.push_back(std::string(operation) + " [" + a.toStdString() + "] [" + b.toStdString() + "]");
    }

    NotificationHub hub;
    AccountLastResponses responses;
    std::vector<std::string> calls;
};

} // namespace zirv::test
