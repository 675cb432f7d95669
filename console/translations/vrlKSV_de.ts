<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>AboutZephDlg</name>
    <message>
        <source>About Vorlent Smart Card Management Console Application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copyright (c) Vorlent. All rights reserved. This program and its documentation are the property of Vorlent and are provided under the terms of its licence agreement.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlent Smart Card Management Console Application</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>vrlKSV.exe</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version Not Available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: this program is protected by copyright law. Unauthorised copying or distribution of this program, or of any part of it, may be prosecuted.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Alt+O</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>GscisZephMainWin</name>
    <message>
        <source>JEV Card Management Console</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Card Reader:</source>
        <translation>Kartenleser:</translation>
    </message>
    <message>
        <source>LtBulb</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Verbinden</translation>
    </message>
    <message>
        <source>Alt+C</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect to Card</source>
        <translation>Mit Karte verbinden</translation>
    </message>
    <message>
        <source>Digital IDs</source>
        <translation>Digitale IDs</translation>
    </message>
    <message>
        <source>Card</source>
        <translation>Karte</translation>
    </message>
    <message>
        <source>PIN</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>Personalize</source>
        <translation>Personalisieren</translation>
    </message>
    <message>
        <source>GINA/PAM</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+N</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Open...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+O</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Save</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save &amp;As...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Print...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+P</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;Contents...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Index...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;About...</source>
        <translation>&amp;Info...</translation>
    </message>
    <message>
        <source>&amp;Remove Personalization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KSV Help</source>
        <translation>KSV-Hilfe</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
</context>
<context>
    <name>GscisZephPwdDlg</name>
    <message>
        <source>Password Dialog</source>
        <translation>Kennwortdialog</translation>
    </message>
    <message>
        <source>&lt;font color=&quot;#ff0000&quot;&gt;Initial PIN, User must change!!&lt;/font&gt;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter PIN:</source>
        <translation>PIN eingeben:</translation>
    </message>
    <message>
        <source>New PIN:</source>
        <translation>Neue PIN:</translation>
    </message>
    <message>
        <source>Confirm PIN:</source>
        <translation>PIN bestätigen:</translation>
    </message>
    <message>
        <source>Invalid Pin, Retry!!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Alt+O</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alt+o</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>Alt+C</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ImplAboutZephDlg</name>
    <message>
        <source>Version: </source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ImplGscisZephMainWin</name>
    <message>
        <source>KSV </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Admin</source>
        <translation>Admin</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>PIN dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reading information from card</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logged in.</source>
        <translation>Angemeldet.</translation>
    </message>
    <message>
        <source>Creating card space chart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Done.</source>
        <translation>Fertig.</translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Unbekannter Fehler.</translation>
    </message>
    <message>
        <source>Card is unrecognized -- unknown card </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Logging in to card</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication failed, invalid PIN.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to verify PIN,</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Disconnect</source>
        <translation>&amp;Trennen</translation>
    </message>
    <message>
        <source>&amp;Connect</source>
        <translation>&amp;Verbinden</translation>
    </message>
    <message>
        <source>Disconnect Card</source>
        <translation>Karte trennen</translation>
    </message>
    <message>
        <source>Connect to Card</source>
        <translation>Mit Karte verbinden</translation>
    </message>
    <message>
        <source>Personalize</source>
        <translation>Personalisieren</translation>
    </message>
    <message>
        <source>GINA/PAM</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Card</source>
        <translation>Karte</translation>
    </message>
    <message>
        <source>Repersonalize</source>
        <translation>Neu personalisieren</translation>
    </message>
    <message>
        <source> Card label updated successfully.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unable to update card label: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown error</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Card removed.</source>
        <translation>Karte entfernt.</translation>
    </message>
</context>
<context>
    <name>ImplGscisZephPwdDlg</name>
    <message>
        <source>New and confirm PINs are not the same.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter Password:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import P12 File Password Dialog</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter PIN:</source>
        <translation>PIN eingeben:</translation>
    </message>
    <message>
        <source>Password Dialog</source>
        <translation>Kennwortdialog</translation>
    </message>
    <message>
        <source>Invalid Password, retry!!</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid PIN, retry!!</source>
        <translation>Ungültige PIN, bitte erneut!!</translation>
    </message>
</context>
<context>
    <name>ImplPropertyDisplayDialog</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>KSV</name>
    <message>
        <source>Invalid %1 length, the %2 does not comply with the policy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Repeatable chars in %1 exceed the limit in the policy</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum alphanumeric characters not met in the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum alphabetic characters not met in the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum lowercase characters not met in the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum uppercase characters not met in the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum numeric characters not met in the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum non-alphanumeric characters not met in the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum non-printable characters not met in the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minimum non-ASCII characters not met in the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alphanumeric characters are not allowed for the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lowercase characters are not allowed for the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uppercase characters are not allowed for the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Numeric characters are not allowed for the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Non-alphanumeric characters are not allowed for the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Non-printable characters are not allowed for the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Non-ASCII characters are not allowed for the %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The %1 policy does not exists in the personalization profile.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vorlent KSV</source>
        <translation>Vorlent KSV</translation>
    </message>
    <message>
        <source>Samples</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KSV personalization profile samples</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KSV_Admin.pdf</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>KSV_User.pdf</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Verify PIN failed, attempts remain.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authorization failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN is too short.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN is too long.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN contains at least one character that is not allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN is missing character of a type, as required by policy.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN contains too many repetitions of a character.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN has recently been used.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN has not been changed since its initial value.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN is undefined.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The length of the parameter is incorrect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The applicable access control rule was not fulfilled.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The PIN is blocked.</source>
        <translation>Die PIN ist gesperrt.</translation>
    </message>
    <message>
        <source>This command is not allowed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The secure messaging object required is missing.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Incorrect parameter in the data field.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Insufficient memory.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The parameter passed is not valid.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Referenced data was not found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown instruction in command.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Technical problem no diagnostic given.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown error.</source>
        <translation>Unbekannter Fehler.</translation>
    </message>
    <message>
        <source>Connect failed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The Microsoft Smart Card Resource Manager is not running.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>NotConnectedForm</name>
    <message>
        <source>NotConnectedForm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Connected</source>
        <translation>Nicht verbunden</translation>
    </message>
</context>
<context>
    <name>NotPersonalizedForm</name>
    <message>
        <source>NotPersonalizedForm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not Personalized</source>
        <translation>Nicht personalisiert</translation>
    </message>
</context>
<context>
    <name>PropertyDisplayDialog</name>
    <message>
        <source>Form1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
