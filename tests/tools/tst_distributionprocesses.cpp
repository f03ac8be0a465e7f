// A distribution's processes through the host program, as root and as an ordinary user: a
// program started by one call is listed with its path by another and stopped by that path.
#include <simulatedwindows.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <unistd.h>

namespace {

// Drives the built host program against a simulated Windows and checks that separate calls agree
// on a distribution's processes: two programs are started with "run", found with "ps", and one is
// stopped by its path while the other goes on. foundAndStoppedByPath() fills m_asNobody,
// m_settings and m_home for its row before the first call, because start() and, through it,
// tarnix() read them. With m_asNobody set, the host program runs through setpriv under user and
// group 65534, the number that also owns the files then.
constexpr uid_t Nobody = 65534;

// Ends the host program's run that the test started, when the test is done with it.
struct RunKiller
{
    // A run that has already ended is only deleted. One that still runs is killed and waited for
    // first, because QProcess must not be destroyed while its process lives. Being a deleter, this
    // also covers the early return of a failed check.
    void operator()(QProcess *process) const
    {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished();
        }
        delete process;
    }
};
using RunPointer = std::unique_ptr<QProcess, RunKiller>;

// The defaults describe a run that has not ended. An exitCode of -1 also stands for a death by
// signal, as tarnix() fills it in.
struct Result
{
    bool finished = false;
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class tst_DistributionProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void foundAndStoppedByPath_data();
    void foundAndStoppedByPath();

private:
    // The host program as the row's user (through setpriv for an ordinary user, when the test
    // runs as root).
    QProcess *start(const QStringList &arguments) const;
    Result tarnix(const QStringList &arguments) const;

    QString m_program;
    bool m_asNobody = false;
    QString m_settings;
    QString m_home;
};

void tst_DistributionProcesses::initTestCase()
{
    const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
    if (out.isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    m_program = QDir::cleanPath(out + QLatin1String("/bin/tarnix"));
    QVERIFY2(QFileInfo(m_program).isExecutable(), qPrintable(m_program + " is not built."));
}

void tst_DistributionProcesses::foundAndStoppedByPath_data()
{
    QTest::addColumn<bool>("ordinaryUser");

    QTest::newRow("as the caller") << false;
    QTest::newRow("as an ordinary user") << true;
}

QProcess *tst_DistributionProcesses::start(const QStringList &arguments) const
{
    auto *process = new QProcess;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_home);
    process->setProcessEnvironment(environment);
    // Each call gets the same settings folder and home, both inside the row's temporary folder, so
    // the calls work on common settings and leave those of the person running the test alone.
    const QStringList own = QStringList {QStringLiteral("--settings-dir"), m_settings} + arguments;
    // setpriv changes the ids and then executes the host program in its own place, so the QProcess
    // stands for the host program itself and killing it needs no detour.
    if (m_asNobody)
        process->start(QStringLiteral("setpriv"),
                       QStringList {"--reuid=65534", "--regid=65534", "--clear-groups", m_program}
                           + own);
    else
        process->start(m_program, own);
    return process;
}

Result tst_DistributionProcesses::tarnix(const QStringList &arguments) const
{
    RunPointer process(start(arguments));
    Result result;
    result.finished = process->waitForFinished(60000);
    // After a death by signal QProcess gives the signal's number as the exit code, so SIGTERM
    // would read like a plain exit with 15. Mapping it to -1 keeps the two apart.
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    return result;
}

