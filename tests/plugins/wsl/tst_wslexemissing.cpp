// A host without wsl.exe: every question fails with the same clear error and runs nothing, and
// a wsl.exe installed while the process runs stays unfound. A program of its own, because the
// lookup happens once per process.
#include "dialogdriver.h"

#include <plugins/wsl/wslcommands.h>
#include <plugins/wsl/wsldistributiondialog.h>

#include <host/process/environment.h>
#include <host/threads/futuresynchronizer.h>

#include "simulatedwindows.h"

#include <QFileInfo>
#include <QTest>

#include <memory>

using namespace Tarnix;
using namespace Wsl::Internal;

// Compared as a whole everywhere below, so no function may add a prefix of its own.
static const QString noWsl = QStringLiteral("No wsl.exe was found on this host.");

class tst_WslExeMissing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everyFunctionFails();
    void dialogShowsTheFailure();
    void installedLaterStaysUnfound();

private:
    void checkEveryFunctionFails();

    std::unique_ptr<SimulatedWindows> m_windows;
};

void tst_WslExeMissing::initTestCase()
{
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    QVERIFY2(Environment::systemEnvironment()
                 .searchInPath("wsl.exe", {}, {}, FilePath::WithAnyExeSuffix, {})
                 .isEmpty(),
             "This test needs a host without wsl.exe on PATH.");
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    // The distribution exists, so the failures below cannot be put down to a host that has none.
    QVERIFY(m_windows->addDistribution("Ubuntu"));
    QVERIFY(m_windows->removeWslExe());
    QVERIFY(!QFileInfo::exists(m_windows->wslExe()));
}

// A failed check in here returns to the calling test function and not out of it, so a caller must
// not rely on it having passed.
void tst_WslExeMissing::checkEveryFunctionFails()
{
    QVERIFY(wslExecutable().isEmpty());

    const Result<QString> run = runWsl({"--list"}, std::chrono::seconds(10));
    QVERIFY(!run);
    QCOMPARE(run.error(), noWsl);
    const Result<QStringList> installed = installedDistributions();
    QVERIFY(!installed);
    QCOMPARE(installed.error(), noWsl);
    const Result<QStringList> running = runningDistributions();
    QVERIFY(!running);
    QCOMPARE(running.error(), noWsl);
    const Result<QString> inside = runInDistribution("Ubuntu", {}, {"true"});
    QVERIFY(!inside);
    QCOMPARE(inside.error(), noWsl);
    const Result<QString> shell = runShellInDistribution("Ubuntu", "root", "true");
    QVERIFY(!shell);
    QCOMPARE(shell.error(), noWsl);

    // This function reports a failure as a state of type Error with the same text, where the
    // others return a failed Result.
    const DistributionState state = distributionState("Ubuntu");
    QCOMPARE(state.type, InfoLabelType::Error);
    QCOMPARE(state.text, noWsl);

    // The errors come from the lookup and not from a failed start. As the count is never reset,
    // this also covers the dialog's case when the last case calls it.
    QCOMPARE(m_windows->callCount(), 0);
}

void tst_WslExeMissing::everyFunctionFails()
{
    checkEveryFunctionFails();
}

void tst_WslExeMissing::dialogShowsTheFailure()
{
    SelectionDialogDriver driver([](const SelectionDialog &dialog) {
        QTRY_VERIFY(!dialog.isAsking());
        QCOMPARE(dialog.info->type(), InfoLabelType::Error);
        QCOMPARE(dialog.info->text(),
                 "Could not list the WSL distributions of this host. If none is installed, "
                 "install one first.\n\nNo wsl.exe was found on this host.");
        QVERIFY(!dialog.combo->isEnabled());
        QVERIFY(!dialog.ok()->isEnabled());
        dialog.cancel()->click();
    });
    QCOMPARE(chooseDistribution(), QString());
    QVERIFY(driver.wasShown());
    // Lets the dialog's background work end within this case.
    futureSynchronizer()->waitForFinished();
}

void tst_WslExeMissing::installedLaterStaysUnfound()
{
    QVERIFY(m_windows->installWslExe());
    // Shows that a usable file is in place, so the failures that follow can only come from the
    // remembered lookup.
    QVERIFY(QFileInfo(m_windows->wslExe()).isExecutable());
    checkEveryFunctionFails();
}

QTEST_MAIN(tst_WslExeMissing)

#include "tst_wslexemissing.moc"
