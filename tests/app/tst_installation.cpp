// The host as installed by "cmake --install": the layout of the prefix, run paths relative to the
// program, the prefix moved and the program run from elsewhere, what the plug-in module exports,
// and the texts in the user's language.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// Installs the host once into a temporary directory, renames that directory, and lets the cases
// examine the result through the shared m_prefix. Outside programs (cmake, readelf, nm and the
// host itself) are started through one blocking helper, which returns exit code and both output
// streams as a Run. Paths of the tools and of the build tree come from environment variables;
// without the build directory or cmake nothing runs, while a missing readelf or nm skips just its
// own case. Expected values are mostly data rows, so a failure names the row concerned.
struct Run
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

// Blocks until the program ends, for at most 300000 ms (five minutes). Callers check finished as
// well as exitCode, because a program that could not be started has no exit status worth reading.
static Run run(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment, const QString &workingDirectory = {})
{
    Run result;
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(program, arguments);
    // QProcess goes on reading both streams while it waits, so a program with much output does not
    // stall on a full pipe.
    result.finished = process.waitForFinished(300000);
    if (!result.finished) {
        // The second wait reaps the killed child before QProcess is destroyed. What it wrote until
        // then is still read below and can appear in the failure message.
        process.kill();
        process.waitForFinished();
    }
    // A program ended by a signal gives -1, so it cannot pass for one that returned 0.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The environment of a user of the installed host: nothing that points into the build tree.
static QProcessEnvironment userEnvironment(const QString &language)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // LD_LIBRARY_PATH and QT_PLUGIN_PATH would let libraries be found outside the prefix and so
    // hide a wrong run path. LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG, so the
    // language set below would have no effect if they stayed.
    for (const char *name : {"TARNIX_BUILD_OUT", "TARNIX_BUILD_DIR", "LD_LIBRARY_PATH",
                             "QT_PLUGIN_PATH", "LANGUAGE", "LC_ALL", "LC_MESSAGES"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("LANG"), language);
    // Lets the host start on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

class tst_Installation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void layout_data();
    void layout();
    void helperPrograms();
    void runPath_data();
    void runPath();
    void movedPrefixRunsFromElsewhere();
    void pluginExportsOnlyEntryPoints();
    void language_data();
    void language();

private:
    QString tool(const char *variable);
    QString programIn(const QString &prefix) const { return prefix + QLatin1String("/bin/tarnix"); }

    // Holds the installation and removes it from the disk when the test object is destroyed.
    QTemporaryDir m_temp;
    // Empty until initTestCase() has renamed the installation. The data functions may use it too,
    // since Qt Test calls them after initTestCase().
    QString m_prefix;
};

// An unset variable, a missing file and one that is not executable all give an empty string, so
// callers have a single condition to skip on.
QString tst_Installation::tool(const char *variable)
{
    const QString path = qEnvironmentVariable(variable);
    if (path.isEmpty() || !QFileInfo(path).isExecutable())
        return {};
    return path;
}

// One installation for all cases: installing is what takes the time.
void tst_Installation::initTestCase()
{
    const QString buildDir = qEnvironmentVariable("TARNIX_BUILD_DIR");
    const QString cmake = tool("TARNIX_CMAKE");
    // A skip in initTestCase() skips all the other cases as well, so none of them meets an empty
    // m_prefix.
    if (buildDir.isEmpty() || cmake.isEmpty())
        QSKIP("TARNIX_BUILD_DIR or TARNIX_CMAKE is not set; run the test through ctest.");
    QVERIFY(m_temp.isValid());
    const QString installed = m_temp.filePath(QStringLiteral("installed"));
    const Run install = run(cmake, {QStringLiteral("--install"), buildDir,
                                    QStringLiteral("--prefix"), installed},
                            QProcessEnvironment::systemEnvironment());
    QVERIFY2(install.finished && install.exitCode == 0, qPrintable(install.out + install.err));

    // Where the host is installed is not where it runs: nothing may remember the prefix.
    m_prefix = m_temp.filePath(QStringLiteral("moved prefix"));
    // After the rename the path given to cmake no longer exists, so a file that still refers to it
    // fails in the later cases. The blank in the new name also shows whether paths with blanks
    // work.
    QVERIFY(QDir().rename(installed, m_prefix));
}

void tst_Installation::layout_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("host program") << "bin/tarnix";
    QTest::newRow("host library") << "lib/libTarnixHost.so";
    QTest::newRow("plug-in module") << "lib/tarnix/plugins/libWsl.so";
    QTest::newRow("host translation") << "share/tarnix/translations/tarnix_host_de.qm";
    QTest::newRow("plug-in translation") << "share/tarnix/translations/tarnix_wsl_de.qm";
}

