<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Tarnix::Wsl</name>
    <message>
        <source>No wsl.exe was found on this host.</source>
        <translation>Auf diesem Rechner wurde kein wsl.exe gefunden.</translation>
    </message>
    <message>
        <source>Running &quot;%1&quot; failed: %2</source>
        <translation>Das Ausführen von „%1“ ist fehlgeschlagen: %2</translation>
    </message>
    <message>
        <source>The distribution &quot;%1&quot; is not installed.</source>
        <translation>Die Distribution „%1“ ist nicht installiert.</translation>
    </message>
    <message>
        <source>The distribution is running.</source>
        <translation>Die Distribution läuft.</translation>
    </message>
    <message>
        <source>The distribution is stopped. It starts with the first command.</source>
        <translation>Die Distribution ist angehalten. Sie startet mit dem ersten Befehl.</translation>
    </message>
    <message>
        <source>WSL (%1)</source>
        <translation>WSL (%1)</translation>
    </message>
    <message>
        <source>Distribution:</source>
        <translation>Distribution:</translation>
    </message>
    <message>
        <source>User name:</source>
        <translation>Benutzername:</translation>
    </message>
    <message>
        <source>The user to run commands as. Leave empty to use the default user of the distribution.</source>
        <translation>Der Benutzer, unter dem Befehle laufen. Leer lassen, um den Standardbenutzer der Distribution zu verwenden.</translation>
    </message>
    <message>
        <source>Automount root:</source>
        <translation>Automount-Stammverzeichnis:</translation>
    </message>
    <message>
        <source>Where the distribution mounts the Windows drives, as the &quot;root&quot; entry in the &quot;automount&quot; section of /etc/wsl.conf sets it. Leave empty to read it from the distribution.</source>
        <translation>Wo die Distribution die Windows-Laufwerke einhängt, wie es der Eintrag „root“ im Abschnitt „automount“ von /etc/wsl.conf festlegt. Leer lassen, um es aus der Distribution auszulesen.</translation>
    </message>
    <message>
        <source>Keep the Windows PATH:</source>
        <translation>Windows-PATH beibehalten:</translation>
    </message>
    <message>
        <source>WSL appends the host&apos;s PATH to the one inside the distribution, so that it can run Windows programs. Keeping it also makes Tarnix find the host&apos;s own compilers and Qt installations through the automount root and offer them as the distribution&apos;s.</source>
        <translation>WSL hängt den PATH des Hosts an den der Distribution an, damit sie Windows-Programme ausführen kann. Bleibt er erhalten, findet Tarnix über das Automount-Stammverzeichnis auch die Compiler und Qt-Installationen des Hosts und bietet sie als die der Distribution an.</translation>
    </message>
    <message>
        <source>WSL</source>
        <translation>WSL</translation>
    </message>
    <message>
        <source>Ready (waiting for access to the distribution...)</source>
        <translation>Bereit (wartet auf Zugriff auf die Distribution …)</translation>
    </message>
    <message>
        <source>Path is empty.</source>
        <translation>Der Pfad ist leer.</translation>
    </message>
    <message>
        <source>The path &quot;%1&quot; is not reachable from the WSL distribution &quot;%2&quot;.</source>
        <translation>Der Pfad „%1“ ist von der WSL-Distribution „%2“ aus nicht erreichbar.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a path in &quot;%2&quot;.</source>
        <translation>„%1“ ist kein Pfad in „%2“.</translation>
    </message>
    <message>
        <source>The device names no WSL distribution.</source>
        <translation>Das Gerät nennt keine WSL-Distribution.</translation>
    </message>
    <message>
        <source>WSL Device</source>
        <translation>WSL-Gerät</translation>
    </message>
    <message>
        <source>Could not list the WSL distributions of this host. If none is installed, install one first.</source>
        <translation>Die WSL-Distributionen dieses Rechners ließen sich nicht auflisten. Falls keine installiert ist, installieren Sie zuerst eine.</translation>
    </message>
    <message>
        <source>No WSL distribution is installed on this host.</source>
        <translation>Auf diesem Rechner ist keine WSL-Distribution installiert.</translation>
    </message>
    <message>
        <source>Every WSL distribution of this host has a device already.</source>
        <translation>Jede WSL-Distribution dieses Rechners hat bereits ein Gerät.</translation>
    </message>
    <message>
        <source>WSL Distribution Selection</source>
        <translation>Auswahl der WSL-Distribution</translation>
    </message>
    <message>
        <source>Asking WSL about the installed distributions...</source>
        <translation>WSL wird nach den installierten Distributionen gefragt …</translation>
    </message>
    <message>
        <source>The working directory &quot;%1&quot; cannot be reached from the WSL distribution &quot;%2&quot;.</source>
        <translation>Das Arbeitsverzeichnis „%1“ ist von der WSL-Distribution „%2“ aus nicht erreichbar.</translation>
    </message>
    <message>
        <source>Asking WSL about the distribution...</source>
        <translation>WSL wird nach der Distribution gefragt …</translation>
    </message>
    <message>
        <source>State:</source>
        <translation>Zustand:</translation>
    </message>
    <message>
        <source>Command line:</source>
        <translation>Befehlszeile:</translation>
    </message>
    <message>
        <source>The WSL device is not initialized.</source>
        <translation>Das WSL-Gerät ist nicht initialisiert.</translation>
    </message>
    <message>
        <source>Device is shut down.</source>
        <translation>Das Gerät ist heruntergefahren.</translation>
    </message>
    <message>
        <source>Could not read the environment of &quot;%1&quot;: %2</source>
        <translation>Die Umgebung von „%1“ ließ sich nicht lesen: %2</translation>
    </message>
    <message>
        <source>The automount root &quot;%1&quot; is not an absolute path such as &quot;/mnt&quot;; leave it empty to read it from the distribution.</source>
        <translation>Das Automount-Stammverzeichnis „%1“ ist kein absoluter Pfad wie „/mnt“; lassen Sie es leer, um es aus der Distribution auszulesen.</translation>
    </message>
    <message>
        <source>The automount root has not been read yet.</source>
        <translation>Das Automount-Stammverzeichnis wurde noch nicht ausgelesen.</translation>
    </message>
    <message>
        <source>The listing of wsl.exe cannot be read: name %1 of it is not a distribution name.</source>
        <translation>Die Liste von wsl.exe ist nicht lesbar: Der %1. Name darin ist kein Distributionsname.</translation>
    </message>
    <message>
        <source>waiting for wsl.exe --list...</source>
        <translation>wartet auf wsl.exe --list …</translation>
    </message>
    <message>
        <source>Process not found.</source>
        <translation>Prozess nicht gefunden.</translation>
    </message>
    <message>
        <source>Signal operation canceled.</source>
        <translation>Signalvorgang abgebrochen.</translation>
    </message>
    <message>
        <source>There is no process with the id %1.</source>
        <translation>Es gibt keinen Prozess mit der ID %1.</translation>
    </message>
    <message>
        <source>The distribution &quot;%1&quot; cannot reach &quot;%2&quot;.</source>
        <translation>Die Distribution „%1“ kann „%2“ nicht erreichen.</translation>
    </message>
    <message>
        <source>wsl.exe: %1</source>
        <translation>wsl.exe: %1</translation>
    </message>
    <message>
        <source>(none)</source>
        <translation>(keines)</translation>
    </message>
    <message>
        <source>Usage: tarnix wsl-add [--not-installed] DISTRIBUTION | tarnix wsl-add --dialog</source>
        <translation>Aufruf: tarnix wsl-add [--not-installed] DISTRIBUTION | tarnix wsl-add --dialog</translation>
    </message>
    <message>
        <source>The WSL device factory is not registered.</source>
        <translation>Die Fabrik für WSL-Geräte ist nicht registriert.</translation>
    </message>
    <message>
        <source>The selection dialog needs a display, and there is none (DISPLAY and WAYLAND_DISPLAY are not set, or the program runs offscreen). Name the distribution instead: tarnix wsl-add DISTRIBUTION.</source>
        <translation>Der Auswahldialog braucht eine Anzeige, und es gibt keine (DISPLAY und WAYLAND_DISPLAY sind nicht gesetzt, oder das Programm läuft offscreen). Nennen Sie stattdessen die Distribution: tarnix wsl-add DISTRIBUTION.</translation>
    </message>
    <message>
        <source>The distribution name is empty. %1</source>
        <translation>Der Name der Distribution ist leer. %1</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is not a distribution name: it holds control characters or characters that are not text.</source>
        <translation>„%1“ ist kein Distributionsname: Er enthält Steuerzeichen oder Zeichen, die kein Text sind.</translation>
    </message>
    <message>
        <source>No device was created.</source>
        <translation>Es wurde kein Gerät erstellt.</translation>
    </message>
    <message>
        <source>Whether the distribution &quot;%1&quot; is installed is not known: %2</source>
        <translation>Ob die Distribution „%1“ installiert ist, ist nicht bekannt: %2</translation>
    </message>
    <message>
        <source>%1 Add --not-installed to make its device anyway.</source>
        <translation>%1 Geben Sie --not-installed an, um ihr Gerät trotzdem zu erstellen.</translation>
    </message>
    <message>
        <source>%1 Its device is made anyway.</source>
        <translation>%1 Ihr Gerät wird trotzdem erstellt.</translation>
    </message>
    <message>
        <source>The distribution &quot;%1&quot; has a device already.</source>
        <translation>Die Distribution „%1“ hat bereits ein Gerät.</translation>
    </message>
    <message>
        <source>Usage: tarnix wsl-path DEVICE PATH</source>
        <translation>Aufruf: tarnix wsl-path GERÄT PFAD</translation>
    </message>
    <message>
        <source>No WSL device &quot;%1&quot;.</source>
        <translation>Kein WSL-Gerät „%1“.</translation>
    </message>
    <message>
        <source>Usage: tarnix wsl-info DEVICE</source>
        <translation>Aufruf: tarnix wsl-info GERÄT</translation>
    </message>
    <message>
        <source>could not be read: %1</source>
        <translation>konnte nicht gelesen werden: %1</translation>
    </message>
    <message>
        <source>Device: %1 (%2)</source>
        <translation>Gerät: %1 (%2)</translation>
    </message>
    <message>
        <source>Distribution: %1</source>
        <translation>Distribution: %1</translation>
    </message>
    <message>
        <source>User name: %1</source>
        <translation>Benutzername: %1</translation>
    </message>
    <message>
        <source>Automount root: %1</source>
        <translation>Automount-Stammverzeichnis: %1</translation>
    </message>
    <message>
        <source>Architecture: %1</source>
        <translation>Architektur: %1</translation>
    </message>
    <message>
        <source>State: %1</source>
        <translation>Zustand: %1</translation>
    </message>
    <message>
        <source>File access: %1</source>
        <translation>Dateizugriff: %1</translation>
    </message>
    <message>
        <source>Usage: tarnix wsl-commandline DEVICE [--cd DIR] [--env NAME=VALUE]... [--marker] -- PROGRAM [ARG]...</source>
        <translation>Aufruf: tarnix wsl-commandline GERÄT [--cd VERZ] [--env NAME=WERT]... [--marker] -- PROGRAMM [ARG]...</translation>
    </message>
    <message>
        <source>The program &quot;%1&quot; is given without its directory; name it as it lies in the distribution, such as /usr/bin/%1.</source>
        <translation>Das Programm „%1“ ist ohne sein Verzeichnis angegeben; nennen Sie es so, wie es in der Distribution liegt, etwa /usr/bin/%1.</translation>
    </message>
    <message>
        <source>Arguments:</source>
        <translation>Argumente:</translation>
    </message>
    <message>
        <source>-- Lists the installed distributions, their state and their devices.</source>
        <translation>-- Listet die installierten Distributionen, ihren Zustand und ihre Geräte auf.</translation>
    </message>
    <message>
        <source>[--not-installed] DISTRIBUTION | --dialog -- Creates a WSL device for an installed distribution (or, with --not-installed, for one that is not), or for the one chosen in the selection dialog.</source>
        <translation>[--not-installed] DISTRIBUTION | --dialog -- Erstellt ein WSL-Gerät für eine installierte Distribution (oder, mit --not-installed, für eine, die es nicht ist) oder für die im Auswahldialog gewählte.</translation>
    </message>
    <message>
        <source>DEVICE PATH -- Maps a Windows path into the distribution, or a path of the distribution to Windows.</source>
        <translation>GERÄT PFAD -- Bildet einen Windows-Pfad in die Distribution ab oder einen Pfad der Distribution nach Windows.</translation>
    </message>
    <message>
        <source>DEVICE -- Shows the automount root, the architecture and the file access of a device.</source>
        <translation>GERÄT -- Zeigt das Automount-Stammverzeichnis, die Architektur und den Dateizugriff eines Geräts.</translation>
    </message>
    <message>
        <source>DEVICE [--cd DIR] [--env NAME=VALUE]... [--marker] -- PROGRAM [ARG]... -- Shows the wsl.exe command line that runs a program on a device. DIR and PROGRAM are full paths, in the distribution or on Windows.</source>
        <translation>GERÄT [--cd VERZ] [--env NAME=WERT]... [--marker] -- PROGRAMM [ARG]... -- Zeigt die wsl.exe-Befehlszeile, die ein Programm auf einem Gerät ausführt. VERZ und PROGRAMM sind vollständige Pfade, in der Distribution oder unter Windows.</translation>
    </message>
    <message>
        <source>The user &quot;%1&quot; does not exist in %2.</source>
        <translation>Den Benutzer „%1“ gibt es in %2 nicht.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no environment variable name: a name holds letters, digits and underscores and does not start with a digit.</source>
        <translation>„%1“ ist kein Name einer Umgebungsvariablen: ein Name besteht aus Buchstaben, Ziffern und Unterstrichen und beginnt nicht mit einer Ziffer.</translation>
    </message>
    <message numerus="yes">
        <source>The program &quot;%1&quot; gave no sign of progress for %n second(s) and was ended.</source>
        <translation>
            <numerusform>Das Programm „%1“ hat %n Sekunde lang keinen Fortschritt gezeigt und wurde beendet.</numerusform>
            <numerusform>Das Programm „%1“ hat %n Sekunden lang keinen Fortschritt gezeigt und wurde beendet.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>The program &quot;%1&quot; did not start within %n second(s) and was ended.</source>
        <translation>
            <numerusform>Das Programm „%1“ ist nicht innerhalb von %n Sekunde gestartet und wurde beendet.</numerusform>
            <numerusform>Das Programm „%1“ ist nicht innerhalb von %n Sekunden gestartet und wurde beendet.</numerusform>
        </translation>
    </message>
    <message>
        <source>The program &quot;%1&quot; was ended: the host is shutting down.</source>
        <translation>Das Programm „%1“ wurde beendet: der Host wird heruntergefahren.</translation>
    </message>
</context>
</TS>
