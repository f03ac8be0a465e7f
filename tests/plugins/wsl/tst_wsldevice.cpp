// The WSL device: identity, settings, naming and its warning, restoring, the reset that applying
// the settings runs; the factory that makes and finally resets devices; hasDeviceFor.
#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>
#include <plugins/wsl/wsldevicefactory.h>
#include <plugins/wsl/wsllogging.h>

#include <host/devices/devicefileaccess.h>
#include <host/devices/devicemanager.h>
#include <host/paths/fsengine.h>
#include <host/process/processinterface.h>
#include <host/threads/futuresynchronizer.h>
#include <host/settings/icore.h>

#include "deadlockguard.h"
#include "goingdevice.h"
#include "messagerecorder.h"
#include "simulatedwindows.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <thread>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

namespace {

// Counts the environment reads, so that a dropped cache shows.
class CountingFileAccess : public DeviceFileAccess
{
public:
    // The value of READ is the number of the read that produced it. A caller that is served from a
    // cache keeps seeing "1", while a second real read gives "2".
    Result<Environment> deviceEnvironment() const override
    {
        ++reads;
        Environment environment(OsTypeLinux);
        environment.set("READ", QString::number(reads));
        return environment;
    }
    // Mutable because deviceEnvironment() is const, and atomic so that reads from several threads
    // are all counted.
    mutable std::atomic<int> reads {0};
};

// A device of the WSL type that is no WslDevice: hasDeviceFor must pass it by.
class ForeignDevice : public IDevice
{
public:
    // Carries the type id of a WSL device and the plain name of a distribution, so neither of the
    // two is enough to tell it from a WslDevice. Only its class and the missing distribution
    // setting do.
    ForeignDevice()
    {
        setupId(IDevice::ManuallyAdded);
        setType("WslDeviceType");
        setDisplayName("Ubuntu");
    }
};

// The locks of the private state that another thread finds taken at this moment.
QStringList takenLocks(WslDevicePrivate *d)
{
    QStringList taken;
    // The probe needs a thread of its own: calling try_lock() on a std::shared_mutex that the
    // calling thread already owns is undefined behaviour. Joining at once keeps the captured
    // references valid and makes the list complete before it is returned.
    std::thread([&] {
        const auto probe = [&taken](std::shared_mutex &mutex, const char *name) {
            // Asks for exclusive ownership, so a mutex that is held only for shared reading is
            // reported as taken as well.
            if (mutex.try_lock())
                mutex.unlock();
            else
                taken << name;
        };
        probe(d->fileAccessMutex, "fileAccessMutex");
        probe(d->archMutex, "archMutex");
        probe(d->mountRootMutex, "mountRootMutex");
    }).join();
    return taken;
}

// Looks at the device's locks when it goes, as a command bridge that shuts down would.
class LockProbingFileAccess : public DeviceFileAccess
{
public:
    // Both pointers are borrowed and used in the destructor, so the private state and the list
    // must outlive this object.
    LockProbingFileAccess(WslDevicePrivate *d, QStringList *taken) : m_d(d), m_taken(taken) { }
    // Runs when the last shared pointer goes, on the stack of whoever drops it. The result
    // replaces the list's previous content, so a marker put there beforehand disappears.
    ~LockProbingFileAccess() override { *m_taken = takenLocks(m_d); }

private:
    WslDevicePrivate *m_d;
    QStringList *m_taken;
};

// Makes the caches of a device look used, as file access and path mapping leave them.
void fillCaches(WslDevicePrivate *d, const std::shared_ptr<DeviceFileAccess> &access)
{
    {
        // Each mutex is locked in a block of its own. No two are held together, and none is held
        // by the time the device state is set at the end.
        std::unique_lock lock(d->fileAccessMutex);
        d->fileAccess = access;
        // This and the failure count differ from the values of a new device, false and 0, so a
        // reset that forgets one of them is noticed.
        d->retryBridge = true;
        d->bridgeFailures = 2;
    }
    {
        std::unique_lock lock(d->archMutex);
        d->arch = OsArchArm64;
    }
    {
        std::unique_lock lock(d->mountRootMutex);
        // Again nothing here is a default: a new device has an empty root, 3 attempts left and no
        // detection running.
        d->mountRootState = MountRootState {"/windows", 1, true};
    }
    // Resets move the device to DeviceDisconnected. Starting from the ready state makes that a
    // real change, which the tests can see in the state and in the device manager's signal.
    d->device->setDeviceState(IDevice::DeviceReadyToUse);
}

} // namespace

// Lets the state be a column of test data, as stateTexts_data() uses it. The macro has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(IDevice::DeviceState)