void tst_DistributionProcesses::foundAndStoppedByPath()
{
    QFETCH(bool, ordinaryUser);

    // Changing to another user takes root. As root the second row becomes a run as 65534; for an
    // ordinary caller it would only repeat the first row and is skipped.
    m_asNobody = ordinaryUser && geteuid() == 0;
    if (ordinaryUser && !m_asNobody)
        QSKIP("The caller is an ordinary user: the first row ran as one.");
    if (m_asNobody) {
        if (QStandardPaths::findExecutable(QStringLiteral("setpriv")).isEmpty())
            QSKIP("Needs setpriv to run the host program as an ordinary user.");
        // Tries the very thing the simulated distribution needs, a user and a mount namespace made
        // by user 65534. Where the system forbids that, the row is skipped and not reported as a
        // failure.
        QProcess probe;
        probe.start(QStringLiteral("setpriv"),
                    {"--reuid=65534", "--regid=65534", "--clear-groups", "unshare", "--user",
                     "--map-root-user", "--mount", "true"});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            QSKIP("An ordinary user may not make user namespaces here.");
    }

    SimulatedWindows windows;
    QVERIFY2(windows.isValid(), qPrintable(windows.errorString()));
    SimulatedWindows::DistributionOptions options;
    options.user = QStringLiteral("alice");
    QVERIFY(windows.addDistribution(QStringLiteral("Ubuntu"), options));
    QTemporaryDir own;
    QVERIFY(own.isValid());
    m_settings = own.filePath(QStringLiteral("settings"));
    m_home = own.filePath(QStringLiteral("home"));
    QVERIFY(QDir().mkpath(m_settings) && QDir().mkpath(m_home));
    // This comes after all the folders and the distribution are made, because chown -R reaches
    // only what already exists. Left with root as owner, the trees could not be written by the
    // host program running as 65534.
    if (m_asNobody) {
        // The simulated Windows as that user would have made it.
        for (const QString &tree : {windows.root(), own.path()}) {
            QProcess chown;
            chown.start(QStringLiteral("chown"),
                        {"-R", QString::number(Nobody) + ':' + QString::number(Nobody), tree});
            QVERIFY(chown.waitForFinished(30000));
            QCOMPARE(chown.exitCode(), 0);
        }
    }
    const Result state = tarnix({"state"}); // detects the device
    QVERIFY2(state.finished && state.exitCode == 0, qPrintable(state.err));
    QVERIFY2(state.out.contains("wsl.Ubuntu"), qPrintable(state.out));

    // Two programs, each through a call of its own; only one of them is stopped.
    const RunPointer sleeper(start({"run", "--", "wsl://Ubuntu/usr/bin/sleep", "300"}));
    // Both pointers are declared after windows and so are destroyed before it: no run outlives its
    // simulated Windows, even when a check fails halfway.
    const RunPointer other(start({"run", "--", "wsl://Ubuntu/usr/bin/tail", "-f", "/dev/null"}));
    QVERIFY(sleeper->waitForStarted() && other->waitForStarted());
    // Kept outside the lambda so that the failure messages can show what the last "ps" printed.
    Result listing;
    // Each use runs a fresh "ps", so a condition with two uses looks at two listings taken one
    // after the other.
    auto lists = [&](const QString &line) {
        listing = tarnix({"ps", "wsl.Ubuntu"});
        return listing.exitCode == 0 && listing.out.contains(line);
    };
    // The programs appear some time after "run" has started, hence the retries for up to 30
    // seconds. Name and path are matched together with their tabs and the line's end, so that a
    // longer path cannot pass for the right one.
    QTRY_VERIFY2_WITH_TIMEOUT(lists("\tsleep\t/usr/bin/sleep\n") && lists("\ttail\t/usr/bin/tail\n"),
                              qPrintable(listing.out + listing.err), 30000);

    const Result kill = tarnix({"kill", "wsl.Ubuntu", "--path", "/usr/bin/sleep"});
    QVERIFY2(kill.finished && kill.exitCode == 0, qPrintable(kill.out + kill.err));
    QVERIFY(sleeper->waitForFinished(30000));
    // Being stopped must not look like success to the caller of "run": either a death by signal or
    // a code other than 0 will do.
    QVERIFY(sleeper->exitStatus() != QProcess::NormalExit || sleeper->exitCode() != 0);
    // The sleeper is looked for by its name alone, so that an entry left behind with another path
    // or none would be noticed too.
    QVERIFY2(!lists("\tsleep\t") && lists("\ttail\t/usr/bin/tail\n"),
             qPrintable(listing.out + listing.err));
    // Shows that the path picked its program: the other run of the same distribution is untouched.
    QCOMPARE(other->state(), QProcess::Running);

    const Result killOther = tarnix({"kill", "wsl.Ubuntu", "--path", "/usr/bin/tail"});
    QVERIFY2(killOther.exitCode == 0, qPrintable(killOther.out + killOther.err));
    QVERIFY(other->waitForFinished(30000));
}

QTEST_GUILESS_MAIN(tst_DistributionProcesses)
#include "tst_distributionprocesses.moc"
