// How the host reaches the files of one file system: this machine's (LocalFileAccess) or a
// device's, which the device hands out through its file-access factory. FilePath routes every
// file operation on a path to the access of the path's device.
//
// Every operation may be called from any thread at once. Paths given to an access belong to
// its file system; FilePath never hands it a path of another device. Operations that can fail
// answer a Result whose error is one sentence that names the path; the tests (exists, isFile...)
// answer false when the answer cannot be had.
//
// The base does what can be done on top of other operations (the tests on filePathInfo,
// ensureWritableDirectory, ensureExistingFile, copyFile, copyRecursively, isSameFile,
// homeDirectory...); everything else answers that the device gives no access to its files, so
// that a device without real file access fails clearly instead of touching local files.
#pragma once

#include "filepathwatcher.h"
#include <host/paths/filefilter.h>
#include <host/paths/filepath.h>
#include <host/paths/filepathinfo.h>
#include <host/process/environment.h>
#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QStringConverter>

#include <functional>
#include <memory>

namespace Tarnix {

// A file operation that failed, so that its error is a whole sentence of its own (see
// DeviceFileAccess::failed()).
enum class FileOperation {
    Create,
    CreateDirectory,
    CreateLink,
    CreateTempFile,
    CreateTempDir,
    Remove,
    Copy,
    CopyTo,
    Rename,
    RenameTo,
    Read,
    ReadInformation,
    ReadLink,
    ReadOwner,
    ReadGroup,
    ReadFreeSpace,
    SetPermissions,
    List,
    Write,
    Watch
};

// A file's contents read piece by piece, so that no file needs to fit in memory. Every piece
// comes from the one file that was opened: a file renamed over the path meanwhile is not mixed
// in (an access that cannot keep the file open says so with an error instead).
class TARNIX_HOST_EXPORT FileReader
{
public:
    virtual ~FileReader();
    // The next bytes, at most maxSize (more than zero); no bytes at the end.
    virtual Result<QByteArray> read(qint64 maxSize) = 0;
};

// New contents for a file, written beside it and put in its place only by commit(): until
// then, and for good after abort(), a failure or the writer's end, the old file is unchanged.
// Readers and other writers see the old file or one writer's new file whole; of two writers,
// the last to commit wins.
class TARNIX_HOST_EXPORT FileWriter
{
public:
    virtual ~FileWriter(); // aborts unless committed
    virtual Result<> write(const QByteArray &data) = 0;
    // Puts the new contents in place of the file; the bytes written.
    virtual Result<qint64> commit() = 0;
    virtual void abort() = 0;
};

// What a directory iteration's callback (IterateDirCallback, filepath.h: an entry's path and
// what the listing told about it) answers.
enum class IterationPolicy { Stop, Continue };

class TARNIX_HOST_EXPORT DeviceFileAccess
{
public:
    DeviceFileAccess();
    virtual ~DeviceFileAccess();

    DeviceFileAccess(const DeviceFileAccess &) = delete;
    DeviceFileAccess &operator=(const DeviceFileAccess &) = delete;

    // The environment that programs on the device start with. Base: an error.
    virtual Result<Environment> deviceEnvironment() const;
    // The text under which the device sees a path of the host. Base: unchanged.
    virtual QString mapToDevicePath(const QString &hostPath) const;