class tst_WslDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void defaults();
    void stateTexts_data();
    void stateTexts();
    void settings_data();
    void settings();
    void settingsStored();

    void setDistribution_data();
    void setDistribution();
    void warningFollowsLoggingRules();

    void fromMap_data();
    void fromMap();

    void supportsQtTargetDeviceType_data();
    void supportsQtTargetDeviceType();
    void localServiceUrl();

    void twoAppliesInARow();
    void mountRootChanged();
    void destructionReleasesFileAccess();
    void noProcessBackEndWhileGoing();
    void resetsTakeNoLockAroundHostCalls_data();
    void resetsTakeNoLockAroundHostCalls();

    void factory();
    void factoryDestructorResetsLivingDevices();
    void factoryDestructorResetsUnlocked();
    void hasDeviceFor_data();
    void hasDeviceFor();

private:
    // A member, so that the directory exists for as long as the test object and is removed along
    // with it.
    QTemporaryDir m_settingsDir;
};

void tst_WslDevice::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    // Set before the first test function runs, so that settings written during the tests land in
    // the temporary directory.
    ICore::setSettingsDirectory(m_settingsDir.path());
}

// Qt Test calls this after every test function and every data row, also after a failed one. The
// device manager is shared by the whole process, so a device left in it would change the result of
// the next hasDeviceFor() row, for example.
void tst_WslDevice::cleanup()
{
    for (const IDevice::Ptr &device : DeviceManager::instance()->devices())
        DeviceManager::instance()->removeDevice(device->id());
}

void tst_WslDevice::defaults()
{
    const WslDevice::Ptr device = WslDevice::create();

    QCOMPARE(device->distribution(), QString());
    QCOMPARE(device->userName(), QString());
    QCOMPARE(device->mountRootSetting(), QString());
    QCOMPARE(device->appendWindowsPath(), false);
    QCOMPARE(device->appendWindowsPath.defaultValue(), false);
    QCOMPARE(device->freePortsAspect().toString(), "10000-10100");
    QCOMPARE(device->freePortsAspect.defaultValue().toString(), "10000-10100");
    QCOMPARE(device->allowEmptyCommand(), true);

    QCOMPARE(device->defaultDisplayName(), QString());
    QCOMPARE(device->displayName(), QString());
    QCOMPARE(device->displayType(), "WSL");
    QCOMPARE(device->type(), Id("WslDeviceType"));
    QCOMPARE(device->osType(), OsTypeLinux);
    QCOMPARE(int(device->origin()), 0);
    QCOMPARE(int(device->machineType()), 0);
    QVERIFY(device->id().isValid());
    // Every call of create() has to give a new id, even though neither device has a distribution
    // yet.
    QVERIFY(device->id() != WslDevice::create()->id());
    QVERIFY(device->isKitCreationOffered());
    QCOMPARE(device->canCreateProcessModel(), true);
    QCOMPARE(device->hasDeviceTester(), false);

    // Nothing is cached or under way yet.
    WslDevicePrivate *d = device->devicePrivate();
    // The private state refers back to its device; fillCaches() relies on this pointer to set the
    // device state.
    QCOMPARE(d->device, device.get());
    QVERIFY(!d->fileAccess);
    QCOMPARE(d->retryBridge, false);
    QCOMPARE(d->bridgeFailures, 0);
    // A deadline that has already expired means that there is no waiting time left over on a new
    // device.
    QVERIFY(d->bridgeRetryDeadline.hasExpired());
    QCOMPARE(d->bridgeRetryDeadline.timerType(), Qt::CoarseTimer);
    QCOMPARE(d->fileAccessCreating, false);
    QCOMPARE(d->fileAccessGeneration, 0);
    // An empty optional stands for an architecture that is not known yet, as opposed to any real
    // value.
    QVERIFY(!d->arch);
    QCOMPARE(d->mountRootState.root, QString());
    // The full number of attempts. The reset tests expect exactly this value to come back after
    // fillCaches() has lowered it to 1.
    QCOMPARE(d->mountRootState.attemptsLeft, 3);
    QCOMPARE(d->mountRootState.detecting, false);
    // Without a QObject parent, Qt's parent and child ownership does not delete this object.
    QCOMPARE(d->parent(), nullptr);
}

void tst_WslDevice::stateTexts_data()
{
    QTest::addColumn<IDevice::DeviceState>("state");
    QTest::addColumn<QString>("text");

    QTest::newRow("new") << IDevice::DeviceStateUnknown << "Unknown";
    QTest::newRow("ready") << IDevice::DeviceReadyToUse << "Ready to use";
    QTest::newRow("connected") << IDevice::DeviceConnected << "Connected";
    QTest::newRow("waiting") << IDevice::DeviceDisconnected
                             << "Ready (waiting for access to the distribution...)";
}

