/*
 * Runs the detection of WSL distributions against a simulated Windows and checks the devices, the
 * stored names and the log messages that result. Names go in through install(),
 * detectDistributions() lists them, and createDetectedDevices() turns the list into devices and a
 * stored list of known names. The simulator, the device manager, the factory and the settings
 * outlast a single test, so init() puts the shared state back before each test and each data row.
 * A test sets up its own SettingsFile before it creates devices.
 */
#include "plugins/wsl/wslcommands.h"
#include "plugins/wsl/wsldetection.h"
#include "plugins/wsl/wsldevice.h"
#include "plugins/wsl/wsldevicefactory.h"

#include "host/process/commandline.h"
#include "host/devices/devicemanager.h"
#include "host/settings/icore.h"
#include "host/devices/idevicefactory.h"
#include "host/settings/tarnixsettings.h"

#include "hoststate.h"
#include "messagerecorder.h"
#include "settingsfile.h"
#include "simulatedwindows.h"

#include <QLoggingCategory>
#include <QTest>

#include <memory>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

using OptionalList = std::optional<QStringList>;

// Used both to check the type of the devices made and to set up a substitute factory for that same
// type.
static const char wslDeviceType[] = "WslDeviceType";

class tst_WslDetection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void startsOneAfterAnother();
    void createDetectedDevices_data();
    void createDetectedDevices();
    void factoryMakesNoWslDevice();
    void noFactory();
    void failingListing_data();
    void failingListing();

private:
    void install(const QStringList &distributions);
    // The ids of the devices made since before, with what is wrong about each appended.
    QStringList checkedNewDevices(const QStringList &before);

    std::unique_ptr<SimulatedWindows> m_windows;
    // Names added to the simulator by the current test, kept so that init() can remove exactly
    // those.
    QStringList m_installed;
    // Some tests reset this to work without the real factory; init() makes it again when it is
    // gone.
    std::unique_ptr<WslDeviceFactory> m_factory;
    // Stays alive after a test ends, until the next test replaces it, so the removals in init()
    // still happen under the old settings.
    std::unique_ptr<SettingsFile> m_settings;
};

// The simulator has to exist before the first call of wslExecutable(), because the path found then
// is kept for the rest of the process. The last check makes that lookup happen here, so a failed
// setup shows up before any test runs.
void tst_WslDetection::initTestCase()
{
    // One for the whole process: wsl.exe is looked up once per process.
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    QVERIFY(!wslExecutable().isEmpty());
}

void tst_WslDetection::init()
{
    // Clean up what the previous test left before its settings go.
    for (const IDevice::Ptr &device : DeviceManager::instance()->devices())
        DeviceManager::instance()->removeDevice(device->id());
    for (const QString &name : std::as_const(m_installed))
        QVERIFY(m_windows->removeDistribution(name));
    m_installed.clear();
    // failingListing() leaves the simulator failing, hanging or printing garbage, which would
    // spoil the next test's listing.
    QVERIFY(m_windows->setListing(SimulatedWindows::Listing::Ok));
    if (!m_factory)
        m_factory = std::make_unique<WslDeviceFactory>();
}

void tst_WslDetection::cleanupTestCase()
{
    m_factory.reset();
    m_settings.reset();
}

void tst_WslDetection::install(const QStringList &distributions)
{
    for (const QString &name : distributions) {
        const Result<> added = m_windows->addDistribution(name);
        QVERIFY2(added, qPrintable(added.error()));
        // Recorded only after the simulator accepted the name, so init() never tries to remove one
        // that was not added.
        m_installed.append(name);
    }
}

// Walks the device manager's list and skips the ids in before. A fault is written into the
// returned id, such as "wsl.Ubuntu (auto-detected origin)", so a plain comparison with the
// expected ids fails and shows the reason.
QStringList tst_WslDetection::checkedNewDevices(const QStringList &before)
{
    QStringList made;
    for (const IDevice::Ptr &device : DeviceManager::instance()->devices()) {
        const QString id = device->id().toString();
        if (before.contains(id))
            continue;
        const auto wsl = std::dynamic_pointer_cast<WslDevice>(device);
        // The null check comes first because the later branches read the distribution through wsl.
        if (!wsl || device->type() != Id(wslDeviceType))
            made.append(id + " (not a WSL device)");
        else if (id != "wsl." + wsl->distribution())
            made.append(id + " (for " + wsl->distribution() + ")");
        else if (device->origin() != IDevice::ManuallyAdded)
            made.append(id + " (auto-detected origin)");
        else
            made.append(id);
    }
    return made;
}

