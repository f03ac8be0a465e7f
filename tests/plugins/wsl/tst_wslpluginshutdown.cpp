// The host shuts down while the detection still lists the distributions. A process of its own:
// the module's factory is made once per process.

#include "host/devices/devicemanager.h"
#include "host/paths/fsengine.h"
#include "host/settings/icore.h"
#include "host/devices/idevicefactory.h"
#include "host/plugins/pluginmanager.h"
#include "host/settings/tarnixsettings.h"

#include "messagerecorder.h"
#include "settingsfile.h"
#include "simulatedwindows.h"

#include <QTest>

using namespace Tarnix;

class tst_WslPluginShutdown : public QObject
{
    Q_OBJECT

private slots:
    void shutdownWhileDetecting();
};

void tst_WslPluginShutdown::shutdownWhileDetecting()
{
    SimulatedWindows windows;
    QVERIFY2(windows.isValid(), qPrintable(windows.errorString()));
    QVERIFY(windows.addDistribution("Ubuntu"));
    QVERIFY(windows.setLatency(2000));
    SettingsFile settings;
    QVERIFY(settings.isValid());

    PluginManager manager;
    manager.setPluginDirectory(qEnvironmentVariable("TARNIX_BUILD_OUT") + "/lib/tarnix/plugins");
    manager.loadPlugins();
    PluginSpec *pluginSpec = manager.findPlugin("wsl");
    QVERIFY(pluginSpec);
    QCOMPARE(pluginSpec->state(), PluginSpec::Running);
    QVERIFY(IDeviceFactory::find("WslDeviceType"));

    QTRY_COMPARE_WITH_TIMEOUT(windows.callCount(), 1, 1000); // wsl.exe sleeps before it lists
    MessageRecorder recorder;
    manager.shutdown();

    // The listing ended within the shutdown, after the factory had gone: nothing is made, and
    // nothing reports a broken expectation.
    QCOMPARE(recorder.texts("tarnix"), QStringList());
    QCOMPARE(DeviceManager::instance()->deviceCount(), 0);
    QCOMPARE(IDeviceFactory::find("WslDeviceType"), nullptr);
    QCOMPARE(pluginSpec->state(), PluginSpec::Deleted);
    QVERIFY(!FSEngine::isRegisteredScheme(u"wsl"));
    QVERIFY(!settings.isRewritten());
}

QTEST_MAIN(tst_WslPluginShutdown)

#include "tst_wslpluginshutdown.moc"