void tst_WslDevice::stateTexts()
{
    QFETCH(IDevice::DeviceState, state);
    QFETCH(QString, text);
    const WslDevice::Ptr device = WslDevice::create();
    // Setting the unknown state on a new device would prove nothing about where it starts, so this
    // row checks the initial state before the setter runs.
    if (state == IDevice::DeviceStateUnknown)
        QCOMPARE(device->deviceState(), IDevice::DeviceStateUnknown);
    device->setDeviceState(state);
    QCOMPARE(device->deviceStateToString(), text);
}

// Each row describes one setting by its storage key. The distribution is the only read-only one,
// and -1 in displayStyle sends the row to the BoolAspect branch of settings(), where the
// placeholder column is not looked at.
void tst_WslDevice::settings_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<int>("displayStyle"); // -1: a BoolAspect
    QTest::addColumn<QString>("placeHolder");
    QTest::addColumn<bool>("readOnly");

    QTest::newRow("distribution") << QByteArray("WslDeviceDistribution")
                                  << "Distribution:" << QString() << 0 << QString() << true;
    QTest::newRow("userName") << QByteArray("WslDeviceUserName") << "User name:"
                              << "The user to run commands as. Leave empty to use the default "
                                 "user of the distribution."
                              << 1 << QString() << false;
    QTest::newRow("mountRootSetting")
        << QByteArray("WslDeviceMountRoot") << "Automount root:"
        << "Where the distribution mounts the Windows drives, as the \"root\" entry in the "
           "\"automount\" section of /etc/wsl.conf sets it. Leave empty to read it from the "
           "distribution."
        << 1 << "/mnt" << false;
    QTest::newRow("appendWindowsPath")
        << QByteArray("WslDeviceAppendWindowsPath") << "Keep the Windows PATH:"
        << "WSL appends the host's PATH to the one inside the distribution, so that it can run "
           "Windows programs. Keeping it also makes Tarnix find the host's own compilers and Qt "
           "installations through the automount root and offer them as the distribution's."
        << -1 << QString() << false;
}

void tst_WslDevice::settings()
{
    QFETCH(QByteArray, key);
    QFETCH(QString, label);
    QFETCH(QString, toolTip);
    QFETCH(int, displayStyle);
    QFETCH(QString, placeHolder);
    QFETCH(bool, readOnly);
    const WslDevice::Ptr device = WslDevice::create();

    BaseAspect *aspect = device->aspect(key);
    // Stops here when no aspect has the key, since the following lines use the pointer.
    QVERIFY(aspect);
    QCOMPARE(aspect->labelText(), label);
    QCOMPARE(aspect->toolTip(), toolTip);
    QCOMPARE(aspect->isReadOnly(), readOnly);
    if (displayStyle < 0) {
        // The cast yields null for an aspect of another class, so the check below also pins down
        // the kind of setting, not just its texts.
        auto boolAspect = qobject_cast<BoolAspect *>(aspect);
        QVERIFY(boolAspect);
        QCOMPARE(int(boolAspect->labelPlacement()), 2);
    } else {
        auto stringAspect = qobject_cast<StringAspect *>(aspect);
        QVERIFY(stringAspect);
        QCOMPARE(int(stringAspect->displayStyle()), displayStyle);
        QCOMPARE(stringAspect->placeHolderText(), placeHolder);
    }
}

void tst_WslDevice::settingsStored()
{
    const WslDevice::Ptr device = WslDevice::create();
    Wsl::Internal::setDistribution(device, "Ubuntu");
    device->userName.setValue("builder");
    device->mountRootSetting.setValue("/windows");
    device->appendWindowsPath.setValue(true);

    Store map;
    device->toMap(map);
    // The keys are spelled out because stored devices are read back by them. After renaming one,
    // values saved under the old key would no longer be found.
    QCOMPARE(map.value("WslDeviceDistribution"), QVariant("Ubuntu"));
    QCOMPARE(map.value("WslDeviceUserName"), QVariant("builder"));
    QCOMPARE(map.value("WslDeviceMountRoot"), QVariant("/windows"));
    QCOMPARE(map.value("WslDeviceAppendWindowsPath"), QVariant(true));

    // The aspects are the device's members, in their order, after the base device's.
    const QList<BaseAspect *> aspects = device->aspects();
    // Guards the mid() call below, whose start would become negative with fewer than four aspects.
    QVERIFY(aspects.size() >= 4);
    // Takes the last four: with ten aspects, for instance, the start is 6 and the entries 6 to 9
    // remain.
    const QList<BaseAspect *> own = aspects.mid(aspects.size() - 4);
    // Compares addresses, so both the identity and the order count. Reordering the aspect members
    // in the class, or adding one after them, makes this fail.
    QCOMPARE(own,
             (QList<BaseAspect *> {&device->distribution, &device->userName,
                                   &device->mountRootSetting, &device->appendWindowsPath}));
}

