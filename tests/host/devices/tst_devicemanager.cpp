#include <host/devices/devicefileaccess.h>
#include <host/devices/devicemanager.h>
#include <host/paths/fsengine.h>
#include <host/settings/icore.h>
#include <host/devices/idevicewidget.h>
#include <host/process/process.h>
#include <host/settings/tarnixsettings.h>

#include "deadlockguard.h"

#include <QLineEdit>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>

#include <atomic>
#include <thread>
#include <vector>

using namespace Tarnix;

// Used by TestDevice as its type and by TestDeviceFactory as its key. The two must agree, as a
// stored device is made again by the factory found for its stored "Type".
static const char testDeviceType[] = "TestDeviceType";

// Answers like a device back end that ran the program and printed its command line.
class TestProcessInterface : public ProcessInterface
{
public:
    explicit TestProcessInterface(const QString &machine) : m_machine(machine) { }

    // The signals are sent from the event loop after start() has returned, as a real back end
    // would do it. With this as the context, the timer does nothing if the interface is deleted
    // first.
    void start() override
    {
        QTimer::singleShot(0, this, [this] {
            emit started(4242);
            // The machine name in front shows which device ran the command.
            const QString out = m_machine + ": " + m_setup.m_commandLine.toUserOutput();
            emit readyRead(out.toUtf8(), {});
            emit done(ProcessResultData {42, QProcess::NormalExit, QProcess::UnknownError, {}});
        });
    }
    qint64 write(const QByteArray &) override { return -1; }
    void sendControlSignal(ControlSignal) override { }

private:
    const QString m_machine;
};

class TestFileAccess : public DeviceFileAccess
{
public:
    // The counter belongs to the test and is not owned here, as the test reads it after the access
    // has been used.
    explicit TestFileAccess(std::atomic<int> *environmentReads)
        : m_environmentReads(environmentReads)
    { }

    // Gives three kinds of answer: an executable file, a path that is known to be missing, and an
    // error for the rest. FilePath::exists() is false for the last two.
    Result<FilePathInfo> filePathInfo(const FilePath &filePath) const override
    {
        FilePathInfo info;
        if (filePath.path() == "/bin/tool") {
            info.type = FilePathInfo::File;
            info.permissions = QFileDevice::ReadOwner | QFileDevice::ExeOwner
                | QFileDevice::ReadUser | QFileDevice::ExeUser;
            return info;
        }
        if (filePath.path() == "/missing")
            return info;
        return notSupported(filePath);
    }

    Result<Environment> deviceEnvironment() const override
    {
        // Atomic, as systemEnvironmentIsCached reads the environment from eight threads.
        ++*m_environmentReads;
        Environment env(OsTypeLinux);
        env.set("FROM_DEVICE", "yes");
        return env;
    }

private:
    std::atomic<int> *m_environmentReads;
};

// Hands out "READ=<n>" for the n-th read and runs duringRead in the middle of each, as a reset
// of the device on another thread could.
class InterruptedFileAccess : public DeviceFileAccess
{
public:
    InterruptedFileAccess(std::atomic<int> *reads, std::function<void()> duringRead)
        : m_reads(reads), m_duringRead(std::move(duringRead))
    { }

    Result<Environment> deviceEnvironment() const override
    {
        Environment env(OsTypeLinux);
        // The number is taken before m_duringRead runs, so the environment returned dates from
        // before the interruption, just like a slow read that is overtaken by a reset.
        env.set("READ", QString::number(++*m_reads));
        m_duringRead();
        return env;
    }

private:
    std::atomic<int> *m_reads;
    std::function<void()> m_duringRead;
};

// A device for paths "test://<machine>/...".
class TestDevice : public IDevice
{
public:
    using Ptr = std::shared_ptr<TestDevice>;

    // The constructor is private, so a TestDevice comes into being here and is always adopted. The
    // manager expects that of the devices it is given, see registeredDevicesAreAdopted.
    static Ptr create() { return adopt(new TestDevice); }

    FilePath rootPath() const override { return FilePath::fromParts(u"test", machine(), u"/"); }

    Result<> handlesFile(const FilePath &filePath) const override
    {
        if (filePath.scheme() == "test" && !machine().isEmpty()
            && filePath.host().compare(machine(), Qt::CaseInsensitive) == 0)
            return ResultOk;
        // Left to the base class for its error text.
        return IDevice::handlesFile(filePath);
    }

    FilePath toDistributionPath(const FilePath &other) const override
    {
        return rootPath().withNewPath("/host" + other.path());
    }

    ProcessInterface *createProcessInterface() const override
    {
        return new TestProcessInterface(machine());
    }

    // Registered as an aspect in the constructor, and so saved and restored with the device under
    // "TestMachine" without code of its own in toMap and fromMap.
    StringAspect machine;

private:
    TestDevice()
    {
        machine.setSettingsKey("TestMachine");
        machine.setLabelText("Machine:");
        machine.setDisplayStyle(StringAspect::LineEditDisplay);
        registerAspect(&machine);
        setType(testDeviceType);
        setDisplayType("Test");
        setOsType(OsTypeLinux);
        // Gives the new device a fresh id. When it is restored from settings, fromMap replaces
        // that id with the stored one.
        setupId(ManuallyAdded);
    }
};

