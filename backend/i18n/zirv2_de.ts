<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name></name>
    <message id="_Error.Message.NoData">
        <source>No data was returned from the server</source>
        <translation>Der Server hat keine Daten zurückgegeben</translation>
    </message>
    <message id="_Error.Message.ServerError">
        <source>There was an error at the server: %1</source>
        <translation>Am Server ist ein Fehler aufgetreten: %1</translation>
    </message>
    <message id="_Error.Message.ServerErrorWithCode">
        <source>There was a general problem at the server (code %1: %2)</source>
        <translation>Am Server ist ein allgemeines Problem aufgetreten (Code %1: %2)</translation>
    </message>
    <message id="_AccountConnectionIssueText.Description">
        <source>We were unable to log in to your account correctly</source>
        <translation>Die Anmeldung bei Ihrem Konto ist nicht gelungen</translation>
    </message>
    <message id="_Error.Message.NetworkConnectionLost">
        <source>The network connection was lost</source>
        <translation>Die Netzwerkverbindung wurde unterbrochen</translation>
    </message>
    <message id="_Error.Message.LoginFail">
        <source>Login details are incorrect</source>
        <translation>Die Anmeldedaten sind nicht korrekt</translation>
    </message>
    <message id="_Error.Message.LoginError">
        <source>There was a problem at the server when attempting to log in (code %1: %2)</source>
        <translation>Beim Anmelden ist am Server ein Problem aufgetreten (Code %1: %2)</translation>
    </message>
    <message id="_Error.Message.Fatal">
        <source>The task could not be completed</source>
        <translation>Der Vorgang konnte nicht abgeschlossen werden</translation>
    </message>
    <message id="_Error.Message.AlreadyExists">
        <source>A user account with this email address already exists</source>
        <translation>Ein Benutzerkonto mit dieser E-Mail-Adresse existiert bereits</translation>
    </message>
    <message id="_Error.Message.CreateFail">
        <source>The user account could not be created (code %1: %2)</source>
        <translation>Das Benutzerkonto konnte nicht angelegt werden (Code %1: %2)</translation>
    </message>
    <message id="_Error.Message.ChangePasswordFail">
        <source>Your password could not be changed (code %1: %2)</source>
        <translation>Ihr Passwort konnte nicht geändert werden (Code %1: %2)</translation>
    </message>
    <message id="_AccountHasLoggedIn.Description">
        <source>You have been logged in to your account</source>
        <translation>Sie sind bei Ihrem Konto angemeldet</translation>
    </message>
    <message id="_AccountCreated.Description">
        <source>Your user account was created</source>
        <translation>Ihr Benutzerkonto wurde angelegt</translation>
    </message>
    <message id="_AccountPasswordChanged.Description">
        <source>Your password was changed</source>
        <translation>Ihr Passwort wurde geändert</translation>
    </message>
    <message id="_LoginAccountCancelled.Description">
        <source>You cancelled logging in before the server had responded.</source>
        <translation>Sie haben die Anmeldung abgebrochen, bevor der Server geantwortet hat.</translation>
    </message>
    <message id="_AccountCreationCancelled.Description">
        <source>You cancelled the account creation before the server responded.</source>
        <translation>Sie haben das Anlegen des Kontos abgebrochen, bevor der Server geantwortet hat.</translation>
    </message>
    <message id="_PleaseWait.Action">
        <source>Please wait…</source>
        <translation>Bitte warten…</translation>
    </message>
    <message id="_Cancel.Action">
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message id="_NotificationMessage.Description">
        <source>Message</source>
        <translation>Mitteilung</translation>
    </message>
    <message id="_ChangePassword.Action">
        <source>Change password</source>
        <translation>Passwort ändern</translation>
    </message>
    <message id="_ChangePasswordText.Action">
        <source>Choose a new password for your account</source>
        <translation>Ein neues Passwort für Ihr Konto wählen</translation>
    </message>
    <message id="_LogoutAccount.Action">
        <source>Log out</source>
        <translation>Abmelden</translation>
    </message>
    <message id="_LogoutAccountText_Mac.Action">
        <source>Log out of your account on this computer; your media files stay</source>
        <translation>Auf diesem Computer vom Konto abmelden; Ihre Mediendateien bleiben erhalten</translation>
    </message>
    <message id="MyAccountPanelSectionInfo">
        <source>Account information</source>
        <translation>Kontoinformationen</translation>
    </message>
    <message id="LabelEmail">
        <source>Email:</source>
        <translation>E-Mail:</translation>
    </message>
    <message id="MyAccountPanelLabelAccountSince">
        <source>Account since</source>
        <translation>Konto seit</translation>
    </message>
    <message id="MyAccountPanelSectionUsageDetails">
        <source>Usage details</source>
        <translation>Nutzung</translation>
    </message>
    <message id="MyAccountPanelLabelDataStored">
        <source>Data stored</source>
        <translation>Gespeicherte Daten</translation>
    </message>
    <message id="MyAccountPanelSectionInfoAccountActions">
        <source>Account Actions</source>
        <translation>Kontoaktionen</translation>
    </message>
    <message id="_Close.Action">
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message id="_LoginAccount.Action">
        <source>Log in</source>
        <translation>Anmelden</translation>
    </message>
    <message id="_CreateAccount.Action">
        <source>Create account</source>
        <translation>Konto erstellen</translation>
    </message>
    <message id="_Email.Description">
        <source>Email address</source>
        <translation>E-Mail-Adresse</translation>
    </message>
    <message id="_Password.Description">
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
    <message id="_VerifyPassword.Description">
        <source>Verify password</source>
        <translation>Passwort bestätigen</translation>
    </message>
    <message id="_CurrentPassword.Description">
        <source>Current password</source>
        <translation>Aktuelles Passwort</translation>
    </message>
    <message id="_NewPassword.Description">
        <source>New password</source>
        <translation>Neues Passwort</translation>
    </message>
    <message id="_VerifyNewPassword.Description">
        <source>Verify new password</source>
        <translation>Neues Passwort bestätigen</translation>
    </message>
    <message id="_LoginAccountQualifier.Action">
        <source>Log in with the email address and password of your ZIRV account</source>
        <translation>Mit der E-Mail-Adresse und dem Passwort Ihres ZIRV-Kontos anmelden</translation>
    </message>
    <message id="_CreateAccountText.Action.1">
        <source>Create a new ZIRV account for this email address</source>
        <translation>Ein neues ZIRV-Konto für diese E-Mail-Adresse erstellen</translation>
    </message>
    <message id="_CreateAccountText.Action.2">
        <source>You are logged in as soon as the account has been created</source>
        <translation>Sobald das Konto erstellt ist, sind Sie angemeldet</translation>
    </message>
    <message id="_LogoutAccountQualifier.Action">
        <source>Log out of your account on this computer</source>
        <translation>Auf diesem Computer von Ihrem Konto abmelden</translation>
    </message>
    <message id="_LoggingIn.Action">
        <source>Logging in…</source>
        <translation>Anmeldung läuft…</translation>
    </message>
    <message id="_CreatingAccount.Action">
        <source>Creating your account…</source>
        <translation>Ihr Konto wird erstellt…</translation>
    </message>
    <message id="_ChangingAccount.Action">
        <source>Changing your password…</source>
        <translation>Ihr Passwort wird geändert…</translation>
    </message>
</context>
</TS>