void tst_WslDevice::setDistribution_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("warns");

    // An ordinary name, for which the device is named without any message.
    QTest::newRow("Ubuntu") << "Ubuntu" << false;
    QTest::newRow("Home") << "Home" << true;
    // Some names are written in capitals or mixed case on purpose: "BOOT", "Etc" and "VaR" must
    // warn just as "bin" does, so the comparison has to ignore case.
    for (const char *name : {"bin", "BOOT", "dev", "Etc", "lib", "media", "MNT", "opt", "proc",
                             "root", "Run", "sbin", "srv", "sys", "tmp", "usr", "VaR"}) {
        QTest::newRow(name) << name << true;
    }
    // Only a match of the whole name counts. "homes" is one letter too long and "hom" one too
    // short, "my-home" merely contains a directory name, and "mnt " shows that a trailing space is
    // not trimmed away.
    for (const char *name : {"homes", "hom", "usr2", "my-home", "proc-", "etc.d", "mnt "})
        QTest::newRow(qPrintable(QStringLiteral("near-miss '%1'").arg(name))) << name << false;
}

void tst_WslDevice::setDistribution()
{
    QFETCH(QString, name);
    QFETCH(bool, warns);
    const WslDevice::Ptr device = WslDevice::create();
    // Attached before the name is set, so that it proves a single change signal for one call.
    QSignalSpy changed(&device->distribution, &BaseAspect::changed);

    QList<RecordedMessage> messages;
    {
        // The messages are copied out inside the block, so the recorder is gone before the checks
        // below can print anything themselves.
        MessageRecorder recorder;
        Wsl::Internal::setDistribution(device, name);
        messages = recorder.recorded();
    }

    QCOMPARE(device->distribution(), name);
    QCOMPARE(changed.size(), 1);
    // The device has no name of its own, so the default name and the shown name are both derived
    // from the distribution: "Ubuntu" gives "WSL (Ubuntu)".
    QCOMPARE(device->defaultDisplayName(), "WSL (" + name + ')');
    QCOMPARE(device->displayName(), "WSL (" + name + ')');
    if (!warns) {
        QCOMPARE(messages.size(), 0);
        return;
    }
    // Exactly one warning, and at the same time the guard for the at(0) calls that follow.
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).type, QtWarningMsg);
    QCOMPARE(messages.at(0).category, "tarnix.wsl.device");
    QCOMPARE(messages.at(0).text,
             "The WSL distribution " + name
                 + " is named after a directory at the root of its own file system. Paths under /"
                 + name + " are taken for its network share instead.");
}

void tst_WslDevice::warningFollowsLoggingRules()
{
    const WslDevice::Ptr device = WslDevice::create();

    // The rule must be in place before the distribution is set, because the warning is issued
    // during that call.
    QLoggingCategory::setFilterRules("tarnix.wsl.device.warning=false");
    QList<RecordedMessage> messages;
    {
        MessageRecorder recorder;
        // A name that does warn under the default rules, as setDistribution() shows with "Home".
        // Only for such a name does an empty list prove that the rule was obeyed.
        Wsl::Internal::setDistribution(device, "home");
        messages = recorder.recorded();
    }
    // Cleared before the first check: a failing QCOMPARE leaves the function, and the rule would
    // then silence the warnings that later tests expect.
    QLoggingCategory::setFilterRules({});
    QCOMPARE(messages.size(), 0);
    QCOMPARE(device->distribution(), "home");

    // Without rules: warnings on, debug messages off.
    QCOMPARE(wslDeviceLog().categoryName(), "tarnix.wsl.device");
    QVERIFY(wslDeviceLog().isWarningEnabled());
    QVERIFY(!wslDeviceLog().isDebugEnabled());
}

void tst_WslDevice::fromMap_data()
{
    QTest::addColumn<QString>("ownName");
    QTest::addColumn<QVariant>("storedDefault"); // invalid: no such key
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("defaultDisplayName");

    QTest::newRow("default-name") << QString() << QVariant("WSL (Ubuntu)") << "WSL (Ubuntu)"
                                  << "WSL (Ubuntu)";
    QTest::newRow("own-name-kept") << "Build box" << QVariant("WSL (Ubuntu)") << "Build box"
                                   << "WSL (Ubuntu)";
    // Without a name of its own, the device gets its default rebuilt from the stored distribution,
    // so "WSL (Old)" turns into "WSL (Ubuntu)".
    QTest::newRow("stale-default") << QString() << QVariant("WSL (Old)") << "WSL (Ubuntu)"
                                   << "WSL (Ubuntu)";
    QTest::newRow("no-default-stored") << QString() << QVariant() << "WSL (Ubuntu)"
                                       << "WSL (Ubuntu)";
    // The one case in which an outdated default survives: the device shows its own name, and the
    // stored default is left as it was read.
    QTest::newRow("own-name-with-stale-default")
        << "Build box" << QVariant("WSL (Old)") << "Build box"
        << "WSL (Old)";
}

