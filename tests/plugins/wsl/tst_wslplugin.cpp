// The built plug-in module as the host loads it: through the plug-in manager, from the plug-in
// directory of the build. Nothing of the plug-in is linked in.
//
// The functions build on each other and run in this order: start-up, the metadata, a second
// initialize(), a plug-in object destroyed while it detects and a new one from the module's
// entry point, the shutdown guard, the end of that object.

#include "host/devices/devicemanager.h"
#include "host/paths/fsengine.h"
#include "host/plugins/hostcommands.h"
#include "host/settings/icore.h"
#include "host/devices/idevicefactory.h"
#include "host/plugins/iplugin.h"
#include "host/plugins/pluginmanager.h"
#include "host/threads/shutdownguard.h"
#include "host/settings/tarnixsettings.h"

#include "hoststate.h"
#include "messagerecorder.h"
#include "settingsfile.h"
#include "simulatedwindows.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QPointer>
#include <QTest>
#include <QUrl>

#include <memory>

using namespace Tarnix;

static const char wslDeviceType[] = "WslDeviceType";
static const int listingLatencyMs = 3000;

static int wslFactoryCount()
{
    const QList<IDeviceFactory *> factories = IDeviceFactory::allDeviceFactories();
    return int(std::count_if(factories.cbegin(), factories.cend(), [](IDeviceFactory *factory) {
        return factory->deviceType() == Id(wslDeviceType);
    }));
}

// Whether a "wsl.exe --list" that this process started is still running.
static bool listingRunning()
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    const QStringList pids = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pid : pids) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (name) state ppid ...": the name may hold blanks, so split after it.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields.at(0) == "Z" || fields.at(1) != self.toLatin1())
            continue;
        QFile cmdline("/proc/" + pid + "/cmdline");
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> arguments = cmdline.readAll().split('\0');
        if (arguments.first().endsWith("wsl.exe") && arguments.contains("--list"))
            return true;
    }
    return false;
}

class tst_WslPlugin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void startUpDoesNotWaitForTheListing();
    void metadata_data();
    void metadata();
    void longDescription();
    void dependencies();
    void pluginClass();
    void secondInitializeMakesNoSecondFactory();
    void destroyedWhileDetecting();
    void shutdownGuardDeletesTheFactory();
    void destroyingThePluginUnregistersTheScheme();

private:
    PluginSpec *wslSpec() const;

    std::unique_ptr<SimulatedWindows> m_windows;
    std::unique_ptr<SettingsFile> m_settings;
    std::unique_ptr<PluginManager> m_manager;
    bool m_managerOwnsPlugin = true;
    QPointer<IPlugin> m_plugin; // made by the test from the module's entry point
};

void tst_WslPlugin::initTestCase()
{
    const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
    QVERIFY2(!out.isEmpty(), "TARNIX_BUILD_OUT names the build's output directory");
    const QString pluginDirectory = out + "/lib/tarnix/plugins";
    QVERIFY2(QFile::exists(pluginDirectory + "/libWsl.so"), qPrintable(pluginDirectory));

    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->addDistribution("Debian"));
    QVERIFY(m_windows->setLatency(listingLatencyMs));
    m_settings = std::make_unique<SettingsFile>();
    QVERIFY(m_settings->isValid());

    m_manager = std::make_unique<PluginManager>();
    m_manager->setPluginDirectory(pluginDirectory);
    // As the host program does: the stored devices come back once the factories exist.
    connect(m_manager.get(), &PluginManager::pluginsInitialized, this,
            [] { DeviceManager::instance()->load(); });
}

void tst_WslPlugin::cleanupTestCase()
{
    delete m_plugin.data();
    // Its shutdown would delete the plug-in object that a test deleted already.
    if (!m_managerOwnsPlugin)
        m_manager.release();
}

PluginSpec *tst_WslPlugin::wslSpec() const
{
    for (PluginSpec *pluginSpec : m_manager->plugins()) {
        if (pluginSpec->id() == "wsl")
            return pluginSpec;
    }
    return nullptr;
}