class TestDeviceFactory : public IDeviceFactory
{
public:
    TestDeviceFactory() : IDeviceFactory(testDeviceType)
    {
        setDisplayName("Test Device");
        setExecutionTypeId("TestExecution");
        // Lets the manager make an empty device while loading. No creator is set, so the factory
        // cannot create one on behalf of the user, which factoryRegistry checks.
        setConstructionFunction([] { return TestDevice::create(); });
    }
};

class TestDeviceWidget : public IDeviceWidget
{
public:
    explicit TestDeviceWidget(const TestDevice::Ptr &device) : IDeviceWidget(device)
    {
        using namespace Layouting;
        Form {device->machine, br, "Note:", new QLineEdit, br}.attachTo(this);
        // Comes after attachTo, when both line edits are children of the page. The "Note:" edit
        // has no aspect behind it and shows that a plain widget marks the page dirty too.
        installMarkSettingsDirtyTriggerRecursively(this);
    }
    void commitEdits() override { }
};

// Sets just the default name, "Test (box)" for "box", and no name of its own, which toMap treats
// differently.
static TestDevice::Ptr testDevice(const QString &machine)
{
    const TestDevice::Ptr device = TestDevice::create();
    device->machine.setValue(machine);
    device->setDefaultDisplayName("Test (" + machine + ")");
    return device;
}

// The device groups in the settings.
static QStringList storedDevices()
{
    QStringList groups = ICore::settings()->childGroups();
    // The dot matters: it keeps "Device.test.beta" and drops the group "DeviceManager", in which
    // the older list is kept.
    groups.removeIf([](const QString &g) { return !g.startsWith("Device."); });
    return groups;
}

class tst_DeviceManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void addFindAndVisit();
    void mapRoundTrip_data();
    void mapRoundTrip();
    void saveAndRestoreAcrossRestart();
    void restoreSkipsWhatCannotBeUsed();

    void deviceForPathAndPathHooks();
    void processOnDeviceUsesDeviceBackEnd();
    void deviceStateIsSignalled();
    void deviceStateTexts_data();
    void deviceStateTexts();
    void systemEnvironmentIsCached();
    void environmentInvalidatedWhileReadIsNotKept();
    void baseDeviceAnswers();
    void setupIdMakesUniqueIds();
    void deviceEndsOnItsOwnThread_data();
    void deviceEndsOnItsOwnThread();
    void registeredDevicesAreAdopted();
    void replacedDevicesGoUnlocked_data();
    void replacedDevicesGoUnlocked();
    void openTerminal();
    void factoryRegistry();
    void settingsPageMarksDirty();

private:
    QTemporaryDir m_settingsDir;
    // A place for the host to go while saveAndRestoreAcrossRestart looks at the file in the first
    // directory.
    QTemporaryDir m_otherSettingsDir;
    // A factory is registered for as long as it lives, so this one is kept for the whole run.
    std::unique_ptr<TestDeviceFactory> m_factory;
};

// The directory is set before anything asks for the manager, so that no device is read from or
// written to the settings of the user who runs the tests.
void tst_DeviceManager::initTestCase()
{
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
    m_factory = std::make_unique<TestDeviceFactory>();
}

// Removing the devices is not enough, since maps that could not be restored have groups in the
// settings as well. These and the older list are removed next, and load() then starts the manager
// afresh from empty settings, without the unrestored maps of the last test.
void tst_DeviceManager::cleanup()
{
    DeviceManager *manager = DeviceManager::instance();
    for (const IDevice::Ptr &device : manager->devices())
        manager->removeDevice(device->id());
    ICore::settings()->remove("DeviceManager/Devices");
    for (const QString &group : storedDevices())
        ICore::settings()->remove(group.toUtf8());
    QVERIFY(ICore::saveSettings());
    manager->load();
}

void tst_DeviceManager::addFindAndVisit()
{
    DeviceManager *manager = DeviceManager::instance();
    QSignalSpy added(manager, &DeviceManager::deviceAdded);
    QSignalSpy removed(manager, &DeviceManager::deviceRemoved);
    QSignalSpy updated(manager, &DeviceManager::deviceUpdated);

    const TestDevice::Ptr one = testDevice("one");
    const TestDevice::Ptr two = testDevice("two");
    manager->addDevice(one);
    manager->addDevice(two);
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(0).at(0).value<Id>(), one->id());
    QCOMPARE(manager->deviceCount(), 2);
    QCOMPARE(manager->find(two->id()), two);
    QCOMPARE(manager->deviceAt(0), one);
    // An unknown id gives a null pointer and is no error.
    QVERIFY(!manager->find(Id("no such device")));
    QCOMPARE(storedDevices().size(), 2); // saved on every change

    QList<IDevice::ConstPtr> visited;
    DeviceManager::forEachDevice([&](const IDevice::ConstPtr &d) { visited.append(d); });
    // Devices are visited in the order in which they were added.
    QCOMPARE(visited, (QList<IDevice::ConstPtr> {one, two}));

    // A device with a known id replaces the one held.
    const TestDevice::Ptr again = testDevice("again");
    // Takes over the id of the first device, which is all that makes addDevice replace it. The
    // count stays at two, and deviceUpdated is sent.
    again->setupId(IDevice::ManuallyAdded, one->id());
    manager->addDevice(again);
    QCOMPARE(manager->deviceCount(), 2);
    QCOMPARE(manager->find(one->id()), again);
    QCOMPARE(updated.count(), 1);

    manager->removeDevice(one->id());
    QCOMPARE(removed.count(), 1);
    QCOMPARE(manager->deviceCount(), 1);
    QCOMPARE(storedDevices().size(), 1);
    // Removing an unknown id is silent: no second deviceRemoved.
    manager->removeDevice(Id("no such device"));
    QCOMPARE(removed.count(), 1);
}