    // The tests follow symbolic links (except isSymLink). Readable, writable and executable
    // mean: for the user through whom the device is reached.
    virtual bool isExecutableFile(const FilePath &filePath) const;
    virtual bool isReadableFile(const FilePath &filePath) const;
    virtual bool isWritableFile(const FilePath &filePath) const;
    virtual bool isReadableDirectory(const FilePath &filePath) const;
    virtual bool isWritableDirectory(const FilePath &filePath) const;
    virtual bool isFile(const FilePath &filePath) const;
    virtual bool isDirectory(const FilePath &filePath) const;
    virtual bool isSymLink(const FilePath &filePath) const;
    // A file that more than one directory entry names.
    virtual bool hasHardLinks(const FilePath &filePath) const;
    // A writable directory afterwards, created with its parents when missing.
    virtual Result<> ensureWritableDirectory(const FilePath &filePath) const;
    // A file afterwards: an existing file stays as it is, a missing one is created empty.
    virtual Result<> ensureExistingFile(const FilePath &filePath) const;
    // Creates the directory and its missing parents; an existing directory is success.
    virtual Result<> createDirectory(const FilePath &filePath) const;
    virtual bool exists(const FilePath &filePath) const;
    // A file or a symbolic link (not what it points to); a directory is an error.
    virtual Result<> removeFile(const FilePath &filePath) const;
    // A file, a link or a whole directory tree (links inside are removed, not followed).
    // A root directory is refused.
    virtual Result<> removeRecursively(const FilePath &filePath) const;
    // Contents and permissions; an existing target file is replaced, a directory is an error.
    virtual Result<> copyFile(const FilePath &source, const FilePath &target) const;
    // A link at symLink that holds target's path part as written.
    virtual Result<> createSymLink(const FilePath &target, const FilePath &symLink) const;
    // target becomes a copy of source: a file is copied, a directory with everything in it
    // (a symbolic link inside is copied as a link to the same target). Base: on the other
    // operations.
    virtual Result<> copyRecursively(const FilePath &source, const FilePath &target) const;
    // Renames within one file system; an existing target file is replaced.
    virtual Result<> renameFile(const FilePath &source, const FilePath &target) const;
    // What the link points to, made absolute against the link's directory (not resolved
    // further). A path that is no link is an error.
    virtual Result<FilePath> symLinkTarget(const FilePath &filePath) const;
    // A missing path is a value of type Missing; an error means the access could not tell.
    virtual Result<FilePathInfo> filePathInfo(const FilePath &filePath) const;
    // The metadata below: of what the path leads to; a missing path is an error.
    virtual Result<QDateTime> lastModified(const FilePath &filePath) const;
    virtual Result<QFile::Permissions> permissions(const FilePath &filePath) const;
    // Sets the owner, group and other bits; the User bits are ignored.
    virtual Result<> setPermissions(const FilePath &filePath, QFile::Permissions permissions) const;
    virtual Result<qint64> fileSize(const FilePath &filePath) const;
    virtual Result<QString> owner(const FilePath &filePath) const;
    virtual Result<uint> ownerId(const FilePath &filePath) const;
    virtual Result<QString> group(const FilePath &filePath) const;
    virtual Result<uint> groupId(const FilePath &filePath) const;
    // Bytes that the user may still write to the file system that holds the path.
    virtual Result<qint64> bytesAvailable(const FilePath &filePath) const;
    // Equal for two paths of the same file (hard links, links followed): "device:inode".
    virtual Result<QString> fileId(const FilePath &filePath) const;
    // Base: both have a file id and the ids are equal.
    virtual bool isSameFile(const FilePath &filePath, const FilePath &other) const;
    // An executable file under this name (on Windows also with the suffixes of the scope).
    // Base: isExecutableFile.
    virtual bool refersToExecutableFile(const FilePath &filePath,
                                        FilePath::MatchScope matchScope) const;
    // Hands every entry of the directory that the filter lets pass to the callback, with its
    // information, until the callback answers Stop. A missing path, a path that is no
    // directory and an unreadable directory are errors.
    virtual Result<> iterateDirectory(const FilePath &dirPath, const IterateDirCallback &callBack,
                                      const FileFilter &filter) const;
    // At most limit bytes (all when negative) from offset on; an offset at or past the end
    // gives no bytes.
    virtual Result<QByteArray> fileContents(const FilePath &filePath, qint64 limit = -1,
                                            qint64 offset = 0) const;
    // Replaces the file with data as openForReplacing() does; answers the bytes written.
    virtual Result<qint64> writeFileContents(const FilePath &filePath,
                                             const QByteArray &data) const;
    // The file for reading from its start in pieces. Base: fileContents() piece by piece.
    virtual Result<std::unique_ptr<FileReader>> openForReading(const FilePath &filePath) const;
    // New contents for the file, see FileWriter: a missing file is created (mode 0666 less the
    // umask), an existing one keeps its mode and, where the user may give it, its owner. A
    // symbolic link stays a link: what it leads to is replaced. A file with more than one name is
    // replaced under this name only; its other names keep the old contents. Where no file can be
    // made beside it (a directory the user may not write, a device), the file is written in
    // place: a failure then says that it may be incomplete. Base: collected in memory and
    // written by writeFileContents() at commit().
    virtual Result<std::unique_ptr<FileWriter>> openForReplacing(const FilePath &filePath) const;
    // A new file or directory (readable and writable only by its owner) whose name is the
    // template's file name with its trailing "X"s replaced by random letters and digits; a name
    // that does not end in "XXXXXX" gets ".XXXXXX" appended first.
    virtual Result<FilePath> createTempFile(const FilePath &templatePath) const;
    virtual Result<FilePath> createTempDir(const FilePath &templatePath) const;
    // The home directory of the user through whom the device is reached, as the path part of
    // the returned path (FilePath puts it on the device). Base: HOME of deviceEnvironment().
    virtual Result<FilePath> homeDirectory() const;
    // Base: an error, watching is not supported.
    virtual Result<std::unique_ptr<FilePathWatcher>> watch(const FilePath &filePath) const;
    // How the output of a program on the device is to be read. Base: UTF-8.
    virtual QStringConverter::Encoding processStdOutEncoding(const FilePath &executable) const;
    virtual QStringConverter::Encoding processStdErrEncoding(const FilePath &executable) const;
    // Whether a file may be saved by writing a temporary file beside it and renaming it over
    // the original. Base: false, the file is written in place.
    virtual bool supportsAtomicSaveFile(const FilePath &filePath) const;
    // Base: true.
    virtual bool supportsRemovingFiles() const;

protected:
    // The texts every access uses for the same faults, so that they read alike everywhere.
    static ResultError notSupported(const FilePath &filePath);
    static ResultError noSuchFile(const FilePath &filePath);
    static ResultError notAFile(const FilePath &filePath);
    static ResultError notADirectory(const FilePath &filePath);
    static ResultError isADirectory(const FilePath &filePath);
    static ResultError notASymLink(const FilePath &filePath);
    static ResultError permissionDenied(const FilePath &filePath);
    // "Cannot <do> "path": <reason>", one sentence for each operation, the reason as the
    // system gave it; without a reason the sentence ends at the path.
    static ResultError failed(FileOperation operation, const FilePath &filePath,
                              const QString &reason = {});
    // The name of a new temporary file for the template, as documented at createTempFile.
    static FilePath tempFileName(const FilePath &templatePath);
    // A write that failed: the reason, and that the file was left as it was.
    static ResultError writeFailed(const FilePath &filePath, const QString &reason);
    // A write in place that failed: the reason, and that the file may now be incomplete.
    static ResultError writeInPlaceFailed(const FilePath &filePath, const QString &reason);

public:
    // Copies everything the reader gives to the writer in pieces and commits; the writer is
    // aborted when a read or a write fails or when cancelled() answers true between pieces.
    static Result<qint64> copyStream(FileReader &reader, FileWriter &writer, const FilePath &source,
                                     const FilePath &target,
                                     const std::function<bool()> &cancelled = {});
    // The size of the pieces that copyStream() and the host's commands move at once.
    static constexpr qint64 streamPieceSize = 4 << 20;
};

} // namespace Tarnix