void tst_Installation::layout()
{
    QFETCH(QString, file);
    // isFile() follows symbolic links: a library name that links to an existing file passes, a
    // dangling link does not.
    QVERIFY2(QFileInfo(m_prefix + QLatin1Char('/') + file).isFile(), qPrintable(file));
}

// Every helper program of the build, the simulated Windows' ones included, is installed.
void tst_Installation::helperPrograms()
{
    // The expected list is read from the build tree, so a helper added there is checked without a
    // change here.
    const QString built = qEnvironmentVariable("TARNIX_BUILD_OUT") + QLatin1String("/libexec/tarnix");
    QStringList helpers;
    QDirIterator it(built, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        helpers.append(QDir(built).relativeFilePath(it.next()));
    // A missing or empty build directory would leave the list empty and the loop below would pass
    // without checking anything. One helper known by name rules that out.
    QVERIFY2(helpers.contains(QStringLiteral("wsl-standin/wsl.exe")), qPrintable(built));
    for (const QString &helper : std::as_const(helpers)) {
        const QFileInfo installed(m_prefix + QLatin1String("/libexec/tarnix/") + helper);
        QVERIFY2(installed.isFile() && installed.isExecutable(), qPrintable(helper));
    }
}

// The loader replaces $ORIGIN with the directory of the file itself. From bin, "../lib" leads to
// lib; from lib/tarnix/plugins, "../.." leads to lib too, where libTarnixHost.so lies.
void tst_Installation::runPath_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("runPath");
    QTest::newRow("host program") << "bin/tarnix" << "$ORIGIN/../lib";
    QTest::newRow("plug-in module") << "lib/tarnix/plugins/libWsl.so" << "$ORIGIN/../..";
}

// Only the relative run path: one into the build tree would load the build's host library.
void tst_Installation::runPath()
{
    QFETCH(QString, file);
    QFETCH(QString, runPath);
    const QString readelf = tool("TARNIX_READELF");
    if (readelf.isEmpty())
        QSKIP("No readelf.");
    const Run dynamic = run(readelf, {QStringLiteral("--dynamic"), m_prefix + u'/' + file},
                            QProcessEnvironment::systemEnvironment());
    QVERIFY2(dynamic.finished && dynamic.exitCode == 0, qPrintable(dynamic.err));
    QStringList paths;
    // Matches either tag and captures what stands between the brackets: "(RUNPATH) Library
    // runpath: [$ORIGIN/../lib]" yields "$ORIGIN/../lib".
    static const QRegularExpression entry(QStringLiteral(R"(\((?:RUNPATH|RPATH)\).*\[(.*)\])"));
    for (const QString &line : dynamic.out.split(u'\n')) {
        if (const QRegularExpressionMatch match = entry.match(line); match.hasMatch())
            paths.append(match.captured(1));
    }
    // The whole list is compared, so a missing entry, a second one, or a further directory joined
    // on with a colon fails.
    QCOMPARE(paths, QStringList {runPath});
}

void tst_Installation::movedPrefixRunsFromElsewhere()
{
    // Working directory and settings both lie outside the prefix, so a lookup relative to the
    // current directory cannot succeed by accident.
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString settings = elsewhere.filePath(QStringLiteral("settings"));
    const Run state = run(programIn(m_prefix),
                          {QStringLiteral("--settings-dir"), settings, QStringLiteral("state")},
                          userEnvironment(QStringLiteral("C")), elsewhere.path());
    QVERIFY2(state.finished && state.exitCode == 0, qPrintable(state.out + state.err));
    // Split into lines because the directories must match to the end of the line; a longer path
    // with the same beginning would pass a plain substring search.
    const QStringList lines = state.out.split(u'\n');
    QVERIFY2(lines.contains(QStringLiteral("Plug-in directory: ") + m_prefix
                            + QLatin1String("/lib/tarnix/plugins")),
             qPrintable(state.out));
    // ICore::libexecPath(), where the plug-ins look for the host's helper programs.
    QVERIFY2(lines.contains(QStringLiteral("Helper directory: ") + m_prefix
                            + QLatin1String("/libexec/tarnix")),
             qPrintable(state.out));
    // The line includes the plug-in's version, so a new version number has to be entered here too.
    QVERIFY2(lines.contains(QStringLiteral("Loaded plug-ins: \"WSL\" 0.1.0 (wsl)")),
             qPrintable(state.out));

    const Run plugins = run(programIn(m_prefix),
                            {QStringLiteral("--settings-dir"), settings, QStringLiteral("plugins")},
                            userEnvironment(QStringLiteral("C")), elsewhere.path());
    QVERIFY2(plugins.finished && plugins.exitCode == 0, qPrintable(plugins.out + plugins.err));
    QVERIFY2(plugins.out.contains(QStringLiteral("File: ") + m_prefix
                                  + QLatin1String("/lib/tarnix/plugins/libWsl.so")),
             qPrintable(plugins.out));
}

