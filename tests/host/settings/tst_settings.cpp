// Settings written by one run of the host program are read by the next.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// The host program's output as lines: ended by CR LF on Windows, as Windows' text tools do.
static QString asOutput(QString lines)
{
#ifdef Q_OS_WIN
    // The whole text is converted, line breaks inside a value included: "a\nb\n" is expected as
    // "a\r\nb\r\n" there.
    lines.replace("\n", "\r\n");
#endif
    return lines;
}

// The tests drive the built program from outside, through its arguments, environment, output and
// exit code. They share the program path and the empty plug-in directory, both settled before the
// first test; settings files live in temporary directories that a test makes for itself, so the
// order of the tests does not matter. The one exception is the default place on Windows, where the
// run just asks for the state.
class tst_Settings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void persistsAcrossStarts_data();
    void persistsAcrossStarts();
    void missingKeyAndBadArguments_data();
    void missingKeyAndBadArguments();
    void uncreatableDirectory();
    void unreadableFileIsKept_data();
    void unreadableFileIsKept();
    void stateNamesTheSettingsFile();
    void defaultPlaceIsThePlatforms();
    void concurrentWritersLoseNothing();
    void onlyChangesAreWritten_data();
    void onlyChangesAreWritten();

private:
    struct Run
    {
        // Stays -1 when the program did not end in time and becomes -2 after a crash, so neither
        // can pass for the 0, 1 or 2 that the tests expect.
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Starts the program and blocks until it ends. An empty settingsDirFromEnvironment means that
    // the variable is absent, not that it is set to an empty text.
    Run tarnix(const QStringList &arguments, const QString &settingsDirFromEnvironment = {},
               const QProcessEnvironment &extraEnvironment = {});

    QString m_program;
    // Passed as the plug-in directory of the runs, so that plug-ins installed on the machine
    // cannot change the output.
    QTemporaryDir m_emptyPluginDir;
};

void tst_Settings::initTestCase()
{
    // A failure in here makes Qt Test skip the test functions, so they can rely on m_program being
    // an executable file.
    const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
    QVERIFY2(!out.isEmpty(), "TARNIX_BUILD_OUT is not set");
    m_program = out + "/bin/tarnix";
#ifdef Q_OS_WIN
    m_program += ".exe";
#endif
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program));
    QVERIFY(m_emptyPluginDir.isValid());
}

