// The distribution's environment: parsing env's output, dropping the Windows PATH, and the
// whole read through the stand-in.
#include "plugins/wsl/wslcommands.h"
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevice_p.h"
#include "plugins/wsl/wslenvironment.h"

#include "host/devices/devicemanager.h"
#include "host/settings/icore.h"
#include "host/threads/futuresynchronizer.h"

#include "simulatedwindows.h"

#include <QTemporaryDir>
#include <QTest>

#include <thread>

#ifdef Q_OS_WIN
#include <stdlib.h>
#endif

// qputenv() hands Windows its bytes in the ANSI code page, which has no 日本.
static void setEnvironmentVariable(const QString &name, const QString &value)
{
#ifdef Q_OS_WIN
    // Windows wide characters are 16 bits, the same units that utf16() returns, so the cast
    // changes no character.
    _wputenv_s(reinterpret_cast<const wchar_t *>(name.utf16()),
               reinterpret_cast<const wchar_t *>(value.utf16()));
#else
    qputenv(name.toUtf8().constData(), value.toUtf8());
#endif
}

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

using Entries = QList<QPair<QString, QString>>;

// Flattens an environment into a list, so that one comparison covers names, values, order and
// number of entries. A disabled entry gets a prefix on its name and so cannot pass for an enabled
// one.
static Entries entriesOf(const Environment &environment)
{
    Entries entries;
    environment.forEachEntry([&](const QString &name, const QString &value, bool enabled) {
        entries.append({enabled ? name : QStringLiteral("(disabled) ") + name, value});
    });
    return entries;
}

// All cases share one simulated distribution, Env, with drives below /drives. The tables call the
// parsing functions directly and need no device, while throughTheStandIn() and readFails() each
// make their own.
class tst_WslEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void parseEnvironment_data();
    void parseEnvironment();
    void withoutWindowsPath_data();
    void withoutWindowsPath();

    void throughTheStandIn_data();
    void throughTheStandIn();
    void readFails();

private:
    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settingsDir;
};

void tst_WslEnvironment::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    SimulatedDistributionOptions options;
    // Differs from the usual /mnt, so a root that was never read from the distribution would show
    // in the results.
    options.wslConf = QStringLiteral("[automount]\nroot = /drives\n");
    const Result<> added = m_windows->addDistribution("Env", options);
    QVERIFY2(added, qPrintable(added.error()));
    // Two drives in Windows notation, separated by semicolons. throughTheStandIn() looks for them
    // as /drives/c/Windows/System32 and /drives/d/Tools/bin.
    const Result<> path = m_windows->setWindowsPath("C:\\Windows\\System32;D:\\Tools\\bin");
    QVERIFY2(path, qPrintable(path.error()));
}

void tst_WslEnvironment::cleanupTestCase()
{
    futureSynchronizer()->waitForFinished();
}

// A line with a name before its first = starts a definition, and any other line continues the
// value above it. The rows try the edges of that rule.
void tst_WslEnvironment::parseEnvironment_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<Entries>("entries");

    QTest::newRow("later = belong to the value")
        << "A=1\nB=x=y\n" << Entries {{"A", "1"}, {"B", "x=y"}};
    // line2 and the empty line hold no =, so both join A, whose value becomes "line1\nline2\n". B
    // counts although the output ends without a line break.
    QTest::newRow("value over lines, empty line kept")
        << "A=line1\nline2\n\nB=2" << Entries {{"A", "line1\nline2\n"}, {"B", "2"}};
    // There is no name before the =, so this cannot be a definition.
    QTest::newRow("line starting with = continues")
        << "A=1\n=x" << Entries {{"A", "1\n=x"}};
    // With no definition above it to continue, the line is dropped.
    QTest::newRow("junk before the first definition") << "junk\nA=1" << Entries {{"A", "1"}};
    // One carriage return before each line break is taken as part of the line ending. Of the two
    // after A=1, the other stays in the value.
    QTest::newRow("carriage returns, one each")
        << "A=1\r\r\nB=2\r\n" << Entries {{"A", "1\r"}, {"B", "2"}};
    QTest::newRow("empty value") << "A=" << Entries {{"A", ""}};
    QTest::newRow("empty output") << "" << Entries {};
    QTest::newRow("name set twice, the last wins") << "A=1\nA=2\n" << Entries {{"A", "2"}};
    QTest::newRow("non-ASCII") << "GRUSS=Grüße, 日本\n" << Entries {{"GRUSS", "Grüße, 日本"}};
}

void tst_WslEnvironment::parseEnvironment()
{
    QFETCH(QString, output);
    QFETCH(Entries, entries);
    // Qualified because the test slot has the same name and would hide the function inside this
    // class. The call to withoutWindowsPath() below needs the same.
    const Environment parsed = Wsl::Internal::parseEnvironment(output);
    QCOMPARE(parsed.osType(), OsTypeLinux);
    QCOMPARE(entriesOf(parsed), entries);
}

