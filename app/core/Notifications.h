/*
 * Declares the application's notification names as string constants, along with the payload
 * structs and the enums for actions and target panels that travel with them. Every payload field
 * starts at a default of none, false or an empty string, so a payload that is not filled in reads
 * as failed and empty.
 */
#pragma once
// Every notification name of the application, and the payloads they carry.
// Payloads live only inside the process; nothing here is stored or sent.

#include <QString>

#include <string_view>

namespace zirv::notify {

// Inline constexpr string_views over literals, so each name has a single definition across
// translation units.
inline constexpr std::string_view eventInvokePanelLoginAccount = "notifyEventInvokePanelLoginAccount";
inline constexpr std::string_view eventActionCreateAccount = "notifyEventActionCreateAccount";
inline constexpr std::string_view eventInvokePanelChangePassword = "notifyEventInvokePanelChangePassword";
inline constexpr std::string_view eventInvokePanelLogoutAccount = "notifyEventInvokePanelLogoutAccount";
inline constexpr std::string_view eventActionLogoutCompleted = "notifyEventActionLogoutCompleted";
inline constexpr std::string_view eventMessageNetwork = "notifyEventMessageNetwork";
inline constexpr std::string_view eventMessageDataSync = "notifyEventMessageDataSync";
inline constexpr std::string_view networkStatusDown = "notifyNetworkStatusDown";
inline constexpr std::string_view networkStatusUp = "notifyNetworkStatusUp";
// These three names lack the notify prefix of the others, so match their text exactly.
inline constexpr std::string_view zirvDataStoreModified = "zirvDataStoreModified";
inline constexpr std::string_view userDataStoreModified = "userDataStoreModified";
inline constexpr std::string_view accountDataStoreModified = "accountDataStoreModified";
inline constexpr std::string_view passwordKeptInFile = "notifyPasswordKeptInFile";

} // namespace zirv::notify

namespace zirv {

// none comes first and is the default action in every payload that has an actionId.
enum class NotifyEventMessageTypeIdentifier {
    none,
    createAccount,
    loginAccount,
    changePasswordAccount,
    definedDataDownload,
    userDataDownload,
    userDataForceDownload,
    userDataUpload,
};

// none is the default target of PayloadNotifyEventInvokePanel.
enum class NotifyEventTargetPanelIdentifier {
    none,
    homeView,
    myAccountView,
};

struct PayloadNotifyEventInvokePanel {
    NotifyEventTargetPanelIdentifier targetPanelId = NotifyEventTargetPanelIdentifier::none;
};

struct PayloadNotifyEventMessageNetwork {
    NotifyEventMessageTypeIdentifier actionId = NotifyEventMessageTypeIdentifier::none;
    bool success = false;
    QString userMessage;
};

// A password went into the owner-only credentials file because the
// keyring could not take it (see UtilKeychain.h).
struct PayloadPasswordKeptInFile {
    // Names the credentials file the password was written to.
    QString file;
};

struct PayloadNotifyEventMessageDataSync {
    NotifyEventMessageTypeIdentifier actionId = NotifyEventMessageTypeIdentifier::none;
    bool success = false;
    // Two flags kept apart from success; both stay false unless set.
    bool dataProcessed = false;
    bool moreDataAvailable = false;
};

} // namespace zirv
