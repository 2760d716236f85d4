#pragma once
// The message keys of the account dialogs, with the English text of each in
// backend/i18n/zirv2_en.ts (German in zirv2_de.ts). The busy overlay's
// "please wait" and "cancel" texts and the message heading come from the
// account view models (backend/i18n/MessageKeys.h).

#include <array>

namespace zirv::window::accountKey {

// The frame.
inline constexpr const char* closeAction = "_Close.Action";
// Titles of the dialogs, also the action titles of log in and create account.
inline constexpr const char* loginAccountAction = "_LoginAccount.Action";
inline constexpr const char* createAccountAction = "_CreateAccount.Action";
inline constexpr const char* changePasswordAction = "_ChangePassword.Action";
inline constexpr const char* logoutAccountAction = "_LogoutAccount.Action";
// Field placeholders.
inline constexpr const char* emailDescription = "_Email.Description";
inline constexpr const char* passwordDescription = "_Password.Description";
inline constexpr const char* verifyPasswordDescription = "_VerifyPassword.Description";
inline constexpr const char* currentPasswordDescription = "_CurrentPassword.Description";
inline constexpr const char* newPasswordDescription = "_NewPassword.Description";
inline constexpr const char* verifyNewPasswordDescription = "_VerifyNewPassword.Description";
// The explanatory lines on the action buttons.
inline constexpr const char* loginAccountQualifier = "_LoginAccountQualifier.Action";
inline constexpr const char* createAccountText1 = "_CreateAccountText.Action.1";
inline constexpr const char* createAccountText2 = "_CreateAccountText.Action.2";
inline constexpr const char* changePasswordText = "_ChangePasswordText.Action";
inline constexpr const char* logoutAccountQualifier = "_LogoutAccountQualifier.Action";
// What the busy overlay says while a request runs.
inline constexpr const char* loggingIn = "_LoggingIn.Action";
inline constexpr const char* creatingAccount = "_CreatingAccount.Action";
inline constexpr const char* changingAccount = "_ChangingAccount.Action";
// The log-out dialog's explanation.
inline constexpr const char* logoutAccountText = "_LogoutAccountText_Mac.Action";

// What an input rule that does not hold yet asks for, shown under its field
// while the action is unusable. The password rule's %1 is the fewest
// characters.
inline constexpr const char* emailRuleHint = "_EmailRule.Hint";
inline constexpr const char* passwordRuleHint = "_PasswordRule.Hint";
inline constexpr const char* verifyRuleHint = "_VerifyRule.Hint";
inline constexpr const char* newPasswordRuleHint = "_NewPasswordRule.Hint";
inline constexpr std::array ruleHints{emailRuleHint, passwordRuleHint, verifyRuleHint, newPasswordRuleHint};

// Every key above but the rule hints, for completeness checks of the tables.
inline constexpr std::array all{
    closeAction,
    loginAccountAction,
    createAccountAction,
    changePasswordAction,
    logoutAccountAction,
    emailDescription,
    passwordDescription,
    verifyPasswordDescription,
    currentPasswordDescription,
    newPasswordDescription,
    verifyNewPasswordDescription,
    loginAccountQualifier,
    createAccountText1,
    createAccountText2,
    changePasswordText,
    logoutAccountQualifier,
    loggingIn,
    creatingAccount,
    changingAccount,
    logoutAccountText,
};

} // namespace zirv::window::accountKey
