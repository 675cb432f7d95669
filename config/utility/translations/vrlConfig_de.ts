<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>dlgMain</name>
    <message>
        <source>Vorlent Configuration Utility</source>
        <translation>Vorlent Konfigurationsprogramm</translation>
    </message>
    <message>
        <source>Certificates</source>
        <translation>Zertifikate</translation>
    </message>
    <message>
        <source>Card Audit</source>
        <translation>Kartenprotokoll</translation>
    </message>
    <message>
        <source>Card Authentication Management (RAZ) Settings</source>
        <translation>Einstellungen der Kartenauthentifizierung (RAZ)</translation>
    </message>
    <message>
        <source>Allow RAZ:</source>
        <translation>RAZ erlauben:</translation>
    </message>
    <message>
        <source>Timeout:</source>
        <translation>Zeitlimit:</translation>
    </message>
    <message>
        <source>Minutes:</source>
        <translation>Minuten:</translation>
    </message>
    <message>
        <source>Certificate Management</source>
        <translation>Zertifikatverwaltung</translation>
    </message>
    <message>
        <source>Card Audit Settings</source>
        <translation>Einstellungen des Kartenprotokolls</translation>
    </message>
    <message>
        <source>Browse...</source>
        <translation>Durchsuchen...</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Leeren</translation>
    </message>
    <message>
        <source>&amp;OK</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>&amp;Cancel</source>
        <translation>&amp;Abbrechen</translation>
    </message>
    <message>
        <source>&amp;Apply</source>
        <translation>&amp;Übernehmen</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>&amp;About...</source>
        <translation>Ü&amp;ber...</translation>
    </message>
</context>
<context>
    <name>dlgAbout</name>
    <message>
        <source>About Vorlent Configuration Utility</source>
        <translation>Über das Vorlent Konfigurationsprogramm</translation>
    </message>
    <message>
        <source>Vorlent Configuration Utility</source>
        <translation>Vorlent Konfigurationsprogramm</translation>
    </message>
    <message>
        <source>Version Not Available</source>
        <translation>Version nicht verfügbar</translation>
    </message>
</context>
<context>
    <name>ImpldlgAbout</name>
    <message>
        <source>Version: </source>
        <translation>Version: </translation>
    </message>
</context>
<context>
    <name>ImpldlgMain</name>
    <message>
        <source>Registry Error</source>
        <translation>Registrierungsfehler</translation>
    </message>
</context>
</TS>
