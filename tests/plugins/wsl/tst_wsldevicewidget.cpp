// The settings page of a WSL device, offscreen, against the stand-in: the state row asks at
// once and shows each answer, the command-line row follows every edit before anything is
// applied, a page closed while it asks drops the answer, and a device of another kind gives
// an empty page.
#include "goingdevice.h"
#include "messagerecorder.h"

#include <plugins/wsl/wsldevice.h>
#include <plugins/wsl/wsldevice_p.h>
#include <plugins/wsl/wsldevicewidget.h>

#include <host/devices/devicefileaccess.h>
#include <host/devices/idevicewidget.h>
#include <host/plugins/hostcommands.h>
#include <host/settings/icore.h>
#include <host/widgets/infolabel.h>

#include "simulatedwindows.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Tarnix;
using namespace Wsl;
using namespace Wsl::Internal;

// Lets the data table in states_data() keep the enum in a QVariant. It must stand outside any
// namespace and ahead of the first use of the type.
Q_DECLARE_METATYPE(Tarnix::InfoLabelType)

static const char askingText[] = "Asking WSL about the distribution...";

class tst_WslDeviceWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rowsInOrder();
    void asksAtOnce();
    void states_data();
    void states();
    void commandLineFollowsEdits();
    void closedWhileAsking();
    void notAWslDevice();
    void noPageWhileGoing();

private:
    // Unlike a device in use, this one is not added to the DeviceManager.
    WslDevice::Ptr makeDevice(const QString &distribution);
    static InfoLabel *stateLabel(QWidget *page);
    static QLabel *commandLineLabel(QWidget *page);

    // Made anew for each test and each data row, so a latency, a failing listing or a running
    // distribution does not carry over to the next.
    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_settingsDir;
};

void tst_WslDeviceWidget::initTestCase()
{
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    QVERIFY(m_settingsDir.isValid());
    ICore::setSettingsDirectory(m_settingsDir.path());
}

void tst_WslDeviceWidget::init()
{
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    QVERIFY(m_windows->addDistribution("Ubuntu"));
}

void tst_WslDeviceWidget::cleanup()
{
    // Must come before the reset: a question still under way would otherwise lose the simulation
    // it is asking.
    waitForBackgroundWork();
    m_windows.reset();
}

WslDevice::Ptr tst_WslDeviceWidget::makeDevice(const QString &distribution)
{
    const WslDevice::Ptr device = WslDevice::create();
    setDistribution(device, distribution);
    // The page's tool fields look at the device's files: an access in place keeps the command
    // bridge's setup, which would start the distribution, out of the state the page shows.
    WslDevicePrivate *d = device->devicePrivate();
    // The mutex guards fileAccess and stays locked until the function returns.
    std::unique_lock lock(d->fileAccessMutex);
    d->fileAccess = std::make_shared<DeviceFileAccess>();
    return device;
}

InfoLabel *tst_WslDeviceWidget::stateLabel(QWidget *page)
{
    // Searches by type alone, so it relies on the state label being the page's only InfoLabel.
    // Null if there is none.
    return page->findChild<InfoLabel *>();
}

QLabel *tst_WslDeviceWidget::commandLineLabel(QWidget *page)
{
    // The label has no name to go by, so it is told by its text and by being selectable with the
    // mouse. The flags are compared as a whole: one more flag on the label and it would no longer
    // be found.
    for (QLabel *label : page->findChildren<QLabel *>()) {
        if (label->textInteractionFlags() == Qt::TextSelectableByMouse
            && label->text().contains("wsl.exe"))
            return label;
    }
    return nullptr;
}

void tst_WslDeviceWidget::rowsInOrder()
{
    const WslDevice::Ptr device = makeDevice("Ubuntu");
    std::unique_ptr<IDeviceWidget> page(device->createSettingsWidget());
    QVERIFY(page);
    QVERIFY(dynamic_cast<WslDeviceWidget *>(page.get()));
    // The labels of the form, top to bottom.
    QList<QLabel *> labels = page->findChildren<QLabel *>();
    // An InfoLabel is a QLabel too. The state text changes with the answer, so it is taken out
    // along with labels that have no text.
    labels.erase(std::remove_if(labels.begin(), labels.end(),
                                [](QLabel *l) { return qobject_cast<InfoLabel *>(l) || l->text().isEmpty(); }),
                 labels.end());
    // The layout gives the labels their places only when the page is shown, so this has to come
    // before the sort by height.
    page->resize(600, 400);
    page->show();
    // Labels may sit in different parents, so their heights are compared in window coordinates.
    std::sort(labels.begin(), labels.end(),
              [](QLabel *a, QLabel *b) { return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y(); });
    QStringList texts;
    for (QLabel *label : std::as_const(labels)) {
        if (label != commandLineLabel(page.get()))
            texts << label->text();
    }
    // Only the first eight texts are fixed; further rows may follow them. "Ubuntu" is the value in
    // the first row, and the other values are not plain labels or were left out above.
    QCOMPARE(texts.mid(0, 8),
             (QStringList{"Distribution:", "Ubuntu", "State:", "User name:", "Automount root:",
                          "Keep the Windows PATH:", "Free ports:", "Command line:"}));
    QVERIFY(page->findChild<QCheckBox *>());
}

