// The bridge inside a simulated distribution: deployed and started through a device whose
// programs run through the wsl.exe stand-in (the host's wrapped back end), serving the files
// of the distribution and watching them without polling.
#include "standindevice.h"

#include <simulatedwindows.h>

#include <host/devices/devicemanager.h>
#include <host/devices/filepathwatcher.h>
#include <host/process/process.h>
#include <host/process/wrappedprocessinterface.h>
#include <host/settings/icore.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace Tarnix;
using namespace BridgeTestSupport;
using CmdBridge::FileAccess;
using Kind = CmdBridge::Protocol::WatchEventKind;

namespace {

// Deploys one bridge into a simulated distribution and uses it for all cases. What the bridge does
// through device paths is compared with the same files seen directly on this machine, so a wrong
// answer of the bridge cannot confirm itself. The cases share the access and run in the order of
// their declaration; the one that kills the bridge has to stay last, as nothing restarts it.
const QString Distribution = QStringLiteral("Bridgeland");

} // namespace

class tst_BridgeDistribution : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_settings;
    std::unique_ptr<SimulatedWindows> m_windows;
    std::shared_ptr<StandinDevice> m_device;
    // Shared with the exit handler, which can then still count if it runs after this object has
    // let go. Atomic, so that the count does not depend on the thread the handler runs on.
    std::shared_ptr<std::atomic_int> m_exits = std::make_shared<std::atomic_int>(0);
    std::unique_ptr<FileAccess> m_access;

    // The same absolute path in two views: devicePath() is what the bridge is asked for,
    // hostSide() is where the file lies on this machine.
    FilePath devicePath(const QString &path) const { return m_device->rootPath().withNewPath(path); }
    QString hostSide(const QString &path) const { return m_windows->distributionRoot(Distribution) + path; }

    Environment deviceEnvironment() const
    {
        Environment env(OsTypeLinux);
        env.set("HOME", "/home/user");
        env.set("PATH", "/usr/local/bin:/usr/bin:/bin");
        return env;
    }

    // A shell command run in the distribution through the device.
    bool runInDistribution(const QString &script)
    {
        Process process;
        process.setCommand(CommandLine(devicePath("/bin/sh"), {"-c", script}));
        // Starts a process of its own rather than asking the bridge. A run of more than 30 seconds
        // counts as a failure, as does an exit code other than 0.
        process.runBlocking(std::chrono::seconds(30));
        return process.result() == ProcessResult::FinishedWithSuccess;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_settings.isValid());
        ICore::setSettingsDirectory(m_settings.path());
        m_windows = std::make_unique<SimulatedWindows>();
        QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
        const Result<> added = m_windows->addDistribution(Distribution);
        QVERIFY2(added, qPrintable(added.error()));
        m_device = IDevice::adopt(new StandinDevice(m_windows->wslExe(), Distribution));
        DeviceManager::instance()->addDevice(m_device);

        // A local copy of the pointer, so that the handler captures the counter and not the test
        // object.
        auto exits = m_exits;
        m_access = std::make_unique<FileAccess>([exits] { ++*exits; });
        const Result<> started = m_access->deployAndInit(helperDirectory(), m_device->rootPath(), deviceEnvironment());
        QVERIFY2(started, qPrintable(started.error()));
    }

    void deployedIntoTheDistribution()
    {
        // The directory lies below the HOME that deviceEnvironment() hands to deployAndInit().
        const QString deployed = "/home/user/.cache/tarnix/" + hostBridge().fileName();
        QVERIFY(QFileInfo(hostSide(deployed)).isExecutable());
        QVERIFY(m_access->isExecutableFile(devicePath(deployed)));
        // It runs as the distribution's user, in the distribution's file system.
        QCOMPARE(m_access->owner(devicePath("/home/user/.cache/tarnix")).value_or(QString()), QString("user"));
        QCOMPARE(m_access->deviceEnvironment().value_or(Environment()).value("HOME"), QString("/home/user"));
    }

    void operations()
    {
        const FilePath dir = devicePath("/home/user/work");
        QVERIFY(m_access->createDirectory(dir.pathAppended("sub")));
        QVERIFY(QFileInfo(hostSide("/home/user/work/sub")).isDir());
        // 7 bytes times 200000 are 1400000 bytes, far more than a pipe holds at once, so the
        // transfer has to work in several steps.
        const QByteArray data = QByteArray("inside ").repeated(200000);
        QCOMPARE(m_access->writeFileContents(dir.pathAppended("f"), data).value_or(-1), data.size());
        QFile f(hostSide("/home/user/work/f"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), data);
        // Reads 6 bytes from offset 7, the second "inside" without its blank. With the two numbers
        // swapped the result would be " inside", so a mix-up shows.
        QCOMPARE(m_access->fileContents(dir.pathAppended("f"), 6, 7).value_or(QByteArray()), QByteArray("inside"));
        QVERIFY(m_access->copyFile(dir.pathAppended("f"), dir.pathAppended("g")));
        QVERIFY(m_access->renameFile(dir.pathAppended("g"), dir.pathAppended("sub/h")));
        QStringList names;
        // Descends into "sub" but reports files only, so "sub" itself is not in the list. After
        // the rename "g" is gone and "sub/h" has taken its place.
        QVERIFY(m_access->iterateDirectory(
            dir, [&](const FilePath &entry, const FilePathInfo &) { names << entry.path(); return IterationPolicy::Continue; },
            FileFilter({}, QDir::Files, true)));
        // A directory's entries come in no particular order.
        names.sort();
        QCOMPARE(names, QStringList({"/home/user/work/f", "/home/user/work/sub/h"}));
        QCOMPARE(m_access->fileSize(dir.pathAppended("sub/h")).value_or(-1), data.size());
        // The distribution's own root, not this machine's.
        QVERIFY(m_access->exists(devicePath("/etc/wsl.conf")) == QFileInfo::exists(hostSide("/etc/wsl.conf")));
        QVERIFY(m_access->removeRecursively(dir));
        QVERIFY(!QFileInfo::exists(hostSide("/home/user/work")));
    }

    void watching()
    {
        const FilePath dir = devicePath("/home/user/watched");
        QVERIFY(m_access->createDirectory(dir));
        // Guards the list against a callback on another thread. Mutex and list are declared before
        // the watcher and so outlive it, which keeps the references in the callback valid.
        QMutex mutex;
        QList<QPair<int, QString>> events;
        Result<std::unique_ptr<FilePathWatcher>> watcher
            = m_access->watchWithEvents(dir, [&](Kind kind, const FilePath &changed) {
                  QMutexLocker locker(&mutex);
                  events.append({int(kind), changed.path()});
              });
        QVERIFY2(watcher, qPrintable(watcher.error()));
        // The watcher reports each change twice, to the callback with its kind and through this
        // signal with the path alone; both are checked.
        QSignalSpy spy(watcher->get(), &FilePathWatcher::pathChanged);
        // Made, changed and removed by a program inside the distribution.
        QVERIFY(runInDistribution("cd /home/user/watched && : > file && echo more >> file && rm file"));
        const QString file = "/home/user/watched/file";
        // One event for each command, in order: ": > file" creates the empty file, "echo more >>
        // file" changes it, "rm file" removes it.
        const QList<QPair<int, QString>> expected{
            {int(Kind::Created), file}, {int(Kind::Changed), file}, {int(Kind::Removed), file}};
        // The list is copied under the lock at each poll. An extra event fails as much as a
        // missing one, because the whole list has to match.
        QTRY_COMPARE_WITH_TIMEOUT([&] { QMutexLocker l(&mutex); return events; }(), expected, 5000);
        QTRY_COMPARE(spy.size(), 3);
        QCOMPARE(spy.at(0).at(0).value<FilePath>(), devicePath(file));
    }

    void killedInsideTheDistribution()
    {
        // The launcher this test started became the bridge; its pid in the distribution is
        // another one, never to be signalled from here.
        const pid_t pid = ownChild(m_access->processId());
        // ownChild() gives 0 for a process that is not a child of this test. That must not reach
        // kill(), where 0 means the caller's whole process group.
        QVERIFY(pid > 0);
        QCOMPARE(m_exits->load(), 0);
        QCOMPARE(::kill(pid, SIGKILL), 0);
        // The exit has to be noticed without any request being made, within two seconds.
        QTRY_COMPARE_WITH_TIMEOUT(m_exits->load(), 1, 2000);
        // A request to the dead bridge has to return false even for the root directory, which
        // surely exists, and the next check shows that it does not run the exit handler a second
        // time.
        QVERIFY(!m_access->exists(devicePath("/")));
        QCOMPARE(m_exits->load(), 1);
    }

    void cleanupTestCase()
    {
        // Taken down in reverse order of creation, so the access goes while its device still
        // exists. This also runs after a failed initTestCase(), when the device can be null.
        m_access.reset();
        if (m_device)
            DeviceManager::instance()->removeDevice(m_device->id());
        m_device.reset();
        m_windows.reset();
    }
};

QTEST_GUILESS_MAIN(tst_BridgeDistribution)
#include "tst_bridgedistribution.moc"
