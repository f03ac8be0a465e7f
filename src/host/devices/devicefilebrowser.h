// A small browser of a device's files through its file access: the entries of one directory
// with their size and modification time; a directory opens on a double click, ".." goes up.
// Listings run in the background, so a slow device never blocks the window.
#pragma once

#include "idevice.h"
#include <host/tarnixhost_global.h>

#include <QWidget>

QT_BEGIN_NAMESPACE
class QTreeWidget;
class QTreeWidgetItem;
QT_END_NAMESPACE

namespace Tarnix {

class InfoLabel;

class TARNIX_HOST_EXPORT DeviceFileBrowser : public QWidget
{
    Q_OBJECT

public:
    explicit DeviceFileBrowser(const std::weak_ptr<const IDevice> &device,
                               QWidget *parent = nullptr);
    ~DeviceFileBrowser() override;

    FilePath currentDirectory() const { return m_directory; }
    // Lists directory; the entries come later (listed() tells when).
    void open(const FilePath &directory);
    QTreeWidget *view() const { return m_view; }
    // What went wrong with the last listing; empty after a good one.
    QString errorText() const;

signals:
    void listed();

private:
    void onActivated(QTreeWidgetItem *item);

    std::weak_ptr<const IDevice> m_device;
    FilePath m_directory;
    QTreeWidget *m_view = nullptr;
    InfoLabel *m_status = nullptr;
    int m_request = 0;
};

} // namespace Tarnix
