// Without wsl.exe. A process of its own: wsl.exe is looked up once per process.

#include "plugins/wsl/wslcommands.h"
#include "plugins/wsl/wsldetection.h"
#include "plugins/wsl/wsldevicefactory.h"

#include "host/devices/devicemanager.h"

#include "messagerecorder.h"
#include "settingsfile.h"
#include "simulatedwindows.h"

#include <QLoggingCategory>
#include <QTest>

using namespace Tarnix;
using namespace Wsl::Internal;

// Registers a distribution, takes wsl.exe away and then runs the detection and the device creation
// one after the other. Neither step may leave a trace: no message under "tarnix", no device, no
// rewritten setting and no recorded call.
class tst_WslDetectionNoWsl : public QObject
{
    Q_OBJECT

private slots:
    void nothingLoggedSettingUntouched();
};

void tst_WslDetectionNoWsl::nothingLoggedSettingUntouched()
{
    SimulatedWindows windows;
    QVERIFY2(windows.isValid(), qPrintable(windows.errorString()));
    QVERIFY(windows.addDistribution("Ubuntu"));
    QVERIFY(windows.removeWslExe());
    // Setting up the simulation may count as calls, so the counter starts again here and the final
    // zero speaks for the detection alone.
    QVERIFY(windows.resetCalls());
    SettingsFile settings(QStringList {"Debian"});
    QVERIFY(settings.isValid());
    WslDeviceFactory factory;

    // Every message of ours would come through.
    QLoggingCategory::setFilterRules("tarnix.*.debug=true");
    // A failing QVERIFY or QCOMPARE returns from the function at once. The guard clears the rules
    // on that way out too.
    const auto rules = qScopeGuard([] { QLoggingCategory::setFilterRules({}); });
    MessageRecorder recorder;

    const QStringList listed = detectDistributions();
    QVERIFY(wslExecutable().isEmpty());
    QVERIFY(listed.isEmpty());
    createDetectedDevices(listed);

    QCOMPARE(recorder.texts("tarnix"), QStringList());
    QCOMPARE(DeviceManager::instance()->deviceCount(), 0);
    QVERIFY(!settings.isRewritten());
    QCOMPARE(windows.callCount(), 0);
}

QTEST_MAIN(tst_WslDetectionNoWsl)

#include "tst_wsldetectionnowsl.moc"
