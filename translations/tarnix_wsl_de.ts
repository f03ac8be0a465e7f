<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>Tarnix::Wsl</name>
    <message>
        <location filename="../src/plugins/wsl/wslcommands.cpp" line="16"/>
        <source>No wsl.exe was found on this host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wslcommands.cpp" line="96"/>
        <source>Running &quot;%1&quot; failed: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wslcommands.cpp" line="147"/>
        <source>The distribution &quot;%1&quot; is not installed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wslcommands.cpp" line="151"/>
        <source>The distribution is running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wslcommands.cpp" line="153"/>
        <source>The distribution is stopped. It starts with the first command.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="29"/>
        <source>WSL (%1)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="43"/>
        <location filename="../src/plugins/wsl/wsldistributiondialog.cpp" line="80"/>
        <source>Distribution:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="47"/>
        <source>User name:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="49"/>
        <source>The user to run commands as. Leave empty to use the default user of the distribution.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="53"/>
        <source>Automount root:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="57"/>
        <source>Where the distribution mounts the Windows drives, as the &quot;root&quot; entry in the &quot;automount&quot; section of /etc/wsl.conf sets it. Leave empty to read it from the distribution.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="62"/>
        <source>Keep the Windows PATH:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="66"/>
        <source>WSL appends the host&apos;s PATH to the one inside the distribution, so that it can run Windows programs. Keeping it also makes Tarnix find the host&apos;s own compilers and Qt installations through the automount root and offer them as the distribution&apos;s.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="74"/>
        <source>WSL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="102"/>
        <source>Ready (waiting for access to the distribution...)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="141"/>
        <source>Path is empty.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="146"/>
        <source>The path &quot;%1&quot; is not reachable from the WSL distribution &quot;%2&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="157"/>
        <source>&quot;%1&quot; is not a path in &quot;%2&quot;.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevice.cpp" line="279"/>
        <source>The device names no WSL distribution.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldevicefactory.cpp" line="17"/>
        <source>WSL Device</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldistributiondialog.cpp" line="27"/>
        <source>Could not list the WSL distributions of this host. If none is installed, install one first.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldistributiondialog.cpp" line="42"/>
        <source>No WSL distribution is installed on this host.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldistributiondialog.cpp" line="43"/>
        <source>Every WSL distribution of this host has a device already.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldistributiondialog.cpp" line="56"/>
        <source>WSL Distribution Selection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <location filename="../src/plugins/wsl/wsldistributiondialog.cpp" line="61"/>
        <source>Asking WSL about the installed distributions...</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
