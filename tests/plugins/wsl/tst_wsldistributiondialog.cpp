// The distribution selection dialog, driven by the stand-in: its four states with their texts,
// what it offers, that OK works only when it offers something, that closing it while it still
// asks returns at once and leaves its widgets alone; and the factory's creator that shows it.
#include "dialogdriver.h"

#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>
#include <plugins/wsl/wsldevicefactory.h>
#include <plugins/wsl/wsldistributiondialog.h>

#include <host/process/commandline.h>
#include <host/devices/devicemanager.h>
#include <host/threads/futuresynchronizer.h>
#include <host/plugins/hostcommands.h>
#include <host/settings/icore.h>

#include "simulatedwindows.h"

#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

using Listing = SimulatedWindows::Listing;

// The first paragraph of the dialog's error text. The two failing rows append a blank line and the
// actual cause, and states() compares the whole text, so a change of wording in the dialog has to
// be made here too.
static const QString failedListingText = QStringLiteral(
    "Could not list the WSL distributions of this host. If none is installed, install one first.");

class tst_WslDistributionDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void askingState();
    void states_data();
    void states();
    void choosesTheSelectedName();
    void closedWhileAsking_data();
    void closedWhileAsking();
    void creator_data();
    void creator();

private:
    void addDeviceFor(const QString &distribution);

    std::unique_ptr<SimulatedWindows> m_windows;
    // Lives as long as the test object, because the settings directory is set once for all cases.
    QTemporaryDir m_settingsDir;
};

void tst_WslDistributionDialog::initTestCase()
{
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
}

void tst_WslDistributionDialog::init()
{
    // Distributions, latency, listing mode and recorded calls start afresh with the new object.
    // closedWhileAsking() compares the complete list of calls and relies on that.
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
}

void tst_WslDistributionDialog::cleanup()
{
    waitForBackgroundWork();
    for (const IDevice::Ptr &device : DeviceManager::instance()->devices())
        DeviceManager::instance()->removeDevice(device->id());
    m_windows.reset();
}

// Registers a device so that the dialog treats the distribution as taken. The name is set before
// the device is added, so the manager never holds it without one.
void tst_WslDistributionDialog::addDeviceFor(const QString &distribution)
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, distribution);
    DeviceManager::instance()->addDevice(device);
}

void tst_WslDistributionDialog::askingState()
{
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->setLatency(3000));

    SelectionDialogDriver driver([](const SelectionDialog &dialog) {
        QCOMPARE(dialog.dialog->windowTitle(), "WSL Distribution Selection");
        QVERIFY(dialog.isAsking());
        QCOMPARE(dialog.info->type(), InfoLabelType::Information);
        QCOMPARE(dialog.info->elideMode(), Qt::ElideNone);
        QVERIFY(!dialog.combo->isEnabled());
        QCOMPARE(dialog.combo->count(), 0);
        QVERIFY(!dialog.ok()->isEnabled());
        QVERIFY(dialog.cancel()->isEnabled());
        QCOMPARE(dialog.buttons->standardButtons(),
                 QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
        const QList<QLabel *> labels = dialog.dialog->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.cbegin(), labels.cend(),
                            [](QLabel *label) { return label->text() == "Distribution:"; }));
        // OK does nothing while the dialog asks.
        dialog.ok()->click();
        QVERIFY(dialog.dialog->isVisible());
        // Cancelling is what lets chooseDistribution() return. The comparison below accepts a null
        // and an empty string alike, as QString treats them as equal.
        dialog.cancel()->click();
    });
    QCOMPARE(chooseDistribution(), QString());
    QVERIFY(driver.wasShown());
}