void tst_WslDevice::fromMap()
{
    QFETCH(QString, ownName);
    QFETCH(QVariant, storedDefault);
    QFETCH(QString, displayName);
    QFETCH(QString, defaultDisplayName);

    const WslDevice::Ptr stored = WslDevice::create();
    Wsl::Internal::setDistribution(stored, "Ubuntu");
    // Follows setDistribution(), so a name from the row replaces the one derived from the
    // distribution. An empty one makes the default name show.
    stored->setDisplayName(ownName);
    stored->userName.setValue("builder");
    stored->mountRootSetting.setValue("/windows");
    stored->appendWindowsPath.setValue(true);
    stored->freePortsAspect.setValue(PortList::fromString("20000-20010"));
    Store map;
    stored->toMap(map);
    // Overrides what toMap() wrote for the default name. An invalid QVariant takes the key out
    // entirely, which is how the row without a stored default is made.
    if (storedDefault.isValid())
        map.insert("DefaultDisplayName", storedDefault);
    else
        map.remove("DefaultDisplayName");

    // Starts from a new device with an empty distribution, so every value compared below has to
    // come from the map.
    const WslDevice::Ptr restored = WslDevice::create();
    restored->fromMap(map);
    QCOMPARE(restored->displayName(), displayName);
    QCOMPARE(restored->defaultDisplayName(), defaultDisplayName);
    // create() gives each device a different id, so equal ids show that fromMap() replaced the new
    // one.
    QCOMPARE(restored->id(), stored->id());
    QCOMPARE(restored->type(), Id("WslDeviceType"));
    QCOMPARE(restored->distribution(), "Ubuntu");
    QCOMPARE(restored->userName(), "builder");
    QCOMPARE(restored->mountRootSetting(), "/windows");
    QCOMPARE(restored->appendWindowsPath(), true);
    // Differs from the default range 10000-10100, so an ignored entry would not go unnoticed.
    QCOMPARE(restored->freePortsAspect().toString(), "20000-20010");
}

void tst_WslDevice::supportsQtTargetDeviceType_data()
{
    QTest::addColumn<IdSet>("types");
    QTest::addColumn<bool>("supported");

    QTest::newRow("desktop") << IdSet {"Desktop"} << true;
    // One suitable type in the set is enough; the unsuitable ones next to it do not count against
    // the device.
    QTest::newRow("desktop-among-others") << IdSet {"Android", "Desktop", "Other"} << true;
    QTest::newRow("own-type") << IdSet {"WslDeviceType"} << true;
    QTest::newRow("other") << IdSet {"Android"} << false;
    // Ids are compared with their case, so "desktop" is a different type from "Desktop".
    QTest::newRow("desktop-in-other-case") << IdSet {"desktop"} << false;
    // An empty set means that there is no match, not that any device will do.
    QTest::newRow("none") << IdSet {} << false;
}

void tst_WslDevice::supportsQtTargetDeviceType()
{
    QFETCH(IdSet, types);
    QFETCH(bool, supported);
    const WslDevice::Ptr device = WslDevice::create();
    QCOMPARE(device->supportsQtTargetDeviceType(types), supported);
}

void tst_WslDevice::localServiceUrl()
{
    const WslDevice::Ptr device = WslDevice::create();
    const QUrl url = device->localServiceUrl();
    QCOMPARE(url.scheme(), "tcp");
    QCOMPARE(url.host(), "localhost");
    // QUrl reports -1 when a URL names no port.
    QCOMPARE(url.port(), -1);
    QCOMPARE(url.path(), QString());
    QCOMPARE(url.toString(), "tcp://localhost");
    Wsl::Internal::setDistribution(device, "Ubuntu");
    // The URL is the same for every distribution: naming one must not put it into the host part.
    QCOMPARE(device->localServiceUrl(), url);
}

