/*
 * Implements the subcommands that describe the host itself (help, plug-ins, state and settings)
 * and the printing they share. Each command is a function that takes its arguments as a string
 * list and returns the exit code: 0 for success, 1 for a failure, 2 for wrong usage. Registration
 * puts them under their names into the host command registry, then has the device, process and
 * file commands added too. Answers go to standard output; errors and the plug-in load report go to
 * standard error. The state report reads directories that are stored beforehand, so they have to
 * be set before it runs.
 */
#include "builtincommands.h"
#include "processcommands.h"

#include "devicecommands.h"
#include "filecommands.h"
#include "textoutput.h"

#include <host/plugins/hostcommands.h>
#include <host/settings/icore.h>
#include <host/process/ostype.h>
#include <host/process/terminationsignals.h>
#include <host/plugins/pluginmanager.h>
#include <host/settings/tarnixsettings.h>
#include <host/tr.h>

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>

#include <cstdio>

namespace Tarnix::App {

// Function-local static, so it is constructed at the first call, whether that comes from the
// setter or from printState(). The reference is mutable because the setter assigns through it;
// until then both paths are empty.
static HostDirectories &hostDirectories()
{
    static HostDirectories directories;
    return directories;
}

void setHostDirectories(const HostDirectories &directories)
{
    hostDirectories() = directories;
}

void printOut(const QString &text)
{
    writeTextLine(stdout, text);
}

void printErr(const QString &text)
{
    // A signal ends the host: the runs it ends on the way out did not fail.
    if (TerminationSignals::isExiting())
        return;
    writeTextLine(stderr, text);
}

static QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// All three values go into one arg() call, which fills the placeholders in a single pass, so a
// display name that itself contains "%2" is printed unchanged. Display name Foo, version 1.2 and
// id foo give "Foo" 1.2 (foo), quotes included.
static QString pluginTitle(const PluginSpec *pluginSpec)
{
    return Tr::tr("\"%1\" %2 (%3)")
        .arg(pluginSpec->displayName(), pluginSpec->version(), pluginSpec->id());
}

void printLoadReport(const PluginManager &manager, bool verbose)
{
    if (!manager.directoryError().isEmpty())
        printErr(manager.directoryError());
    const QList<PluginSpec *> plugins = manager.plugins();
    // A directory error, printed just above, already explains an empty list, so this message is
    // kept for the case without one.
    if (plugins.isEmpty() && manager.directoryError().isEmpty())
        printErr(Tr::tr("No plug-ins in \"%1\".").arg(native(manager.pluginDirectory())));
    for (const PluginSpec *pluginSpec : plugins) {
        // Skipped plug-ins are reported even without verbose, each with its reason; verbose only
        // adds the others.
        if (pluginSpec->state() == PluginSpec::Skipped) {
            printErr(Tr::tr("Skipped \"%1\": %2")
                         .arg(native(pluginSpec->filePath()), pluginSpec->skipReason()));
        } else if (verbose) {
            printErr(Tr::tr("Loaded plug-in %1 from \"%2\".")
                         .arg(pluginTitle(pluginSpec), native(pluginSpec->filePath())));
        }
    }
}

void printState()
{
    const PluginManager *manager = PluginManager::instance();
    QString platform = PluginManager::hostPlatformName();
    // Only a Windows host shows the bare platform name. Elsewhere the name is marked as simulated
    // and the system really running is named beside it.
    if (hostOsType() != OsTypeWindows) {
        platform = Tr::tr("%1 (simulated; this machine runs %2)")
                       .arg(platform, osTypeToString(hostOsType()));
    }
    QStringList loaded;
    int skipped = 0;
    // instance() may be null; the report then still prints, with "none" for the loaded plug-ins
    // and 0 for the skipped ones.
    if (manager) {
        for (const PluginSpec *pluginSpec : manager->loadedPlugins())
            loaded.append(pluginTitle(pluginSpec));
        skipped = int(manager->skippedPlugins().size());
    }

    printOut(Tr::tr("Tarnix %1").arg(PluginManager::releaseVersion()));
    printOut(Tr::tr("Settings file: %1").arg(native(ICore::settingsFileName())));
    printOut(Tr::tr("Plug-in directory: %1").arg(native(hostDirectories().pluginDirectory)));
    printOut(Tr::tr("Helper directory: %1").arg(ICore::libexecPath().toUserOutput()));
    printOut(Tr::tr("Platform: %1").arg(platform));
    printOut(Tr::tr("Display: %1").arg(QGuiApplication::platformName()));
    printOut(Tr::tr("Loaded plug-ins: %1")
                 .arg(loaded.isEmpty() ? Tr::tr("none") : loaded.join(QLatin1String(", "))));
    printOut(Tr::tr("Skipped plug-ins: %1").arg(skipped));
}

static int helpCommand(const QStringList &args)
{
    Q_UNUSED(args)
    printOut(Tr::tr("Usage: tarnix [options] [command [arguments]]"));
    // An empty string still writes its line break, which makes the blank line between sections.
    printOut({});
    printOut(Tr::tr("Options:"));
    printOut(
        Tr::tr("  --settings-dir DIR  The settings directory (default: $TARNIX_SETTINGS_DIR)."));
    printOut(
        Tr::tr("  --plugin-dir DIR    The plug-in directory (default: ../lib/tarnix/plugins)."));
    printOut(Tr::tr("  --libexec-dir DIR   The helper directory (default: ../libexec/tarnix)."));
    printOut(Tr::tr("  --verbose           Also tells which plug-ins were loaded."));
    printOut(Tr::tr("  -h, --help          Options only. -v, --version: the release."));
    printOut({});
    printOut(Tr::tr("Commands (without one: state):"));
    // Read from the registry at the time of the call, so commands registered outside this group
    // are listed as well.
    for (const HostCommand &command : hostCommands()) {
        // The usage text carries both operands and description: "settings-get" and "KEY -- Prints
        // the value of a setting." become one line, joined by a blank. Without usage text the name
        // stands alone, with no trailing blank.
        const QString line = command.usage.isEmpty()
            ? command.name
            : command.name + QLatin1Char(' ') + command.usage;
        printOut(QLatin1String("  ") + line);
    }
    return 0;
}

static int pluginsCommand(const QStringList &args)
{
    Q_UNUSED(args)
    const PluginManager *manager = PluginManager::instance();
    if (!manager || manager->plugins().isEmpty()) {
        printOut(Tr::tr("No plug-ins."));
        return 0;
    }
    bool first = true;
    for (const PluginSpec *pluginSpec : manager->plugins()) {
        if (!first)
            printOut({});
        // Cleared before the early continue below, so that a nameless first entry is still set
        // apart from the second.
        first = false;
        printOut(Tr::tr("File: %1").arg(native(pluginSpec->filePath())));
        printOut(Tr::tr("State: %1").arg(PluginSpec::stateToString(pluginSpec->state())));
        if (!pluginSpec->skipReason().isEmpty())
            printOut(Tr::tr("Reason: %1").arg(pluginSpec->skipReason()));
        // Without a name the entry ends here, after file, state and any skip reason; the metadata
        // lines are left out.
        if (pluginSpec->name().isEmpty())
            continue;
        printOut(Tr::tr("Name: %1").arg(pluginSpec->name()));
        printOut(Tr::tr("Id: %1").arg(pluginSpec->id()));
        printOut(Tr::tr("Display name: %1").arg(pluginSpec->displayName()));
        printOut(Tr::tr("Version: %1 (compatible back to %2)")
                     .arg(pluginSpec->version(), pluginSpec->compatVersion()));
        if (!pluginSpec->platform().isEmpty())
            printOut(Tr::tr("Platform: %1").arg(pluginSpec->platform()));
        if (pluginSpec->isExperimental())
            printOut(Tr::tr("Experimental: yes"));
        if (!pluginSpec->description().isEmpty())
            printOut(Tr::tr("Description: %1").arg(pluginSpec->description()));
        for (const QString &line : pluginSpec->longDescription())
            printOut(QLatin1String("  ") + line);
        QStringList dependencies;
        for (const PluginDependency &dependency : pluginSpec->dependencies())
            dependencies.append(dependency.id + QLatin1Char(' ') + dependency.version);
        if (!dependencies.isEmpty())
            printOut(Tr::tr("Dependencies: %1").arg(dependencies.join(QLatin1String(", "))));
    }
    return 0;
}

static int stateCommand(const QStringList &args)
{
    if (!args.isEmpty()) {
        printErr(Tr::tr("\"state\" takes no arguments."));
        return 2;
    }
    printState();
    // The devices as they are once the plug-ins' start-up work (the detection) has ended.
    waitForBackgroundWork();
    printDevices();
    return 0;
}

static int settingsGetCommand(const QStringList &args)
{
    if (args.size() != 1) {
        printErr(Tr::tr("Usage: tarnix settings-get KEY"));
        return 2;
    }
    const Key key = args.first().toUtf8();
    TarnixSettings *settings = ICore::settings();
    // Tested before the key is looked up, so that unreadable settings are reported as such and not
    // as a key that is not set.
    if (const Result<> readable = ICore::settingsReadable(); !readable) {
        ICore::reportSettingsProblems(); // once, also when the start-up said it already
        return 1;
    }
    if (!settings->contains(key)) {
        printErr(Tr::tr("The setting \"%1\" is not set.").arg(args.first()));
        return 1;
    }
    const QVariant value = settings->value(key);
    // A list is printed one item per line, because toString() gives an empty string for a list of
    // several items. An empty list prints nothing and still counts as success.
    if (value.metaType().id() == QMetaType::QStringList) {
        for (const QString &item : value.toStringList())
            printOut(item);
    } else {
        printOut(value.toString());
    }
    return 0;
}

static int settingsSetCommand(const QStringList &args)
{
    // The size is tested first, so first() is never called on an empty list. An empty KEY is
    // refused, but an empty VALUE is accepted and stored.
    if (args.size() != 2 || args.first().isEmpty()) {
        printErr(Tr::tr("Usage: tarnix settings-set KEY VALUE"));
        return 2;
    }
    // The value is stored as the text given: 5 becomes the string "5", not a number.
    ICore::settings()->setValue(args.first().toUtf8(), args.at(1));
    return 0;
}

void registerBuiltInCommands()
{
    registerHostCommand(QStringLiteral("help"), Tr::tr("-- Lists the options and commands."),
                        helpCommand);
    registerHostCommand(QStringLiteral("plugins"),
                        Tr::tr("-- Lists every plug-in found, with its metadata and state."),
                        pluginsCommand);
    registerHostCommand(QStringLiteral("state"),
                        Tr::tr("-- Prints the settings file, directories, platform and plug-ins."),
                        stateCommand);
    registerHostCommand(QStringLiteral("settings-get"),
                        Tr::tr("KEY -- Prints the value of a setting."), settingsGetCommand);
    registerHostCommand(QStringLiteral("settings-set"),
                        Tr::tr("KEY VALUE -- Stores a text setting (saved at exit)."),
                        settingsSetCommand);
    registerDeviceCommands();
    registerProcessCommands();
    registerFileCommands();
}

} // namespace Tarnix::App