void tst_WslPlugin::startUpDoesNotWaitForTheListing()
{
    QVERIFY(!FSEngine::isRegisteredScheme(u"wsl"));
    m_manager->loadPlugins();

    PluginSpec *pluginSpec = wslSpec();
    QVERIFY(pluginSpec);
    QVERIFY2(pluginSpec->state() == PluginSpec::Running, qPrintable(pluginSpec->skipReason()));
    QCOMPARE(pluginSpec->filePath(), m_manager->pluginDirectory() + "/libWsl.so");
    QVERIFY(FSEngine::isRegisteredScheme(u"wsl"));
    QCOMPARE(wslFactoryCount(), 1);

    // Start-up is over while the listing still sleeps in wsl.exe.
    QTRY_VERIFY2_WITH_TIMEOUT(listingRunning(), "start-up waited for the listing",
                              listingLatencyMs / 2);
    QCOMPARE(deviceIds(), QStringList());
    QVERIFY(!ICore::settings()->contains(SettingsFile::knownKey));

    waitForBackgroundWork();
    QVERIFY(!listingRunning());
    QCOMPARE(deviceIds(), QStringList({"wsl.Ubuntu", "wsl.Debian"}));
    QCOMPARE(knownDistributions(), QStringList({"Ubuntu", "Debian"}));
    QCOMPARE(m_windows->calls(), QList<QStringList>({{"--list", "--quiet"}}));
}

void tst_WslPlugin::metadata_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QJsonValue>("value");

    const QString release = PluginManager::releaseVersion();
    QTest::newRow("Name") << "Name" << QJsonValue("Wsl");
    QTest::newRow("Id") << "Id" << QJsonValue("wsl");
    QTest::newRow("DisplayName") << "DisplayName" << QJsonValue("WSL");
    QTest::newRow("Version") << "Version" << QJsonValue(release);
    QTest::newRow("CompatVersion") << "CompatVersion" << QJsonValue(release);
    QTest::newRow("Experimental") << "Experimental" << QJsonValue(true);
    QTest::newRow("Platform") << "Platform" << QJsonValue("Windows");
    QTest::newRow("Description")
        << "Description"
        << QJsonValue("Build and run in a Windows Subsystem for Linux distribution.");
}

void tst_WslPlugin::metadata()
{
    QFETCH(QString, key);
    QFETCH(QJsonValue, value);

    PluginSpec *pluginSpec = wslSpec();
    QVERIFY(pluginSpec);
    QCOMPARE(pluginSpec->metaData().value(key), value);
}

void tst_WslPlugin::longDescription()
{
    PluginSpec *pluginSpec = wslSpec();
    QVERIFY(pluginSpec);
    QVERIFY(pluginSpec->metaData().value("LongDescription").isArray());
    const QStringList lines = pluginSpec->longDescription();
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines.at(0),
             "The Windows Subsystem for Linux (WSL) runs a Linux distribution directly on Windows, "
             "without the overhead of a traditional virtual machine or a dual-boot setup.");
    QCOMPARE(lines.at(1),
             "Adds a device for each installed distribution, so that a project can be built, run "
             "and debugged with the Linux toolchain inside it. The Windows drives are mounted in "
             "the distribution, so the sources can stay where they are.");
    QCOMPARE(lines.at(2), "You also need:");
    QCOMPARE(lines.at(3), "- Windows 10 version 2004 or later, or Windows 11");
    QCOMPARE(lines.at(4), "- WSL, with at least one distribution installed");

    const QString before = "Running \"wsl --install\" in PowerShell as administrator installs WSL "
                           "together with a first distribution. See ";
    const QString after = " to read more about WSL.";
    const QString last = lines.at(5);
    QVERIFY2(last.startsWith(before) && last.endsWith(after), qPrintable(last));
    const QString address = last.mid(before.size(), last.size() - before.size() - after.size());
    const QUrl url(address, QUrl::StrictMode);
    QVERIFY2(url.isValid() && url.scheme() == "https" && !url.host().isEmpty()
                 && !address.contains(' '),
             qPrintable(address));
}

void tst_WslPlugin::dependencies()
{
    PluginSpec *pluginSpec = wslSpec();
    QVERIFY(pluginSpec);
    QStringList ids;
    for (const PluginDependency &dependency : pluginSpec->dependencies()) {
        ids.append(dependency.id);
        QCOMPARE(dependency.version, PluginManager::releaseVersion());
    }
    QCOMPARE(ids, PluginManager::builtInModuleIds());
}

void tst_WslPlugin::pluginClass()
{
    PluginSpec *pluginSpec = wslSpec();
    QVERIFY(pluginSpec);
    const QJsonObject loaderData = QPluginLoader(pluginSpec->filePath()).metaData();
    QCOMPARE(loaderData.value("IID").toString(), TARNIX_PLUGIN_IID);
    QCOMPARE(loaderData.value("className").toString(), "WslPlugin");

    IPlugin *plugin = pluginSpec->plugin();
    QVERIFY(plugin);
    QCOMPARE(plugin->metaObject()->className(), "Wsl::Internal::WslPlugin");
    QCOMPARE(plugin->qt_metacast("Wsl::Internal::WslPlugin"), static_cast<void *>(plugin));
    QCOMPARE(plugin->qt_metacast("Tarnix::IPlugin"), static_cast<void *>(plugin));
    // The entry point hands out the object the manager holds while it lives.
    QCOMPARE(QPluginLoader(pluginSpec->filePath()).instance(), static_cast<QObject *>(plugin));
}