void tst_DeviceManager::mapRoundTrip_data()
{
    QTest::addColumn<QString>("ownName");
    // Quotes, a comma and blanks have a meaning in some text formats and must come back unchanged.
    QTest::newRow("own name") << "My \"box\", with blanks";
    QTest::newRow("default name only") << QString();
}

void tst_DeviceManager::mapRoundTrip()
{
    QFETCH(QString, ownName);

    const TestDevice::Ptr written = testDevice("alpha");
    // Sets values that differ from those the constructor gives, as a field left out of the map
    // would otherwise go unnoticed.
    written->setupId(IDevice::AutoDetected, Id("test.alpha"));
    written->setDisplayName(ownName);
    written->setMachineType(IDevice::Emulator);
    written->setOsType(OsTypeMac);
    written->freePortsAspect.setValue(PortList::fromString("2000-2010,2020"));
    written->allowEmptyCommand.setValue(true);

    Store map;
    written->toMap(map);
    QCOMPARE(map.value("InternalId").toString(), QString("test.alpha"));
    QCOMPARE(map.value("Type").toString(), QString(testDeviceType));
    // Without an own name the key is left out instead of being stored empty, and displayName()
    // falls back to the default name.
    QCOMPARE(map.contains("Name"), !ownName.isEmpty());
    QCOMPARE(map.value("Origin").toInt(), int(IDevice::AutoDetected));
    QCOMPARE(map.value("FreePortsSpec").toString(), QString("2000-2010,2020"));
    QCOMPARE(map.value("AllowEmptyCommand").toBool(), true);
    QCOMPARE(map.value("TestMachine").toString(), QString("alpha"));

    const IDevice::Ptr constructed = m_factory->construct();
    const auto read = std::dynamic_pointer_cast<TestDevice>(constructed);
    QVERIFY(read);
    // A constructed device has an id of its own until fromMap replaces it. Without this check, the
    // equal ids further down would prove less.
    QVERIFY(read->id() != written->id());
    read->fromMap(map);
    QCOMPARE(read->id(), written->id());
    QCOMPARE(read->type(), written->type());
    QCOMPARE(read->origin(), IDevice::AutoDetected);
    QCOMPARE(read->machineType(), IDevice::Emulator);
    QCOMPARE(read->osType(), OsTypeMac);
    QCOMPARE(read->displayName(), ownName.isEmpty() ? QString("Test (alpha)") : ownName);
    QCOMPARE(read->defaultDisplayName(), QString("Test (alpha)"));
    QCOMPARE(read->freePortsAspect.value(), written->freePortsAspect.value());
    QVERIFY(read->allowEmptyCommand());
    QCOMPARE(read->machine(), QString("alpha"));
    // Values read from a map are the saved state and do not count as unsaved changes.
    QVERIFY(!read->isDirty());

    Store again;
    read->toMap(again);
    // Writing the restored device once more also catches keys that the comparisons above do not
    // look at.
    QCOMPARE(again, map);
}

