/*
 * Carries out file operations on the local machine with Qt's file classes, going to
 * LocalFilePlatform for what Qt does not tell: link counts, link texts, accounts, file ids, link
 * creation and replacing renames. A typical method turns the FilePath into a native string,
 * examines it with QFileInfo so that the common failures get a precise error, then does the work
 * and reports what is left as a general failure with the system's reason. Reading and writing in
 * pieces goes through LocalReader and LocalWriter, which are opened here before the caller gets
 * them. Whole-file writes take the same writer path: open for replacing, write, commit. The
 * examination and the work are separate steps, so the work checks its own outcome too.
 */
#include "localfileaccess.h"

#include <host/tr.h>
#include "localfileaccess_p.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QSaveFile>
#include <QFileSystemWatcher>
#include <QStorageInfo>

namespace Tarnix {

namespace {

// The nine owner, group and other bits. Qt also has "user" bits for the current user, which its
// permission queries can report but which are no mode of the file; setPermissions() masks them
// out. With Qt's values the mask is 0x7077, so 0x6644 as read from a file becomes 0x6044.
constexpr QFileDevice::Permissions modeBits
    = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
    | QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
    | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// Collects what a directory listing or filePathInfo() reports about one path. Apart from
// isSymLink, the QFileInfo answers follow a link, so type, size, times and permissions are those
// of what the link leads to.
FilePathInfo infoOf(const QString &native)
{
    const QFileInfo fi(native);
    FilePathInfo info;
    // Set before the existence test: a link that leads nowhere does not "exist" for QFileInfo, yet
    // it must still be recognisable as a link. Its other fields keep their defaults.
    info.isSymLink = fi.isSymbolicLink();
    if (!fi.exists())
        return info;
    // Other is what remains for existing entries that are neither directory nor regular file, such
    // as a pipe or a device node.
    info.type = fi.isDir() ? FilePathInfo::Directory
                           : fi.isFile() ? FilePathInfo::File : FilePathInfo::Other;
    info.size = fi.size();
    info.lastModified = fi.lastModified();
    info.permissions = fi.permissions();
    info.linkCount = LocalFilePlatform::linkCount(native);
    return info;
}

// A link counts as existing for the operations that act on the link itself. A link is a
// symbolic link: a Windows shortcut is a file of its own.
bool existsOrIsLink(const QFileInfo &fi)
{
    // exists() follows the link and is false for a dangling one, hence the second test.
    return fi.exists() || fi.isSymbolicLink();
}

// A watch backed by QFileSystemWatcher. The inner watcher is a member, so destroying this object
// ends the watch.
class LocalFilePathWatcher final : public FilePathWatcher
{
public:
    LocalFilePathWatcher(const FilePath &path, const QString &native) : FilePathWatcher(path)
    {
        m_watcher.addPath(native);
        // Reports the watched path for both signals, so a change inside a watched directory names
        // the directory and not the entry. The explicit this-> is needed because the constructor's
        // parameter hides the path() method.
        const auto report = [this] { emit pathChanged(this->path()); };
        // With this object as the connection's context the report runs in its own thread, so it
        // can emit directly without notifyPathChanged().
        connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, report);
        connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, report);
    }

private:
    QFileSystemWatcher m_watcher;
};

} // namespace

LocalFileAccess::LocalFileAccess() = default;

LocalFileAccess::~LocalFileAccess() = default;

std::shared_ptr<LocalFileAccess> LocalFileAccess::instance()
{
    // A function-local static: built on first use, and C++ makes that safe when several threads
    // come first at once. All callers share the one object.
    static const std::shared_ptr<LocalFileAccess> access = std::make_shared<LocalFileAccess>();
    return access;
}

Result<Environment> LocalFileAccess::deviceEnvironment() const
{
    return Environment::systemEnvironment();
}

