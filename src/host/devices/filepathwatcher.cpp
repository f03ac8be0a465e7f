#include "filepathwatcher.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>

namespace Tarnix {

FilePathWatcher::FilePathWatcher(const FilePath &path) : m_path(path) { }

FilePathWatcher::~FilePathWatcher() = default;

void FilePathWatcher::notifyPathChanged(const FilePath &changed)
{
    if (QThread::currentThread() == thread()) {
        emit pathChanged(changed);
        return;
    }
    // The queued call is dropped by Qt when the watcher is destroyed before it runs.
    QMetaObject::invokeMethod(
        this, [this, changed] { emit pathChanged(changed); }, Qt::QueuedConnection);
}

} // namespace Tarnix