void tst_DeviceManager::saveAndRestoreAcrossRestart()
{
    DeviceManager *manager = DeviceManager::instance();

    // A device whose plug-in is not loaded this time; its map must survive as it is.
    const Store gone {{"InternalId", "gone-1"},
                      {"Type", "GoneDeviceType"},
                      {"Name", "From an old plug-in"},
                      {"GoneSetting", QVariantList {1, "two", QVariantMap {{"three", 3}}}}};
    // Written in the older form, one list with all devices, to see that it is still read.
    ICore::settings()->setValue("DeviceManager/Devices", QVariantList {storeToVariantMap(gone)});
    manager->load();
    // No factory knows "GoneDeviceType", so there is no device, but the map is kept aside whole.
    QCOMPARE(manager->deviceCount(), 0);
    QCOMPARE(manager->unrestoredDeviceMaps(), QList<Store> {gone});

    const TestDevice::Ptr alpha = testDevice("alpha");
    alpha->setDisplayName("Alpha, mine");
    alpha->freePortsAspect.setValue(PortList::fromString("3000-3001"));
    const TestDevice::Ptr beta = testDevice("beta");
    beta->setupId(IDevice::AutoDetected, Id("test.beta"));
    manager->addDevice(alpha);
    manager->addDevice(beta);

    // Restart: the settings object goes and the file is all that is left.
    ICore::setSettingsDirectory(m_otherSettingsDir.path());
    {
        // The edit below reaches the file when this object is destroyed at the end of the block.
        // That has to happen before the host opens the same file again.
        QSettings file(m_settingsDir.filePath("Tarnix.ini"), QSettings::IniFormat);
        // The older list form was written in the new one: a group per device.
        QVERIFY(!file.contains("DeviceManager/Devices"));
        QStringList groups = file.childGroups();
        groups.removeIf([](const QString &g) { return !g.startsWith("Device."); });
        // Alpha, beta and the device that could not be restored, which was written along with the
        // others.
        QCOMPARE(groups.size(), 3);
        QVERIFY(groups.contains("Device.test.beta"));
        QCOMPARE(file.value("Device.test.beta/TestMachine").toString(), QString("beta"));
        // Edited behind the host's back, to show that the file is read.
        file.setValue("Device.test.beta/TestMachine", "beta edited");
    }
    ICore::setSettingsDirectory(m_settingsDir.path());

    QSignalSpy loaded(manager, &DeviceManager::devicesLoaded);
    manager->load();
    QCOMPARE(loaded.count(), 1);
    QCOMPARE(manager->deviceCount(), 2);

    const auto restoredAlpha = std::dynamic_pointer_cast<TestDevice>(manager->find(alpha->id()));
    QVERIFY(restoredAlpha);
    // A new object, so the values below come from the settings and not from the device still held
    // by this test.
    QVERIFY(restoredAlpha != alpha);
    QCOMPARE(restoredAlpha->displayName(), QString("Alpha, mine"));
    QCOMPARE(restoredAlpha->freePortsAspect().toString(), QString("3000-3001"));
    QCOMPARE(restoredAlpha->machine(), QString("alpha"));

    const auto restoredBeta = std::dynamic_pointer_cast<TestDevice>(manager->find(Id("test.beta")));
    QVERIFY(restoredBeta);
    QCOMPARE(restoredBeta->origin(), IDevice::AutoDetected);
    QCOMPARE(restoredBeta->displayName(), QString("Test (beta)"));
    QCOMPARE(restoredBeta->machine(), QString("beta edited"));

    // The INI file keeps numbers as text; the rest as it was.
    Store goneAsStored = gone;
    // The 1 in the list comes back as "1", while the 3 stays a number: QSettings stores a nested
    // map in serialized form, which keeps the types.
    goneAsStored.insert("GoneSetting", QVariantList {"1", "two", QVariantMap {{"three", 3}}});
    QCOMPARE(manager->unrestoredDeviceMaps(), QList<Store> {goneAsStored});
    QVERIFY(manager->save());
    QCOMPARE(storedDevices().size(), 3);
    QCOMPARE(ICore::settings()->value("Device.gone-1/GoneSetting"), goneAsStored.value("GoneSetting"));
}

// Three entries go in: a good device, a string instead of a map, and a second map with the same
// id. The first is restored, the second reported and the third kept as an unrestored map, told
// apart by its machine name.
void tst_DeviceManager::restoreSkipsWhatCannotBeUsed()
{
    Store alpha;
    testDevice("alpha")->toMap(alpha);
    Store duplicate = alpha;
    duplicate.insert("TestMachine", "same id");
    ICore::settings()->setValue("DeviceManager/Devices",
                                QVariantList {storeToVariantMap(alpha), QVariant("not a map"),
                                              storeToVariantMap(duplicate)});
    // Expected messages have to be announced before load() runs, and QTest fails the test if one
    // of them does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("without a usable id"));

    // Said once, with a copy of the file, before the devices are written in the new form.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression("could not be read fully \\(1 of the 3 entries of "
                                            "\"DeviceManager/Devices\" are no devices\\); it "
                                            "was kept as \".*Tarnix.ini.unreadable\""));
    DeviceManager *manager = DeviceManager::instance();
    manager->load();
    ICore::reportSettingsProblems();
    QCOMPARE(manager->deviceCount(), 1);
    QCOMPARE(std::dynamic_pointer_cast<const TestDevice>(manager->deviceAt(0))->machine(),
             QString("alpha"));
    // The second device of the same id is set aside, not lost.
    QCOMPARE(manager->unrestoredDeviceMaps(), QList<Store> {duplicate});
}

void tst_DeviceManager::deviceForPathAndPathHooks()
{
    DeviceManager *manager = DeviceManager::instance();
    const TestDevice::Ptr box = testDevice("box");
    std::atomic<int> reads = 0;
    box->setFileAccessFactory([&reads] { return std::make_shared<TestFileAccess>(&reads); });
    // Added first, so that a manager that simply took its first device would be found out.
    manager->addDevice(testDevice("other"));
    manager->addDevice(box);

    QCOMPARE(manager->deviceForPath(FilePath::fromString("test://box/bin/tool")), box);
    QCOMPARE(manager->deviceForPath(FilePath::fromString("test://BOX/bin/tool")), box);
    QVERIFY(!manager->deviceForPath(FilePath::fromString("test://nobody/bin/tool")));
    QVERIFY(!manager->deviceForPath(FilePath::fromString("/usr/bin/tool")));

    // FilePath asks the device that handles the path.
    QCOMPARE(FilePath::fromString("test://box/x").osType(), OsTypeLinux);
    // No device handles the path, so nothing is known about its system; the local one must not be
    // assumed.
    QCOMPARE(FilePath::fromString("test://nobody/x").osType(), OsTypeOther);
    // Goes through toDistributionPath of the device that handles the root path.
    const FilePath mapped = box->rootPath().withNewMappedPath(FilePath::fromString("/home/u"));
    QCOMPARE(mapped, FilePath::fromString("test://box/host/home/u"));

    // The cache is shared by the whole process. It is emptied here so that the device is really
    // asked, and again at the end so that no answer of this device outlives the test.
    FSEngine::invalidateFileInfoCache({});
    QVERIFY(FilePath::fromString("test://box/bin/tool").exists());
    // The answer to exists() has been put into the cache under the full path.
    QVERIFY(FSEngine::cachedFileInfo(FilePath::fromString("test://box/bin/tool")));
    QVERIFY(FilePath::fromString("test://box/bin/tool").isExecutableFile());
    QVERIFY(!FilePath::fromString("test://box/missing").exists());
    // The device answers with an error here, which exists() can only report as false.
    QVERIFY(!FilePath::fromString("test://box/unreadable").exists());
    QVERIFY(!FilePath::fromString("test://nobody/bin/tool").exists());
    FSEngine::invalidateFileInfoCache({});
}