// Each row describes the host and then what the dialog should make of it. Whether "offered" is
// empty selects the half of states() that runs: names to choose from, or a message with nothing to
// choose.
void tst_WslDistributionDialog::states_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("devices");
    QTest::addColumn<Listing>("listing");
    QTest::addColumn<QStringList>("offered"); // empty: nothing to offer
    QTest::addColumn<InfoLabelType>("type");
    QTest::addColumn<QString>("text");

    // The expected text is still the asking text: when names arrive the label is hidden and its
    // text stays as it was.
    QTest::newRow("offering") << QStringList {"Ubuntu", "Debian"} << QStringList() << Listing::Ok
                              << QStringList {"Ubuntu", "Debian"} << InfoLabelType::Information
                              << SelectionDialog::askingText();
    // Of the five names Ubuntu goes because it has a device, and the two Docker names go because
    // they are ignored, "Docker-Desktop-Data" showing that letter case does not matter there.
    // Debian and Fedora remain, in the order of installation.
    QTest::newRow("offering-without-ignored-and-taken")
        << QStringList {"Ubuntu", "docker-desktop", "Debian", "Docker-Desktop-Data", "Fedora"}
        << QStringList {"Ubuntu"} << Listing::Ok << QStringList {"Debian", "Fedora"}
        << InfoLabelType::Information << SelectionDialog::askingText();
    // Unlike the ignored names, the names of devices are compared case-sensitively: a device for
    // "ubuntu" does not take "Ubuntu" out of the offer.
    QTest::newRow("device-differing-in-case-does-not-count")
        << QStringList {"Ubuntu"} << QStringList {"ubuntu"} << Listing::Ok << QStringList {"Ubuntu"}
        << InfoLabelType::Information << SelectionDialog::askingText();
    // An ignored name has to match as a whole; a longer name that merely starts with it is
    // offered.
    QTest::newRow("near-miss-of-ignored-name-offered")
        << QStringList {"docker-desktop-2"} << QStringList() << Listing::Ok
        << QStringList {"docker-desktop-2"} << InfoLabelType::Information
        << SelectionDialog::askingText();
    QTest::newRow("none-installed")
        << QStringList() << QStringList() << Listing::Ok << QStringList() << InfoLabelType::Warning
        << "No WSL distribution is installed on this host.";
    QTest::newRow("every-one-has-a-device")
        << QStringList {"Ubuntu", "docker-desktop"} << QStringList {"Ubuntu"} << Listing::Ok
        << QStringList() << InfoLabelType::Warning
        << "Every WSL distribution of this host has a device already.";
    // Ignored distributions count as installed, so this host gets the same text as one whose
    // distributions all have devices, although it has no device at all.
    QTest::newRow("only-ignored") << QStringList {"docker-desktop", "docker-desktop-data"}
                                  << QStringList() << Listing::Ok << QStringList()
                                  << InfoLabelType::Warning
                                  << "Every WSL distribution of this host has a device already.";
    // Rendered by toUserOutput() below, so the expected message follows that function's quoting
    // and path style instead of repeating it by hand.
    const CommandLine listing(FilePath::fromUserInput("C:/Windows/System32/wsl.exe"),
                              {"--list", "--quiet"});
    // Ubuntu is installed here, so the empty offer can only come from the failed listing and not
    // from an empty host.
    QTest::newRow("listing-fails") << QStringList {"Ubuntu"} << QStringList() << Listing::Fails
                                   << QStringList() << InfoLabelType::Error
                                   << failedListingText + "\n\nRunning \"" + listing.toUserOutput()
            + "\" failed: The program \"C:\\Windows\\System32\\wsl.exe\" finished with exit code "
              "255.\nCatastrophic failure\nError code: Wsl/Service/E_UNEXPECTED";
    // Refused as the detection and the host commands refuse it: nothing offered.
    QTest::newRow("listing-garbage") << QStringList {"Ubuntu"} << QStringList() << Listing::Garbage
                                     << QStringList() << InfoLabelType::Error
                                     << failedListingText + "\n\nThe listing of wsl.exe cannot be "
                                        "read: name 1 of it is not a distribution name.";
}

void tst_WslDistributionDialog::states()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, devices);
    QFETCH(Listing, listing);
    QFETCH(QStringList, offered);
    QFETCH(InfoLabelType, type);
    QFETCH(QString, text);
    for (const QString &name : installed)
        QVERIFY(m_windows->addDistribution(name));
    // The devices have to be registered before chooseDistribution() runs, because the dialog
    // leaves out the names they hold.
    for (const QString &name : devices)
        addDeviceFor(name);
    QVERIFY(m_windows->setListing(listing));

    // Capturing by reference works because the callback runs while chooseDistribution() is on the
    // stack, when the fetched values still exist.
    SelectionDialogDriver driver([&](const SelectionDialog &dialog) {
        // Either sign ends the wait. Names on offer show in the enabled combo box; a warning or an
        // error leaves it disabled and shows by isAsking() turning false.
        QTRY_VERIFY(dialog.combo->isEnabled() || !dialog.isAsking());
        QCOMPARE(dialog.info->type(), type);
        QCOMPARE(dialog.info->text(), text);
        QVERIFY(dialog.cancel()->isEnabled());
        if (!offered.isEmpty()) {
            // isVisibleTo() tells whether the label itself is hidden within the dialog, whatever
            // the state of the dialog's window.
            QVERIFY(!dialog.info->isVisibleTo(dialog.dialog));
            QVERIFY(dialog.combo->isEnabled());
            QStringList items;
            for (int i = 0; i < dialog.combo->count(); ++i)
                items << dialog.combo->itemText(i);
            QCOMPARE(items, offered);
            // The first name is preselected, so OK without any choice answers with offered[0],
            // which the comparison at the end expects.
            QCOMPARE(dialog.combo->currentIndex(), 0);
            QVERIFY(dialog.ok()->isEnabled());
            dialog.ok()->click();
            return;
        }
        QVERIFY(dialog.info->isVisibleTo(dialog.dialog));
        QVERIFY(!dialog.combo->isEnabled());
        QCOMPARE(dialog.combo->count(), 0);
        QVERIFY(!dialog.ok()->isEnabled());
        dialog.ok()->click();
        QVERIFY(dialog.dialog->isVisible());
        dialog.cancel()->click();
    });
    const QString answer = chooseDistribution();
    QVERIFY(driver.wasShown());
    // value(0) of an empty list is an empty string, which is also the answer of a cancelled
    // dialog, so one comparison serves both halves.
    QCOMPARE(answer, offered.value(0));
}

