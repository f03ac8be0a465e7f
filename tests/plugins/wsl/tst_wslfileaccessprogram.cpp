// Both roads of the command bridge through the host program: a host installed on the simulated
// drive C runs the bridge in place from /mnt/c, one run from its build tree deploys it.
#include "simulatedwindows.h"
#include "tarnixprogram.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Installs the host component into the simulated drive C once, then starts that program and the
// one from the build tree as separate processes and judges them by what they print. initTestCase()
// fills m_windows and m_installed, which the rows of roads() rely on, and run() carries out the
// calls of the program. Each row has a fresh settings directory, and in it wsl-add has to come
// before wsl-info, which asks about the distribution just added.
class tst_WslFileAccessProgram : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<SimulatedWindows> m_windows;
    QString m_installed;

    // Blocks until the program ends. On a timeout or a failed start the output streams stay unread
    // and error is set, which is why callers print error together with err.
    TarnixRun run(const QString &program, const QString &settingsDir, const QStringList &arguments)
    {
        TarnixRun result;
        QProcess process;
        process.start(program, QStringList{"--settings-dir", settingsDir} + arguments);
        if (!process.waitForFinished(120000)) {
            // kill() does not wait, so the second wait lets the process end before its QProcess is
            // destroyed.
            process.kill();
            process.waitForFinished();
            result.error = "did not finish";
            return result;
        }
        // A crashed program has no meaningful exit code; -1 makes the callers' comparison with 0
        // fail.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

private slots:
    void initTestCase()
    {
        m_windows = std::make_unique<SimulatedWindows>();
        QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
        QVERIFY(m_windows->addDistribution("Roads"));
        const QString buildDir = qEnvironmentVariable("TARNIX_BUILD_DIR");
        const QString cmake = qEnvironmentVariable("TARNIX_CMAKE");
        // A skip in initTestCase() skips the whole test, so roads() never runs with an empty
        // m_installed.
        if (buildDir.isEmpty() || cmake.isEmpty())
            QSKIP("TARNIX_BUILD_DIR or TARNIX_CMAKE is not set; run the test through ctest.");
        m_installed = m_windows->driveFolder('C') + "/Program Files/Tarnix";
        QProcess install;
        install.start(cmake, {"--install", buildDir, "--prefix", m_installed, "--component", "host"});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());
    }

    void roads_data()
    {
        QTest::addColumn<bool>("installed");
        QTest::addColumn<QString>("expected");
        // Both expected texts stop at "cmdbridge-", so the rest of the bridge's file name is left
        // open.
        QTest::newRow("installed on drive C: in place")
            << true << "File access: the command bridge, in place from wsl://Roads/mnt/c/Program "
                       "Files/Tarnix/libexec/tarnix/cmdbridge-";
        QTest::newRow("build tree: deployed")
            << false << "File access: the command bridge, deployed to "
                        "wsl://Roads/home/user/.cache/tarnix/cmdbridge-";
    }
    void roads()
    {
        QFETCH(bool, installed);
        QFETCH(QString, expected);
        const QString program = installed ? m_installed + "/bin/tarnix" : tarnixProgram();
        QTemporaryDir settings;
        QVERIFY(writeKnownDistributions(settings.path(), {"Roads"}));
        const TarnixRun add = run(program, settings.path(), {"wsl-add", "Roads"});
        QVERIFY2(add.exitCode == 0, qPrintable(add.error + add.err));
        const TarnixRun state = run(program, settings.path(), {"state"});
        // This pins down the row's premise before the bridge is looked at: the helpers lie on
        // drive C, or under a path that starts with "/".
        QVERIFY2(state.out.contains(installed ? "Helper directory: C:\\Program Files\\Tarnix\\libexec\\tarnix"
                                              : "Helper directory: /"),
                 qPrintable(state.out));
        const TarnixRun info = run(program, settings.path(), {"wsl-info", "Roads"});
        QVERIFY2(info.exitCode == 0, qPrintable(info.error + info.err));
        QVERIFY2(info.out.contains(expected), qPrintable(info.out));
        // The warning belongs to the attempt in place. A deployment that happened without that
        // attempt would still print the expected road, but would fail here.
        if (installed)
            QVERIFY2(!info.err.contains("cannot reach"), qPrintable(info.err));
        else
            QVERIFY2(info.err.contains("cannot reach"), qPrintable(info.err));
    }
};

QTEST_GUILESS_MAIN(tst_WslFileAccessProgram)
#include "tst_wslfileaccessprogram.moc"
