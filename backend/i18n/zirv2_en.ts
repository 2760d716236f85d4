<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name></name>
    <message id="_Error.Message.NoData">
        <source>No data was returned from the server</source>
        <translation>No data was returned from the server</translation>
    </message>
    <message id="_Error.Message.ServerError">
        <source>There was an error at the server: %1</source>
        <translation>There was an error at the server: %1</translation>
    </message>
    <message id="_Error.Message.ServerErrorWithCode">
        <source>There was a general problem at the server (code %1: %2)</source>
        <translation>There was a general problem at the server (code %1: %2)</translation>
    </message>
    <message id="_AccountConnectionIssueText.Description">
        <source>We were unable to log in to your account correctly</source>
        <translation>We were unable to log in to your account correctly</translation>
    </message>
    <message id="_Error.Message.NetworkConnectionLost">
        <source>The network connection was lost</source>
        <translation>The network connection was lost</translation>
    </message>
    <message id="_Error.Message.LoginFail">
        <source>Login details are incorrect</source>
        <translation>Login details are incorrect</translation>
    </message>
    <message id="_Error.Message.LoginError">
        <source>There was a problem at the server when attempting to log in (code %1: %2)</source>
        <translation>There was a problem at the server when attempting to log in (code %1: %2)</translation>
    </message>
    <message id="_Error.Message.Fatal">
        <source>The task could not be completed</source>
        <translation>The task could not be completed</translation>
    </message>
    <message id="_Error.Message.AlreadyExists">
        <source>A user account with this email address already exists</source>
        <translation>A user account with this email address already exists</translation>
    </message>
    <message id="_Error.Message.CreateFail">
        <source>The user account could not be created (code %1: %2)</source>
        <translation>The user account could not be created (code %1: %2)</translation>
    </message>
    <message id="_Error.Message.ChangePasswordFail">
        <source>Your password could not be changed (code %1: %2)</source>
        <translation>Your password could not be changed (code %1: %2)</translation>
    </message>
    <message id="_AccountHasLoggedIn.Description">
        <source>You have been logged in to your account</source>
        <translation>You have been logged in to your account</translation>
    </message>
    <message id="_AccountCreated.Description">
        <source>Your user account was created</source>
        <translation>Your user account was created</translation>
    </message>
    <message id="_AccountPasswordChanged.Description">
        <source>Your password was changed</source>
        <translation>Your password was changed</translation>
    </message>
    <message id="_LoginAccountCancelled.Description">
        <source>You cancelled logging in before the server had responded.</source>
        <translation>You cancelled logging in before the server had responded.</translation>
    </message>
    <message id="_AccountCreationCancelled.Description">
        <source>You cancelled the account creation before the server responded.</source>
        <translation>You cancelled the account creation before the server responded.</translation>
    </message>
    <message id="_PleaseWait.Action">
        <source>Please wait…</source>
        <translation>Please wait…</translation>
    </message>
    <message id="_Cancel.Action">
        <source>Cancel</source>
        <translation>Cancel</translation>
    </message>
    <message id="_NotificationMessage.Description">
        <source>Message</source>
        <translation>Message</translation>
    </message>
    <message id="_ChangePassword.Action">
        <source>Change password</source>
        <translation>Change password</translation>
    </message>
    <message id="_ChangePasswordText.Action">
        <source>Choose a new password for your account</source>
        <translation>Choose a new password for your account</translation>
    </message>
    <message id="_LogoutAccount.Action">
        <source>Log out</source>
        <translation>Log out</translation>
    </message>
    <message id="_LogoutAccountText_Mac.Action">
        <source>Log out of your account on this computer; your media files stay</source>
        <translation>Log out of your account on this computer; your media files stay</translation>
    </message>
    <message id="MyAccountPanelSectionInfo">
        <source>Account information</source>
        <translation>Account information</translation>
    </message>
    <message id="LabelEmail">
        <source>Email:</source>
        <translation>Email:</translation>
    </message>
    <message id="MyAccountPanelLabelAccountSince">
        <source>Account since</source>
        <translation>Account since</translation>
    </message>
    <message id="MyAccountPanelSectionUsageDetails">
        <source>Usage details</source>
        <translation>Usage details</translation>
    </message>
    <message id="MyAccountPanelLabelDataStored">
        <source>Data stored</source>
        <translation>Data stored</translation>
    </message>
    <message id="MyAccountPanelSectionInfoAccountActions">
        <source>Account Actions</source>
        <translation>Account Actions</translation>
    </message>
    <message id="_Close.Action">
        <source>Close</source>
        <translation>Close</translation>
    </message>
    <message id="_LoginAccount.Action">
        <source>Log in</source>
        <translation>Log in</translation>
    </message>
    <message id="_CreateAccount.Action">
        <source>Create account</source>
        <translation>Create account</translation>
    </message>
    <message id="_Email.Description">
        <source>Email address</source>
        <translation>Email address</translation>
    </message>
    <message id="_Password.Description">
        <source>Password</source>
        <translation>Password</translation>
    </message>
    <message id="_VerifyPassword.Description">
        <source>Verify password</source>
        <translation>Verify password</translation>
    </message>
    <message id="_CurrentPassword.Description">
        <source>Current password</source>
        <translation>Current password</translation>
    </message>
    <message id="_NewPassword.Description">
        <source>New password</source>
        <translation>New password</translation>
    </message>
    <message id="_VerifyNewPassword.Description">
        <source>Verify new password</source>
        <translation>Verify new password</translation>
    </message>
    <message id="_LoginAccountQualifier.Action">
        <source>Log in with the email address and password of your ZIRV account</source>
        <translation>Log in with the email address and password of your ZIRV account</translation>
    </message>
    <message id="_CreateAccountText.Action.1">
        <source>Create a new ZIRV account for this email address</source>
        <translation>Create a new ZIRV account for this email address</translation>
    </message>
    <message id="_CreateAccountText.Action.2">
        <source>You are logged in as soon as the account has been created</source>
        <translation>You are logged in as soon as the account has been created</translation>
    </message>
    <message id="_LogoutAccountQualifier.Action">
        <source>Log out of your account on this computer</source>
        <translation>Log out of your account on this computer</translation>
    </message>
    <message id="_LoggingIn.Action">
        <source>Logging in…</source>
        <translation>Logging in…</translation>
    </message>
    <message id="_CreatingAccount.Action">
        <source>Creating your account…</source>
        <translation>Creating your account…</translation>
    </message>
    <message id="_ChangingAccount.Action">
        <source>Changing your password…</source>
        <translation>Changing your password…</translation>
    </message>
</context>
</TS>