void tst_WslDistributionDialog::choosesTheSelectedName()
{
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->addDistribution("Debian"));

    // As a user does it: the keyboard only, once the names have come.
    SelectionDialogDriver driver([](const SelectionDialog &dialog) {
        // Keys sent any earlier would meet a combo box that is still disabled.
        QTRY_VERIFY(dialog.ok()->isEnabled());
        // The keys go to whichever widget has the focus, so the dialog itself must have given it
        // to the combo box. Down moves from Ubuntu at index 0 to Debian at index 1, and Return
        // must then accept the dialog from there.
        QWidget *focus = QApplication::focusWidget();
        QVERIFY2(focus == dialog.combo, focus ? focus->metaObject()->className() : "no focus");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
        QCOMPARE(dialog.combo->currentText(), "Debian");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QCOMPARE(chooseDistribution(), "Debian");
    QVERIFY(driver.wasShown());
}

void tst_WslDistributionDialog::closedWhileAsking_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel-button") << "cancel";
    QTest::newRow("escape-key") << "escape";
    QTest::newRow("close-button") << "close";
}

void tst_WslDistributionDialog::closedWhileAsking()
{
    QFETCH(QString, how);
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->setLatency(3000));
    // With nothing running beforehand, the count of 1 after the dialog has closed can only be this
    // dialog's listing.
    QVERIFY(futureSynchronizer()->isEmpty());

    SelectionDialogDriver driver([&](const SelectionDialog &dialog) {
        QVERIFY(dialog.isAsking());
        if (how == "cancel")
            dialog.cancel()->click();
        else if (how == "escape")
            QTest::keyClick(dialog.dialog, Qt::Key_Escape);
        else
            dialog.dialog->close();
    });
    const QString answer = chooseDistribution();
    QVERIFY(driver.wasShown());
    QCOMPARE(answer, QString());
    // It did not wait for the listing, and its widgets went with it.
    QCOMPARE(futureSynchronizer()->runningCount(), 1);
    QVERIFY(!driver.widgets().dialog);
    QVERIFY(!driver.widgets().combo);
    QVERIFY(!driver.widgets().info);

    // The listing ends later, uncancelled; its result has nowhere to go.
    waitForBackgroundWork();
    // Lets the event loop run on after the listing has ended, so that a late delivery to the
    // deleted widgets would show up within this case.
    QTest::qWait(50);
    // Exactly one listing ran: closing the dialog started no second one.
    QCOMPARE(m_windows->calls(), (QList<QStringList> {{"--list", "--quiet"}}));
    QVERIFY(futureSynchronizer()->isEmpty());
}

void tst_WslDistributionDialog::creator_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
}

void tst_WslDistributionDialog::creator()
{
    QFETCH(bool, accept);
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->addDistribution("Debian"));
    // Ubuntu is taken by this device, which leaves Debian as the only and therefore preselected
    // name.
    addDeviceFor("Ubuntu");
    // Held by pointer because the case destroys the factory before its own end.
    auto factory = std::make_unique<WslDeviceFactory>();

    SelectionDialogDriver driver([&](const SelectionDialog &dialog) {
        QTRY_VERIFY(dialog.ok()->isEnabled());
        QCOMPARE(dialog.combo->currentText(), "Debian");
        if (accept)
            dialog.ok()->click();
        else
            dialog.cancel()->click();
    });
    // create() shows the dialog and returns its outcome: a device for the chosen name, or null
    // when the dialog was cancelled.
    const IDevice::Ptr created = factory->create();
    QVERIFY(driver.wasShown());
    if (!accept) {
        QVERIFY(!created);
        return;
    }
    const auto device = std::dynamic_pointer_cast<WslDevice>(created);
    QVERIFY(device);
    QCOMPARE(device->distribution(), "Debian");
    QCOMPARE(device->displayName(), "WSL (Debian)");
    QCOMPARE(device->type(), Id("WslDeviceType"));

    // The factory remembers what its creator made and resets it when it goes.
    device->setDeviceState(IDevice::DeviceReadyToUse);
    factory.reset();
    QCOMPARE(device->deviceState(), IDevice::DeviceDisconnected);
}

// The dialog consists of widgets, so this program needs a full QApplication.
QTEST_MAIN(tst_WslDistributionDialog)

#include "tst_wsldistributiondialog.moc"