tst_Settings::Run tst_Settings::tarnix(const QStringList &arguments,
                                       const QString &settingsDirFromEnvironment,
                                       const QProcessEnvironment &extraEnvironment)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A value inherited from the shell that runs the tests would redirect runs that expect the
    // option or the platform's default place to decide.
    environment.remove("TARNIX_SETTINGS_DIR");
    // The host's warnings reach standard error as they do for a user, without Qt being told.
    environment.remove("QT_FORCE_STDERR_LOGGING");
    if (!settingsDirFromEnvironment.isEmpty())
        environment.insert("TARNIX_SETTINGS_DIR", settingsDirFromEnvironment);
    // Inserted last, so that a name given by the test replaces the inherited one.
    environment.insert(extraEnvironment);
    process.setProcessEnvironment(environment);
    // The plug-in option comes first because the caller's arguments may end with a command and its
    // operands.
    process.start(m_program, QStringList {"--plugin-dir", m_emptyPluginDir.path()} + arguments);
    Run run;
    // Also false when the program could not be started; the caller then sees exit code -1 and this
    // text instead of the program's own error.
    if (!process.waitForFinished(60000)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        process.waitForFinished();
        run.err = "did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void tst_Settings::persistsAcrossStarts_data()
{
    QTest::addColumn<bool>("viaEnvironment");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");

    QTest::newRow("option") << false << "Group/Name"
                            << "plain";
    QTest::newRow("environment") << true << "Group/Name"
                                 << "plain";
    QTest::newRow("blanks and quotes") << false << "Wsl/Some Key"
                                       << "a \"quoted\" 'value' ; $HOME";
    // The line break belongs to the value, so settings-get prints two lines for it.
    QTest::newRow("newline and non-ASCII")
        << false << "Wsl/KnownDistributions" << QString::fromUtf8("Übung\nzweite Zeile");
    // Holds a real line break after the bracket and, further on, a backslash followed by an n. The
    // first must not open a section in the file, the second must not come back as a line break.
    QTest::newRow("ini syntax in value") << true << "X/Y"
                                         << "[General]\nk=v\\n #no comment";
}

void tst_Settings::persistsAcrossStarts()
{
    QFETCH(bool, viaEnvironment);
    QFETCH(QString, key);
    QFETCH(QString, value);

    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    // Made by the first start; blanks on purpose.
    const QString dir = parent.path() + "/settings dir";
    // The directory is named in one way per row, by option or by environment, so a row fails if
    // its own way is ignored.
    const QStringList dirOption
        = viaEnvironment ? QStringList() : QStringList {"--settings-dir", dir};
    const QString dirEnvironment = viaEnvironment ? dir : QString();

    const Run set = tarnix(dirOption + QStringList {"settings-set", key, value}, dirEnvironment);
    QVERIFY2(set.exitCode == 0, qPrintable(set.err));
    QVERIFY(QFileInfo::exists(dir + "/Tarnix.ini"));

    // A new process has no memory of the first, so the value can come from the file alone.
    const Run get = tarnix(dirOption + QStringList {"settings-get", key}, dirEnvironment);
    QVERIFY2(get.exitCode == 0, qPrintable(get.err));
    QCOMPARE(get.out, asOutput(value + "\n"));

    // An unrelated start keeps what is there.
    QCOMPARE(
        tarnix(dirOption + QStringList {"settings-set", "Other/Key", "1"}, dirEnvironment).exitCode,
        0);
    QCOMPARE(tarnix(dirOption + QStringList {"settings-get", key}, dirEnvironment).out,
             asOutput(value + "\n"));
}

void tst_Settings::missingKeyAndBadArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");

    // Exit code 1 tells a setting that is not there from wrong usage, which gives 2.
    QTest::newRow("missing key") << QStringList {"settings-get", "No/Such"} << 1
                                 << "The setting \"No/Such\" is not set.";
    QTest::newRow("get without key")
        << QStringList {"settings-get"} << 2 << "Usage: tarnix settings-get KEY";
    QTest::newRow("set without value")
        << QStringList {"settings-set", "A/B"} << 2 << "Usage: tarnix settings-set KEY VALUE";
    QTest::newRow("unknown command")
        << QStringList {"no-such-command"} << 2 << "Unknown command \"no-such-command\".";
    QTest::newRow("option without value")
        << QStringList {"--settings-dir"} << 2 << "Missing value after '--settings-dir'.";
}

void tst_Settings::missingKeyAndBadArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, error);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The row that tests the option itself must leave it without a value, so no directory option
    // is put in front. The environment names the temporary directory in all rows.
    const QStringList dirOption = arguments.first().startsWith("--")
        ? QStringList()
        : QStringList {"--settings-dir", dir.path()};
    const Run run = tarnix(dirOption + arguments, dir.path());
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(error), qPrintable(run.err));
}

void tst_Settings::uncreatableDirectory()
{
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    // A regular file in the place of a parent directory makes creation fail for any user, which
    // removed write permission would not do for root.
    QFile blocker(parent.path() + "/file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const Run run
        = tarnix({"--settings-dir", parent.path() + "/file/sub", "settings-set", "A/B", "1"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("cannot create the settings directory"), qPrintable(run.err));
    QVERIFY(QFileInfo(parent.path() + "/file").isFile());
}

void tst_Settings::unreadableFileIsKept_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("broken section") << QByteArray("[General]\nx=1\n[[[\n");
    // The size is explicit because the zero byte would otherwise end the content after two bytes.
    // Nine covers the eight written bytes and the literal's terminating zero.
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00 bad\n", 9);
}

void tst_Settings::unreadableFileIsKept()
{
    QFETCH(QByteArray, content);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("Tarnix.ini");
    QFile ini(file);
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(content);
    ini.close();

    const Run run = tarnix({"--settings-dir", dir.path(), "settings-set", "A/B", "new"});
    // A damaged file is no reason to refuse the command: it succeeds, warns, and the new value
    // goes to a fresh file.
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("could not be read fully (some lines are no settings); it was kept as"),
             qPrintable(run.err));
    QFile kept(file + ".unreadable");
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // Compared byte for byte, since the user may want to rescue settings from the copy by hand.
    QCOMPARE(kept.readAll(), content);
    QCOMPARE(tarnix({"--settings-dir", dir.path(), "settings-get", "A/B"}).out,
             asOutput("new\n"));
}