// Fills every cache, applies the settings twice and checks that the second run finds nothing more
// to drop or to announce, yet still counts as a reset. Afterwards no work may be running that
// starts the distribution.
void tst_WslDevice::twoAppliesInARow()
{
    SimulatedWindows windows;
    QVERIFY2(windows.isValid(), qPrintable(windows.errorString()));
    QVERIFY(windows.addDistribution("Ubuntu"));

    const WslDevice::Ptr device = WslDevice::create();
    Wsl::Internal::setDistribution(device, "Ubuntu");
    DeviceManager::instance()->addDevice(device);
    WslDevicePrivate *d = device->devicePrivate();
    const auto access = std::make_shared<CountingFileAccess>();
    // The lambda keeps a shared pointer of its own, so the file access lives on after the device's
    // private state has let go of it.
    device->setFileAccessFactory([access] { return access; });
    QCOMPARE(device->systemEnvironment().value("READ"), "1");
    // Still "1": the second request is answered from the environment cache, without another read.
    QCOMPARE(device->systemEnvironment().value("READ"), "1");
    fillCaches(d, access);
    // Counted once fillCaches() has added the private state's reference, which is the one that
    // applying must release.
    const long references = access.use_count();
    const int generation = d->fileAccessGeneration;
    QVERIFY(windows.resetCalls());
    // Created after fillCaches(), which changes the device state itself and would otherwise be
    // counted here.
    QSignalSpy stateChanged(DeviceManager::instance(), &DeviceManager::deviceStateChanged);

    device->apply();
    device->apply();

    QCOMPARE(device->deviceState(), IDevice::DeviceDisconnected);
    QCOMPARE(device->deviceStateToString(), "Ready (waiting for access to the distribution...)");
    // Two calls but one signal: the second finds the device disconnected already, which is no
    // change.
    QCOMPARE(stateChanged.size(), 1);
    QVERIFY(!d->fileAccess);
    // Only the reference in the private state is gone; those of this function and of the factory
    // lambda remain.
    QCOMPARE(access.use_count(), references - 1);
    QCOMPARE(d->retryBridge, false);
    QCOMPARE(d->bridgeFailures, 0);
    QVERIFY(!d->arch);
    QCOMPARE(d->mountRootState.root, QString());
    QCOMPARE(d->mountRootState.attemptsLeft, 3);
    QCOMPARE(d->mountRootState.detecting, false);
    // The generation goes up by one with every reset, also with the second, which had no file
    // access left to drop.
    QCOMPARE(d->fileAccessGeneration, generation + 2);
    // The environment cache was dropped: it is read again.
    QCOMPARE(device->systemEnvironment().value("READ"), "2");

    // Nothing is set up again until something asks.
    futureSynchronizer()->waitForFinished();
    QCoreApplication::processEvents();
    QCOMPARE(windows.callCount(), 0);
}

void tst_WslDevice::mountRootChanged()
{
    const WslDevice::Ptr device = WslDevice::create();
    Wsl::Internal::setDistribution(device, "Ubuntu");
    WslDevicePrivate *d = device->devicePrivate();
    fillCaches(d, std::make_shared<DeviceFileAccess>());
    const int generation = d->fileAccessGeneration;
    const FilePath cached = FilePath::fromString("wsl://Ubuntu/home/user/file");
    FSEngine::cacheFileInfo(cached, FilePathInfo {FilePathInfo::File, false, 3, {}, {}, 1});
    // Makes sure that the entry was really stored. Otherwise its absence after the change would
    // prove nothing.
    QVERIFY(FSEngine::cachedFileInfo(cached));

    // Called directly, so only this step is tested and not the way a changed setting leads to it.
    d->onMountRootChanged();

    QVERIFY(!d->fileAccess);
    QCOMPARE(d->fileAccessGeneration, generation + 1);
    QCOMPARE(device->deviceState(), IDevice::DeviceDisconnected);
    // Cached file information may have been obtained under the old mount root, so it has to go
    // together with the file access.
    QVERIFY(!FSEngine::cachedFileInfo(cached));
    // Only the file access goes; the rest stays for the new root to be used.
    QCOMPARE(d->arch, std::optional<OsArch>(OsArchArm64));
    QCOMPARE(d->mountRootState.root, "/windows");
    QCOMPARE(d->retryBridge, true);
    QCOMPARE(d->bridgeFailures, 2);
}

void tst_WslDevice::destructionReleasesFileAccess()
{
    auto access = std::make_shared<DeviceFileAccess>();
    // A weak pointer watches the object without keeping it alive.
    const std::weak_ptr<DeviceFileAccess> held = access;
    {
        const WslDevice::Ptr device = WslDevice::create();
        fillCaches(device->devicePrivate(), access);
        // Leaves the device as the only owner; with this reference still held, the object could
        // not expire at the end of the block.
        access.reset();
        QVERIFY(!held.expired());
    }
    QVERIFY(held.expired());
}

void tst_WslDevice::noProcessBackEndWhileGoing()
{
    WslDevice::Ptr device = WslDevice::create();
    Wsl::Internal::setDistribution(device, "Ubuntu");
    // The unique_ptr deletes an interface that was returned, so just the answer whether there was
    // one leaves the lambda. The device itself was moved into the helper, so this function keeps
    // no reference that would hold it alive.
    const QString fault = callOnGoingDevice(std::move(device), [](IDevice *going) {
        return std::unique_ptr<ProcessInterface>(going->createProcessInterface()) != nullptr;
    });
    QCOMPARE(fault, QString());
}

