/*
 * Shows the entries of one device directory in a tree and lets the user walk up and down from
 * there. open() records the directory, takes a new request number and has a pool thread build a
 * Listing. The continuation then fills the tree back on the widget's thread and emits listed().
 * The rows carry their bare name and a directory flag in item data, which onActivated() reads to
 * choose the next directory for open(). The device is held weakly, so the browser does not keep it
 * alive between listings.
 */
#include "devicefilebrowser.h"

#include "devicefileaccess.h"
#include <host/threads/async.h>
#include <host/threads/futuresynchronizer.h>
#include <host/tr.h>
#include <host/widgets/infolabel.h>
#include <host/widgets/layoutbuilder.h>

#include <QHeaderView>
#include <QLocale>
#include <QTreeWidget>

namespace Tarnix {

namespace {

struct Entry
{
    QString name;
    FilePathInfo info;
};

struct Listing
{
    // A failure and entries can come together: what was read before the error is still shown
    // beside the message.
    Result<> result = ResultOk;
    QList<Entry> entries;
};

// Runs on a pool thread, so it touches no widget and reports failures, a null access included,
// through the result.
Listing listDirectory(const std::shared_ptr<DeviceFileAccess> &access, const FilePath &directory)
{
    Listing listing;
    if (!access) {
        listing.result = ResultError(Tr::tr("The device gives no access to its files."));
        return listing;
    }
    listing.result = access->iterateDirectory(
        directory,
        [&listing](const FilePath &entry, const FilePathInfo &info) {
            listing.entries.append({entry.fileName(), info});
            return IterationPolicy::Continue;
        },
        FileFilter({}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Directories come first, then names in plain QString order, which is case-sensitive:
    // directory "src", then files "Makefile" and "a.txt".
    std::sort(listing.entries.begin(), listing.entries.end(), [](const Entry &a, const Entry &b) {
        if (a.info.isDirectory() != b.info.isDirectory())
            return a.info.isDirectory();
        return a.name < b.name;
    });
    return listing;
}

enum ViewColumn { NameColumn, SizeColumn, ModifiedColumn };
// Qt::UserRole holds the name without the trailing slash shown for directories; this role next to
// it holds the directory flag.
const int isDirectoryRole = Qt::UserRole + 1;

} // namespace

DeviceFileBrowser::DeviceFileBrowser(const std::weak_ptr<const IDevice> &device, QWidget *parent)
    : QWidget(parent), m_device(device)
{
    m_view = new QTreeWidget;
    m_view->setHeaderLabels({Tr::tr("Name"), Tr::tr("Size"), Tr::tr("Modified")});
    m_view->setRootIsDecorated(false);
    m_view->setUniformRowHeights(true);
    m_view->header()->setSectionResizeMode(NameColumn, QHeaderView::Stretch);
    m_view->setMinimumHeight(160);
    connect(m_view, &QTreeWidget::itemActivated, this, &DeviceFileBrowser::onActivated);
    m_status = new InfoLabel;
    m_status->setVisible(false);

    using namespace Layouting;
    Layouting::Column{m_view, m_status}.attachTo(this);

    if (const auto dev = m_device.lock())
        open(dev->rootPath());
}

DeviceFileBrowser::~DeviceFileBrowser() = default;

QString DeviceFileBrowser::errorText() const
{
    // Asks for visibility relative to this widget, because isVisible() would be false as long as
    // the window itself is not shown.
    return m_status->isVisibleTo(this) ? m_status->text() : QString();
}

void DeviceFileBrowser::open(const FilePath &directory)
{
    // The strong reference is captured by the pool task below, so the device outlives the listing
    // even if it is removed meanwhile.
    const auto dev = m_device.lock();
    if (!dev)
        return;
    m_directory = directory;
    // With two quick calls the numbers are 1 and 2; when listing 1 arrives, m_request is 2 and the
    // result is dropped.
    const int request = ++m_request;
    m_status->setType(InfoLabelType::Information);
    m_status->setText(Tr::tr("Reading %1...").arg(directory.toUserOutput()));
    m_status->setVisible(true);
    // The file access is asked for on the pool too: setting it up may take a while.
    const QFuture<void> shown
        = asyncRun([dev, directory] { return listDirectory(dev->fileAccess(), directory); })
              .then(this, [this, request, directory](const Listing &listing) {
                  if (request != m_request)
                      return; // another directory was opened meanwhile
                  m_view->clear();
                  // The root has no parent, so it gets no ".." row.
                  if (directory.path() != "/") {
                      auto up = new QTreeWidgetItem(m_view, {".."});
                      up->setData(NameColumn, isDirectoryRole, true);
                  }
                  const QLocale locale;
                  for (const Entry &entry : listing.entries) {
                      const bool isDir = entry.info.isDirectory();
                      auto item = new QTreeWidgetItem(
                          m_view, {isDir ? entry.name + "/" : entry.name,
                                   isDir ? QString() : locale.formattedDataSize(entry.info.size),
                                   locale.toString(entry.info.lastModified.toLocalTime(),
                                                   QLocale::ShortFormat)});
                      item->setData(NameColumn, Qt::UserRole, entry.name);
                      item->setData(NameColumn, isDirectoryRole, isDir);
                      item->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
                  }
                  if (listing.result) {
                      m_status->setVisible(false);
                  } else {
                      m_status->setType(InfoLabelType::Error);
                      m_status->setText(listing.result.error());
                  }
                  emit listed();
              });
    futureSynchronizer()->addFuture(shown);
}

void DeviceFileBrowser::onActivated(QTreeWidgetItem *item)
{
    // Files have the flag set to false, so activating one does nothing.
    if (!item || !item->data(NameColumn, isDirectoryRole).toBool())
        return;
    // Other directory rows end in "/", so this text can only be the row that goes up.
    if (item->text(NameColumn) == "..")
        open(m_directory.parentDir());
    else
        open(m_directory.pathAppended(item->data(NameColumn, Qt::UserRole).toString()));
}

} // namespace Tarnix
