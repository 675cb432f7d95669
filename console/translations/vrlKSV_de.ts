<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>KSV</name>
    <message>
        <source>Vorlent KSV</source>
        <translation>Vorlent KSV</translation>
    </message>
</context>
</TS>
