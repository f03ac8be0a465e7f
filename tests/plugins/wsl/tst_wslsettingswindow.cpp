// The host's device settings window with WSL devices, offscreen, against the stand-in: the list,
// a device's page, Apply, Cancel, Add through the selection dialog, Remove, the remembered
// size, and a change made by another host process meanwhile that Apply keeps and Refresh shows.
#include "dialogdriver.h"
#include "tarnixprogram.h"

#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>
#include <plugins/wsl/wsldevicefactory.h>
#include <plugins/wsl/wsldevicewidget.h>

#include <host/devices/devicemanager.h>
#include <host/devices/devicesettingswindow.h>
#include <host/devices/idevicewidget.h>
#include <host/plugins/hostcommands.h>
#include <host/settings/icore.h>

#include "simulatedwindows.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

// Each test opens its own DeviceSettingsWindow on the devices that init() has put into the shared
// DeviceManager. Edits are typed into the page's real editors, and their effect is read in three
// places: the device's settings, the window's error text and the settings file on disk. init()
// points ICore at a new directory before it adds and saves the devices, so that no test sees
// another's file. cleanup() lets background work end before it takes down the devices, the factory
// and the simulation, in that order.
class tst_WslSettingsWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listAndPage();
    void applyAndCancel();
    void applyRefusesWhatTheDeviceRefuses();
    void addAndRemove();
    void remembersItsSize();
    void keepsWhatAnotherProcessChanged();

private:
    void addDevice(const QString &distribution);
    // With byText the key is compared with the editor's text, otherwise with its placeholder. The
    // result is nullptr when no editable editor matches, so callers check it before typing.
    static QLineEdit *editorOf(QWidget *page, const QString &placeholderOrText, bool byText);
    QString settingsText() const;

    std::unique_ptr<SimulatedWindows> m_windows;
    // cleanup() leaves this directory alone; the next init() replaces it, which deletes the old
    // one.
    std::unique_ptr<QTemporaryDir> m_settingsDir;
    std::unique_ptr<WslDeviceFactory> m_factory;
};

void tst_WslSettingsWindow::initTestCase()
{
    // Skipping here skips every test of the class, since Qt Test runs this function before all
    // others.
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
}

void tst_WslSettingsWindow::init()
{
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->addDistribution("Debian"));
    m_settingsDir = std::make_unique<QTemporaryDir>();
    QVERIFY(writeKnownDistributions(m_settingsDir->path(), {"Ubuntu", "Debian"}));
    ICore::setSettingsDirectory(m_settingsDir->path());
    m_factory = std::make_unique<WslDeviceFactory>();
    addDevice("Ubuntu");
    addDevice("Debian");
    // The file must hold both devices before a test starts: keepsWhatAnotherProcessChanged() has a
    // separate process change wsl.Ubuntu, and that process is given nothing but this directory.
    QVERIFY(DeviceManager::instance()->save());
}

void tst_WslSettingsWindow::cleanup()
{
    // Opening a page can start work in the background, such as asking for a file access, and that
    // work still uses the device and the simulation removed below.
    waitForBackgroundWork();
    // The manager outlives the test, so it is emptied completely. That includes a device added
    // through the dialog, which init() knows nothing of.
    for (const IDevice::Ptr &device : DeviceManager::instance()->devices())
        DeviceManager::instance()->removeDevice(device->id());
    m_factory.reset();
    m_windows.reset();
}

void tst_WslSettingsWindow::addDevice(const QString &distribution)
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, distribution);
    // The id is fixed, "wsl.Ubuntu" for "Ubuntu", so that the tests and the other host process can
    // name the device.
    device->setupId(IDevice::ManuallyAdded, Id::fromString("wsl." + distribution));
    DeviceManager::instance()->addDevice(device);
}

// The first match in the order of findChildren() wins. With an empty key and byText, the order of
// the editors on the page therefore decides which empty one is returned.
QLineEdit *tst_WslSettingsWindow::editorOf(QWidget *page, const QString &key, bool byText)
{
    // The user-name editor is the empty one without a placeholder; the mount root's says /mnt.
    for (QLineEdit *edit : page->findChildren<QLineEdit *>()) {
        if (edit->isReadOnly())
            continue;
        if (byText ? edit->text() == key : edit->placeholderText() == key)
            return edit;
    }
    return nullptr;
}