// The file test matters because directories usually carry the execute bit as well, where it means
// permission to enter. Links are followed, so a link to a program counts.
bool LocalFileAccess::isExecutableFile(const FilePath &filePath) const
{
    const QFileInfo fi(filePath.nativePath());
    return fi.isFile() && fi.isExecutable();
}

bool LocalFileAccess::isReadableFile(const FilePath &filePath) const
{
    const QFileInfo fi(filePath.nativePath());
    return fi.isFile() && fi.isReadable();
}

bool LocalFileAccess::isWritableFile(const FilePath &filePath) const
{
    const QFileInfo fi(filePath.nativePath());
    return fi.isFile() && fi.isWritable();
}

bool LocalFileAccess::isReadableDirectory(const FilePath &filePath) const
{
    const QFileInfo fi(filePath.nativePath());
    return fi.isDir() && fi.isReadable();
}

bool LocalFileAccess::isWritableDirectory(const FilePath &filePath) const
{
    const QFileInfo fi(filePath.nativePath());
    return fi.isDir() && fi.isWritable();
}

bool LocalFileAccess::isFile(const FilePath &filePath) const
{
    return QFileInfo(filePath.nativePath()).isFile();
}

bool LocalFileAccess::isDirectory(const FilePath &filePath) const
{
    return QFileInfo(filePath.nativePath()).isDir();
}

bool LocalFileAccess::isSymLink(const FilePath &filePath) const
{
    return QFileInfo(filePath.nativePath()).isSymbolicLink();
}

// Makes the directory together with its missing parents. A directory that is there already is a
// success, while anything else of that name, even a dangling link, is an error.
Result<> LocalFileAccess::createDirectory(const FilePath &filePath) const
{
    const QString native = filePath.nativePath();
    const QFileInfo fi(native);
    if (fi.isDir())
        return ResultOk;
    if (existsOrIsLink(fi))
        return notADirectory(filePath);
    if (QDir().mkpath(native))
        return ResultOk;
    // Tell why: the nearest existing ancestor is no directory, or may not be written.
    for (FilePath ancestor = filePath.parentDir(); !ancestor.isEmpty();
         ancestor = ancestor.parentDir()) {
        // mkpath() answers just true or false, so the cause is looked for upwards. For /a/b/c/d
        // where /a/b is a file, /a/b/c does not exist and is passed over, then /a/b is reported as
        // no directory.
        const QFileInfo up(ancestor.nativePath());
        if (!existsOrIsLink(up))
            continue;
        if (!up.isDir())
            return notADirectory(ancestor);
        if (!up.isWritable())
            return permissionDenied(ancestor);
        // The nearest existing ancestor is a writable directory, so it does not explain the
        // failure and looking further up would blame the wrong one.
        break;
    }
    return failed(FileOperation::CreateDirectory, filePath);
}

bool LocalFileAccess::exists(const FilePath &filePath) const
{
    return QFileInfo::exists(filePath.nativePath());
}

Result<> LocalFileAccess::removeFile(const FilePath &filePath) const
{
    const QString native = filePath.nativePath();
    const QFileInfo fi(native);
    if (!existsOrIsLink(fi))
        return noSuchFile(filePath);
    // A link to a directory is let through, because removing it takes away the link and leaves the
    // directory alone.
    if (fi.isDir() && !fi.isSymbolicLink())
        return isADirectory(filePath);
    QFile file(native);
    if (!file.remove()) {
        if (file.error() == QFileDevice::PermissionsError)
            return permissionDenied(filePath);
        return failed(FileOperation::Remove, filePath, file.errorString());
    }
    return ResultOk;
}