void tst_WslDeviceWidget::asksAtOnce()
{
    // Longer than the 1500 ms allowed below: a page that waited for wsl.exe while it was being
    // built would take at least 2000 ms and fail.
    QVERIFY(m_windows->setLatency(2000));
    const WslDevice::Ptr device = makeDevice("Ubuntu");
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<IDeviceWidget> page(device->createSettingsWidget());
    // The page is there before wsl.exe answers.
    QVERIFY(timer.elapsed() < 1500);
    InfoLabel *label = stateLabel(page.get());
    QVERIFY(label);
    QCOMPARE(label->text(), QString(askingText));
    QCOMPARE(label->type(), InfoLabelType::Information);
    // The whole message has to be readable, so it must not be cut short.
    QCOMPARE(label->elideMode(), Qt::ElideNone);
    QTRY_COMPARE_WITH_TIMEOUT(label->text(),
                              QString("The distribution is stopped. It starts with the first command."),
                              15000);
    QCOMPARE(label->type(), InfoLabelType::Ok);
}

// The text is only the start of what is expected, since the failure message goes on with the
// command that was run. "Gentoo" is never added to the simulation, which makes it the one not
// installed.
void tst_WslDeviceWidget::states_data()
{
    QTest::addColumn<QString>("distribution");
    QTest::addColumn<bool>("running");
    QTest::addColumn<bool>("listingFails");
    QTest::addColumn<InfoLabelType>("type");
    QTest::addColumn<QString>("text");

    QTest::newRow("stopped") << "Ubuntu" << false << false << InfoLabelType::Ok
                             << "The distribution is stopped. It starts with the first command.";
    QTest::newRow("running") << "Ubuntu" << true << false << InfoLabelType::Ok
                             << "The distribution is running.";
    QTest::newRow("not installed") << "Gentoo" << false << false << InfoLabelType::Warning
                                   << "The distribution \"Gentoo\" is not installed.";
    QTest::newRow("listing fails") << "Ubuntu" << false << true << InfoLabelType::Error
                                   << "Running \"";
}

void tst_WslDeviceWidget::states()
{
    QFETCH(QString, distribution);
    QFETCH(bool, running);
    QFETCH(bool, listingFails);
    QFETCH(InfoLabelType, type);
    QFETCH(QString, text);

    QProcess sleeper;
    if (running) {
        // The distribution counts as running while a command runs in it, so a long sleep holds it
        // in that state.
        sleeper.start(m_windows->wslExe(), {"-d", "Ubuntu", "--exec", "sleep", "60"});
        QVERIFY(sleeper.waitForStarted());
        // A started process is not yet a listed distribution. Without this wait the page could ask
        // too early and show "stopped".
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                QProcess list;
                list.start(m_windows->wslExe(), {"--list", "--running", "--quiet"});
                list.waitForFinished();
                // The list comes in UTF-16, so looking for the name in the raw bytes would not
                // find it.
                return QString::fromUtf16(reinterpret_cast<const char16_t *>(list.readAllStandardOutput().constData()))
                    .contains("Ubuntu");
            }(),
            5000);
    }
    if (listingFails)
        QVERIFY(m_windows->setListing(SimulatedWindows::Listing::Fails));

    const WslDevice::Ptr device = makeDevice(distribution);
    std::unique_ptr<IDeviceWidget> page(device->createSettingsWidget());
    InfoLabel *label = stateLabel(page.get());
    // Waits for any answer, not the expected one, so a wrong answer fails in the checks below with
    // its text instead of as a timeout.
    QTRY_VERIFY_WITH_TIMEOUT(label->text() != askingText, 15000);
    QCOMPARE(label->type(), type);
    QVERIFY2(label->text().startsWith(text), qPrintable(label->text()));

    if (running) {
        // Ends the sleep before cleanup() takes the simulation away.
        sleeper.kill();
        sleeper.waitForFinished();
    }
}