// The file is read anew on each call, so a check sees what is stored now and not what this process
// holds in memory. A file that cannot be opened reads as empty.
QString tst_WslSettingsWindow::settingsText() const
{
    QFile file(ICore::settingsFileName());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

static QStringList listed(const QTreeWidget *list, int column)
{
    QStringList result;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        result << list->topLevelItem(i)->text(column);
    return result;
}

void tst_WslSettingsWindow::listAndPage()
{
    DeviceSettingsWindow window;
    window.show();
    // The comparison covers the order too: the rows stand in the order in which init() added the
    // devices.
    QCOMPARE(listed(window.deviceList(), 0), (QStringList{"WSL (Ubuntu)", "WSL (Debian)"}));
    QCOMPARE(listed(window.deviceList(), 1), (QStringList{"WSL", "WSL"}));
    // Only the number of rows is checked here, not the text in the third column.
    QCOMPARE(listed(window.deviceList(), 2).size(), 2);
    // The first device is selected and its page shown.
    QVERIFY(dynamic_cast<WslDeviceWidget *>(window.currentPage()));
    QCOMPARE(window.currentPage()->device()->id(), Id("wsl.Ubuntu"));
    window.selectDevice(Id("wsl.Debian"));
    QCOMPARE(window.currentPage()->device()->id(), Id("wsl.Debian"));
}

void tst_WslSettingsWindow::applyAndCancel()
{
    DeviceSettingsWindow window;
    window.show();
    window.selectDevice(Id("wsl.Debian"));
    IDeviceWidget *page = window.currentPage();
    const auto device = std::dynamic_pointer_cast<WslDevice>(page->device());
    QLineEdit *user = editorOf(page, {}, true);
    QVERIFY(user);
    QTest::keyClicks(user, "builder");
    QVERIFY(page->isDirty());
    // Typing changes only the edited value, which volatileValue() returns; the applied value stays
    // empty until Apply.
    QCOMPARE(device->userName(), QString());
    // Background threads may renew the file access while the test reads, hence the lock around the
    // generation.
    const auto generation = [&device] {
        std::shared_lock lock(device->devicePrivate()->fileAccessMutex);
        return device->devicePrivate()->fileAccessGeneration;
    };
    // Taken right before the click, so that a higher number afterwards can be put down to Apply.
    const int before = generation();
    window.buttons()->button(QDialogButtonBox::Apply)->click();
    QCOMPARE(device->userName(), QString("builder"));
    QVERIFY(!page->isDirty());
    QVERIFY(window.errorText().isEmpty());
    QVERIFY2(settingsText().contains("WslDeviceUserName=builder"), qPrintable(settingsText()));
    // Applying reset the device, as applying its settings always does. (Its state may be ready
    // again already: the page's file browser asks for a new file access in the background.)
    QVERIFY(generation() > before);

    // The page and its editors outlive an Apply, so the same pointer is typed into again, now
    // behind "builder".
    QTest::keyClicks(user, "-x");
    window.buttons()->button(QDialogButtonBox::Cancel)->click();
    QCOMPARE(device->userName(), QString("builder"));
    // Cancel has to take back the edited value as well, or "builder-x" would wait in the device
    // for a later Apply.
    QCOMPARE(device->userName.volatileValue(), QString("builder"));
    QVERIFY(!settingsText().contains("builder-x"));
}

// An automount root that device-set refuses: nothing is applied or stored, the page says why
// and keeps the edit.
void tst_WslSettingsWindow::applyRefusesWhatTheDeviceRefuses()
{
    DeviceSettingsWindow window;
    window.show();
    window.selectDevice(Id("wsl.Debian"));
    IDeviceWidget *page = window.currentPage();
    const auto device = std::dynamic_pointer_cast<WslDevice>(page->device());
    QLineEdit *root = editorOf(page, "/mnt", false);
    QVERIFY(root);
    QTest::keyClicks(root, "relative/../x");
    window.buttons()->button(QDialogButtonBox::Apply)->click();
    // The two values now differ: the applied one is still empty while the edited one keeps the
    // refused text for the user to correct.
    QCOMPARE(device->mountRootSetting(), QString());
    QCOMPARE(device->mountRootSetting.volatileValue(), QString("relative/../x"));
    QVERIFY(page->isDirty());
    QVERIFY2(window.errorText().contains("The automount root \"relative/../x\" is not an absolute path"),
             qPrintable(window.errorText()));
    QVERIFY2(!settingsText().contains("relative"), qPrintable(settingsText()));

    // Corrected, it is applied and the message goes.
    root->clear();
    // keyClicks() inserts at the cursor, so without the clear() the refused text would still be
    // part of the new root.
    QTest::keyClicks(root, "/x");
    window.buttons()->button(QDialogButtonBox::Apply)->click();
    QCOMPARE(device->mountRootSetting(), QString("/x"));
    QVERIFY(!page->isDirty());
    QVERIFY(window.errorText().isEmpty());
    QVERIFY2(settingsText().contains("WslDeviceMountRoot=/x"), qPrintable(settingsText()));
}

void tst_WslSettingsWindow::addAndRemove()
{
    DeviceSettingsWindow window;
    window.show();
    window.selectDevice(Id("wsl.Debian"));
    window.removeButton()->click();
    QCOMPARE(listed(window.deviceList(), 0), QStringList{"WSL (Ubuntu)"});
    QVERIFY(!DeviceManager::instance()->find(Id("wsl.Debian")));
    // Removing is stored at once; no Apply or Ok is needed.
    QVERIFY(!settingsText().contains("WslDeviceDistribution=Debian"));

    // Add offers what has no device: Debian again.
    SelectionDialogDriver driver([](const SelectionDialog &dialog) {
        // The Ok button may still be disabled when the dialog appears, so its state is polled
        // before the choice is read.
        QTRY_VERIFY(dialog.ok()->isEnabled());
        QCOMPARE(dialog.combo->currentText(), QString("Debian"));
        dialog.ok()->click();
    });
    // The driver must exist before this click, because the dialog is shown, answered and closed
    // while the click is being handled.
    window.addButton()->click();
    QVERIFY(driver.wasShown());
    QCOMPARE(listed(window.deviceList(), 0), (QStringList{"WSL (Ubuntu)", "WSL (Debian)"}));
    QCOMPARE(window.currentPage()->device()->displayName(), QString("WSL (Debian)"));
    QVERIFY(settingsText().contains("WslDeviceDistribution=Debian"));
}

void tst_WslSettingsWindow::remembersItsSize()
{
    {
        DeviceSettingsWindow window;
        window.show();
        window.resize(777, 555);
        // A shown window may take its new size only after some events, so the size is polled
        // before Ok closes the window.
        QTRY_COMPARE(window.size(), QSize(777, 555));
        window.buttons()->button(QDialogButtonBox::Ok)->click();
    }
    // The first window is destroyed by the end of its block. The size must already be restored by
    // the constructor, as this one is never shown.
    DeviceSettingsWindow again;
    QCOMPARE(again.size(), QSize(777, 555));
}

void tst_WslSettingsWindow::keepsWhatAnotherProcessChanged()
{
    DeviceSettingsWindow window;
    window.show();
    window.selectDevice(Id("wsl.Ubuntu"));
    QLineEdit *user = editorOf(window.currentPage(), {}, true);
    QVERIFY(user);
    // The edit stays pending while the other process writes, so this window's copy of the device
    // is out of date when Apply is clicked.
    QTest::keyClicks(user, "builder");

    // Meanwhile another host process changes another setting of the same device.
    const TarnixRun run = runTarnix(m_settingsDir->path(),
                                    {"device-set", "wsl.Ubuntu", "WslDeviceMountRoot", "/windir"});
    QVERIFY2(run.error.isEmpty(), qPrintable(run.error));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));

    window.buttons()->button(QDialogButtonBox::Apply)->click();
    QVERIFY(window.errorText().isEmpty());
    // Both keys have to be in the file. Storing the whole device from this process's memory would
    // have dropped the other one's mount root.
    const QString text = settingsText();
    QVERIFY2(text.contains("WslDeviceUserName=builder"), qPrintable(text));
    QVERIFY2(text.contains("WslDeviceMountRoot=/windir"), qPrintable(text));

    // Refresh shows the other process's change on the page.
    window.refreshButton()->click();
    // The page is fetched again after Refresh instead of using the earlier pointers, and the
    // selection must have stayed on the same device.
    QCOMPARE(window.currentPage()->device()->id(), Id("wsl.Ubuntu"));
    QVERIFY(editorOf(window.currentPage(), "/windir", true));
    QVERIFY(editorOf(window.currentPage(), "builder", true));
}

QTEST_MAIN(tst_WslSettingsWindow)

#include "tst_wslsettingswindow.moc"