Result<> LocalFileAccess::removeRecursively(const FilePath &filePath) const
{
    // Must come before any other step. An empty path is refused along with the roots because QDir
    // takes an empty string for the current working directory, whose contents would then be
    // deleted.
    if (filePath.isRootPath() || filePath.path().isEmpty()) {
        return ResultError(
            Tr::tr("Refusing to remove \"%1\": it is a root directory.").arg(filePath.toUserOutput()));
    }
    const QString native = filePath.nativePath();
    const QFileInfo fi(native);
    if (!existsOrIsLink(fi))
        return noSuchFile(filePath);
    // Links to directories go this way too; handing one to QDir would work on the directory behind
    // it.
    if (!fi.isDir() || fi.isSymbolicLink())
        return removeFile(filePath);
    // QDir removes links inside a tree without following them.
    if (!QDir(native).removeRecursively()) {
        return failed(FileOperation::Remove, filePath,
                      Tr::tr("some of its entries could not be removed"));
    }
    return ResultOk;
}

// The checks here give the source's errors their exact kind; the copying itself is left to the
// base class.
Result<> LocalFileAccess::copyFile(const FilePath &source, const FilePath &target) const
{
    const QFileInfo from(source.nativePath());
    if (!from.exists())
        return noSuchFile(source);
    if (from.isDir())
        return isADirectory(source);
    if (!from.isReadable())
        return permissionDenied(source);
    // In pieces beside the target and renamed over it: the old target survives a failure.
    return DeviceFileAccess::copyFile(source, target);
}

Result<> LocalFileAccess::createSymLink(const FilePath &target, const FilePath &symLink) const
{
    // A local target is written into the link in native form; for a target elsewhere just the path
    // part is stored, as a link's text cannot name a device.
    const QString targetText = target.isLocal() ? target.nativePath() : target.path();
    const QString link = symLink.nativePath();
    // A dangling link at this place also counts as taken.
    if (existsOrIsLink(QFileInfo(link)))
        return failed(FileOperation::CreateLink, symLink, Tr::tr("it exists already"));
    // The platform call returns a reason on failure and nothing on success, so a filled optional
    // is the error case; renameFile() reads its result the same way.
    if (const std::optional<QString> reason = LocalFilePlatform::createSymbolicLink(targetText, link))
        return failed(FileOperation::CreateLink, symLink, *reason);
    return ResultOk;
}

Result<> LocalFileAccess::renameFile(const FilePath &source, const FilePath &target) const
{
    const QString from = source.nativePath();
    const QString to = target.nativePath();
    const QFileInfo fromInfo(from);
    if (!existsOrIsLink(fromInfo))
        return noSuchFile(source);
    // Windows says only "access denied" for a file renamed onto a directory.
    const QFileInfo toInfo(to);
    // Refuses anything but a real directory as the source when the target is a real directory. A
    // link on either side counts as a plain entry, since renaming acts on the link itself. Two
    // real directories pass on to the platform's rename.
    if (toInfo.isDir() && !toInfo.isSymbolicLink() && !(fromInfo.isDir() && !fromInfo.isSymbolicLink()))
        return isADirectory(target);
    const std::optional<QString> reason = LocalFilePlatform::renameReplacing(from, to);
    if (!reason)
        return ResultOk;
    return ResultError(Tr::tr("Cannot rename \"%1\" to \"%2\": %3")
                           .arg(source.toUserOutput(), target.toUserOutput(), *reason));
}

// Follows a single step: if the target is a link in turn, that link is what is returned. Whether
// the target exists is not checked.
Result<FilePath> LocalFileAccess::symLinkTarget(const FilePath &filePath) const
{
    const QString native = filePath.nativePath();
    const QFileInfo fi(native);
    if (!fi.isSymbolicLink())
        return existsOrIsLink(fi) ? notASymLink(filePath) : noSuchFile(filePath);
    QString reason;
    const QString target = LocalFilePlatform::readLink(native, &reason);
    // An empty text stands for failure, with the cause in reason.
    if (target.isEmpty())
        return failed(FileOperation::ReadLink, filePath, reason);
    if (QDir::isAbsolutePath(target))
        return FilePath::fromString(QDir::fromNativeSeparators(target));
    // A relative link text counts from the directory that holds the link, not from the working
    // directory: /a/link containing "c.txt" gives /a/c.txt.
    const FilePath parent = filePath.parentDir();
    return parent.isEmpty() ? FilePath::fromString(target) : parent.pathAppended(target);
}