// Plays three program starts in one process, all on the same settings file. A name that is already
// known gets no new device, which is how a deletion by the user lasts.
void tst_WslDetection::startsOneAfterAnother()
{
    install({"Ubuntu", "Debian"});
    m_settings = std::make_unique<SettingsFile>();
    QVERIFY(m_settings->isValid());

    // First start: a device for each, the names in the listed order.
    const QStringList listed = detectDistributions();
    QCOMPARE(listed, QStringList({"Ubuntu", "Debian"}));
    Wsl::Internal::createDetectedDevices(listed);
    QCOMPARE(checkedNewDevices({}), QStringList({"wsl.Ubuntu", "wsl.Debian"}));
    QCOMPARE(knownDistributions(), QStringList({"Ubuntu", "Debian"}));

    // The user deletes one; the next start does not bring it back, and writes nothing.
    DeviceManager::instance()->removeDevice(Id("wsl.Debian"));
    // Marked after the removal, so isRewritten() reports only what the second start writes.
    QVERIFY(m_settings->markAsLeft());
    Wsl::Internal::createDetectedDevices(detectDistributions());
    QCOMPARE(deviceIds(), QStringList({"wsl.Ubuntu"}));
    QCOMPARE(knownDistributions(), QStringList({"Ubuntu", "Debian"}));
    QVERIFY(!m_settings->isRewritten());

    // A distribution installed since is appended.
    install({"Fedora"});
    Wsl::Internal::createDetectedDevices(detectDistributions());
    // Only Fedora is new: Ubuntu and Debian are both known by now, and Debian still has no device.
    QCOMPARE(checkedNewDevices({"wsl.Ubuntu"}), QStringList({"wsl.Fedora"}));
    QCOMPARE(knownDistributions(), QStringList({"Ubuntu", "Debian", "Fedora"}));
}

void tst_WslDetection::createDetectedDevices_data()
{
    QTest::addColumn<QStringList>("installed");
    // Given straight to createDetectedDevices() when set: a listing the stand-in cannot make.
    QTest::addColumn<OptionalList>("listing");
    QTest::addColumn<OptionalList>("stored");
    QTest::addColumn<QStringList>("handMade"); // distributions of devices the user made
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<QStringList>("known");

    // Unset has two uses: as the listing it means that detectDistributions() is asked, as the
    // stored value that the test starts with no known names.
    const OptionalList none;
    QTest::newRow("hand-made device")
        << QStringList {"Ubuntu", "Debian"} << none << none << QStringList {"Debian"}
        << QStringList {"wsl.Ubuntu"} << QStringList {"Ubuntu", "Debian"};
    // No device is made, yet Ubuntu joins the known names, so the setting does grow in this row.
    QTest::newRow("hand-made device for the only one")
        << QStringList {"Ubuntu"} << none << OptionalList(QStringList {"Debian"})
        << QStringList {"Ubuntu"} << QStringList {} << QStringList {"Debian", "Ubuntu"};
    // Distribution names are compared with case here, so a device for "ubuntu" does not stand in
    // for "Ubuntu". Only the ignored names match in any case.
    QTest::newRow("hand-made device differs in case")
        << QStringList {"Ubuntu"} << none << none << QStringList {"ubuntu"}
        << QStringList {"wsl.Ubuntu"} << QStringList {"Ubuntu"};
    QTest::newRow("ignored names in any case")
        << QStringList {"docker-desktop", "Ubuntu", "DOCKER-Desktop-Data"} << none << none
        << QStringList {} << QStringList {"wsl.Ubuntu"} << QStringList {"Ubuntu"};
    QTest::newRow("only ignored names")
        << QStringList {"Docker-Desktop"} << none << OptionalList(QStringList {"Ubuntu"})
        << QStringList {} << QStringList {} << QStringList {"Ubuntu"};
    // Both spellings end up stored, since they count as two names.
    QTest::newRow("stored name differs in case")
        << QStringList {"Ubuntu"} << none << OptionalList(QStringList {"ubuntu"}) << QStringList {}
        << QStringList {"wsl.Ubuntu"} << QStringList {"ubuntu", "Ubuntu"};
    // The first occurrence of each name decides the order, and the repeats add neither a device
    // nor a stored name.
    QTest::newRow("duplicates in a listing")
        << QStringList {} << OptionalList(QStringList {"Ubuntu", "Debian", "Ubuntu", "Debian"})
        << none << QStringList {} << QStringList {"wsl.Ubuntu", "wsl.Debian"}
        << QStringList {"Ubuntu", "Debian"};
    // Known names are only added to: "Gone" and "Ubuntu" keep their places although neither is
    // installed, and "Fedora" goes to the end.
    QTest::newRow("uninstalled names stay")
        << QStringList {"Fedora"} << none << OptionalList(QStringList {"Gone", "Ubuntu"})
        << QStringList {} << QStringList {"wsl.Fedora"} << QStringList {"Gone", "Ubuntu", "Fedora"};
    QTest::newRow("nothing installed")
        << QStringList {} << none << OptionalList(QStringList {"Ubuntu"}) << QStringList {}
        << QStringList {} << QStringList {"Ubuntu"};
    QTest::newRow("nothing installed, nothing stored")
        << QStringList {} << none << none << QStringList {} << QStringList {} << QStringList {};
}

