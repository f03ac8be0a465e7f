/*
 * Drives a DeviceFileBrowser against a fake device and reads the result from its tree widget. The
 * browser asks the device for its file access, lists a directory through iterateDirectory and
 * fills the view later, so the tests wait with QTRY_COMPARE instead of looking at once. Activating
 * an item stands for the user's double click, and the listed signal marks the end of a listing.
 * FakeFileAccess decides by path alone what a directory holds or whether listing it fails.
 */
#include <host/devices/devicefileaccess.h>
#include <host/devices/devicefilebrowser.h>
#include <host/devices/idevice.h>
#include <host/threads/futuresynchronizer.h>

#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using namespace Tarnix;

namespace {

// A file system of three directories; listing /broken fails.
class FakeFileAccess final : public DeviceFileAccess
{
public:
    // The filter is ignored. A directory other than the ones named here is listed as empty, with
    // success.
    Result<> iterateDirectory(const FilePath &dir, const IterateDirCallback &callBack,
                              const FileFilter &) const override
    {
        if (dir.path() == "/broken")
            return ResultError("Cannot list /broken: permission denied.");
        const auto file = [](qint64 size) {
            FilePathInfo info;
            info.type = FilePathInfo::File;
            info.size = size;
            info.lastModified = QDateTime(QDate(2026, 12, 24), QTime(18, 0), Qt::UTC);
            return info;
        };
        FilePathInfo directory;
        directory.type = FilePathInfo::Directory;
        QList<std::pair<QString, FilePathInfo>> entries;
        // Deliberately in neither name nor type order, so that the sorted view can only come from
        // the browser.
        if (dir.path() == "/")
            entries = {{"zeta.txt", file(2048)}, {"home", directory}, {"alpha.bin", file(10)}};
        else if (dir.path() == "/home")
            entries = {{"notes", file(5)}};
        for (const auto &[name, info] : entries) {
            if (callBack(dir.pathAppended(name), info) == IterationPolicy::Stop)
                break;
        }
        return ResultOk;
    }
};

class FakeDevice final : public IDevice
{
public:
    explicit FakeDevice(bool withFiles)
    {
        // The factory hands out the same access each time. Without files no factory is set at all,
        // which is the case that errors() starts with.
        if (withFiles)
            setFileAccessFactory([access = std::make_shared<FakeFileAccess>()] { return access; });
    }
    FilePath rootPath() const override { return FilePath::fromParts(u"fake", u"box", u"/"); }
};

QStringList names(const QTreeWidget *view)
{
    QStringList result;
    for (int i = 0; i < view->topLevelItemCount(); ++i)
        result << view->topLevelItem(i)->text(0);
    return result;
}

} // namespace

class tst_DeviceFileBrowser : public QObject
{
    Q_OBJECT

private slots:
    void listsAndOpensDirectories();
    void errors();
};

void tst_DeviceFileBrowser::listsAndOpensDirectories()
{
    const auto device = std::make_shared<FakeDevice>(true);
    DeviceFileBrowser browser(device);
    QSignalSpy listed(&browser, &DeviceFileBrowser::listed);
    QTRY_COMPARE(browser.view()->topLevelItemCount(), 3);
    QCOMPARE(browser.currentDirectory().path(), QString("/"));
    // Directories first, then files by name; the root has no "..".
    QCOMPARE(names(browser.view()), (QStringList{"home/", "alpha.bin", "zeta.txt"}));
    // The expected text is made by QLocale as well, since the unit and the decimal sign depend on
    // the locale of the machine.
    QCOMPARE(browser.view()->topLevelItem(2)->text(1), QLocale().formattedDataSize(2048));
    QVERIFY(!browser.view()->topLevelItem(2)->text(2).isEmpty());
    QVERIFY(browser.errorText().isEmpty());

    // The signal of the first listing may have come before or after this point of the setup, so
    // later counts are taken relative to this one.
    const int before = listed.count();
    emit browser.view()->itemActivated(browser.view()->topLevelItem(0), 0);
    QTRY_COMPARE(listed.count(), before + 1);
    QCOMPARE(browser.currentDirectory().path(), QString("/home"));
    QCOMPARE(names(browser.view()), (QStringList{"..", "notes"}));

    // A file does not open; ".." goes up.
    emit browser.view()->itemActivated(browser.view()->topLevelItem(1), 0);
    QCOMPARE(browser.currentDirectory().path(), QString("/home"));
    emit browser.view()->itemActivated(browser.view()->topLevelItem(0), 0);
    // Two more than before, one for each directory opened; the activated file is not expected to
    // add a listing.
    QTRY_COMPARE(listed.count(), before + 2);
    QCOMPARE(browser.currentDirectory().path(), QString("/"));
}

void tst_DeviceFileBrowser::errors()
{
    {
        const auto device = std::make_shared<FakeDevice>(false);
        DeviceFileBrowser browser(device);
        // The answer may come before a spy could be connected.
        QTRY_COMPARE(browser.errorText(), QString("The device gives no access to its files."));
    }
    const auto device = std::make_shared<FakeDevice>(true);
    DeviceFileBrowser browser(device);
    // The first listing has to be over before the spy is connected, or its signal could be counted
    // as that of /broken.
    QTRY_COMPARE(browser.view()->topLevelItemCount(), 3);
    QSignalSpy listed(&browser, &DeviceFileBrowser::listed);
    browser.open(device->rootPath().withNewPath("/broken"));
    QTRY_COMPARE(listed.count(), 1);
    QCOMPARE(browser.errorText(), QString("Cannot list /broken: permission denied."));
    // The three entries of the root are gone, so they cannot be mistaken for the content of
    // /broken, and ".." still leads out.
    QCOMPARE(names(browser.view()), QStringList{".."});
    // Waits for work still running in the background before the browser and the device go out of
    // scope.
    futureSynchronizer()->waitForFinished();
}

QTEST_MAIN(tst_DeviceFileBrowser)

#include "tst_devicefilebrowser.moc"