// The three ways into a reset. Each has its own path through the private state, so each is checked
// for locks that are still held.
void tst_WslDevice::resetsTakeNoLockAroundHostCalls_data()
{
    QTest::addColumn<QString>("reset");
    QTest::newRow("apply") << "apply";
    QTest::newRow("resetCaches") << "resetCaches";
    QTest::newRow("onMountRootChanged") << "onMountRootChanged";
}

// The file access goes and the host hears of the new state while no lock is held: either may
// come back to the device.
void tst_WslDevice::resetsTakeNoLockAroundHostCalls()
{
    QFETCH(QString, reset);
    const WslDevice::Ptr device = WslDevice::create();
    Wsl::Internal::setDistribution(device, "Ubuntu");
    DeviceManager::instance()->addDevice(device);
    WslDevicePrivate *d = device->devicePrivate();
    // A marker that must disappear: the final check expects an empty list, so a file access that
    // is never released fails the test instead of passing unnoticed.
    QStringList takenWhileReleased {"not released"};
    // The temporary pointer is gone after this statement, so the device is the sole owner and the
    // probe runs in the middle of the reset.
    fillCaches(d, std::make_shared<LockProbingFileAccess>(d, &takenWhileReleased));
    QStringList takenWhileNotified {"not notified"};
    // Connected after fillCaches(), whose own state change would otherwise trigger the probe
    // early. The slot runs in the emitting call, so it sees the locks as they are at that moment.
    const QMetaObject::Connection connection
        = connect(DeviceManager::instance(), &DeviceManager::deviceStateChanged, this, [&](Id id) {
              if (id == device->id())
                  takenWhileNotified = takenLocks(d);
          });

    if (reset == "apply")
        device->apply();
    else if (reset == "resetCaches")
        device->resetCaches();
    else
        d->onMountRootChanged();
    // The slot refers to local variables, so it must be disconnected before a failing check can
    // leave the function.
    disconnect(connection);

    QCOMPARE(takenWhileReleased, QStringList());
    QCOMPARE(takenWhileNotified, QStringList());
}

void tst_WslDevice::factory()
{
    WslDeviceFactory factory;
    QCOMPARE(factory.deviceType(), Id("WslDeviceType"));
    QCOMPARE(factory.displayName(), "WSL Device");
    QCOMPARE(factory.executionTypeId(), Id("StdProcessExecutionType"));
    QVERIFY(factory.canCreate());
    // Constructing the factory is enough to register it under its device type.
    QCOMPARE(IDeviceFactory::find("WslDeviceType"), &factory);

    const IDevice::Ptr constructed = factory.construct();
    QVERIFY(constructed);
    // construct() hands out the base class; the cast shows that a real WslDevice is behind it.
    const auto wslDevice = std::dynamic_pointer_cast<WslDevice>(constructed);
    QVERIFY(wslDevice);
    // A constructed device is still unnamed, as it has to be when its settings are about to be
    // read from a map. createDeviceFor() below names it straight away.
    QCOMPARE(wslDevice->distribution(), QString());
    QCOMPARE(wslDevice->defaultDisplayName(), QString());

    const WslDevice::Ptr named = factory.createDeviceFor("Debian");
    QCOMPARE(named->distribution(), "Debian");
    QCOMPARE(named->displayName(), "WSL (Debian)");
    QVERIFY(named->id() != wslDevice->id());
}

void tst_WslDevice::factoryDestructorResetsLivingDevices()
{
    auto factory = std::make_unique<WslDeviceFactory>();
    const auto restored = std::dynamic_pointer_cast<WslDevice>(factory->construct());
    QVERIFY(restored);
    const WslDevice::Ptr named = factory->createDeviceFor("Ubuntu");
    // Nothing but a weak pointer takes the result, so this device is deleted at the end of the
    // statement. The factory must not keep its devices alive, and its destructor has to cope with
    // one that is already gone.
    std::weak_ptr<WslDevice> deleted = factory->createDeviceFor("Debian");
    QVERIFY(deleted.expired());
    const WslDevice::Ptr notFromFactory = WslDevice::create();

    // The order matters: the loop after the destruction takes the first two as the factory's own
    // devices and treats the third separately.
    QList<WslDevice::Ptr> living {restored, named, notFromFactory};
    QList<std::weak_ptr<DeviceFileAccess>> accesses;
    QList<int> generations;
    for (const WslDevice::Ptr &device : living) {
        // The local pointer ends with each round, leaving the device as the only owner, so the
        // weak pointer in the list expires as soon as the device lets go.
        auto access = std::make_shared<DeviceFileAccess>();
        accesses.append(access);
        fillCaches(device->devicePrivate(), access);
        generations.append(device->devicePrivate()->fileAccessGeneration);
    }

    factory.reset();

    for (int i = 0; i < 2; ++i) {
        WslDevicePrivate *d = living.at(i)->devicePrivate();
        QCOMPARE(living.at(i)->deviceState(), IDevice::DeviceDisconnected);
        QVERIFY(accesses.at(i).expired());
        // Exactly one more: a device must not be reset twice.
        QCOMPARE(d->fileAccessGeneration, generations.at(i) + 1);
        QVERIFY(!d->arch);
        QCOMPARE(d->mountRootState.attemptsLeft, 3);
        QCOMPARE(d->bridgeFailures, 0);
    }
    // A device that another factory (or none) made is none of its business.
    QCOMPARE(notFromFactory->deviceState(), IDevice::DeviceReadyToUse);
    QVERIFY(!accesses.at(2).expired());
    // The destructor also takes the factory out of the registry, so that no dangling pointer can
    // be found there.
    QCOMPARE(IDeviceFactory::find("WslDeviceType"), nullptr);
}

