// A watch on one path of a device, as a file access hands it out: it signals pathChanged() on
// the thread it lives in whenever the file (or an entry of the directory) changed, and the
// watch ends when it is destroyed.
//
// A file access whose changes come from elsewhere (another thread reading a channel, a timer)
// subclasses it, starts the watch in its constructor, ends it in its destructor, and reports
// each change with notifyPathChanged(), which may be called from any thread.
#pragma once

#include <host/paths/filepath.h>
#include <host/tarnixhost_global.h>

#include <QObject>

namespace Tarnix {

class TARNIX_HOST_EXPORT FilePathWatcher : public QObject
{
    Q_OBJECT

public:
    explicit FilePathWatcher(const FilePath &path);
    ~FilePathWatcher() override;

    FilePath path() const { return m_path; }

    // Thread-safe: the signal is emitted in the watcher's thread (queued when called from
    // another one; dropped when the watcher is gone by then).
    void notifyPathChanged(const FilePath &changed);

signals:
    // changed is the watched path or, for a watched directory, the entry that changed.
    void pathChanged(const Tarnix::FilePath &changed);

private:
    const FilePath m_path;
};

} // namespace Tarnix
