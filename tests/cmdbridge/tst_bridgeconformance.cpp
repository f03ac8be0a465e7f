// The common table of file operations against the bridge: once as a child program on this
// machine's paths, once inside a simulated distribution through the wsl.exe stand-in.
#include "standindevice.h"

#include "fileaccessconformance.h"
#include <simulatedwindows.h>

#include <host/devices/devicemanager.h>
#include <host/settings/icore.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

using namespace Tarnix;
using namespace BridgeTestSupport;

namespace {

// Runs one table of file operations against two bridges, each described by a Setup holding the
// access, a root directory, facts about the user and a way to make hard links. initTestCase()
// fills both setups before the first row; the test functions then just pass a row's name and a
// setup to the shared check. The setups hold plain pointers to the accesses, which therefore have
// to live until the last row is done.
const QString Distribution = QStringLiteral("Conformland");

// Makes the link by system call, without the bridge under test. It fails if the new name exists or
// lies on another file system.
bool hardLink(const QString &existing, const QString &link)
{
    return ::link(QFile::encodeName(existing).constData(), QFile::encodeName(link).constData()) == 0;
}

} // namespace

class tst_BridgeConformance : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_settings;
    QTemporaryDir m_localRoot;
    LocalBridge m_local;
    FileAccessConformance::Setup m_localSetup;

    std::unique_ptr<SimulatedWindows> m_windows;
    std::shared_ptr<StandinDevice> m_device;
    std::unique_ptr<CmdBridge::FileAccess> m_inside;
    FileAccessConformance::Setup m_insideSetup;

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        ICore::setSettingsDirectory(m_settings.path());

        QVERIFY(m_localRoot.isValid());
        const Result<> started = m_local.start();
        QVERIFY2(started, qPrintable(started.error()));
        m_localSetup.access = m_local.access.get();
        m_localSetup.root = FilePath::fromString(m_localRoot.path());
        // Root passes most permission checks regardless of the mode bits, so the table is told
        // whether this process has that privilege.
        m_localSetup.superUser = ::geteuid() == 0;
        m_localSetup.userName = QFileInfo(m_localRoot.path()).owner();
        m_localSetup.makeHardLink = [](const FilePath &existing, const FilePath &link) {
            return hardLink(existing.nativePath(), link.nativePath());
        };

        m_windows = std::make_unique<SimulatedWindows>();
        QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
        QVERIFY(m_windows->addDistribution(Distribution));
        m_device = IDevice::adopt(new StandinDevice(m_windows->wslExe(), Distribution));
        DeviceManager::instance()->addDevice(m_device);
        Environment env(OsTypeLinux);
        env.set("HOME", "/home/user");
        env.set("PATH", "/usr/local/bin:/usr/bin:/bin");
        // The empty handler means that an exit of this bridge is not counted, unlike one of the
        // local bridge.
        m_inside = std::make_unique<CmdBridge::FileAccess>([] {});
        const Result<> deployed = m_inside->deployAndInit(helperDirectory(), m_device->rootPath(), env);
        QVERIFY2(deployed, qPrintable(deployed.error()));
        const FilePath root = m_device->rootPath().withNewPath("/home/user/conformance");
        QVERIFY(m_inside->createDirectory(root));
        m_insideSetup.access = m_inside.get();
        m_insideSetup.root = root;
        m_insideSetup.superUser = false; // the distribution's default user
        m_insideSetup.userName = "user";
        const QString distributionRoot = m_windows->distributionRoot(Distribution);
        // The distribution's files are reached from this machine by putting its root directory in
        // front: "/home/user/conformance/a" becomes that root plus the same path.
        m_insideSetup.makeHardLink = [distributionRoot](const FilePath &existing, const FilePath &link) {
            return hardLink(distributionRoot + existing.path(), distributionRoot + link.path());
        };
    }

    void local_data() { FileAccessConformance::addRows(); }
    void local()
    {
        QFETCH(QString, row);
        FileAccessConformance::check(row, m_localSetup);
    }

    void insideDistribution_data() { FileAccessConformance::addRows(); }
    void insideDistribution()
    {
        QFETCH(QString, row);
        FileAccessConformance::check(row, m_insideSetup);
    }

    void cleanupTestCase()
    {
        // The bridge goes first, while its device and the simulated Windows still exist. The
        // device may be null if initTestCase() failed early.
        m_inside.reset();
        if (m_device)
            DeviceManager::instance()->removeDevice(m_device->id());
        m_device.reset();
        m_windows.reset();
        // The local access has not been reset yet, so a count of 0 shows that its bridge survived
        // all rows.
        QCOMPARE(m_local.exits->load(), 0);
    }
};

QTEST_GUILESS_MAIN(tst_BridgeConformance)
#include "tst_bridgeconformance.moc"
