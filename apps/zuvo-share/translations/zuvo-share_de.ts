<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>DefaultTable</name>
    <message>
        <source>Send to…</source>
        <translation>Senden an…</translation>
    </message>
    <message>
        <source>1 file</source>
        <translation>1 Datei</translation>
    </message>
    <message numerus="yes">
        <source>%lld files</source>
        <translation>
            <numerusform>%n Datei</numerusform>
            <numerusform>%n Dateien</numerusform>
        </translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Senden</translation>
    </message>
    <message numerus="yes">
        <source>Send to %lld devices</source>
        <translation>
            <numerusform>An %n Gerät senden</numerusform>
            <numerusform>An %n Geräte senden</numerusform>
        </translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Not nearby</source>
        <translation>Nicht in der Nähe</translation>
    </message>
    <message>
        <source>Preparing files…</source>
        <translation>Dateien werden vorbereitet…</translation>
    </message>
    <message>
        <source>Preparing for %@…</source>
        <translation>Vorbereitung für %@…</translation>
    </message>
    <message numerus="yes">
        <source>%lld of %lld bytes</source>
        <translation>
            <numerusform>%lld von %lld Bytes</numerusform>
            <numerusform>%lld von %lld Bytes</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%lld.%lld of %lld.%lld %@</source>
        <translation>
            <numerusform>%lld,%lld von %lld,%lld %@</numerusform>
            <numerusform>%lld,%lld von %lld,%lld %@</numerusform>
        </translation>
    </message>
    <message>
        <source>Zuvo isn&apos;t set up yet. Open the Zuvo app once, then try again.</source>
        <translation>Zuvo ist noch nicht eingerichtet. Öffne die Zuvo-App einmal und versuche es dann erneut.</translation>
    </message>
    <message>
        <source>Send 1 file to…</source>
        <translation>1 Datei senden an…</translation>
    </message>
    <message numerus="yes">
        <source>Send %lld files to…</source>
        <translation>
            <numerusform>%n Datei senden an…</numerusform>
            <numerusform>%n Dateien senden an…</numerusform>
        </translation>
    </message>
    <message>
        <source>Unnamed device</source>
        <translation>Unbenanntes Gerät</translation>
    </message>
    <message>
        <source>No devices paired. Open Zuvo and choose “Add Device…”.</source>
        <translation>Keine Geräte gekoppelt. Öffne Zuvo und wähle „Gerät hinzufügen…“.</translation>
    </message>
    <message>
        <source>Zuvo&apos;s device list can&apos;t be read. Open Zuvo, then try again.</source>
        <translation>Die Geräteliste von Zuvo kann nicht gelesen werden. Öffne Zuvo und versuche es dann erneut.</translation>
    </message>
</context>
<context>
    <name>ScrollingList</name>
    <message>
        <source>%1 of %2</source>
        <translation>%1 von %2</translation>
    </message>
</context>
<context>
    <name>SymbolView</name>
    <message>
        <source>Favourite</source>
        <translation>Favorit</translation>
    </message>
</context>
<context>
    <name>TitleBar</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
</context>
<context>
    <name>zuvo-share</name>
    <message>
        <source>Send with Zuvo</source>
        <translation>Mit Zuvo senden</translation>
    </message>
    <message>
        <source>Sending cancelled</source>
        <translation>Senden abgebrochen</translation>
    </message>
    <message>
        <source>The files had already been queued for %1 and will still be sent there.</source>
        <translation>Die Dateien waren bereits für %1 eingereiht und werden trotzdem dorthin gesendet.</translation>
    </message>
</context>
</TS>