void tst_WslDeviceWidget::commandLineFollowsEdits()
{
    const WslDevice::Ptr device = makeDevice("Ubuntu");
    std::unique_ptr<IDeviceWidget> page(device->createSettingsWidget());
    QLabel *commandLine = commandLineLabel(page.get());
    QVERIFY(commandLine);
    // Before any edit, the row shows what the device itself would run.
    QCOMPARE(commandLine->text(), device->displayCommandLine().toUserOutput());
    QVERIFY(!commandLine->text().contains("--user"));
    QVERIFY(commandLine->wordWrap());
    QVERIFY(commandLine->text().contains("--distribution Ubuntu"));

    // The user-name editor: the line edit that holds the device's user name.
    QLineEdit *userEdit = nullptr;
    // The editor is found by ruling out the others: the automount field by its placeholder, then
    // read-only fields and those with text. A new empty field on the page could be taken for it.
    for (QLineEdit *edit : page->findChildren<QLineEdit *>()) {
        if (edit->placeholderText() != "/mnt" && !edit->isReadOnly() && edit->text().isEmpty())
            userEdit = edit;
    }
    QVERIFY(userEdit);
    // Checked before typing, so the change to dirty further down can only come from the keys.
    QVERIFY(!page->isDirty());
    QTest::keyClicks(userEdit, "builder");
    QVERIFY(commandLine->text().contains("--user builder"));
    QVERIFY(page->isDirty());
    // Nothing was applied: the applied user name is still empty.
    QCOMPARE(device->userName(), QString());

    // An emptied name must drop the option altogether, not leave --user without a value.
    userEdit->selectAll();
    QTest::keyClick(userEdit, Qt::Key_Delete);
    QVERIFY(!commandLine->text().contains("--user"));
    QVERIFY(!commandLine->text().contains("builder"));
}

void tst_WslDeviceWidget::closedWhileAsking()
{
    // Slow enough that the page is gone before the answer comes.
    QVERIFY(m_windows->setLatency(2000));
    const WslDevice::Ptr device = makeDevice("Ubuntu");
    auto page = std::make_unique<WslDeviceWidget>(device);
    // Keep the state label alive past its page: the answer must not reach it.
    QPointer<InfoLabel> label = stateLabel(page.get());
    QVERIFY(label);
    // Without a parent the label is not deleted with the page, so from here on the unique_ptr
    // below must own it.
    label->setParent(nullptr);
    std::unique_ptr<InfoLabel> keep(label.data());
    page.reset();
    // The question has to be over before the text is compared; otherwise an unchanged label would
    // prove nothing.
    waitForBackgroundWork();
    QCOMPARE(keep->text(), QString(askingText));

    // A new page asks again.
    std::unique_ptr<IDeviceWidget> again(device->createSettingsWidget());
    QCOMPARE(stateLabel(again.get())->text(), QString(askingText));
    QTRY_VERIFY_WITH_TIMEOUT(stateLabel(again.get())->text() != askingText, 15000);
}

void tst_WslDeviceWidget::notAWslDevice()
{
    // Must exist before the page is built, because the message it looks for comes from the
    // constructor.
    MessageRecorder recorder;
    const IDevice::Ptr other = std::make_shared<IDevice>();
    WslDeviceWidget page(other);
    QVERIFY(page.layout() == nullptr);
    QVERIFY(page.findChildren<QWidget *>().isEmpty());
    const QStringList texts = recorder.texts();
    // Other messages may be recorded as well, so one match is enough, and whatever follows the
    // file name is left open.
    QVERIFY2(std::any_of(texts.cbegin(), texts.cend(),
                         [](const QString &t) {
                             return t.contains("SOFT ASSERT: \"wslDevice\" in plugins/wsl/wsldevicewidget.cpp");
                         }),
             qPrintable(texts.join('\n')));
}

void tst_WslDeviceWidget::noPageWhileGoing()
{
    // The lambda tells whether a page was made, and the unique_ptr deletes it if so. An empty text
    // from the helper means that it found no fault.
    const QString fault = callOnGoingDevice(makeDevice("Ubuntu"), [](IDevice *going) {
        return std::unique_ptr<IDeviceWidget>(going->createSettingsWidget()) != nullptr;
    });
    QCOMPARE(fault, QString());
}

// Widgets need a full QApplication, so this is not the main without a GUI.
QTEST_MAIN(tst_WslDeviceWidget)

#include "tst_wsldevicewidget.moc"