// The resets at the factory's end tell the device manager, whose slots may come back to the
// factory: they run with the factory's lock released.
void tst_WslDevice::factoryDestructorResetsUnlocked()
{
    auto factory = std::make_unique<WslDeviceFactory>();
    const WslDevice::Ptr device = factory->createDeviceFor("Ubuntu");
    // Registered, so that its state changes are announced by the device manager's signal, which
    // the slot below waits for.
    DeviceManager::instance()->addDevice(device);
    device->setDeviceState(IDevice::DeviceReadyToUse);

    // std::unique_ptr::reset() clears its pointer before it deletes the object, so factory.get()
    // would return null inside the slot. This copy still reaches the factory while its destructor
    // runs.
    WslDeviceFactory *const reached = factory.get();
    // Atomic because the destructor, and with it the slot, may run on another thread than the
    // check.
    std::atomic<bool> constructedInSlot = false;
    // The direct connection makes the slot run inside the emitting call, whatever thread that is
    // on. A queued one would run only later, when the destructor no longer waits for it, and could
    // show no deadlock.
    const QMetaObject::Connection connection = connect(
        DeviceManager::instance(), &DeviceManager::deviceStateChanged, this,
        [&](Id id) {
            if (id == device->id())
                constructedInSlot = bool(reached->construct()); // takes the factory's lock
        },
        Qt::DirectConnection);

    // The time limit turns a deadlock into a failed test instead of one that hangs.
    const bool finished = finishesWithin([&] { factory.reset(); }, std::chrono::seconds(20));
    QVERIFY2(finished, "The factory's destructor deadlocked with a slot of the device manager.");
    disconnect(connection);
    // Proves that the slot was reached and that construct() returned a device, so the lock was
    // indeed free during the reset.
    QVERIFY(constructedInSlot);
    QCOMPARE(device->deviceState(), IDevice::DeviceDisconnected);
    DeviceManager::instance()->removeDevice(device->id());
}

void tst_WslDevice::hasDeviceFor_data()
{
    QTest::addColumn<QStringList>("registered"); // "*": a foreign device of the WSL type
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<bool>("has");

    QTest::newRow("none") << QStringList() << "Ubuntu" << false;
    QTest::newRow("same") << QStringList {"Ubuntu"} << "Ubuntu" << true;
    // The foreign device stands before the match, so the search must go on past it and not stop
    // there.
    QTest::newRow("among-others") << QStringList {"Debian", "*", "Ubuntu"} << "Ubuntu" << true;
    QTest::newRow("case-differs") << QStringList {"ubuntu"} << "Ubuntu" << false;
    // The whole name has to match: "Ubuntu-22.04" merely begins with "Ubuntu".
    QTest::newRow("prefix") << QStringList {"Ubuntu-22.04"} << "Ubuntu" << false;
    // The foreign device is displayed as "Ubuntu", so this row fails if the display name is
    // compared instead of the distribution.
    QTest::newRow("foreign-device-only") << QStringList {"*"} << "Ubuntu" << false;
}

void tst_WslDevice::hasDeviceFor()
{
    QFETCH(QStringList, registered);
    QFETCH(QString, distribution);
    QFETCH(bool, has);
    for (const QString &name : registered) {
        if (name == "*") {
            // adopt() turns the raw pointer into a shared one, so nothing has to be deleted here.
            DeviceManager::instance()->addDevice(IDevice::adopt(new ForeignDevice));
            continue;
        }
        const WslDevice::Ptr device = WslDevice::create();
        Wsl::Internal::setDistribution(device, name);
        // The device manager holds the device after the local pointer has gone at the end of the
        // round, and cleanup() removes it again.
        DeviceManager::instance()->addDevice(device);
    }
    QCOMPARE(Wsl::Internal::hasDeviceFor(distribution), has);
}

QTEST_GUILESS_MAIN(tst_WslDevice)

#include "tst_wsldevice.moc"
