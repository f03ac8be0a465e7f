// The file access of this machine, on Qt's file classes. FilePath uses it for every local path
// (drive paths on Linux reach the simulated Windows drives through FilePath::nativePath()).
#pragma once

#include "devicefileaccess.h"
#include <host/tarnixhost_global.h>

#include <memory>

namespace Tarnix {

// The operations change nothing in the object (every override is const) and a failed one answers
// through its Result. The bool queries have no room for an error, so a false from them comes
// without a reason. Whoever holds the pointer from instance() shares ownership and keeps the
// object alive.
class TARNIX_HOST_EXPORT LocalFileAccess final : public DeviceFileAccess
{
public:
    LocalFileAccess();
    ~LocalFileAccess() override;

    // The one instance FilePath routes local paths to.
    static std::shared_ptr<LocalFileAccess> instance();

    Result<Environment> deviceEnvironment() const override;
    bool isExecutableFile(const FilePath &filePath) const override;
    bool isReadableFile(const FilePath &filePath) const override;
    bool isWritableFile(const FilePath &filePath) const override;
    bool isReadableDirectory(const FilePath &filePath) const override;
    bool isWritableDirectory(const FilePath &filePath) const override;
    bool isFile(const FilePath &filePath) const override;
    bool isDirectory(const FilePath &filePath) const override;
    bool isSymLink(const FilePath &filePath) const override;
    Result<> createDirectory(const FilePath &filePath) const override;
    bool exists(const FilePath &filePath) const override;
    Result<> removeFile(const FilePath &filePath) const override;
    Result<> removeRecursively(const FilePath &filePath) const override;
    Result<> copyFile(const FilePath &source, const FilePath &target) const override;
    // What the link leads to comes first and the link to be made second. Both are FilePath, so
    // swapped arguments still compile.
    Result<> createSymLink(const FilePath &target, const FilePath &symLink) const override;
    // Takes the existing path first and the new one second, in the same order as copyFile().
    Result<> renameFile(const FilePath &source, const FilePath &target) const override;
    Result<FilePath> symLinkTarget(const FilePath &filePath) const override;
    Result<FilePathInfo> filePathInfo(const FilePath &filePath) const override;
    Result<> setPermissions(const FilePath &filePath, QFile::Permissions permissions) const override;
    Result<QString> owner(const FilePath &filePath) const override;
    Result<uint> ownerId(const FilePath &filePath) const override;
    Result<QString> group(const FilePath &filePath) const override;
    Result<uint> groupId(const FilePath &filePath) const override;
    Result<qint64> bytesAvailable(const FilePath &filePath) const override;
    Result<QString> fileId(const FilePath &filePath) const override;
    Result<> iterateDirectory(const FilePath &dirPath, const IterateDirCallback &callBack,
                              const FileFilter &filter) const override;
    // The defaults ask for the whole file: no limit (-1), from the first byte (offset 0).
    Result<QByteArray> fileContents(const FilePath &filePath, qint64 limit = -1,
                                    qint64 offset = 0) const override;
    Result<qint64> writeFileContents(const FilePath &filePath,
                                     const QByteArray &data) const override;
    // The caller owns the reader, and the unique_ptr destroys it when dropped.
    Result<std::unique_ptr<FileReader>> openForReading(const FilePath &filePath) const override;
    // The caller owns the writer too. FileWriter splits the work into write(), then commit() to
    // finish or abort() to give up.
    Result<std::unique_ptr<FileWriter>> openForReplacing(const FilePath &filePath) const override;
    Result<FilePath> createTempFile(const FilePath &templatePath) const override;
    Result<FilePath> createTempDir(const FilePath &templatePath) const override;
    Result<FilePath> homeDirectory() const override;
    // The watcher belongs to the caller, so it lives only as long as the returned pointer is kept.
    Result<std::unique_ptr<FilePathWatcher>> watch(const FilePath &filePath) const override;
    bool supportsAtomicSaveFile(const FilePath &filePath) const override;

private:
    // The owner's (or the group's) name, else its number; its number.
    static Result<QString> accountName(const FilePath &filePath, bool group);
    // Static like accountName(), so neither can use state of the instance. The flag picks the
    // group when true and the owner when false.
    static Result<uint> accountId(const FilePath &filePath, bool group);
};

} // namespace Tarnix