// A missing file is no error here: the caller gets an info with default fields, in which isSymLink
// can still be true.
Result<FilePathInfo> LocalFileAccess::filePathInfo(const FilePath &filePath) const
{
    return infoOf(filePath.nativePath());
}

Result<> LocalFileAccess::setPermissions(const FilePath &filePath,
                                         QFile::Permissions permissions) const
{
    const QString native = filePath.nativePath();
    if (!QFileInfo::exists(native))
        return noSuchFile(filePath);
    QFile file(native);
    if (!file.setPermissions(permissions & modeBits))
        return failed(FileOperation::SetPermissions, filePath, file.errorString());
    return ResultOk;
}

// Shared by owner() and group(). An account without a name, for instance one deleted since, is
// given as its number: id 1050 becomes "1050".
Result<QString> LocalFileAccess::accountName(const FilePath &filePath, bool group)
{
    const auto which = group ? LocalFilePlatform::Account::Group : LocalFilePlatform::Account::Owner;
    QString name;
    uint id = 0;
    // Tested first so that a missing file is told apart from accounts that cannot be read, for
    // which the platform call gives no reason.
    if (!QFileInfo::exists(filePath.nativePath()))
        return noSuchFile(filePath);
    if (!LocalFilePlatform::fileAccount(filePath.nativePath(), which, &name, &id))
        return failed(FileOperation::Read, filePath);
    return name.isEmpty() ? QString::number(id) : name;
}

Result<uint> LocalFileAccess::accountId(const FilePath &filePath, bool group)
{
    const auto which = group ? LocalFilePlatform::Account::Group : LocalFilePlatform::Account::Owner;
    QString name;
    uint id = 0;
    if (!QFileInfo::exists(filePath.nativePath()))
        return noSuchFile(filePath);
    if (!LocalFilePlatform::fileAccount(filePath.nativePath(), which, &name, &id))
        return failed(FileOperation::Read, filePath);
    return id;
}

Result<QString> LocalFileAccess::owner(const FilePath &filePath) const
{
    return accountName(filePath, false);
}

Result<uint> LocalFileAccess::ownerId(const FilePath &filePath) const
{
    return accountId(filePath, false);
}

Result<QString> LocalFileAccess::group(const FilePath &filePath) const
{
    return accountName(filePath, true);
}

Result<uint> LocalFileAccess::groupId(const FilePath &filePath) const
{
    return accountId(filePath, true);
}

// The space the current user may still fill on the file system holding the path, which can be less
// than all that is free. The path has to exist for its file system to be found.
Result<qint64> LocalFileAccess::bytesAvailable(const FilePath &filePath) const
{
    const QString native = filePath.nativePath();
    if (!QFileInfo::exists(native))
        return noSuchFile(filePath);
    const QStorageInfo storage(native);
    if (!storage.isValid())
        return failed(FileOperation::ReadFreeSpace, filePath);
    return storage.bytesAvailable();
}

Result<QString> LocalFileAccess::fileId(const FilePath &filePath) const
{
    const QString native = filePath.nativePath();
    bool missing = false;
    QString reason;
    const QString id = LocalFilePlatform::fileId(native, &missing, &reason);
    // An empty id means failure; missing then decides between "no such file" and a read error with
    // its reason.
    if (id.isEmpty())
        return missing ? noSuchFile(filePath) : failed(FileOperation::Read, filePath, reason);
    return id;
}

