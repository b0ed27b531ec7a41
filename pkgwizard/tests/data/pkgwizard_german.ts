<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Pkgwizard</name>
    <message>
        <source>Pkgwizard</source>
        <translation>Paketassistent</translation>
    </message>
</context>
</TS>
