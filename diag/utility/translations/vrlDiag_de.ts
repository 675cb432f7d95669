<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>DiagMain</name>
    <message>
        <source>Vorlent Diagnostic Utility</source>
        <translation>Vorlent Diagnoseprogramm</translation>
    </message>
    <message>
        <source>Vorlent Inc.</source>
        <translation>Vorlent Inc.</translation>
    </message>
    <message>
        <source>Diagnostics</source>
        <translation>Diagnose</translation>
    </message>
    <message>
        <source>Quick Checks</source>
        <translation>Schnellprüfungen</translation>
    </message>
    <message>
        <source>PC/SC Environment</source>
        <translation>PC/SC-Umgebung</translation>
    </message>
    <message>
        <source>File Checks</source>
        <translation>Dateiprüfungen</translation>
    </message>
    <message>
        <source>Tests</source>
        <translation>Tests</translation>
    </message>
    <message>
        <source>Videvov Client Software</source>
        <translation>Videvov Client Software</translation>
    </message>
    <message>
        <source>Smart Card Readers</source>
        <translation>Chipkartenleser</translation>
    </message>
    <message>
        <source>PC/SC Drivers</source>
        <translation>PC/SC-Treiber</translation>
    </message>
    <message>
        <source>Summary Information</source>
        <translation>Übersicht</translation>
    </message>
    <message>
        <source>E&amp;xit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Exit Application</source>
        <translation>Programm beenden</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Opens the online help </source>
        <translation>Öffnet die Online-Hilfe </translation>
    </message>
    <message>
        <source>&amp;About...</source>
        <translation>&amp;Info...</translation>
    </message>
    <message>
        <source>Displays information about diagnostic utility</source>
        <translation>Zeigt Informationen über das Diagnoseprogramm</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
</context>
</TS>