// Visits entries sorted by name, a directory before its contents. A stop asked for by the callback
// is a normal end and gives ResultOk, so callers cannot tell it from a full run by the result.
Result<> LocalFileAccess::iterateDirectory(const FilePath &dirPath,
                                           const IterateDirCallback &callBack,
                                           const FileFilter &filter) const
{
    const QString native = dirPath.nativePath();
    const QFileInfo fi(native);
    if (!fi.exists())
        return noSuchFile(dirPath);
    if (!fi.isDir())
        return notADirectory(dirPath);
    if (!fi.isReadable())
        return permissionDenied(dirPath);

    // Answers false once the callback has asked to stop.
    const std::function<bool(const FilePath &, const QString &)> list =
        [&](const FilePath &dir, const QString &dirNative) {
            // The names are taken as a complete list before the first callback, so the callback
            // may add or remove entries without disturbing the loop. Hidden and system entries are
            // included, leaving the choice to the filter.
            const QStringList names = QDir(dirNative).entryList(
                QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
            for (const QString &name : names) {
                const QString entryNative = dirNative + u'/' + name;
                const FilePath entry = dir.pathAppended(name);
                const FilePathInfo info = infoOf(entryNative);
                if (filter.matches(name, info) && callBack(entry, info) == IterationPolicy::Stop)
                    return false;
                // Descending does not depend on the filter's match: with a filter for "*.txt", a
                // directory "src" is not reported but is still searched. Links to directories are
                // not entered, which keeps a link to a parent from causing an endless descent. A
                // stop from below is passed up through each level.
                if (filter.isRecursive() && info.isDirectory() && !info.isSymLink
                    && !list(entry, entryNative)) {
                    return false;
                }
            }
            return true;
        };
    list(dirPath, native);
    return ResultOk;
}

// Reads at most limit bytes from offset on, or everything from there when limit is negative:
// offset 100 and limit 20 give bytes 100 to 119, fewer if the file ends earlier.
Result<QByteArray> LocalFileAccess::fileContents(const FilePath &filePath, qint64 limit,
                                                 qint64 offset) const
{
    const QString native = filePath.nativePath();
    const QFileInfo fi(native);
    if (!fi.exists())
        return noSuchFile(filePath);
    if (fi.isDir())
        return isADirectory(filePath);
    QFile file(native);
    if (!file.open(QIODevice::ReadOnly)) {
        // The error kind of a failed open can be a general one, so the file's readability is asked
        // as well.
        if (file.error() == QFileDevice::PermissionsError || !fi.isReadable())
            return permissionDenied(filePath);
        return failed(FileOperation::Read, filePath, file.errorString());
    }
    // A position that cannot be reached yields empty data and not an error.
    if (offset > 0 && !file.seek(offset))
        return QByteArray();
    return limit < 0 ? file.readAll() : file.read(limit);
}

// Returns the number of bytes written. On an early return the writer is destroyed uncommitted, and
// its destructor aborts the write.
Result<qint64> LocalFileAccess::writeFileContents(const FilePath &filePath,
                                                  const QByteArray &data) const
{
    const Result<std::unique_ptr<FileWriter>> writer = openForReplacing(filePath);
    if (!writer)
        return ResultError(writer.error());
    if (const Result<> written = (*writer)->write(data); !written)
        return ResultError(written.error());
    return (*writer)->commit();
}

namespace {

// Reads a file piece by piece; openForReading() opens it through file() before handing it out, as
// the constructor merely stores the name.
class LocalReader : public FileReader
{
public:
    explicit LocalReader(const QString &native) : m_file(native) {}
    QFile &file() { return m_file; }
    Result<QByteArray> read(qint64 maxSize) override
    {
        QByteArray piece = m_file.read(maxSize);
        // An empty piece is the end of the file unless the file holds an error. A piece with data
        // is passed on as it is.
        if (piece.isEmpty() && m_file.error() != QFileDevice::NoError)
            return ResultError(m_file.errorString());
        return piece;
    }

private:
    QFile m_file;
};

// QSaveFile: a temporary beside the target, renamed over it at commit; links followed, the
// target's permissions kept. In place: a plain QFile (a device, or no room beside the file).
class LocalWriter : public FileWriter, private DeviceFileAccess
{
public:
    LocalWriter(const FilePath &filePath, const QString &target, bool inPlace)
        : m_filePath(filePath), m_inPlace(inPlace)
    {
        if (inPlace)
            m_file = std::make_unique<QFile>(target);
        else
            m_file = std::make_unique<QSaveFile>(target);
    }
    // An uncommitted writer gives up its write when it is dropped, so returning early is enough to
    // cancel. After a commit, or when opening failed, abort() does nothing.
    ~LocalWriter() override { abort(); }
    QFileDevice &file() { return *m_file; }
    Result<> write(const QByteArray &data) override
    {
        // A short write counts as failure too, and failure() then aborts, after which this writer
        // cannot be used any more.
        if (m_file->write(data) != data.size())
            return failure(m_file->errorString());
        return ResultOk;
    }
    Result<qint64> commit() override
    {
        // Taken before the commit, because closing the file resets the position. Writing starts at
        // 0, so the position is the size written.
        const qint64 size = m_file->pos();
        // In place, flushing pushes out Qt's buffered bytes so that an error surfaces here and can
        // be returned; close() would not report it.
        const bool done = m_inPlace ? m_file->flush() : static_cast<QSaveFile &>(*m_file).commit();
        if (!done)
            return failure(m_file->errorString());
        if (m_inPlace)
            m_file->close();
        m_committed = true;
        return size;
    }
    void abort() override
    {
        if (m_committed || !m_file->isOpen())
            return;
        if (!m_inPlace) {
            // Cancelled: the commit removes the temporary and keeps the target.
            auto &saveFile = static_cast<QSaveFile &>(*m_file);
            saveFile.cancelWriting();
            saveFile.commit();
            return;
        }
        // In place there is no temporary to discard: the old contents went when the file was
        // opened with Truncate, and what has been written stays.
        m_file->close();
    }

private:
    ResultError failure(const QString &reason)
    {
        // The caller's errorString() is already a separate string by now, so closing the file does
        // not change the reason. The message depends on the mode, as the state of the target after
        // a failure does.
        abort();
        return m_inPlace ? writeInPlaceFailed(m_filePath, reason) : writeFailed(m_filePath, reason);
    }

    FilePath m_filePath;
    std::unique_ptr<QFileDevice> m_file;
    // Fixed at construction, where it selects QFile or QSaveFile; the casts to QSaveFile rely on
    // it.
    bool m_inPlace;
    bool m_committed = false;
};

} // namespace

Result<std::unique_ptr<FileReader>> LocalFileAccess::openForReading(const FilePath &filePath) const
{
    const QString native = filePath.nativePath();
    const QFileInfo fi(native);
    if (!fi.exists())
        return noSuchFile(filePath);
    if (fi.isDir())
        return isADirectory(filePath);
    // Kept as LocalReader until it is open, since file() is not part of the FileReader interface.
    auto reader = std::make_unique<LocalReader>(native);
    if (!reader->file().open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (reader->file().error() == QFileDevice::PermissionsError || !fi.isReadable())
            return permissionDenied(filePath);
        return failed(FileOperation::Read, filePath, reader->file().errorString());
    }
    return std::unique_ptr<FileReader>(std::move(reader));
}

// Decides which file is really written and how, then opens it. Nothing reaches the target before
// commit() unless it is written in place. Errors name the path the caller gave, or its parent when
// that is missing, and not the file behind a link.
Result<std::unique_ptr<FileWriter>> LocalFileAccess::openForReplacing(const FilePath &filePath) const
{
    const QString native = filePath.nativePath();
    const QFileInfo fi(native);
    if (fi.isDir())
        return isADirectory(filePath);
    const FilePath parent = filePath.parentDir();
    if (!parent.isEmpty() && !QFileInfo(parent.nativePath()).isDir())
        return noSuchFile(parent);
    // A link stays a link, even one that leads nowhere yet: what it leads to is written.
    QFileInfo target(native);
    // Goes from link to link until something that is no link; symLinkTarget() gives absolute
    // paths, so relative links work. With a -> b -> c and c missing, c is created and both links
    // remain. The bound ends the walk when links point at each other.
    for (int hops = 0; hops < 40 && target.isSymLink(); ++hops)
        target = QFileInfo(target.symLinkTarget());
    if (target.isDir())
        return isADirectory(filePath);
    // A read-only file stays so, though a rename could replace it.
    if (target.exists() && !target.isWritable())
        return permissionDenied(filePath);
    // Where no temporary can be made beside it the file itself is written, as before.
    const bool inPlace = target.exists()
        && (!QFileInfo(target.absolutePath()).isWritable() || !target.isFile());
    auto writer = std::make_unique<LocalWriter>(filePath, target.absoluteFilePath(), inPlace);
    // Truncate clears the old contents for the in-place case. NotOpen is zero and adds no flag;
    // QSaveFile starts with an empty temporary anyway.
    if (!writer->file().open(QIODevice::WriteOnly | (inPlace ? QIODevice::Truncate : QIODevice::NotOpen))) {
        if (writer->file().error() == QFileDevice::PermissionsError
            || (fi.exists() && !fi.isWritable()))
            return permissionDenied(filePath);
        return failed(FileOperation::Write, filePath, writer->file().errorString());
    }
    return std::unique_ptr<FileWriter>(std::move(writer));
}

// Creates an empty file readable and writable by its owner alone, and returns its path. The file
// is closed on return and stays on disk, so removing it is up to the caller.
Result<FilePath> LocalFileAccess::createTempFile(const FilePath &templatePath) const
{
    const FilePath parent = templatePath.parentDir();
    if (!parent.isEmpty() && !QFileInfo(parent.nativePath()).isDir())
        return noSuchFile(parent);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const FilePath candidate = tempFileName(templatePath);
        QFile file(candidate.nativePath());
        // NewOnly makes checking and creating one step: the open fails if the name exists, so two
        // processes that draw the same name cannot both get it.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            return candidate;
        }
        // A taken name is worth another try with a new candidate; any other failure would repeat,
        // so it ends the loop at once.
        if (QFileInfo::exists(candidate.nativePath()))
            continue;
        return failed(FileOperation::CreateTempFile, templatePath, file.errorString());
    }
    return failed(FileOperation::CreateTempFile, templatePath);
}