void tst_WslDetection::createDetectedDevices()
{
    QFETCH(QStringList, installed);
    QFETCH(OptionalList, listing);
    QFETCH(OptionalList, stored);
    QFETCH(QStringList, handMade);
    QFETCH(QStringList, devices);
    QFETCH(QStringList, known);

    install(installed);
    m_settings = std::make_unique<SettingsFile>(stored);
    QVERIFY(m_settings->isValid());
    for (const QString &name : handMade)
        DeviceManager::instance()->addDevice(m_factory->createDeviceFor(name));
    // The hand-made devices are added before the mark and before the ids are noted, so neither
    // they nor any writing they cause counts as the work of createDetectedDevices().
    QVERIFY(m_settings->markAsLeft());
    const QStringList before = deviceIds();

    Wsl::Internal::createDetectedDevices(listing ? *listing : detectDistributions());

    QCOMPARE(checkedNewDevices(before), devices);
    QCOMPARE(knownDistributions(), known);
    const QStringList storedBefore = stored.value_or(QStringList());
    // Nothing may be written when there is nothing to add. With "Ubuntu" stored and only
    // "Docker-Desktop" installed the check applies; with "Debian" stored and a hand-made "Ubuntu"
    // device it does not, as the known names grow from one to two.
    if (devices.isEmpty() && known == storedBefore)
        QVERIFY2(!m_settings->isRewritten(), "the setting was written without growing");
}

void tst_WslDetection::factoryMakesNoWslDevice()
{
    install({"Ubuntu", "Debian"});
    m_settings = std::make_unique<SettingsFile>();
    // The real factory goes first, leaving the one below as the factory for this device type.
    m_factory.reset();
    IDeviceFactory emptyHanded {Id(wslDeviceType)};
    int constructed = 0;
    emptyHanded.setConstructionFunction([&constructed] {
        ++constructed;
        return IDevice::Ptr();
    });

    MessageRecorder recorder;
    Wsl::Internal::createDetectedDevices(detectDistributions());

    // One attempt per name: getting no device for Ubuntu does not keep Debian from being tried.
    QCOMPARE(constructed, 2);
    QVERIFY(deviceIds().isEmpty());
    const QStringList asserts = recorder.texts("tarnix.assert");
    QCOMPARE(asserts.size(), 2);
    for (const QString &text : asserts)
        QVERIFY2(text.startsWith("SOFT ASSERT: \"device\" in plugins/wsl/"), qPrintable(text));
    // The names stay known without a device.
    QCOMPARE(knownDistributions(), QStringList({"Ubuntu", "Debian"}));
}