void tst_WslPlugin::secondInitializeMakesNoSecondFactory()
{
    PluginSpec *pluginSpec = wslSpec();
    QVERIFY(pluginSpec && pluginSpec->plugin());
    IDeviceFactory *factory = IDeviceFactory::find(wslDeviceType);
    QVERIFY(factory);

    pluginSpec->plugin()->initialize();
    QVERIFY(pluginSpec->plugin()->initialize({}));
    QCOMPARE(wslFactoryCount(), 1);
    QCOMPARE(IDeviceFactory::find(wslDeviceType), factory);
}

void tst_WslPlugin::destroyedWhileDetecting()
{
    // A detection of the manager's plug-in object, which would make a device for Fedora.
    QVERIFY(m_windows->addDistribution("Fedora"));
    QVERIFY(m_windows->resetCalls());
    QVERIFY(m_settings->markAsLeft());
    PluginSpec *pluginSpec = wslSpec();
    QVERIFY(pluginSpec && pluginSpec->plugin());
    const QString file = pluginSpec->filePath();
    IPlugin *plugin = pluginSpec->plugin();
    // Also when a check fails: no detection may outlive the application object.
    const auto drained = qScopeGuard([] { waitForBackgroundWork(); });
    plugin->allPluginsInitialized();
    QTRY_VERIFY2_WITH_TIMEOUT(listingRunning(), "the detection did not run in the background",
                              listingLatencyMs / 2);

    // The manager never deletes a plug-in while the host runs; this test takes it over and
    // keeps the manager from touching it again.
    m_managerOwnsPlugin = false;
    MessageRecorder recorder;
    delete plugin;
    QVERIFY(!FSEngine::isRegisteredScheme(u"wsl"));

    waitForBackgroundWork();
    QVERIFY(!listingRunning());
    QCOMPARE(m_windows->callCount(), 1); // the listing ran to its end
    QCOMPARE(recorder.texts("tarnix"), QStringList());
    QCOMPARE(deviceIds(), QStringList({"wsl.Ubuntu", "wsl.Debian"}));
    QCOMPARE(knownDistributions(), QStringList({"Ubuntu", "Debian"}));
    QVERIFY(!m_settings->isRewritten());

    // The module stays loaded and its entry point makes a new object; that one's detection
    // does make the device.
    m_plugin = qobject_cast<IPlugin *>(QPluginLoader(file).instance());
    QVERIFY(m_plugin);
    QVERIFY(FSEngine::isRegisteredScheme(u"wsl"));
    QCOMPARE(QPluginLoader(file).instance(), static_cast<QObject *>(m_plugin));
    m_plugin->allPluginsInitialized();
    waitForBackgroundWork();
    QCOMPARE(deviceIds(), QStringList({"wsl.Ubuntu", "wsl.Debian", "wsl.Fedora"}));
    QCOMPARE(knownDistributions(), QStringList({"Ubuntu", "Debian", "Fedora"}));
}

void tst_WslPlugin::shutdownGuardDeletesTheFactory()
{
    QVERIFY(m_plugin);
    // Deleting the factory resets the devices it made; start them from another state.
    const QList<IDevice::Ptr> devices = DeviceManager::instance()->devices();
    QCOMPARE(devices.size(), 3);
    for (const IDevice::Ptr &device : devices)
        device->setDeviceState(IDevice::DeviceReadyToUse);

    destroyShutdownGuard();

    QCOMPARE(IDeviceFactory::find(wslDeviceType), nullptr);
    QCOMPARE(wslFactoryCount(), 0);
    for (const IDevice::Ptr &device : devices)
        QCOMPARE(device->deviceState(), IDevice::DeviceDisconnected);

    // The holder is made once: there is no factory again for the rest of the process.
    m_plugin->initialize();
    QCOMPARE(wslFactoryCount(), 0);
    // A new guard going away finds nothing to delete.
    shutdownGuard();
    destroyShutdownGuard();
    QCOMPARE(wslFactoryCount(), 0);
}

void tst_WslPlugin::destroyingThePluginUnregistersTheScheme()
{
    QVERIFY(m_plugin);
    QVERIFY(FSEngine::isRegisteredScheme(u"wsl"));
    delete m_plugin.data();
    QVERIFY(!FSEngine::isRegisteredScheme(u"wsl"));
}

QTEST_MAIN(tst_WslPlugin)

#include "tst_wslplugin.moc"
