<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>Tarnix</name>
    <message>
        <source>&quot;%1&quot; is not a valid port list: %2</source>
        <translation>„%1“ ist keine gültige Portliste: %2</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is neither a port nor a range of ports.</source>
        <translation>„%1“ ist weder ein Port noch ein Portbereich.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; lies outside the ports 0 to %2.</source>
        <translation>„%1“ liegt außerhalb der Ports 0 bis %2.</translation>
    </message>
    <message>
        <source>the range &quot;%1&quot; ends before it begins.</source>
        <translation>der Bereich „%1“ endet, bevor er beginnt.</translation>
    </message>
    <message>
        <source>This device gives no access to its environment.</source>
        <translation>Dieses Gerät gewährt keinen Zugriff auf seine Umgebung.</translation>
    </message>
    <message>
        <source>The file &quot;%1&quot; cannot be reached: the device gives no access to its files.</source>
        <translation>Die Datei „%1“ ist nicht erreichbar: Das Gerät gewährt keinen Zugriff auf seine Dateien.</translation>
    </message>
    <message>
        <source>Free ports:</source>
        <translation>Freie Ports:</translation>
    </message>
    <message>
        <source>The ports that programs on the device may listen on: single ports and ranges, separated by commas, for example &quot;10000-10100,10200&quot;.</source>
        <translation>Die Ports, auf denen Programme auf dem Gerät lauschen dürfen: einzelne Ports und Bereiche, durch Kommas getrennt, zum Beispiel „10000-10100,10200“.</translation>
    </message>
    <message>
        <source>Allow running without a command</source>
        <translation>Ausführen ohne Befehl erlauben</translation>
    </message>
    <message>
        <source>Whether a run on this device may leave the program to start empty.</source>
        <translation>Ob beim Ausführen auf diesem Gerät das zu startende Programm leer bleiben darf.</translation>
    </message>
    <message>
        <source>The device &quot;%1&quot; cannot open a terminal.</source>
        <translation>Das Gerät „%1“ kann kein Terminal öffnen.</translation>
    </message>
    <message>
        <source>Ready to use</source>
        <translation>Einsatzbereit</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Verbunden</translation>
    </message>
    <message>
        <source>Disconnected</source>
        <translation>Getrennt</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>Unbekannt</translation>
    </message>
    <message>
        <source>The device &quot;%1&quot; does not handle &quot;%2&quot;.</source>
        <translation>Das Gerät „%1“ kann mit „%2“ nicht umgehen.</translation>
    </message>
    <message>
        <source>The path &quot;%1&quot; cannot be reached from the device &quot;%2&quot;.</source>
        <translation>Der Pfad „%1“ ist vom Gerät „%2“ aus nicht erreichbar.</translation>
    </message>
    <message>
        <source>The device &quot;%1&quot; has no Windows path for &quot;%2&quot;.</source>
        <translation>Das Gerät „%1“ hat keinen Windows-Pfad für „%2“.</translation>
    </message>
    <message>
        <source>Unknown command &quot;%1&quot;. &quot;tarnix help&quot; lists the commands.</source>
        <translation>Unbekannter Befehl „%1“. „tarnix help“ listet die Befehle auf.</translation>
    </message>
    <message>
        <source>The plug-in directory &quot;%1&quot; does not exist.</source>
        <translation>Das Plug-in-Verzeichnis „%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>The plug-in&apos;s &quot;Platform&quot; &quot;%1&quot; is not a valid pattern: %2.</source>
        <translation>Die Angabe „Platform“ „%1“ des Plug-ins ist kein gültiges Muster: %2.</translation>
    </message>
    <message>
        <source>The plug-in is for the platform &quot;%1&quot;; this host runs as &quot;%2&quot;.</source>
        <translation>Das Plug-in ist für die Plattform „%1“; dieser Host läuft als „%2“.</translation>
    </message>
    <message>
        <source>The plug-in is for the platform &quot;%1&quot;; this host runs as &quot;%2&quot; (set by TARNIX_HOST_PLATFORM, default &quot;Windows&quot;).</source>
        <translation>Das Plug-in ist für die Plattform „%1“; dieser Host läuft als „%2“ (gesetzt durch TARNIX_HOST_PLATFORM, Vorgabe „Windows“).</translation>
    </message>
    <message>
        <source>The plug-in&apos;s id &quot;%1&quot; is that of a module built into the host.</source>
        <translation>Die ID „%1“ des Plug-ins gehört zu einem fest in den Host eingebauten Modul.</translation>
    </message>
    <message>
        <source>The plug-in &quot;%1&quot; has the same id &quot;%2&quot; and came first.</source>
        <translation>Das Plug-in „%1“ hat dieselbe ID „%2“ und wurde zuerst gefunden.</translation>
    </message>
    <message>
        <source>The plug-in needs &quot;%1&quot; in version %2; this host has %3.</source>
        <translation>Das Plug-in benötigt „%1“ in Version %2; dieser Host hat %3.</translation>
    </message>
    <message>
        <source>The plug-in needs &quot;%1&quot;, which was skipped.</source>
        <translation>Das Plug-in benötigt „%1“, das übersprungen wurde.</translation>
    </message>
    <message>
        <source>The plug-in needs &quot;%1&quot;, which is not there.</source>
        <translation>Das Plug-in benötigt „%1“, das nicht vorhanden ist.</translation>
    </message>
    <message>
        <source>The plug-in needs &quot;%1&quot; in version %2; there is version %3 (compatible back to %4).</source>
        <translation>Das Plug-in benötigt „%1“ in Version %2; vorhanden ist Version %3 (kompatibel bis zurück zu %4).</translation>
    </message>
    <message>
        <source>The plug-in&apos;s dependencies form a cycle: %1.</source>
        <translation>Die Abhängigkeiten des Plug-ins bilden einen Kreis: %1.</translation>
    </message>
    <message>
        <source>The plug-in needs &quot;%1&quot;, which failed.</source>
        <translation>Das Plug-in benötigt „%1“, das fehlgeschlagen ist.</translation>
    </message>
    <message>
        <source>The plug-in failed to initialize: %1</source>
        <translation>Das Plug-in konnte nicht initialisiert werden: %1</translation>
    </message>
    <message>
        <source>found</source>
        <translation>gefunden</translation>
    </message>
    <message>
        <source>skipped</source>
        <translation>übersprungen</translation>
    </message>
    <message>
        <source>loaded</source>
        <translation>geladen</translation>
    </message>
    <message>
        <source>initialized</source>
        <translation>initialisiert</translation>
    </message>
    <message>
        <source>running</source>
        <translation>läuft</translation>
    </message>
    <message>
        <source>stopped</source>
        <translation>beendet</translation>
    </message>
    <message>
        <source>deleted</source>
        <translation>gelöscht</translation>
    </message>
    <message>
        <source>The file is not a Qt plug-in.</source>
        <translation>Die Datei ist kein Qt-Plug-in.</translation>
    </message>
    <message>
        <source>The plug-in has the interface id &quot;%1&quot;, not &quot;%2&quot;.</source>
        <translation>Das Plug-in hat die Schnittstellen-ID „%1“, nicht „%2“.</translation>
    </message>
    <message>
        <source>The plug-in carries no metadata object.</source>
        <translation>Das Plug-in enthält kein Metadatenobjekt.</translation>
    </message>
    <message>
        <source>The plug-in&apos;s metadata has no &quot;Name&quot;.</source>
        <translation>In den Metadaten des Plug-ins fehlt „Name“.</translation>
    </message>
    <message>
        <source>The plug-in&apos;s &quot;Version&quot; &quot;%1&quot; is not a version number.</source>
        <translation>Die Angabe „Version“ „%1“ des Plug-ins ist keine Versionsnummer.</translation>
    </message>
    <message>
        <source>The plug-in&apos;s &quot;CompatVersion&quot; &quot;%1&quot; is not a version number.</source>
        <translation>Die Angabe „CompatVersion“ „%1“ des Plug-ins ist keine Versionsnummer.</translation>
    </message>
    <message>
        <source>The plug-in&apos;s &quot;Dependencies&quot; is not a list.</source>
        <translation>Die Angabe „Dependencies“ des Plug-ins ist keine Liste.</translation>
    </message>
    <message>
        <source>The plug-in has a dependency without &quot;Id&quot; or without a valid &quot;Version&quot;.</source>
        <translation>Das Plug-in hat eine Abhängigkeit ohne „Id“ oder ohne gültige „Version“.</translation>
    </message>
    <message>
        <source>Loading the plug-in failed: %1</source>
        <translation>Das Plug-in konnte nicht geladen werden: %1</translation>
    </message>
    <message>
        <source>The plug-in class does not derive from IPlugin.</source>
        <translation>Die Klasse des Plug-ins ist nicht von IPlugin abgeleitet.</translation>
    </message>
    <message>
        <source>Other Unix</source>
        <translation>Anderes Unix</translation>
    </message>
    <message>
        <source>Other</source>
        <translation>Anderes</translation>
    </message>
    <message>
        <source>Unknown architecture &quot;%1&quot;.</source>
        <translation>Unbekannte Architektur „%1“.</translation>
    </message>
    <message>
        <source>No program to run was given.</source>
        <translation>Es wurde kein auszuführendes Programm angegeben.</translation>
    </message>
    <message>
        <source>No device can run &quot;%1&quot;: this host has no device support.</source>
        <translation>Kein Gerät kann „%1“ ausführen: Dieser Host unterstützt keine Geräte.</translation>
    </message>
    <message>
        <source>No device can run &quot;%1&quot;.</source>
        <translation>Kein Gerät kann „%1“ ausführen.</translation>
    </message>
    <message>
        <source>The program did not end when it was killed.</source>
        <translation>Das Programm endete nicht, als es zwangsweise beendet wurde.</translation>
    </message>
    <message>
        <source>The program &quot;%1&quot; has not been started.</source>
        <translation>Das Programm „%1“ wurde nicht gestartet.</translation>
    </message>
    <message>
        <source>The program &quot;%1&quot; is still running.</source>
        <translation>Das Programm „%1“ läuft noch.</translation>
    </message>
    <message>
        <source>The program &quot;%1&quot; finished.</source>
        <translation>Das Programm „%1“ ist beendet.</translation>
    </message>
    <message>
        <source>The program &quot;%1&quot; finished with exit code %2.</source>
        <translation>Das Programm „%1“ wurde mit dem Exit-Code %2 beendet.</translation>
    </message>
    <message>
        <source>The program &quot;%1&quot; terminated abnormally.</source>
        <translation>Das Programm „%1“ wurde unerwartet beendet.</translation>
    </message>
    <message>
        <source>The program &quot;%1&quot; could not be started: %2</source>
        <translation>Das Programm „%1“ konnte nicht gestartet werden: %2</translation>
    </message>
    <message numerus="yes">
        <source>The program &quot;%1&quot; did not finish within %n second(s) and was killed.</source>
        <translation>
            <numerusform>Das Programm „%1“ endete nicht innerhalb von %n Sekunde und wurde zwangsweise beendet.</numerusform>
            <numerusform>Das Programm „%1“ endete nicht innerhalb von %n Sekunden und wurde zwangsweise beendet.</numerusform>
        </translation>
    </message>
    <message>
        <source>The settings could not be saved to &quot;%1&quot;.</source>
        <translation>Die Einstellungen konnten nicht in „%1“ gespeichert werden.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; %2 (%3)</source>
        <translation>„%1“ %2 (%3)</translation>
    </message>
    <message>
        <source>No plug-ins in &quot;%1&quot;.</source>
        <translation>Keine Plug-ins in „%1“.</translation>
    </message>
    <message>
        <source>Skipped &quot;%1&quot;: %2</source>
        <translation>„%1“ übersprungen: %2</translation>
    </message>
    <message>
        <source>Loaded plug-in %1 from &quot;%2&quot;.</source>
        <translation>Plug-in %1 aus „%2“ geladen.</translation>
    </message>
    <message>
        <source>%1 (simulated; this machine runs %2)</source>
        <translation>%1 (simuliert; dieser Rechner läuft unter %2)</translation>
    </message>
    <message>
        <source>Tarnix %1</source>
        <translation>Tarnix %1</translation>
    </message>
    <message>
        <source>Settings file: %1</source>
        <translation>Einstellungsdatei: %1</translation>
    </message>
    <message>
        <source>Plug-in directory: %1</source>
        <translation>Plug-in-Verzeichnis: %1</translation>
    </message>
    <message>
        <source>Helper directory: %1</source>
        <translation>Verzeichnis der Hilfsprogramme: %1</translation>
    </message>
    <message>
        <source>Platform: %1</source>
        <translation>Plattform: %1</translation>
    </message>
    <message>
        <source>Display: %1</source>
        <translation>Anzeige: %1</translation>
    </message>
    <message>
        <source>Loaded plug-ins: %1</source>
        <translation>Geladene Plug-ins: %1</translation>
    </message>
    <message>
        <source>none</source>
        <translation>keine</translation>
    </message>
    <message>
        <source>Skipped plug-ins: %1</source>
        <translation>Übersprungene Plug-ins: %1</translation>
    </message>
    <message>
        <source>Usage: tarnix [options] [command [arguments]]</source>
        <translation>Aufruf: tarnix [Optionen] [Befehl [Argumente]]</translation>
    </message>
    <message>
        <source>Options:</source>
        <translation>Optionen:</translation>
    </message>
    <message>
        <source>  --settings-dir DIR  The settings directory (default: $TARNIX_SETTINGS_DIR).</source>
        <translation>  --settings-dir VERZ Das Einstellungsverzeichnis (Vorgabe: $TARNIX_SETTINGS_DIR).</translation>
    </message>
    <message>
        <source>  --plugin-dir DIR    The plug-in directory (default: ../lib/tarnix/plugins).</source>
        <translation>  --plugin-dir VERZ   Das Plug-in-Verzeichnis (Vorgabe: ../lib/tarnix/plugins).</translation>
    </message>
    <message>
        <source>  --libexec-dir DIR   The helper directory (default: ../libexec/tarnix).</source>
        <translation>  --libexec-dir VERZ  Das Verzeichnis der Hilfsprogramme (Vorgabe: ../libexec/tarnix).</translation>
    </message>
    <message>
        <source>  -h, --help          Options only. -v, --version: the release.</source>
        <translation>  -h, --help          Nur die Optionen. -v, --version: die Version.</translation>
    </message>
    <message>
        <source>Commands (without one: state):</source>
        <translation>Befehle (ohne Befehl: state):</translation>
    </message>
    <message>
        <source>No plug-ins.</source>
        <translation>Keine Plug-ins.</translation>
    </message>
    <message>
        <source>File: %1</source>
        <translation>Datei: %1</translation>
    </message>
    <message>
        <source>State: %1</source>
        <translation>Zustand: %1</translation>
    </message>
    <message>
        <source>Reason: %1</source>
        <translation>Grund: %1</translation>
    </message>
    <message>
        <source>Name: %1</source>
        <translation>Name: %1</translation>
    </message>
    <message>
        <source>Id: %1</source>
        <translation>ID: %1</translation>
    </message>
    <message>
        <source>Display name: %1</source>
        <translation>Anzeigename: %1</translation>
    </message>
    <message>
        <source>Version: %1 (compatible back to %2)</source>
        <translation>Version: %1 (kompatibel bis zurück zu %2)</translation>
    </message>
    <message>
        <source>Experimental: yes</source>
        <translation>Experimentell: ja</translation>
    </message>
    <message>
        <source>Description: %1</source>
        <translation>Beschreibung: %1</translation>
    </message>
    <message>
        <source>Dependencies: %1</source>
        <translation>Abhängigkeiten: %1</translation>
    </message>
    <message>
        <source>&quot;state&quot; takes no arguments.</source>
        <translation>„state“ nimmt keine Argumente.</translation>
    </message>
    <message>
        <source>Usage: tarnix settings-get KEY</source>
        <translation>Aufruf: tarnix settings-get SCHLÜSSEL</translation>
    </message>
    <message>
        <source>The setting &quot;%1&quot; is not set.</source>
        <translation>Die Einstellung „%1“ ist nicht gesetzt.</translation>
    </message>
    <message>
        <source>Usage: tarnix settings-set KEY VALUE</source>
        <translation>Aufruf: tarnix settings-set SCHLÜSSEL WERT</translation>
    </message>
    <message>
        <source>-- Lists the options and commands.</source>
        <translation>-- Listet die Optionen und Befehle auf.</translation>
    </message>
    <message>
        <source>-- Lists every plug-in found, with its metadata and state.</source>
        <translation>-- Listet jedes gefundene Plug-in mit seinen Metadaten und seinem Zustand auf.</translation>
    </message>
    <message>
        <source>-- Prints the settings file, directories, platform and plug-ins.</source>
        <translation>-- Gibt Einstellungsdatei, Verzeichnisse, Plattform und Plug-ins aus.</translation>
    </message>
    <message>
        <source>KEY -- Prints the value of a setting.</source>
        <translation>SCHLÜSSEL -- Gibt den Wert einer Einstellung aus.</translation>
    </message>
    <message>
        <source>KEY VALUE -- Stores a text setting (saved at exit).</source>
        <translation>SCHLÜSSEL WERT -- Speichert eine Texteinstellung (gesichert beim Beenden).</translation>
    </message>
    <message>
        <source>Devices: %1</source>
        <translation>Geräte: %1</translation>
    </message>
    <message>
        <source>Usage: tarnix devices</source>
        <translation>Aufruf: tarnix devices</translation>
    </message>
    <message>
        <source>%1 (%2)</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is neither &quot;true&quot; nor &quot;false&quot;.</source>
        <translation>„%1“ ist weder „true“ noch „false“.</translation>
    </message>
    <message>
        <source>This setting cannot be changed from the command line.</source>
        <translation>Diese Einstellung lässt sich nicht über die Befehlszeile ändern.</translation>
    </message>
    <message>
        <source>Usage: tarnix device-set DEVICE-ID KEY VALUE</source>
        <translation>Aufruf: tarnix device-set GERÄTE-ID SCHLÜSSEL WERT</translation>
    </message>
    <message>
        <source>There is no device with the id &quot;%1&quot;.</source>
        <translation>Es gibt kein Gerät mit der ID „%1“.</translation>
    </message>
    <message>
        <source>The device &quot;%1&quot; has no setting &quot;%2&quot;.</source>
        <translation>Das Gerät „%1“ hat keine Einstellung „%2“.</translation>
    </message>
    <message>
        <source>%1: %2 set, settings applied; state: %3</source>
        <translation>%1: %2 gesetzt, Einstellungen übernommen; Zustand: %3</translation>
    </message>
    <message>
        <source>Usage: tarnix device-remove DEVICE-ID</source>
        <translation>Aufruf: tarnix device-remove GERÄTE-ID</translation>
    </message>
    <message>
        <source>-- Lists the devices with their state and settings.</source>
        <translation>-- Listet die Geräte mit ihrem Zustand und ihren Einstellungen auf.</translation>
    </message>
    <message>
        <source>DEVICE-ID KEY VALUE -- Changes a device setting and applies the device&apos;s settings.</source>
        <translation>GERÄTE-ID SCHLÜSSEL WERT -- Ändert eine Geräteeinstellung und übernimmt die Einstellungen des Geräts.</translation>
    </message>
    <message>
        <source>DEVICE-ID -- Removes a device.</source>
        <translation>GERÄTE-ID -- Entfernt ein Gerät.</translation>
    </message>
    <message>
        <source>Loads the plug-ins and runs a command (&quot;tarnix help&quot; lists them).</source>
        <translation>Lädt die Plug-ins und führt einen Befehl aus („tarnix help“ listet sie auf).</translation>
    </message>
    <message>
        <source>The settings directory.</source>
        <translation>Das Einstellungsverzeichnis.</translation>
    </message>
    <message>
        <source>DIR</source>
        <translation>VERZ</translation>
    </message>
    <message>
        <source>The plug-in directory.</source>
        <translation>Das Plug-in-Verzeichnis.</translation>
    </message>
    <message>
        <source>The helper-program directory.</source>
        <translation>Das Verzeichnis der Hilfsprogramme.</translation>
    </message>
    <message>
        <source>The command to run.</source>
        <translation>Der auszuführende Befehl.</translation>
    </message>
    <message>
        <source>[command [arguments]]</source>
        <translation>[Befehl [Argumente]]</translation>
    </message>
    <message>
        <source>tarnix: %1</source>
        <translation>tarnix: %1</translation>
    </message>
    <message>
        <source>&quot;tarnix --help&quot; lists the options.</source>
        <translation>„tarnix --help“ listet die Optionen auf.</translation>
    </message>
    <message>
        <source>tarnix %1</source>
        <translation>tarnix %1</translation>
    </message>
    <message>
        <source>tarnix: cannot create the settings directory &quot;%1&quot;.</source>
        <translation>tarnix: Das Einstellungsverzeichnis „%1“ kann nicht angelegt werden.</translation>
    </message>
    <message>
        <source>there is a directory in its place</source>
        <translation>an seiner Stelle steht ein Verzeichnis</translation>
    </message>
    <message>
        <source>some lines are no settings</source>
        <translation>einige Zeilen sind keine Einstellungen</translation>
    </message>
    <message>
        <source>it ends in the middle of a line</source>
        <translation>sie endet mitten in einer Zeile</translation>
    </message>
    <message>
        <source>The settings file &quot;%1&quot; cannot be read: %2.</source>
        <translation>Die Einstellungsdatei „%1“ kann nicht gelesen werden: %2.</translation>
    </message>
    <message>
        <source>%1 The settings start empty, and nothing is saved.</source>
        <translation>%1 Die Einstellungen beginnen leer, und nichts wird gespeichert.</translation>
    </message>
    <message>
        <source>The settings file &quot;%1&quot; could not be read fully (%2), and keeping a copy as &quot;%3&quot; failed. What could be read is used.</source>
        <translation>Die Einstellungsdatei „%1“ konnte nicht vollständig gelesen werden (%2), und das Aufbewahren einer Kopie als „%3“ ist fehlgeschlagen. Verwendet wird, was sich lesen ließ.</translation>
    </message>
    <message>
        <source>The settings file &quot;%1&quot; could not be read fully (%2); it was kept as &quot;%3&quot;. What could be read is used.</source>
        <translation>Die Einstellungsdatei „%1“ konnte nicht vollständig gelesen werden (%2); sie wurde als „%3“ aufbewahrt. Verwendet wird, was sich lesen ließ.</translation>
    </message>
    <message>
        <source>The settings file &quot;%1&quot; is locked by another process.</source>
        <translation>Die Einstellungsdatei „%1“ ist von einem anderen Prozess gesperrt.</translation>
    </message>
    <message>
        <source>The settings could not be saved to &quot;%1&quot;: the file could not be read, and is kept as it is.</source>
        <translation>Die Einstellungen konnten nicht in „%1“ gespeichert werden: Die Datei ließ sich nicht lesen und bleibt, wie sie ist.</translation>
    </message>
    <message>
        <source>Could not list the processes of &quot;%1&quot;: %2</source>
        <translation>Die Prozesse von „%1“ ließen sich nicht auflisten: %2</translation>
    </message>
    <message>
        <source>Could not find the shell of the user on &quot;%1&quot;: %2</source>
        <translation>Die Shell des Benutzers auf „%1“ wurde nicht gefunden: %2</translation>
    </message>
    <message>
        <source>Cannot copy the directory &quot;%1&quot; into itself (&quot;%2&quot;).</source>
        <translation>Das Verzeichnis „%1“ kann nicht in sich selbst kopiert werden („%2“).</translation>
    </message>
    <message>
        <source>The device&apos;s environment names no home directory.</source>
        <translation>Die Umgebung des Geräts nennt kein Home-Verzeichnis.</translation>
    </message>
    <message>
        <source>Changes of &quot;%1&quot; cannot be watched: the device does not support watching files.</source>
        <translation>Änderungen an „%1“ lassen sich nicht überwachen: Das Gerät unterstützt keine Dateiüberwachung.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; does not exist.</source>
        <translation>„%1“ existiert nicht.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a file.</source>
        <translation>„%1“ ist keine Datei.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a directory.</source>
        <translation>„%1“ ist kein Verzeichnis.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is a directory.</source>
        <translation>„%1“ ist ein Verzeichnis.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a symbolic link.</source>
        <translation>„%1“ ist kein symbolischer Link.</translation>
    </message>
    <message>
        <source>Permission denied: &quot;%1&quot;.</source>
        <translation>Zugriff verweigert: „%1“.</translation>
    </message>
    <message>
        <source>the stored devices %1 have no type</source>
        <translation>die gespeicherten Geräte %1 haben keinen Typ</translation>
    </message>
    <message>
        <source>%1 of the %2 entries of &quot;%3&quot; are no devices</source>
        <translation>%1 der %2 Einträge von „%3“ sind keine Geräte</translation>
    </message>
    <message>
        <source>The device &quot;%1&quot; cannot signal processes.</source>
        <translation>Das Gerät „%1“ kann Prozessen keine Signale senden.</translation>
    </message>
    <message>
        <source>Also tells which plug-ins were loaded.</source>
        <translation>Meldet auch, welche Plug-ins geladen wurden.</translation>
    </message>
    <message>
        <source>  --verbose           Also tells which plug-ins were loaded.</source>
        <translation>  --verbose           Meldet auch, welche Plug-ins geladen wurden.</translation>
    </message>
    <message>
        <source>The device gives no command line.</source>
        <translation>Das Gerät liefert keine Befehlszeile.</translation>
    </message>
    <message>
        <source>The launcher ended with exit code %1 before it started the program.</source>
        <translation>Das Startprogramm endete mit dem Exit-Code %1, bevor es das Programm gestartet hat.</translation>
    </message>
    <message>
        <source>The device gives no access to its files.</source>
        <translation>Das Gerät gewährt keinen Zugriff auf seine Dateien.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Modified</source>
        <translation>Geändert</translation>
    </message>
    <message>
        <source>Reading %1...</source>
        <translation>%1 wird gelesen …</translation>
    </message>
    <message>
        <source>Open Terminal</source>
        <translation>Terminal öffnen</translation>
    </message>
    <message>
        <source>Terminal:</source>
        <translation>Terminal:</translation>
    </message>
    <message>
        <source>Files:</source>
        <translation>Dateien:</translation>
    </message>
    <message>
        <source>It was not found on the device.</source>
        <translation>Es wurde auf dem Gerät nicht gefunden.</translation>
    </message>
    <message>
        <source>It cannot be run on the device.</source>
        <translation>Es lässt sich auf dem Gerät nicht ausführen.</translation>
    </message>
    <message>
        <source>Devices</source>
        <translation>Geräte</translation>
    </message>
    <message>
        <source>Type</source>
        <translation>Typ</translation>
    </message>
    <message>
        <source>State</source>
        <translation>Zustand</translation>
    </message>
    <message>
        <source>Add...</source>
        <translation>Hinzufügen …</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>Select a device to see its settings.</source>
        <translation>Wählen Sie ein Gerät, um seine Einstellungen zu sehen.</translation>
    </message>
    <message>
        <source>No kind of device can be added.</source>
        <translation>Es lässt sich keine Art von Gerät hinzufügen.</translation>
    </message>
    <message>
        <source>Could not write the screenshot &quot;%1&quot;.</source>
        <translation>Das Bildschirmfoto „%1“ ließ sich nicht schreiben.</translation>
    </message>
    <message>
        <source>Usage: tarnix gui [--device DEVICE-ID] [--screenshot FILE] [--page-screenshot FILE]</source>
        <translation>Aufruf: tarnix gui [--device GERÄTE-ID] [--screenshot DATEI] [--page-screenshot DATEI]</translation>
    </message>
    <message>
        <source>The device settings need a display; none is available.</source>
        <translation>Die Geräteeinstellungen brauchen eine Anzeige; es ist keine verfügbar.</translation>
    </message>
    <message>
        <source>No device page is shown.</source>
        <translation>Es wird keine Geräteseite angezeigt.</translation>
    </message>
    <message>
        <source>[--device DEVICE-ID] [--screenshot FILE] [--page-screenshot FILE] -- Opens the device settings; with a screenshot option, writes pictures of them and quits.</source>
        <translation>[--device GERÄTE-ID] [--screenshot DATEI] [--page-screenshot DATEI] -- Öffnet die Geräteeinstellungen; mit einer Bildschirmfoto-Option schreibt es Bilder davon und beendet sich.</translation>
    </message>
    <message>
        <source>tarnix run: &quot;%1&quot; is not NAME=VALUE.</source>
        <translation>tarnix run: „%1“ hat nicht die Form NAME=WERT.</translation>
    </message>
    <message>
        <source>tarnix run: no device handles &quot;%1&quot;.</source>
        <translation>tarnix run: Kein Gerät ist für „%1“ zuständig.</translation>
    </message>
    <message>
        <source>tarnix run: %1</source>
        <translation>tarnix run: %1</translation>
    </message>
    <message>
        <source>Usage: tarnix env DEVICE</source>
        <translation>Aufruf: tarnix env GERÄT</translation>
    </message>
    <message>
        <source>tarnix env: no device &quot;%1&quot;.</source>
        <translation>tarnix env: Kein Gerät „%1“.</translation>
    </message>
    <message>
        <source>tarnix env: %1</source>
        <translation>tarnix env: %1</translation>
    </message>
    <message>
        <source>[--cd DIR] [--env NAME=VALUE]... [--no-marker] -- PROGRAM [ARGS...] -- Runs a program of this machine or of a device (PROGRAM as a device path, such as wsl://Ubuntu/usr/bin/make or wsl://Ubuntu:make for the one its PATH finds), passing standard input, output and error through, and exits with its exit code. DIR is a Windows path or a path of the program&apos;s device. Ctrl-C interrupts the program, a second Ctrl-C kills it.</source>
        <translation>[--cd VERZ] [--env NAME=WERT]... [--no-marker] -- PROGRAMM [ARGUMENTE...] -- Führt ein Programm dieses Rechners oder eines Geräts aus (PROGRAMM als Gerätepfad, etwa wsl://Ubuntu/usr/bin/make, oder wsl://Ubuntu:make für das Programm, das dessen PATH findet), reicht Standardeingabe, -ausgabe und -fehlerausgabe durch und endet mit dessen Exit-Code. VERZ ist ein Windows-Pfad oder ein Pfad auf dem Gerät des Programms. Strg+C unterbricht das Programm, ein zweites Strg+C beendet es zwangsweise.</translation>
    </message>
    <message>
        <source>DEVICE -- Shows the environment that programs of a device start with (DEVICE: its id, its name, the host part of its paths such as a WSL distribution&apos;s name, or a path of it).</source>
        <translation>GERÄT -- Zeigt die Umgebung, mit der Programme eines Geräts starten (GERÄT: seine ID, sein Name, der Host-Teil seiner Pfade wie der Name einer WSL-Distribution oder ein Pfad darauf).</translation>
    </message>
    <message>
        <source>&quot;%1&quot; names no file: it is a program name.</source>
        <translation>„%1“ benennt keine Datei: Es ist ein Programmname.</translation>
    </message>
    <message>
        <source>No device gives access to &quot;%1&quot;.</source>
        <translation>Kein Gerät gewährt Zugriff auf „%1“.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot link to &quot;%2&quot; on another device.</source>
        <translation>„%1“ kann nicht auf „%2“ auf einem anderen Gerät verweisen.</translation>
    </message>
    <message>
        <source>Refusing to remove &quot;%1&quot;: it is a root directory.</source>
        <translation>„%1“ wird nicht entfernt: Es ist ein Wurzelverzeichnis.</translation>
    </message>
    <message>
        <source>some of its entries could not be removed</source>
        <translation>einige seiner Einträge ließen sich nicht entfernen</translation>
    </message>
    <message>
        <source>Cannot copy &quot;%1&quot; to &quot;%2&quot;: %3</source>
        <translation>„%1“ lässt sich nicht nach „%2“ kopieren: %3</translation>
    </message>
    <message>
        <source>it exists already</source>
        <translation>es existiert bereits</translation>
    </message>
    <message>
        <source>Cannot rename &quot;%1&quot; to &quot;%2&quot;: %3</source>
        <translation>„%1“ lässt sich nicht in „%2“ umbenennen: %3</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not an absolute path.</source>
        <translation>„%1“ ist kein absoluter Pfad.</translation>
    </message>
    <message>
        <source>the command ended with exit code %1</source>
        <translation>der Befehl endete mit dem Exit-Code %1</translation>
    </message>
    <message>
        <source>unexpected output: %1</source>
        <translation>unerwartete Ausgabe: %1</translation>
    </message>
    <message>
        <source>Cannot read &quot;%1&quot;: unexpected output: %2</source>
        <translation>„%1“ lässt sich nicht lesen: unerwartete Ausgabe: %2</translation>
    </message>
    <message>
        <source>the device names none</source>
        <translation>das Gerät nennt keines</translation>
    </message>
    <message>
        <source>Cannot find the home directory: %1</source>
        <translation>Das Home-Verzeichnis wurde nicht gefunden: %1</translation>
    </message>
    <message>
        <source>Usage: tarnix ps DEVICE-ID</source>
        <translation>Aufruf: tarnix ps GERÄTE-ID</translation>
    </message>
    <message>
        <source>PID</source>
        <translation>PID</translation>
    </message>
    <message>
        <source>NAME</source>
        <translation>NAME</translation>
    </message>
    <message>
        <source>EXECUTABLE</source>
        <translation>PROGRAMMDATEI</translation>
    </message>
    <message>
        <source>Usage: tarnix kill DEVICE-ID (--pid N [--interrupt] | --path PATH)</source>
        <translation>Aufruf: tarnix kill GERÄTE-ID (--pid N [--interrupt] | --path PFAD)</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a process id.</source>
        <translation>„%1“ ist keine Prozess-ID.</translation>
    </message>
    <message>
        <source>Usage: tarnix terminal DEVICE-ID [--cd DIR]</source>
        <translation>Aufruf: tarnix terminal GERÄTE-ID [--cd VERZ]</translation>
    </message>
    <message>
        <source>The terminal did not start.</source>
        <translation>Das Terminal ist nicht gestartet.</translation>
    </message>
    <message>
        <source>DEVICE-ID -- Lists the processes of a device: id, name, executable.</source>
        <translation>GERÄTE-ID -- Listet die Prozesse eines Geräts auf: ID, Name, Programmdatei.</translation>
    </message>
    <message>
        <source>DEVICE-ID (--pid N [--interrupt] | --path PATH) -- Kills (or interrupts) a process of a device, given by its id or by the path of its executable.</source>
        <translation>GERÄTE-ID (--pid N [--interrupt] | --path PFAD) -- Beendet einen Prozess eines Geräts zwangsweise (oder unterbricht ihn), angegeben durch seine ID oder den Pfad seiner Programmdatei.</translation>
    </message>
    <message>
        <source>DEVICE-ID [--cd DIR] -- Opens a terminal with the login shell of the device&apos;s user, in DIR (a Windows or a device path).</source>
        <translation>GERÄTE-ID [--cd VERZ] -- Öffnet ein Terminal mit der Login-Shell des Gerätebenutzers, in VERZ (einem Windows- oder Gerätepfad).</translation>
    </message>
    <message>
        <source>Usage: tarnix %1</source>
        <translation>Aufruf: tarnix %1</translation>
    </message>
    <message>
        <source>file</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>directory</source>
        <translation>Verzeichnis</translation>
    </message>
    <message>
        <source>special file</source>
        <translation>Spezialdatei</translation>
    </message>
    <message>
        <source>dangling link</source>
        <translation>verwaister Link</translation>
    </message>
    <message>
        <source>missing</source>
        <translation>fehlt</translation>
    </message>
    <message>
        <source>ls [-l] PATH</source>
        <translation>ls [-l] PFAD</translation>
    </message>
    <message>
        <source>stat PATH</source>
        <translation>stat PFAD</translation>
    </message>
    <message>
        <source>Path: %1</source>
        <translation>Pfad: %1</translation>
    </message>
    <message>
        <source>Type: %1%2</source>
        <translation>Typ: %1%2</translation>
    </message>
    <message>
        <source> (through a link)</source>
        <translation> (über einen Link)</translation>
    </message>
    <message>
        <source>Link target: %1</source>
        <translation>Linkziel: %1</translation>
    </message>
    <message>
        <source>Size: %1</source>
        <translation>Größe: %1</translation>
    </message>
    <message>
        <source>Modified: %1</source>
        <translation>Geändert: %1</translation>
    </message>
    <message>
        <source>Permissions: %1</source>
        <translation>Berechtigungen: %1</translation>
    </message>
    <message>
        <source>Links: %1</source>
        <translation>Links: %1</translation>
    </message>
    <message>
        <source>Owner: %1 (%2)</source>
        <translation>Eigentümer: %1 (%2)</translation>
    </message>
    <message>
        <source>Group: %1 (%2)</source>
        <translation>Gruppe: %1 (%2)</translation>
    </message>
    <message>
        <source>File id: %1</source>
        <translation>Datei-ID: %1</translation>
    </message>
    <message>
        <source>cat PATH</source>
        <translation>cat PFAD</translation>
    </message>
    <message>
        <source>put PATH  (the contents come on standard input)</source>
        <translation>put PFAD  (der Inhalt kommt über die Standardeingabe)</translation>
    </message>
    <message>
        <source>rm [-r] PATH</source>
        <translation>rm [-r] PFAD</translation>
    </message>
    <message>
        <source>mkdir [-p] PATH</source>
        <translation>mkdir [-p] PFAD</translation>
    </message>
    <message>
        <source>&quot;%1&quot; exists already.</source>
        <translation>„%1“ existiert bereits.</translation>
    </message>
    <message>
        <source>cp SOURCE TARGET</source>
        <translation>cp QUELLE ZIEL</translation>
    </message>
    <message>
        <source>mv SOURCE TARGET</source>
        <translation>mv QUELLE ZIEL</translation>
    </message>
    <message>
        <source>ln -s TARGET PATH</source>
        <translation>ln -s ZIEL PFAD</translation>
    </message>
    <message>
        <source>&quot;%1&quot; cannot be reached from &quot;%2&quot;.</source>
        <translation>„%1“ ist von „%2“ aus nicht erreichbar.</translation>
    </message>
    <message>
        <source>df PATH</source>
        <translation>df PFAD</translation>
    </message>
    <message>
        <source>%1 bytes available (%2 MiB) on the file system of %3</source>
        <translation>%1 Byte verfügbar (%2 MiB) auf dem Dateisystem von %3</translation>
    </message>
    <message>
        <source>[-l] PATH -- Lists a directory of this machine or a device.</source>
        <translation>[-l] PFAD -- Listet ein Verzeichnis dieses Rechners oder eines Geräts auf.</translation>
    </message>
    <message>
        <source>PATH -- Shows what is known of a file.</source>
        <translation>PFAD -- Zeigt, was über eine Datei bekannt ist.</translation>
    </message>
    <message>
        <source>PATH -- Writes a file&apos;s contents to standard output.</source>
        <translation>PFAD -- Schreibt den Inhalt einer Datei auf die Standardausgabe.</translation>
    </message>
    <message>
        <source>PATH -- Writes standard input into a file.</source>
        <translation>PFAD -- Schreibt die Standardeingabe in eine Datei.</translation>
    </message>
    <message>
        <source>[-r] PATH -- Removes a file, or a whole directory with -r.</source>
        <translation>[-r] PFAD -- Entfernt eine Datei, mit -r ein ganzes Verzeichnis.</translation>
    </message>
    <message>
        <source>[-p] PATH -- Creates a directory (with -p its parents).</source>
        <translation>[-p] PFAD -- Legt ein Verzeichnis an (mit -p auch die übergeordneten).</translation>
    </message>
    <message>
        <source>SOURCE TARGET -- Copies a file or a directory.</source>
        <translation>QUELLE ZIEL -- Kopiert eine Datei oder ein Verzeichnis.</translation>
    </message>
    <message>
        <source>SOURCE TARGET -- Renames or moves a file.</source>
        <translation>QUELLE ZIEL -- Benennt eine Datei um oder verschiebt sie.</translation>
    </message>
    <message>
        <source>-s TARGET PATH -- Creates a symbolic link.</source>
        <translation>-s ZIEL PFAD -- Legt einen symbolischen Link an.</translation>
    </message>
    <message>
        <source>PATH -- Shows the bytes available where a path lies.</source>
        <translation>PFAD -- Zeigt den verfügbaren Platz dort, wo ein Pfad liegt.</translation>
    </message>
    <message>
        <source>Path is empty.</source>
        <translation>Der Pfad ist leer.</translation>
    </message>
    <message>
        <source>tarnix terminal: %1</source>
        <translation>tarnix terminal: %1</translation>
    </message>
    <message>
        <source>Cannot create &quot;%1&quot;: %2</source>
        <translation>„%1“ lässt sich nicht anlegen: %2</translation>
    </message>
    <message>
        <source>Cannot create &quot;%1&quot;.</source>
        <translation>„%1“ lässt sich nicht anlegen.</translation>
    </message>
    <message>
        <source>Cannot create the directory &quot;%1&quot;: %2</source>
        <translation>Das Verzeichnis „%1“ lässt sich nicht anlegen: %2</translation>
    </message>
    <message>
        <source>Cannot create the directory &quot;%1&quot;.</source>
        <translation>Das Verzeichnis „%1“ lässt sich nicht anlegen.</translation>
    </message>
    <message>
        <source>Cannot create the link &quot;%1&quot;: %2</source>
        <translation>Der Link „%1“ lässt sich nicht anlegen: %2</translation>
    </message>
    <message>
        <source>Cannot create the link &quot;%1&quot;.</source>
        <translation>Der Link „%1“ lässt sich nicht anlegen.</translation>
    </message>
    <message>
        <source>Cannot create a temporary file from &quot;%1&quot;: %2</source>
        <translation>Aus „%1“ lässt sich keine temporäre Datei anlegen: %2</translation>
    </message>
    <message>
        <source>Cannot create a temporary file from &quot;%1&quot;.</source>
        <translation>Aus „%1“ lässt sich keine temporäre Datei anlegen.</translation>
    </message>
    <message>
        <source>Cannot create a temporary directory from &quot;%1&quot;: %2</source>
        <translation>Aus „%1“ lässt sich kein temporäres Verzeichnis anlegen: %2</translation>
    </message>
    <message>
        <source>Cannot create a temporary directory from &quot;%1&quot;.</source>
        <translation>Aus „%1“ lässt sich kein temporäres Verzeichnis anlegen.</translation>
    </message>
    <message>
        <source>Cannot remove &quot;%1&quot;: %2</source>
        <translation>„%1“ lässt sich nicht entfernen: %2</translation>
    </message>
    <message>
        <source>Cannot remove &quot;%1&quot;.</source>
        <translation>„%1“ lässt sich nicht entfernen.</translation>
    </message>
    <message>
        <source>Cannot copy &quot;%1&quot;: %2</source>
        <translation>„%1“ lässt sich nicht kopieren: %2</translation>
    </message>
    <message>
        <source>Cannot copy &quot;%1&quot;.</source>
        <translation>„%1“ lässt sich nicht kopieren.</translation>
    </message>
    <message>
        <source>Cannot copy to &quot;%1&quot;: %2</source>
        <translation>Nach „%1“ lässt sich nicht kopieren: %2</translation>
    </message>
    <message>
        <source>Cannot copy to &quot;%1&quot;.</source>
        <translation>Nach „%1“ lässt sich nicht kopieren.</translation>
    </message>
    <message>
        <source>Cannot rename &quot;%1&quot;: %2</source>
        <translation>„%1“ lässt sich nicht umbenennen: %2</translation>
    </message>
    <message>
        <source>Cannot rename &quot;%1&quot;.</source>
        <translation>„%1“ lässt sich nicht umbenennen.</translation>
    </message>
    <message>
        <source>Cannot rename to &quot;%1&quot;: %2</source>
        <translation>In „%1“ lässt sich nicht umbenennen: %2</translation>
    </message>
    <message>
        <source>Cannot rename to &quot;%1&quot;.</source>
        <translation>In „%1“ lässt sich nicht umbenennen.</translation>
    </message>
    <message>
        <source>Cannot read &quot;%1&quot;: %2</source>
        <translation>„%1“ lässt sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>Cannot read &quot;%1&quot;.</source>
        <translation>„%1“ lässt sich nicht lesen.</translation>
    </message>
    <message>
        <source>Cannot read the information of &quot;%1&quot;: %2</source>
        <translation>Die Angaben zu „%1“ lassen sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>Cannot read the information of &quot;%1&quot;.</source>
        <translation>Die Angaben zu „%1“ lassen sich nicht lesen.</translation>
    </message>
    <message>
        <source>Cannot read the link &quot;%1&quot;: %2</source>
        <translation>Der Link „%1“ lässt sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>Cannot read the link &quot;%1&quot;.</source>
        <translation>Der Link „%1“ lässt sich nicht lesen.</translation>
    </message>
    <message>
        <source>Cannot read the owner of &quot;%1&quot;: %2</source>
        <translation>Der Eigentümer von „%1“ lässt sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>Cannot read the owner of &quot;%1&quot;.</source>
        <translation>Der Eigentümer von „%1“ lässt sich nicht lesen.</translation>
    </message>
    <message>
        <source>Cannot read the group of &quot;%1&quot;: %2</source>
        <translation>Die Gruppe von „%1“ lässt sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>Cannot read the group of &quot;%1&quot;.</source>
        <translation>Die Gruppe von „%1“ lässt sich nicht lesen.</translation>
    </message>
    <message>
        <source>Cannot read the free space of &quot;%1&quot;: %2</source>
        <translation>Der freie Platz bei „%1“ lässt sich nicht ermitteln: %2</translation>
    </message>
    <message>
        <source>Cannot read the free space of &quot;%1&quot;.</source>
        <translation>Der freie Platz bei „%1“ lässt sich nicht ermitteln.</translation>
    </message>
    <message>
        <source>Cannot set the permissions of &quot;%1&quot;: %2</source>
        <translation>Die Berechtigungen von „%1“ lassen sich nicht setzen: %2</translation>
    </message>
    <message>
        <source>Cannot set the permissions of &quot;%1&quot;.</source>
        <translation>Die Berechtigungen von „%1“ lassen sich nicht setzen.</translation>
    </message>
    <message>
        <source>Cannot list &quot;%1&quot;: %2</source>
        <translation>„%1“ lässt sich nicht auflisten: %2</translation>
    </message>
    <message>
        <source>Cannot list &quot;%1&quot;.</source>
        <translation>„%1“ lässt sich nicht auflisten.</translation>
    </message>
    <message>
        <source>Cannot write &quot;%1&quot;: %2</source>
        <translation>„%1“ lässt sich nicht schreiben: %2</translation>
    </message>
    <message>
        <source>Cannot write &quot;%1&quot;.</source>
        <translation>„%1“ lässt sich nicht schreiben.</translation>
    </message>
    <message>
        <source>Cannot watch &quot;%1&quot;: %2</source>
        <translation>„%1“ lässt sich nicht überwachen: %2</translation>
    </message>
    <message>
        <source>Cannot watch &quot;%1&quot;.</source>
        <translation>„%1“ lässt sich nicht überwachen.</translation>
    </message>
    <message>
        <source>No terminal program was found (tried %1): set one in the setting &quot;Terminal/Command&quot; or in $TERMINAL.</source>
        <translation>Es wurde kein Terminalprogramm gefunden (versucht: %1): Legen Sie eines in der Einstellung „Terminal/Command“ oder in $TERMINAL fest.</translation>
    </message>
    <message>
        <source>The terminal program &quot;%1&quot; could not be started: %2. Set another in the setting &quot;Terminal/Command&quot;.</source>
        <translation>Das Terminalprogramm „%1“ konnte nicht gestartet werden: %2. Legen Sie ein anderes in der Einstellung „Terminal/Command“ fest.</translation>
    </message>
    <message>
        <source>%1: %2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>%1 failures, the first %2: %3</source>
        <translation>%1 Fehler, die ersten %2: %3</translation>
    </message>
    <message>
        <source>GROUP</source>
        <translation>GRUPPE</translation>
    </message>
    <message>
        <source>Interrupted: &quot;%1&quot; was left as it was.</source>
        <translation>Abgebrochen: „%1“ blieb, wie es war.</translation>
    </message>
    <message>
        <source>%1 &quot;%2&quot; was left as it was.</source>
        <translation>%1 „%2“ blieb, wie es war.</translation>
    </message>
    <message>
        <source>Cannot write &quot;%1&quot;: %2. The file was left as it was.</source>
        <translation>„%1“ lässt sich nicht schreiben: %2. Die Datei blieb, wie sie war.</translation>
    </message>
    <message>
        <source>Cannot write &quot;%1&quot;: %2. The file was written in place and may now be incomplete.</source>
        <translation>„%1“ lässt sich nicht schreiben: %2. Die Datei wurde an Ort und Stelle geschrieben und ist nun womöglich unvollständig.</translation>
    </message>
    <message>
        <source>another file took its place meanwhile</source>
        <translation>inzwischen hat eine andere Datei ihren Platz eingenommen</translation>
    </message>
    <message>
        <source>the device sent a damaged answer</source>
        <translation>das Gerät hat eine beschädigte Antwort geschickt</translation>
    </message>
    <message>
        <source>the write has ended</source>
        <translation>das Schreiben ist schon beendet</translation>
    </message>
    <message>
        <source>Standard input is closed.</source>
        <translation>Die Standardeingabe ist geschlossen.</translation>
    </message>
    <message>
        <source>Standard input is a directory.</source>
        <translation>Die Standardeingabe ist ein Verzeichnis.</translation>
    </message>
    <message>
        <source>Cannot read standard input: %1</source>
        <translation>Die Standardeingabe lässt sich nicht lesen: %1</translation>
    </message>
    <message>
        <source>Interrupted.</source>
        <translation>Abgebrochen.</translation>
    </message>
    <message>
        <source>Cannot write to standard output.</source>
        <translation>Die Standardausgabe lässt sich nicht schreiben.</translation>
    </message>
</context>
<context>
    <name>Tr</name>
    <message>
        <source>There is no device with the id &quot;%1&quot;.</source>
        <translation>Es gibt kein Gerät mit der ID „%1“.</translation>
    </message>
</context>
</TS>