// The process is given nothing but a command; the scheme and host of its executable lead to the
// device, whose createProcessInterface supplies the back end. The exit code 42 and the process id
// 4242 are those sent by TestProcessInterface.
void tst_DeviceManager::processOnDeviceUsesDeviceBackEnd()
{
    DeviceManager::instance()->addDevice(testDevice("box"));

    Process process;
    process.setCommand(CommandLine(FilePath::fromString("test://box/bin/tool"), {"an arg"}));
    process.start();
    QVERIFY(process.waitForFinished(std::chrono::seconds(10)));
    QCOMPARE(process.exitCode(), 42);
    QCOMPARE(process.processId(), 4242);
    QVERIFY(process.cleanedStdOut().startsWith("box: "));
    QVERIFY(process.cleanedStdOut().contains("an arg"));

    Process nobody;
    nobody.setCommand(CommandLine(FilePath::fromString("test://nobody/bin/tool")));
    nobody.start();
    // The answer of the wait is left aside, as a process that never started has nothing to wait
    // for; what counts is the result.
    nobody.waitForFinished(std::chrono::seconds(10));
    QCOMPARE(nobody.result(), ProcessResult::StartFailed);
}

void tst_DeviceManager::deviceStateIsSignalled()
{
    DeviceManager *manager = DeviceManager::instance();
    const TestDevice::Ptr registered = testDevice("registered");
    const TestDevice::Ptr loose = testDevice("loose");
    manager->addDevice(registered);
    QSignalSpy stateChanged(manager, &DeviceManager::deviceStateChanged);

    QCOMPARE(registered->deviceState(), IDevice::DeviceStateUnknown);
    registered->setDeviceState(IDevice::DeviceConnected);
    QCOMPARE(stateChanged.count(), 1);
    QCOMPARE(stateChanged.at(0).at(0).value<Id>(), registered->id());
    // The same state again is no change and sends no signal.
    registered->setDeviceState(IDevice::DeviceConnected);
    QCOMPARE(stateChanged.count(), 1);

    // A device that is not registered keeps its state, but the manager does not announce it.
    loose->setDeviceState(IDevice::DeviceDisconnected);
    QCOMPARE(loose->deviceState(), IDevice::DeviceDisconnected);
    QCOMPARE(stateChanged.count(), 1);

    // From a worker thread, as a file access does it.
    QtConcurrent::run([registered] {
        registered->setDeviceState(IDevice::DeviceReadyToUse);
    }).waitForFinished();
    // The worker is done by now, but the signal may still wait in the event loop, so the test lets
    // the loop run.
    QTRY_COMPARE(stateChanged.count(), 2);
}

void tst_DeviceManager::deviceStateTexts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("ready") << int(IDevice::DeviceReadyToUse) << "Ready to use";
    QTest::newRow("connected") << int(IDevice::DeviceConnected) << "Connected";
    QTest::newRow("disconnected") << int(IDevice::DeviceDisconnected) << "Disconnected";
    QTest::newRow("unknown") << int(IDevice::DeviceStateUnknown) << "Unknown";
}

void tst_DeviceManager::deviceStateTexts()
{
    QFETCH(int, state);
    QFETCH(QString, text);
    const TestDevice::Ptr device = testDevice("box");
    device->setDeviceState(IDevice::DeviceState(state));
    QCOMPARE(device->deviceStateToString(), text);
}

// Checks the cache in three steps: without a file access, with one, and under load from several
// threads.
void tst_DeviceManager::systemEnvironmentIsCached()
{
    const TestDevice::Ptr device = testDevice("box");
    QCOMPARE(device->systemEnvironment().osType(), OsTypeLinux);
    // Without file access there is still an environment with the right system type, just without
    // the variables of the device.
    QVERIFY(!device->systemEnvironment().hasKey("FROM_DEVICE"));

    std::atomic<int> reads = 0;
    device->setFileAccessFactory([&reads] { return std::make_shared<TestFileAccess>(&reads); });
    // The environment asked for above, without the device's variables, must not stick once there
    // is a file access.
    QCOMPARE(device->systemEnvironment().value("FROM_DEVICE"), QString("yes"));
    QCOMPARE(device->systemEnvironment().value("FROM_DEVICE"), QString("yes"));
    QCOMPARE(reads.load(), 1);
    device->invalidateSystemEnvironment();
    QCOMPARE(device->systemEnvironment().value("FROM_DEVICE"), QString("yes"));
    QCOMPARE(reads.load(), 2);

    // Readers and invalidations on several threads at once.
    std::atomic<int> wrong = 0;
    // Each thread asks 200 times and invalidates at every 20th turn, so ten times. With eight
    // threads that makes 1600 questions and 80 invalidations. The result is counted, as QCOMPARE
    // belongs on the test's own thread.
    const auto work = [&] {
        for (int i = 0; i < 200; ++i) {
            if (device->systemEnvironment().value("FROM_DEVICE") != "yes")
                ++wrong;
            if (i % 20 == 0)
                device->invalidateSystemEnvironment();
        }
    };
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 8; ++worker)
        threads.emplace_back(work);
    // Joined before the comparison, which leaves the function on failure; destroying a running
    // std::thread would end the program.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(wrong.load(), 0);
}

