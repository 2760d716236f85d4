/*
 * Defines each message key as an inline constexpr C string, so every translation unit that
 * includes the header shares one definition of it. The array `all` then deduces its type as const
 * char* with one element per key. Code can pass a named constant instead of spelling out the key
 * text.
 */
#pragma once
// The keys of the user-facing messages of the backend subsystem, with the
// English text of each in backend/i18n/zirv2_en.ts.

#include <array>
#include <string_view>

namespace zirv::messageKey {

// The value is the lookup text itself. Renaming one changes which table entry it finds, so a key
// and its table entries must change together.
inline constexpr const char* errorNoData = "_Error.Message.NoData";
inline constexpr const char* errorServerError = "_Error.Message.ServerError";
inline constexpr const char* errorServerErrorWithCode = "_Error.Message.ServerErrorWithCode";
inline constexpr const char* accountConnectionIssueText = "_AccountConnectionIssueText.Description";
inline constexpr const char* errorNetworkConnectionLost = "_Error.Message.NetworkConnectionLost";
inline constexpr const char* errorLoginFail = "_Error.Message.LoginFail";
inline constexpr const char* errorLoginError = "_Error.Message.LoginError";
inline constexpr const char* errorFatal = "_Error.Message.Fatal";
inline constexpr const char* errorAlreadyExists = "_Error.Message.AlreadyExists";
inline constexpr const char* errorCreateFail = "_Error.Message.CreateFail";
inline constexpr const char* errorChangePasswordFail = "_Error.Message.ChangePasswordFail";
inline constexpr const char* accountHasLoggedIn = "_AccountHasLoggedIn.Description";
inline constexpr const char* accountCreated = "_AccountCreated.Description";
inline constexpr const char* accountPasswordChanged = "_AccountPasswordChanged.Description";
inline constexpr const char* loginAccountCancelled = "_LoginAccountCancelled.Description";
inline constexpr const char* accountCreationCancelled = "_AccountCreationCancelled.Description";
inline constexpr const char* pleaseWaitAction = "_PleaseWait.Action";
inline constexpr const char* cancelAction = "_Cancel.Action";
// A key added to this list must also be added to the array below. Otherwise the completeness
// checks never see it.
inline constexpr const char* notificationMessageDescription = "_NotificationMessage.Description";

// Every key above, for completeness checks of the tables.
inline constexpr std::array all{
    errorNoData,
    errorServerError,
    errorServerErrorWithCode,
    accountConnectionIssueText,
    errorNetworkConnectionLost,
    errorLoginFail,
    errorLoginError,
    errorFatal,
    errorAlreadyExists,
    errorCreateFail,
    errorChangePasswordFail,
    accountHasLoggedIn,
    accountCreated,
    accountPasswordChanged,
    loginAccountCancelled,
    accountCreationCancelled,
    pleaseWaitAction,
    cancelAction,
    notificationMessageDescription,
};

} // namespace zirv::messageKey
