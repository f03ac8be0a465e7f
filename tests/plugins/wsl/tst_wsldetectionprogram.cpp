// The detection at the start of the real host program, one start after another, against the
// stand-in.

#include "simulatedwindows.h"
#include "tarnixprogram.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

class tst_WslDetectionProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void startsOneAfterAnother();
    void nothingDetected_data();
    void nothingDetected();

private:
    void install(const QString &name);
    Run tarnix(const QStringList &arguments, const QStringList &environment = {});
    QStringList devices();
    QStringList known();

    std::unique_ptr<SimulatedWindows> m_windows;
    std::unique_ptr<QTemporaryDir> m_settings;
    QStringList m_installed;
};

void tst_WslDetectionProgram::initTestCase()
{
    QVERIFY2(QFileInfo(tarnixProgram()).isExecutable(), qPrintable(tarnixProgram()));
    // The host program finds it through the environment, as this process does.
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
}

void tst_WslDetectionProgram::init()
{
    for (const QString &name : std::as_const(m_installed))
        QVERIFY(m_windows->removeDistribution(name));
    m_installed.clear();
    QVERIFY(m_windows->installWslExe());
    QVERIFY(m_windows->setListing(SimulatedWindows::Listing::Ok));
    m_settings = std::make_unique<QTemporaryDir>();
    QVERIFY(m_settings->isValid());
}

void tst_WslDetectionProgram::install(const QString &name)
{
    const Tarnix::Result<> added = m_windows->addDistribution(name);
    QVERIFY2(added, qPrintable(added.error()));
    m_installed.append(name);
}

Run tst_WslDetectionProgram::tarnix(const QStringList &arguments, const QStringList &environment)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &variable : environment)
        env.insert(variable.section('=', 0, 0), variable.section('=', 1));
    process.setProcessEnvironment(env);
    process.start(tarnixProgram(), QStringList {"--settings-dir", m_settings->path()} + arguments);
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        run.err = "tarnix did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// The ids that "tarnix devices" lists, in its order; empty on failure.
QStringList tst_WslDetectionProgram::devices()
{
    const Run run = tarnix({"devices"});
    if (run.exitCode != 0)
        return {"(devices failed: " + run.err + ")"};
    QStringList ids;
    static const QRegularExpression row("^  (\\S+)\\t", QRegularExpression::MultilineOption);
    for (auto it = row.globalMatch(run.out); it.hasNext();)
        ids.append(it.next().captured(1));
    return ids;
}

// "Wsl/KnownDistributions" as the program reads it; "(not set)" when it is not.
QStringList tst_WslDetectionProgram::known()
{
    const Run run = tarnix({"settings-get", "Wsl/KnownDistributions"});
    if (run.exitCode == 1)
        return {"(not set)"};
    return run.out.split('\n', Qt::SkipEmptyParts);
}

void tst_WslDetectionProgram::startsOneAfterAnother()
{
    install("Ubuntu");
    install("Debian");

    // The first start shows the devices it detected.
    const Run first = tarnix({"wsl-distributions"});
    QCOMPARE(first.exitCode, 0);
    // Quiet: what was loaded is told with --verbose only.
    QVERIFY2(!first.err.contains("Loaded plug-in") && !first.err.contains("XDG_RUNTIME_DIR"),
             qPrintable(first.err));
    QVERIFY2(first.out.contains("Ubuntu\tstopped, has a device\n")
                 && first.out.contains("Debian\tstopped, has a device\n"),
             qPrintable(first.out));
    // Restored in the order of their ids.
    QCOMPARE(devices(), QStringList({"wsl.Debian", "wsl.Ubuntu"}));
    QCOMPARE(known(), QStringList({"Ubuntu", "Debian"}));

    // Later starts make none, also not for a device that the user removed.
    const Run removed = tarnix({"device-remove", "wsl.Debian"});
    QCOMPARE(removed.exitCode, 0);
    QCOMPARE(devices(), QStringList({"wsl.Ubuntu"}));
    QCOMPARE(known(), QStringList({"Ubuntu", "Debian"}));

    // A distribution installed between two starts gets its device at the next one.
    install("Fedora");
    QCOMPARE(devices(), QStringList({"wsl.Ubuntu", "wsl.Fedora"}));
    QCOMPARE(known(), QStringList({"Ubuntu", "Debian", "Fedora"}));
    const Run last = tarnix({"wsl-distributions"});
    QVERIFY2(last.out.contains("Fedora\tstopped, has a device\n")
                 && last.out.contains("Debian\tstopped\n"),
             qPrintable(last.out));
}

void tst_WslDetectionProgram::nothingDetected_data()
{
    QTest::addColumn<bool>("withWslExe");
    QTest::addColumn<bool>("logged");

    QTest::newRow("no wsl.exe") << false << false;
    QTest::newRow("failing listing") << true << true;
}

void tst_WslDetectionProgram::nothingDetected()
{
    QFETCH(bool, withWslExe);
    QFETCH(bool, logged);

    install("Ubuntu");
    if (withWslExe)
        QVERIFY(m_windows->setListing(SimulatedWindows::Listing::Fails));
    else
        QVERIFY(m_windows->removeWslExe());

    // The host starts as usual; what the detection logs shows with its category.
    const Run run = tarnix({"--verbose", "state"},
                           {"QT_LOGGING_RULES=tarnix.wsl.device.debug=true",
                            "QT_MESSAGE_PATTERN=%{category}: %{message}"});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("Loaded plug-in \"WSL\""), qPrintable(run.err));
    QCOMPARE(run.err.contains("tarnix.wsl.device: Not detecting WSL devices: "), logged);
    QVERIFY2(!run.err.contains(QRegularExpression("^tarnix\\.wsl\\.device: (?!Not detecting)",
                                                  QRegularExpression::MultilineOption)),
             qPrintable(run.err));
    QCOMPARE(devices(), QStringList());
    QCOMPARE(known(), QStringList({"(not set)"}));
}

QTEST_GUILESS_MAIN(tst_WslDetectionProgram)

#include "tst_wsldetectionprogram.moc"