void tst_DeviceManager::environmentInvalidatedWhileReadIsNotKept()
{
    const TestDevice::Ptr device = testDevice("box");
    // The device keeps the factory, so a shared pointer stored in it would keep the device alive
    // for good.
    IDevice *const raw = device.get();
    std::atomic<int> reads = 0;
    bool invalidate = true; // during the first read only
    device->setFileAccessFactory([&] {
        return std::make_shared<InterruptedFileAccess>(&reads, [&] {
            // Sets the flag to false while testing it, so the second read runs undisturbed.
            if (std::exchange(invalidate, false))
                raw->invalidateSystemEnvironment();
        });
    });

    QCOMPARE(device->systemEnvironment().value("READ"), QString("1")); // given, but stale
    QCOMPARE(device->systemEnvironment().value("READ"), QString("2")); // so read again
    QCOMPARE(device->systemEnvironment().value("READ"), QString("2")); // and this one kept
    QCOMPARE(reads.load(), 2);
}

// The plain IDevice shows what a device type gets without overriding anything: it handles local
// paths, refuses those of other devices and has neither file access nor processes nor a settings
// widget.
void tst_DeviceManager::baseDeviceAnswers()
{
    IDevice device;
    device.setType("PlainType");
    device.setDefaultDisplayName("Plain");
    QCOMPARE(device.deviceState(), IDevice::DeviceStateUnknown);
    QCOMPARE(device.rootPath(), FilePath::fromString("/"));
    QVERIFY(device.freePortsAspect().isEmpty());
    QVERIFY(!device.allowEmptyCommand());

    const FilePath onDevice = FilePath::fromString("test://elsewhere/x");
    const Result<> handles = device.handlesFile(onDevice);
    QVERIFY(!handles);
    // The text names the device by its display name and the path as the user knows it.
    QCOMPARE(handles.error(),
             QString("The device \"Plain\" does not handle \"%1\".").arg(onDevice.toUserOutput()));
    QVERIFY(device.checkReachable(FilePath::fromString("/tmp")));
    QVERIFY(!device.checkReachable(onDevice));
    QVERIFY(device.checkAccessible(FilePath::fromString("/tmp")));
    QVERIFY(!device.checkAccessible(onDevice));
    QVERIFY(!device.toWindowsPath(FilePath::fromString("/tmp")));
    // With no distribution to map to, the path comes back unchanged.
    QCOMPARE(device.toDistributionPath(FilePath::fromString("/home/u")),
             FilePath::fromString("/home/u"));
    // One match in the set is enough.
    QVERIFY(device.supportsQtTargetDeviceType({Id("PlainType"), Id("Other")}));
    QVERIFY(!device.supportsQtTargetDeviceType({Id("Other")}));
    QVERIFY(!device.createProcessInterface());
    QVERIFY(!device.createSettingsWidget());
    QVERIFY(!device.fileAccess());
    QVERIFY(device.validate());

    QVERIFY(!device.isKitCreationOffered());
    device.offerKitCreation();
    QVERIFY(device.isKitCreationOffered());
}

void tst_DeviceManager::deviceEndsOnItsOwnThread_data()
{
    QTest::addColumn<QString>("home"); // "main", "finished" or "never started"
    QTest::addColumn<bool>("dropOnWorker");
    QTest::addColumn<bool>("goesAtOnce");

    QTest::newRow("dropped on its own thread") << "main" << false << true;
    // The pool thread's release must neither delete it there nor cut off its queued call.
    QTest::newRow("dropped on a worker") << "main" << true << false;
    QTest::newRow("home thread finished") << "finished" << false << true;
    QTest::newRow("home thread without event loop") << "never started" << false << true;
}