void tst_WslEnvironment::withoutWindowsPath_data()
{
    QTest::addColumn<QString>("mountRoot");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    // /mnt/c/Windows and /mnt/d go, having a single letter right below the root. /mnt/wsl/bin and
    // /mnt/c2/x have longer names there and /mnt/ has none, so they stay. The empty piece between
    // the two colons goes too.
    QTest::newRow("drives and empty pieces go")
        << "/mnt" << "/usr/bin:/mnt/c/Windows:/mnt/wsl/bin::/mnt/d:/mnt/c2/x:/mnt/"
        << "/usr/bin:/mnt/wsl/bin:/mnt/c2/x:/mnt/";
    QTest::newRow("root /") << "/" << "/usr/bin:/c/tools" << "/usr/bin";
    QTest::newRow("root with slashes") << "/mnt//" << "/mnt/c/x:/bin" << "/bin";
    // /MNT is not the mount root, so its entry stays, while the letter may be in upper case or
    // outside A to Z: /mnt/C/x and /mnt/ж/y both go.
    QTest::newRow("prefix compared case-sensitively, any letter")
        << "/mnt" << "/MNT/c/x:/mnt/C/x:/mnt/ж/y" << "/MNT/c/x";
    QTest::newRow("no PATH") << "/mnt" << QString() << "";
}

void tst_WslEnvironment::withoutWindowsPath()
{
    QFETCH(QString, mountRoot);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    Environment environment(OsTypeLinux);
    environment.set("HOME", "/home/u");
    // A null path stands for an environment without any PATH, which is not the same as an empty
    // one.
    if (!path.isNull())
        environment.set("PATH", path);
    const Environment result = Wsl::Internal::withoutWindowsPath(environment, mountRoot);
    QCOMPARE(result.value("PATH"), expected);
    QVERIFY(result.isEnabled("PATH"));
    // Variables other than PATH have to come through unchanged.
    QCOMPARE(result.value("HOME"), QStringLiteral("/home/u"));
}

void tst_WslEnvironment::throughTheStandIn_data()
{
    QTest::addColumn<bool>("keepWindowsPath");
    QTest::newRow("Windows PATH dropped") << false;
    QTest::newRow("Windows PATH kept") << true;
}

// The distribution puts the Windows PATH under its automount root /drives; a value that the
// caller passes in through WSLENV comes back exactly, line break and non-ASCII included.
void tst_WslEnvironment::throughTheStandIn()
{
    QFETCH(bool, keepWindowsPath);

    // A continued line must not look like a definition: env prints nothing that tells them apart.
    const QString value = QStringLiteral("Grüße, 日本\nsecond line");
    setEnvironmentVariable(QStringLiteral("TARNIX_ENV_VALUE"), value);
    // WSLENV lists the variables that WSL passes on. Without a flag after the name, the value is
    // not translated as a path.
    qputenv("WSLENV", "TARNIX_ENV_VALUE");

    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, "Env");
    device->appendWindowsPath.setValue(keepWindowsPath);
    DeviceManager::instance()->addDevice(device);
    // Starts out as an error, so a read that never assigned a result fails the check below.
    Result<Environment> environment = ResultError(QString("not read"));
    QString root;
    // Off the GUI thread, where the automount root is read before it answers.
    std::thread reader([&] {
        root = device->devicePrivate()->mountRoot();
        environment = device->devicePrivate()->environment();
    });
    // After the join nothing else writes to root and environment, so both can be read here without
    // a lock.
    reader.join();
    DeviceManager::instance()->removeDevice(device->id());
    // Cleared before the first check, because a failing check leaves the function at once and
    // would otherwise pass the variables on to later tests.
    qunsetenv("WSLENV");
    qunsetenv("TARNIX_ENV_VALUE");

    QCOMPARE(root, QStringLiteral("/drives"));
    QVERIFY2(environment, qPrintable(environment.error()));
    QCOMPARE(environment->osType(), OsTypeLinux);
    QCOMPARE(environment->value("TARNIX_ENV_VALUE"), value);
    QCOMPARE(environment->value("WSL_DISTRO_NAME"), QStringLiteral("Env"));
    const QStringList path = environment->value("PATH").split(':');
    QVERIFY2(path.contains("/usr/bin"), qPrintable(path.join(':')));
    const QStringList windows {"/drives/c/Windows/System32", "/drives/d/Tools/bin"};
    // Both entries must share one fate: present when the Windows PATH is kept, absent when it is
    // dropped.
    for (const QString &entry : windows)
        QCOMPARE(path.contains(entry), keepWindowsPath);
}

// No distribution called work was added, so the read has to fail. Running a command there directly
// yields the underlying error, and the device's message must be exactly that text behind its own
// prefix.
void tst_WslEnvironment::readFails()
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, "work");
    const Result<Environment> environment = device->devicePrivate()->environment();
    QVERIFY(!environment);
    const Result<QString> run = runShellInDistribution("work", {}, "exec env");
    QVERIFY(!run);
    QVERIFY2(run.error().contains("There is no distribution with the supplied name."),
             qPrintable(run.error()));
    QCOMPARE(environment.error(),
             QStringLiteral("Could not read the environment of \"work\": ") + run.error());
}

QTEST_GUILESS_MAIN(tst_WslEnvironment)
#include "tst_wslenvironment.moc"