void tst_Settings::stateNamesTheSettingsFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const Run run = tarnix({"--settings-dir", dir.path()});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(
        run.out.contains("Settings file: " + QDir::toNativeSeparators(dir.path() + "/Tarnix.ini")),
        qPrintable(run.out));
    QVERIFY2(run.out.contains("Loaded plug-ins: none"), qPrintable(run.out));
}

// Without a choice the settings go where the platform's programs keep theirs: the user's
// configuration directory on Linux, the roaming application data on Windows.
void tst_Settings::defaultPlaceIsThePlatforms()
{
    QProcessEnvironment environment;
#ifdef Q_OS_WIN
    const QString appData = qEnvironmentVariable("APPDATA");
    QVERIFY2(!appData.isEmpty(), "APPDATA is not set");
    const QString expected = QDir::toNativeSeparators(QDir::cleanPath(appData) + "/Tarnix/Tarnix.ini");
#else
    QTemporaryDir config;
    QVERIFY(config.isValid());
    // Points the default place at a temporary directory, so the expected path is known and the
    // user's own configuration stays out of the test.
    environment.insert("XDG_CONFIG_HOME", config.path());
    const QString expected = config.path() + "/tarnix/Tarnix.ini";
#endif
    const Run run = tarnix({"state"}, {}, environment);
    QCOMPARE(run.exitCode, 0);
    // The line break after the path makes sure that the path ends there; a longer file name would
    // not match.
    QVERIFY2(run.out.contains("Settings file: " + expected + asOutput("\n")), qPrintable(run.out));
}

// Host programs that write the one file at once each keep their setting: the lock on the file
// holds across processes (a QLockFile, on Windows as on Linux).
void tst_Settings::concurrentWritersLoseNothing()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    constexpr int writers = 6;
    std::vector<std::unique_ptr<QProcess>> processes;
    // start() does not wait for the program's end, so the six runs can overlap; tarnix() would run
    // them one after another. A writer that saved a copy read before another's save would drop
    // that other key.
    for (int i = 0; i < writers; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(m_program, {"--plugin-dir", m_emptyPluginDir.path(), "--settings-dir",
                                   dir.path(), "settings-set", QString("Parallel/Key%1").arg(i),
                                   QString("value %1").arg(i)});
        processes.push_back(std::move(process));
    }
    for (const auto &process : processes) {
        QVERIFY(process->waitForFinished(120000));
        QVERIFY2(process->exitCode() == 0, process->readAllStandardError().constData());
    }
    // Reads back after all writers have ended: writer 3, for example, must have left "value 3"
    // under Parallel/Key3.
    for (int i = 0; i < writers; ++i) {
        const Run get = tarnix({"--settings-dir", dir.path(), "settings-get",
                                QString("Parallel/Key%1").arg(i)});
        QCOMPARE(get.out, asOutput(QString("value %1\n").arg(i)));
    }
}

void tst_Settings::onlyChangesAreWritten_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("written");
    QTest::newRow("state") << QStringList {"state"} << false;
    QTest::newRow("get") << QStringList {"settings-get", "A/B"} << false;
    // The file below already holds B=1 in section A, so this command has nothing to change.
    QTest::newRow("set to the same value") << QStringList {"settings-set", "A/B", "1"} << false;
    QTest::newRow("set to another value") << QStringList {"settings-set", "A/B", "2"} << true;
}

void tst_Settings::onlyChangesAreWritten()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, written);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // QSettings drops the comment whenever it writes the file.
    const QByteArray content = "[A]\nB=1\n; as the last run left it\n";
    QFile ini(dir.filePath("Tarnix.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write(content);
    ini.close();

    const Run run = tarnix(QStringList {"--settings-dir", dir.path()} + arguments);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    // Any rewrite loses the comment line and so changes the bytes, even if the settings stay the
    // same. Comparing contents also avoids depending on the resolution of file times.
    QCOMPARE(ini.readAll() != content, written);
}

QTEST_GUILESS_MAIN(tst_Settings)

#include "tst_settings.moc"