// Without a factory the work stops before any name is looked at: one assert in all, and Ubuntu is
// not stored as known. This differs from a factory that returns nothing, where the names are
// stored.
void tst_WslDetection::noFactory()
{
    install({"Ubuntu"});
    m_settings = std::make_unique<SettingsFile>(QStringList {"Debian"});
    m_factory.reset();

    MessageRecorder recorder;
    Wsl::Internal::createDetectedDevices(detectDistributions());

    QVERIFY(deviceIds().isEmpty());
    const QStringList asserts = recorder.texts("tarnix.assert");
    QCOMPARE(asserts.size(), 1);
    QVERIFY2(asserts.first().startsWith("SOFT ASSERT: \"factory\" in plugins/wsl/"),
             qPrintable(asserts.first()));
    QCOMPARE(knownDistributions(), QStringList({"Debian"}));
    QVERIFY(!m_settings->isRewritten());
}

void tst_WslDetection::failingListing_data()
{
    QTest::addColumn<SimulatedWindows::Listing>("listing");
    QTest::addColumn<bool>("debugEnabled");
    QTest::addColumn<QString>("reason");

    // The reason stays empty in the rows without debug output, as no message is expected there to
    // search.
    QTest::newRow("fails") << SimulatedWindows::Listing::Fails << false << QString();
    QTest::newRow("fails, debug enabled")
        << SimulatedWindows::Listing::Fails << true << "Catastrophic failure";
    QTest::newRow("hangs, debug enabled")
        << SimulatedWindows::Listing::Hangs << true << "did not finish within 10 second";
    // wsl.exe ends well but what it prints cannot be names: nothing is made of it.
    QTest::newRow("prints garbage") << SimulatedWindows::Listing::Garbage << false << QString();
    QTest::newRow("prints garbage, debug enabled")
        << SimulatedWindows::Listing::Garbage << true << "is not a distribution name";
}

void tst_WslDetection::failingListing()
{
    QFETCH(SimulatedWindows::Listing, listing);
    QFETCH(bool, debugEnabled);
    QFETCH(QString, reason);

    install({"Ubuntu"});
    m_settings = std::make_unique<SettingsFile>(QStringList {"Debian"});
    QVERIFY(m_windows->setListing(listing));
    QLoggingCategory::setFilterRules(debugEnabled ? "tarnix.wsl.device.debug=true" : "");
    // Restores the rules also when a check below returns early. The guard needs a name, because an
    // unnamed one would run at once.
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules({}); });

    // Created after the setup, so only messages from here on are counted.
    MessageRecorder recorder;
    const QStringList listed = detectDistributions();
    QVERIFY(listed.isEmpty());
    const QList<RecordedMessage> messages = recorder.recorded("tarnix.wsl.device");
    if (!debugEnabled) {
        QCOMPARE(messages.size(), 0);
    } else {
        QCOMPARE(messages.size(), 1);
        const RecordedMessage &message = messages.first();
        QCOMPARE(message.type, QtDebugMsg);
        // With garbage the command itself ended well, so the message does not name it. In the
        // other cases the expected text is built with CommandLine, which gives the path and
        // quoting of the running platform.
        QCOMPARE(message.category, "tarnix.wsl.device");
        // The error text follows unquoted.
        const QString prefix = listing == SimulatedWindows::Listing::Garbage
            ? QString("Not detecting WSL devices: ")
            : "Not detecting WSL devices: Running \""
                + CommandLine(wslExecutable(), {"--list", "--quiet"}).toUserOutput()
                + "\" failed: ";
        QVERIFY2(message.text.startsWith(prefix), qPrintable(message.text));
        QVERIFY2(message.text.contains(reason), qPrintable(message.text));
    }

    // A failed listing arrives here as an empty list, which must leave the stored "Debian"
    // untouched and make no device.
    Wsl::Internal::createDetectedDevices(listed);
    QVERIFY(deviceIds().isEmpty());
    QVERIFY(!m_settings->isRewritten());
}

QTEST_MAIN(tst_WslDetection)

#include "tst_wsldetection.moc"