// Drops the last reference to a device in different situations and records where and when it is
// deleted. If the release happens on the device's own thread, or that thread has no running event
// loop, the device goes at once. If it happens elsewhere while the home thread lives, the deletion
// has to wait for that thread.
void tst_DeviceManager::deviceEndsOnItsOwnThread()
{
    QFETCH(QString, home);
    QFETCH(bool, dropOnWorker);
    QFETCH(bool, goesAtOnce);

    QThread otherHome;
    if (home == "finished") {
        otherHome.start();
        otherHome.quit();
        QVERIFY(otherHome.wait(10000));
    }

    TestDevice::Ptr device = TestDevice::create();
    IDevice *const raw = device.get();
    QThread *const homeThread = home == "main" ? QThread::currentThread() : &otherHome;
    if (homeThread != QThread::currentThread())
        raw->moveToThread(homeThread);

    // Everything is recorded under one lock, as the deletion may happen on any thread.
    QMutex mutex;
    QStringList events;
    QThread *destroyedOn = nullptr;
    // The direct connection runs the lambda on the thread that deletes the device, which is what
    // destroyedOn is to show. A queued one would be lost together with its receiver.
    QObject::connect(
        raw, &QObject::destroyed, raw,
        [&] {
            QMutexLocker lock(&mutex);
            events << "destroyed";
            destroyedOn = QThread::currentThread();
        },
        Qt::DirectConnection);
    // A queued call that uses the device, posted while it is still held.
    QMetaObject::invokeMethod(
        raw,
        [&, raw] {
            QMutexLocker lock(&mutex);
            events << "queued call on " + raw->displayType();
        },
        Qt::QueuedConnection);

    QThread *droppedOn = QThread::currentThread();
    if (dropOnWorker) {
        // The reference is moved into the worker, so none is left here and held.reset() is the
        // last release. The lambda is mutable because it changes its capture.
        std::thread worker([&droppedOn, held = std::move(device)]() mutable {
            droppedOn = QThread::currentThread();
            held.reset();
        });
        worker.join();
    } else {
        device.reset();
    }

    {
        QMutexLocker lock(&mutex);
        if (goesAtOnce) {
            QCOMPARE(events, QStringList {"destroyed"});
            QCOMPARE(destroyedOn, droppedOn);
        } else {
            // Nothing may have happened yet: this thread has not returned to its event loop since
            // the worker let go.
            QCOMPARE(events, QStringList());
        }
    }
    if (goesAtOnce) {
        // The pending call went with the device, as any QObject's does.
        QCoreApplication::processEvents();
        QMutexLocker lock(&mutex);
        QCOMPARE(events, QStringList {"destroyed"});
        return;
    }
    // Locks for each look only. Holding the mutex while events are processed would block the
    // lambdas above, which run on this same thread.
    const auto destroyed = [&] {
        QMutexLocker lock(&mutex);
        return events.contains("destroyed");
    };
    QTRY_VERIFY(destroyed());
    QMutexLocker lock(&mutex);
    // The call was posted before the release, so it still finds a complete device and can read its
    // type; the deletion comes after it.
    QCOMPARE(events, (QStringList {"queued call on Test", "destroyed"}));
    QCOMPARE(destroyedOn, homeThread);
    QVERIFY(destroyedOn != droppedOn);
}

void tst_DeviceManager::registeredDevicesAreAdopted()
{
    DeviceManager *manager = DeviceManager::instance();
    const TestDevice::Ptr adopted = TestDevice::create();
    QVERIFY(IDevice::isAdopted(adopted));
    manager->addDevice(adopted); // no report

    // One shared without the deleter is still taken, and reported.
    auto plain = std::make_shared<IDevice>();
    // A device made directly has no id yet, and the manager needs one to find it by.
    plain->setupId(IDevice::ManuallyAdded);
    QVERIFY(!IDevice::isAdopted(plain));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(R"re(SOFT ASSERT: "IDevice::isAdopted\(device\)")re"));
    manager->addDevice(plain);
    QCOMPARE(manager->find(plain->id()), plain);
}

void tst_DeviceManager::replacedDevicesGoUnlocked_data()
{
    QTest::addColumn<bool>("byLoad"); // else by a device of the same id

    QTest::newRow("replaced by load") << true;
    QTest::newRow("replaced by a device of the same id") << false;
}

void tst_DeviceManager::replacedDevicesGoUnlocked()
{
    QFETCH(bool, byLoad);
    DeviceManager *manager = DeviceManager::instance();
    // Gives load() a stored device to make again; without it there would be nothing to replace.
    if (byLoad)
        manager->addDevice(testDevice("stored"));

    // The work runs on a thread without an event loop: the devices made there are deleted at
    // once when the manager lets them go, inside its call, as on a device's own thread.
    std::atomic<int> countSeenByDestructor = -1;
    // Asks the manager a question from within the destructor. If the manager still held its lock
    // while it let the device go, this call would wait forever.
    const auto watchDestruction = [&](const IDevice::Ptr &device) {
        QObject::connect(device.get(), &QObject::destroyed,
                         [&, manager] { countSeenByDestructor = manager->deviceCount(); });
    };
    const bool finished = finishesWithin(
        [&] {
            if (byLoad) {
                // The first load() makes the devices on this thread, so that they are deleted here
                // directly; the second one replaces them.
                manager->load();
                for (const IDevice::Ptr &device : manager->devices())
                    watchDestruction(device);
                manager->load();
                return;
            }
            TestDevice::Ptr first = testDevice("first");
            const Id id = first->id();
            manager->addDevice(first);
            watchDestruction(first);
            // Leaves the manager with the last reference, so that addDevice below is what destroys
            // the first device.
            first.reset();
            const TestDevice::Ptr second = testDevice("second");
            second->setupId(IDevice::ManuallyAdded, id);
            manager->addDevice(second);
        },
        std::chrono::seconds(20));
    // A manager stuck in its own lock would hang every test after this one.
    if (!finished)
        qFatal("A device that the manager let go asked it a question while it held its lock.");
    // The destructor already sees the new state, with the replacement in its place: one device,
    // neither none nor two.
    QCOMPARE(countSeenByDestructor.load(), 1);
    QCOMPARE(manager->deviceCount(), 1);
}

