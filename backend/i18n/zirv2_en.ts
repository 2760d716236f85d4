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
    <message id="HomePanelSectionAccountActions">
        <source>Account Actions</source>
        <translation>Account Actions</translation>
    </message>
    <message id="_LoginAccount.Action">
        <source>Log in</source>
        <translation>Log in</translation>
    </message>
    <message id="_LoginAccountText.Action">
        <source>Log in to your existing account</source>
        <extracomment>Menu description</extracomment>
        <translation>Log in to your existing account</translation>
    </message>
    <message id="_CreateAccount.Action">
        <source>Create account</source>
        <translation>Create account</translation>
    </message>
    <message id="_CreateAccountText.Action.1">
        <source>New here? Create your ZIRV account</source>
        <translation>New here? Create your ZIRV account</translation>
    </message>
    <message id="_CreateAccountText.Action.2">
        <source>You are logged in as soon as it has been created</source>
        <translation>You are logged in as soon as it has been created</translation>
    </message>
    <message id="_Help.NecessaryEvil.LegalPolicy.Item1.Description">
        <source>You may only upload files that you legally own or are licensed to use. By uploading a file you confirm that you hold the rights to it.</source>
        <extracomment>Message to the user about needing to legally own their data</extracomment>
        <translation>You may only upload files that you legally own or are licensed to use. By uploading a file you confirm that you hold the rights to it.</translation>
    </message>
    <message id="_AcceptLicenceTerms.Description">
        <source>I accept the terms of the licence</source>
        <extracomment>Message accepting terms of the licence</extracomment>
        <translation>I accept the terms of the licence</translation>
    </message>
    <message id="_Version.Description">
        <source>Version %1</source>
        <extracomment>Label showing the app version number</extracomment>
        <translation>Version %1</translation>
    </message>
    <message id="_RetryFilesNotUpload.Action">
        <source>Retry the files that did not upload</source>
        <translation>Retry the files that did not upload</translation>
    </message>
    <message id="Files are being added">
        <source>Files are being added</source>
        <translation>Files are being added</translation>
    </message>
    <message id="Drag files and folders on here to add them to your account.  For the best performance please add only a few releases at a time rather than your entire library at once.">
        <source>Drag files and folders on here to add them to your account.  For the best performance please add only a few releases at a time rather than your entire library at once.</source>
        <translation>Drag files and folders on here to add them to your account.  For the best performance please add only a few releases at a time rather than your entire library at once.</translation>
    </message>
    <message id="_AddFiles.Action">
        <source>Add Files…</source>
        <extracomment>Button and menu item adding files and folders</extracomment>
        <translation>Add Files…</translation>
    </message>
    <message id="_AddFolder.Action">
        <source>Add Folder…</source>
        <extracomment>Menu item adding a folder</extracomment>
        <translation>Add Folder…</translation>
    </message>
    <message id="_FileMenu.Title">
        <source>&amp;File</source>
        <extracomment>Menu title</extracomment>
        <translation>&amp;File</translation>
    </message>
    <message id="_Quit.Action">
        <source>&amp;Quit</source>
        <extracomment>Menu item</extracomment>
        <translation>&amp;Quit</translation>
    </message>
    <message id="_AddFiles.DialogTitle">
        <source>Add Files</source>
        <extracomment>File dialog title</extracomment>
        <translation>Add Files</translation>
    </message>
    <message id="_AddFolder.DialogTitle">
        <source>Add a Folder</source>
        <extracomment>Folder dialog title</extracomment>
        <translation>Add a Folder</translation>
    </message>
    <message id="_MediaFiles.Filter">
        <source>Music and notes (*.mp3 *.m4a *.pdf)</source>
        <extracomment>File dialog filter</extracomment>
        <translation>Music and notes (*.mp3 *.m4a *.pdf)</translation>
    </message>
    <message id="_UploadList.Accessible">
        <source>Files being uploaded</source>
        <extracomment>Accessible name</extracomment>
        <translation>Files being uploaded</translation>
    </message>
    <message id="_DropZone.Accessible">
        <source>Drop zone for files and folders</source>
        <extracomment>Accessible name</extracomment>
        <translation>Drop zone for files and folders</translation>
    </message>
    <message id="_Summary.Accessible">
        <source>Upload summary</source>
        <extracomment>Accessible name</extracomment>
        <translation>Upload summary</translation>
    </message>
    <message id="_AccountDialog.Title">
        <source>Account</source>
        <extracomment>Title of the account dialog sheet</extracomment>
        <translation>Account</translation>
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
    <message id="_PasswordKeptInFile.Description">
        <source>Your password could not be stored in the desktop keyring (Secret Service). It is kept in the file %1 instead, which only you can read.</source>
        <extracomment>Notice in the window after a log-in when the password went into the credentials file; %1 is the file</extracomment>
        <translation>Your password could not be stored in the desktop keyring (Secret Service). It is kept in the file %1 instead, which only you can read.</translation>
    </message>
    <message id="_DismissNotice.Action">
        <source>OK</source>
        <extracomment>Button closing a notice in the window</extracomment>
        <translation>OK</translation>
    </message>
    <message id="_EmailRule.Hint">
        <source>Enter a whole email address, such as name@example.org</source>
        <extracomment>Under the email field while its text is no address</extracomment>
        <translation>Enter a whole email address, such as name@example.org</translation>
    </message>
    <message id="_PasswordRule.Hint">
        <source>The password needs at least %1 characters</source>
        <extracomment>Under a password field while it is too short; %1 the fewest characters</extracomment>
        <translation>The password needs at least %1 characters</translation>
    </message>
    <message id="_VerifyRule.Hint">
        <source>The two passwords differ</source>
        <extracomment>Under the verify field while it differs from the password</extracomment>
        <translation>The two passwords differ</translation>
    </message>
    <message id="_NewPasswordRule.Hint">
        <source>The new password is the same as the current one</source>
        <extracomment>Under the new password field while it equals the current one</extracomment>
        <translation>The new password is the same as the current one</translation>
    </message>
    <message id="_FilesHadErrors.Banner">
        <source>A number of files generated errors. This may have been caused by network issues. Select the '%1' button to process those files again.</source>
        <extracomment>The error banner; %1 the label of the retry button beside it</extracomment>
        <translation>A number of files generated errors. This may have been caused by network issues. Select the '%1' button to process those files again.</translation>
    </message>
    <message id="_Summary.AlreadyUploaded">
        <source>Already in your account</source>
        <extracomment>Summary row of the files found already stored in the account</extracomment>
        <translation>Already in your account</translation>
    </message>
    <message id="_Error.Message.RegistrationRefused">
        <source>The server did not add the file to your account (code %1).</source>
        <extracomment>A file's registration refused by the server; %1 the server's status code</extracomment>
        <translation>The server did not add the file to your account (code %1).</translation>
    </message>
    <message id="_Error.Message.StepFailedWithoutReason">
        <source>%1 did not succeed, and no reason was given.</source>
        <extracomment>A failed file whose failure came without a reason; %1 the step it was in, such as Assigning ownership</extracomment>
        <translation>%1 did not succeed, and no reason was given.</translation>
    </message>
</context>
</TS>
