// tarnix [options] [command [arguments]]: loads the plug-ins, runs one command, shuts down.

#include "builtincommands.h"
#include "filecommands.h"
#include "textoutput.h"

#include <host/devices/devicemanager.h>
#include <host/paths/filepath.h>
#include <host/plugins/hostcommands.h>
#include <host/settings/icore.h>
#include <host/plugins/pluginmanager.h>
#include <host/process/localprocessinterface.h>
#include <host/process/terminationsignals.h>
#include <host/tr.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

using namespace Tarnix;
using namespace Tarnix::App;

static QString absoluteDirectory(const QString &directory)
{
    return QDir::cleanPath(QDir(directory).absolutePath());
}

// Offscreen runs have no session, hence no runtime directory, and Qt's warning about it on
// every start tells the user nothing: Qt makes its own directory and goes on. Nor is there a
// window manager to take size hints when a window is shown for a screenshot.
static QtMessageHandler qtMessageHandler = nullptr;

static void filterMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtWarningMsg
        && (text.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))
            || text == QLatin1String("This plugin does not support propagateSizeHints()"))
        && qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        return;
    // Qt's own handler sends messages to the debugger on Windows unless there is a console: a
    // host run by a script or an IDE would lose its warnings. They go to standard error, as
    // the host's other lines do.
    if (type == QtFatalMsg) {
        qtMessageHandler(type, context, text);
        return;
    }
    writeTextLine(stderr, qFormatLogMessage(type, context, text));
}

static bool installTranslator(const QLocale &locale, const QString &catalogue,
                              const QString &directory)
{
    auto translator = new QTranslator(QCoreApplication::instance());
    if (translator->load(locale, catalogue, QStringLiteral("_"), directory))
        return QCoreApplication::installTranslator(translator);
    delete translator;
    return false;
}

// The texts of the host and of every plug-in in the user's language: one catalogue per file
// tarnix_<catalogue>_<language>.qm in share/tarnix/translations, and Qt's own where installed.
// Before anything shows a text, so before the options and the plug-ins.
static void loadTranslations()
{
    const QLocale locale = QLocale::system();
    const QString directory = ICore::resourcePath(QStringLiteral("translations")).toString();
    QStringList catalogues;
    const QStringList files = QDir(directory).entryList({QStringLiteral("tarnix_*.qm")},
                                                        QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const QString catalogue = file.section(QLatin1Char('_'), 0, 1);
        if (!catalogues.contains(catalogue))
            catalogues.append(catalogue);
    }
    for (const QString &catalogue : std::as_const(catalogues))
        installTranslator(locale, catalogue, directory);
    installTranslator(locale, QStringLiteral("qtbase"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

int main(int argc, char *argv[])
{
    noteStandardInput();
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // No display: keep running, the widgets render offscreen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    qtMessageHandler = qInstallMessageHandler(filterMessages);
    QApplication app(argc, argv);
    TerminationSignals::install();
    QApplication::setApplicationName(QStringLiteral("Tarnix"));
    QApplication::setApplicationVersion(PluginManager::releaseVersion());
    loadTranslations();

    QCommandLineParser parser;
    parser.setApplicationDescription(
        Tr::tr("Loads the plug-ins and runs a command (\"tarnix help\" lists them)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption settingsDirOption(QStringLiteral("settings-dir"),
                                               Tr::tr("The settings directory."), Tr::tr("DIR"));
    const QCommandLineOption pluginDirOption(QStringLiteral("plugin-dir"),
                                             Tr::tr("The plug-in directory."), Tr::tr("DIR"));
    const QCommandLineOption libexecDirOption(
        QStringLiteral("libexec-dir"), Tr::tr("The helper-program directory."), Tr::tr("DIR"));
    const QCommandLineOption verboseOption(QStringLiteral("verbose"),
                                           Tr::tr("Also tells which plug-ins were loaded."));
    parser.addOption(settingsDirOption);
    parser.addOption(pluginDirOption);
    parser.addOption(libexecDirOption);
    parser.addOption(verboseOption);
    parser.addPositionalArgument(QStringLiteral("command"), Tr::tr("The command to run."),
                                 Tr::tr("[command [arguments]]"));
    // Everything after the command belongs to it, options included.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);

    if (!parser.parse(QCoreApplication::arguments())) {
        printErr(Tr::tr("tarnix: %1").arg(parser.errorText()));
        printErr(Tr::tr("\"tarnix --help\" lists the options."));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        printOut(parser.helpText());
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        printOut(Tr::tr("tarnix %1").arg(PluginManager::releaseVersion()));
        return 0;
    }

    const QString exeDir = QCoreApplication::applicationDirPath();
    QString settingsDir = parser.value(settingsDirOption);
    if (settingsDir.isEmpty())
        settingsDir = qEnvironmentVariable("TARNIX_SETTINGS_DIR");
    if (!settingsDir.isEmpty()) {
        settingsDir = absoluteDirectory(settingsDir);
        if (!QDir().mkpath(settingsDir)) {
            printErr(Tr::tr("tarnix: cannot create the settings directory \"%1\".")
                         .arg(QDir::toNativeSeparators(settingsDir)));
            return 2;
        }
        ICore::setSettingsDirectory(settingsDir);
    }

    const QString pluginDir = absoluteDirectory(
        parser.isSet(pluginDirOption) ? parser.value(pluginDirOption)
                                      : exeDir + QLatin1String("/../lib/tarnix/plugins"));
    const QString libexecDir = absoluteDirectory(
        parser.isSet(libexecDirOption) ? parser.value(libexecDirOption)
                                       : exeDir + QLatin1String("/../libexec/tarnix"));
    ICore::setLibexecPath(FilePath::fromString(libexecDir));
    setHostDirectories({pluginDir, libexecDir});

    registerBuiltInCommands();

    int exitCode = 0;
    {
        PluginManager pluginManager;
        pluginManager.setPluginDirectory(pluginDir);
        // The host's own device registry: restored once the factories exist, before the
        // plug-ins look at it in allPluginsInitialized().
        bool devicesLoaded = false;
        QObject::connect(&pluginManager, &PluginManager::pluginsInitialized, [&devicesLoaded] {
            DeviceManager::instance()->load();
            devicesLoaded = true;
        });
        pluginManager.loadPlugins();
        printLoadReport(pluginManager, parser.isSet(verboseOption));
        // What could not be read of the settings, once, before a command uses them.
        ICore::settings();
        ICore::reportSettingsProblems();

        QStringList positional = parser.positionalArguments();
        const QString command
            = positional.isEmpty() ? QStringLiteral("state") : positional.takeFirst();
        exitCode = runHostCommand(command, positional);
        // Device runs still under way or about to start (a read for a cache from a
        // distribution that does not answer) would only keep the shutdown waiting.
        LocalProcessInterface::endRunsForShutdown(TerminationSignals::childGracePeriod);
        // What the plug-ins started at start-up (the device detection) ends while they are
        // all still there, and its results are saved with the rest.
        waitForBackgroundWork();

        // Edits of devices in place are saved here; additions and removals were already. A
        // failure stays pending and is reported with the settings below.
        if (devicesLoaded)
            (void) DeviceManager::instance()->save();
        pluginManager.shutdown();
    }

    if (const Result<> saved = ICore::saveSettings(); !saved) {
        printErr(Tr::tr("tarnix: %1").arg(saved.error()));
        if (exitCode == 0)
            exitCode = 1;
    }
    return exitCode;
}