// As on Windows, where a DLL exports only what it marks: the module gives the host Qt's
// plug-in entry points and nothing else.
void tst_Installation::pluginExportsOnlyEntryPoints()
{
    const QString nm = tool("TARNIX_NM");
    if (nm.isEmpty())
        QSKIP("No nm.");
    // The dynamic symbol table is what the loader uses, and it survives stripping.
    // "--defined-only" leaves out the symbols the module merely imports, such as those from Qt.
    const Run symbols = run(nm,
                            {QStringLiteral("--dynamic"), QStringLiteral("--defined-only"),
                             m_prefix + QLatin1String("/lib/tarnix/plugins/libWsl.so")},
                            QProcessEnvironment::systemEnvironment());
    QVERIFY2(symbols.finished && symbols.exitCode == 0, qPrintable(symbols.err));
    QStringList exported;
    // The name is the last field: "0000000000001139 T qt_plugin_instance" gives
    // "qt_plugin_instance".
    for (const QString &line : symbols.out.split(u'\n', Qt::SkipEmptyParts))
        exported.append(line.section(u' ', -1));
    // Makes the comparison independent of nm's order; the expected list below has to stay sorted
    // as well.
    exported.sort();
    const QStringList entryPoints {QStringLiteral("qt_plugin_instance"),
                                   QStringLiteral("qt_plugin_query_metadata_v2")};
    QCOMPARE(exported, entryPoints);
}

void tst_Installation::language_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("hostText");
    QTest::addColumn<QString>("pluginText");

    const QString installed = programIn(m_prefix);
    // The one row that runs the program of the build tree, to show that translations are found
    // there as well as in the prefix.
    const QString built = qEnvironmentVariable("TARNIX_BUILD_OUT") + QLatin1String("/bin/tarnix");
    // A line of "tarnix help" and the plug-in's answer when there is no wsl.exe.
    const QString germanHost = QStringLiteral("  help -- Listet die Optionen und Befehle auf.");
    const QString germanPlugin = QStringLiteral("Auf diesem Rechner wurde kein wsl.exe gefunden.");
    const QString englishHost = QStringLiteral("  help -- Lists the options and commands.");
    const QString englishPlugin = QStringLiteral("No wsl.exe was found on this host.");

    QTest::newRow("German, installed") << installed << "de_DE.UTF-8" << germanHost << germanPlugin;
    QTest::newRow("German, build tree") << built << "de_DE.UTF-8" << germanHost << germanPlugin;
    QTest::newRow("Austrian German falls back to German")
        << installed << "de_AT.UTF-8" << germanHost << germanPlugin;
    QTest::newRow("English") << installed << "C" << englishHost << englishPlugin;
    // Without a French translation the untranslated source texts appear, the same ones as for "C".
    QTest::newRow("no French: English")
        << installed << "fr_FR.UTF-8" << englishHost << englishPlugin;
}

void tst_Installation::language()
{
    QFETCH(QString, program);
    QFETCH(QString, language);
    QFETCH(QString, hostText);
    QFETCH(QString, pluginText);

    // New settings for each row, so nothing one run stores can influence the language of the next.
    QTemporaryDir settings;
    QVERIFY(settings.isValid());
    QProcessEnvironment environment = userEnvironment(language);
    // No simulated Windows, so no wsl.exe.
    environment.remove(QStringLiteral("TARNIX_SIMULATED_WINDOWS"));
    environment.insert(QStringLiteral("SystemRoot"), QStringLiteral("C:\\Windows"));
    const QStringList options {QStringLiteral("--settings-dir"), settings.path()};

    const Run help = run(program, options + QStringList {QStringLiteral("help")}, environment,
                         settings.path());
    QVERIFY2(help.finished && help.exitCode == 0, qPrintable(help.out + help.err));
    // Compared as a complete line, including the two blanks at its start.
    QVERIFY2(help.out.split(u'\n').contains(hostText), qPrintable(help.out));

    const Run distributions = run(program, options + QStringList {QStringLiteral("wsl-distributions")},
                                  environment, settings.path());
    // The exit code is not checked here; the message on standard error is what decides.
    QVERIFY2(distributions.finished, qPrintable(distributions.err));
    QVERIFY2(distributions.err.split(u'\n').contains(pluginText), qPrintable(distributions.err));
}

QTEST_GUILESS_MAIN(tst_Installation)
#include "tst_installation.moc"