Result<FilePath> LocalFileAccess::createTempDir(const FilePath &templatePath) const
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const FilePath candidate = tempFileName(templatePath);
        const QString native = candidate.nativePath();
        // mkdir() and not mkpath(): it fails when the directory exists, which guarantees that the
        // returned one is new. Access is limited to the owner from the start.
        if (QDir().mkdir(native, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                     | QFileDevice::ExeOwner)) {
            return candidate;
        }
        if (QFileInfo::exists(native))
            continue;
        // mkdir() gives no reason, so it is worked out afterwards: the name is not taken, and if
        // the parent is a directory too, lacking permission is the answer given.
        const FilePath parent = templatePath.parentDir();
        if (!parent.isEmpty() && !QFileInfo(parent.nativePath()).isDir())
            return noSuchFile(parent);
        return permissionDenied(parent.isEmpty() ? templatePath : parent);
    }
    return failed(FileOperation::CreateTempDir, templatePath);
}

Result<FilePath> LocalFileAccess::homeDirectory() const
{
    return FilePath::fromString(QDir::homePath());
}

// The path must exist, because QFileSystemWatcher does not take up missing ones. The caller owns
// the watcher and ends the watch by destroying it.
Result<std::unique_ptr<FilePathWatcher>> LocalFileAccess::watch(const FilePath &filePath) const
{
    const QString native = filePath.nativePath();
    if (!QFileInfo::exists(native))
        return noSuchFile(filePath);
    return std::unique_ptr<FilePathWatcher>(std::make_unique<LocalFilePathWatcher>(filePath, native));
}

bool LocalFileAccess::supportsAtomicSaveFile(const FilePath &filePath) const
{
    Q_UNUSED(filePath)
    return true;
}

} // namespace Tarnix