// Without an id, or with an invalid one, setupId makes up a unique id. A given id is taken as it
// is, and a later call replaces both id and origin.
void tst_DeviceManager::setupIdMakesUniqueIds()
{
    IDevice a;
    IDevice b;
    a.setupId(IDevice::AutoDetected);
    b.setupId(IDevice::ManuallyAdded, Id());
    QVERIFY(a.id().isValid());
    QVERIFY(b.id().isValid());
    QVERIFY(a.id() != b.id());
    QCOMPARE(a.origin(), IDevice::AutoDetected);

    a.setupId(IDevice::ManuallyAdded, Id("wsl.Ubuntu"));
    QCOMPARE(a.id(), Id("wsl.Ubuntu"));
    QCOMPARE(a.origin(), IDevice::ManuallyAdded);
}

void tst_DeviceManager::openTerminal()
{
    IDevice device;
    device.setDefaultDisplayName("Plain");
    QVERIFY(!device.canOpenTerminal());
    QString error;
    // The callback runs before openTerminal returns, so the text can be checked right away.
    device.openTerminal(Environment(), FilePath(), [&](const Result<> &r) { error = r.error(); });
    QCOMPARE(error, QString("The device \"Plain\" cannot open a terminal."));

    // A continuation without a callback is a broken expectation, reported and survived.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(R"(SOFT ASSERT: "m_callback" in host/threads/continuation\.h)"));
    // The device still has no terminal to open, so there is an error to deliver and nobody to take
    // it.
    device.openTerminal(Environment(), FilePath(), Continuation<>());

    QString seenDirectory;
    QString seenVariable;
    // The function set here makes canOpenTerminal() true and receives the arguments unchanged. It
    // is responsible for calling the continuation, as that is how the caller learns the outcome.
    device.setOpenTerminal(
        [&](const Environment &env, const FilePath &dir, const Continuation<> &continuation) {
            seenVariable = env.value("TERM_TEST");
            seenDirectory = dir.toString();
            continuation(ResultOk);
        });
    QVERIFY(device.canOpenTerminal());
    Environment env(OsTypeLinux);
    env.set("TERM_TEST", "set");
    bool ok = false;
    device.openTerminal(env, FilePath::fromString("test://box/home"),
                        [&](const Result<> &r) { ok = r.has_value(); });
    QVERIFY(ok);
    QCOMPARE(seenVariable, QString("set"));
    QCOMPARE(seenDirectory, QString("test://box/home"));

    // A guarded continuation is dropped once its guard is gone.
    bool called = false;
    auto guard = std::make_unique<QObject>();
    const Continuation<> guarded(guard.get(), [&](const Result<> &) { called = true; });
    guard.reset();
    // Calling it now must do nothing, since the callback could use things that went with the
    // guard.
    guarded(ResultOk);
    QVERIFY(!called);
}

void tst_DeviceManager::factoryRegistry()
{
    QCOMPARE(IDeviceFactory::find(testDeviceType), m_factory.get());
    QVERIFY(IDeviceFactory::allDeviceFactories().contains(m_factory.get()));
    QCOMPARE(m_factory->displayName(), QString("Test Device"));
    QCOMPARE(m_factory->executionTypeId(), Id("TestExecution"));
    QVERIFY(!m_factory->canCreate());
    QVERIFY(!m_factory->create());
    // construct() works where create() does not: it makes an empty device for restoring and asks
    // no one.
    QVERIFY(m_factory->construct());

    {
        // Registers itself on construction and is gone from the registry at the end of this block.
        // It has no construction function, so construct() gives null.
        IDeviceFactory other("OtherType");
        QVERIFY(!other.construct());
        int asked = 0;
        other.setCreator([&asked] {
            ++asked;
            return IDevice::Ptr(); // the user cancelled
        });
        QVERIFY(other.canCreate());
        // A null device from the creator is passed on as it is, and the creator is asked once.
        QVERIFY(!other.create());
        QCOMPARE(asked, 1);
        QCOMPARE(IDeviceFactory::find("OtherType"), &other);
    }
    QVERIFY(!IDeviceFactory::find("OtherType"));
}

void tst_DeviceManager::settingsPageMarksDirty()
{
    const TestDevice::Ptr device = testDevice("box");
    TestDeviceWidget page(device);
    QCOMPARE(page.device(), device);
    QSignalSpy dirty(&page, &IDeviceWidget::settingsDirtyChanged);
    QVERIFY(!page.isDirty());

    // Changes that do not come from the user leave the page clean.
    device->machine.setValue("set elsewhere");
    QCOMPARE(dirty.count(), 0);
    QVERIFY(!page.isDirty());

    const QList<QLineEdit *> edits = page.findChildren<QLineEdit *>();
    // The edit of the machine aspect comes first and the note second, in the order of the form.
    QCOMPARE(edits.size(), 2);
    QTest::keyClicks(edits.at(1), "a note");
    // Six characters are typed but one signal is sent, as the page turns dirty just once.
    QCOMPARE(dirty.count(), 1);
    QVERIFY(page.isDirty());

    page.setDirty(false);
    QTest::keyClicks(edits.at(0), "!");
    // What the user types is seen in the volatile value, on top of the text set from code earlier.
    QCOMPARE(device->machine.volatileValue(), QString("set elsewhere!"));
    // The first signal came with the note, the second with setDirty(false), the third with the
    // "!".
    QCOMPARE(dirty.count(), 3);
    QVERIFY(page.isDirty());
}

QTEST_MAIN(tst_DeviceManager)

#include "tst_devicemanager.moc"
