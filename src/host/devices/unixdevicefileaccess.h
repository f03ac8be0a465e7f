// The file access of a POSIX system that the host can only run commands on: every operation is
// one /bin/sh command given to runOnDevice(), which a subclass implements (through a device's
// launcher, for instance). Paths and the other variable parts go to the shell as positional
// parameters of a fixed script, so that no name can change what a command does; data is
// written through standard input.
//
// Works with GNU and BusyBox tools alike: what is used is stat -L -c, test, cat, tail -c,
// head -c, mkdir -p, rm, cp, mv, ln -s, readlink, chmod, mktemp; a directory is listed with
// GNU find's -printf when the system has it (found out by the first listing) and else with one
// find -exec shell loop.
#pragma once

#include "devicefileaccess.h"
#include <host/process/commandline.h>
#include <host/tarnixhost_global.h>

#include <QByteArray>
#include <QMutex>

namespace Tarnix {

// How a command on the device ended.
struct TARNIX_HOST_EXPORT RunResult
{
    int exitCode = 0;
    QByteArray stdOut;
    QByteArray stdErr;
};

class TARNIX_HOST_EXPORT UnixDeviceFileAccess : public DeviceFileAccess
{
public:
    UnixDeviceFileAccess();
    ~UnixDeviceFileAccess() override;

    bool isExecutableFile(const FilePath &filePath) const override;
    bool isReadableFile(const FilePath &filePath) const override;
    bool isWritableFile(const FilePath &filePath) const override;
    bool isReadableDirectory(const FilePath &filePath) const override;
    bool isWritableDirectory(const FilePath &filePath) const override;
    bool isFile(const FilePath &filePath) const override;
    bool isDirectory(const FilePath &filePath) const override;
    bool isSymLink(const FilePath &filePath) const override;
    bool hasHardLinks(const FilePath &filePath) const override;
    Result<> ensureExistingFile(const FilePath &filePath) const override;
    Result<> createDirectory(const FilePath &filePath) const override;
    bool exists(const FilePath &filePath) const override;
    Result<> removeFile(const FilePath &filePath) const override;
    Result<> removeRecursively(const FilePath &filePath) const override;
    Result<> copyFile(const FilePath &source, const FilePath &target) const override;
    Result<> createSymLink(const FilePath &target, const FilePath &symLink) const override;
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
    bool isSameFile(const FilePath &filePath, const FilePath &other) const override;
    Result<> iterateDirectory(const FilePath &dirPath, const IterateDirCallback &callBack,
                              const FileFilter &filter) const override;
    Result<QByteArray> fileContents(const FilePath &filePath, qint64 limit = -1,
                                    qint64 offset = 0) const override;
    Result<qint64> writeFileContents(const FilePath &filePath,
                                     const QByteArray &data) const override;
    // A run per piece (DeviceFileAccess::streamPieceSize); a read fails when another file
    // takes the path's place between two pieces.
    Result<std::unique_ptr<FileReader>> openForReading(const FilePath &filePath) const override;
    Result<std::unique_ptr<FileWriter>> openForReplacing(const FilePath &filePath) const override;
    Result<FilePath> createTempFile(const FilePath &templatePath) const override;
    Result<FilePath> createTempDir(const FilePath &templatePath) const override;
    Result<FilePath> homeDirectory() const override;

    // Runs command (its executable a path on the device, its arguments quoted by the Linux
    // rules) with input on standard input. A run that could not start or did not end is a
    // value with a non-zero exit code and, on standard error, why.
    virtual Result<RunResult> runOnDevice(const CommandLine &command,
                                          const QByteArray &input) const = 0;

protected:
    // /bin/sh -c script with args as $1, $2, ...
    Result<RunResult> runInShell(const QString &script, const QStringList &args,
                                 const QByteArray &input = {}) const;

private:
    enum class Lister { Unknown, GnuFind, ShellLoop };

    bool test(const char *script, const FilePath &filePath) const;
    Result<QString> statField(const char *format, const FilePath &filePath) const;

    mutable QMutex m_mutex;
    mutable Lister m_lister = Lister::Unknown;
};

} // namespace Tarnix
