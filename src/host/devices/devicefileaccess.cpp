#include "devicefileaccess.h"

#include <host/tr.h>

#include <QRandomGenerator>

#include <utility>

namespace Tarnix {

DeviceFileAccess::DeviceFileAccess() = default;

DeviceFileAccess::~DeviceFileAccess() = default;

// homeDirectory() passes this error on, so without an override of either function there is no home
// directory.
Result<Environment> DeviceFileAccess::deviceEnvironment() const
{
    return ResultError(Tr::tr("This device gives no access to its environment."));
}

QString DeviceFileAccess::mapToDevicePath(const QString &hostPath) const
{
    return hostPath;
}

// The tests of the base all read one filePathInfo: an access that answers it gets them all.
static FilePathInfo infoOrMissing(const Result<FilePathInfo> &info)
{
    // The tests answer false on an error because they then read a default-constructed
    // FilePathInfo, so that default has to count as missing.
    return info ? *info : FilePathInfo();
}

// On Unix a directory usually has its execute bit set too, so the bit counts here just together
// with isFile().
bool DeviceFileAccess::isExecutableFile(const FilePath &filePath) const
{
    const FilePathInfo info = infoOrMissing(filePathInfo(filePath));
    return info.isFile() && info.permissions.testFlag(QFileDevice::ExeUser);
}

// Nothing is opened here: the answer is as good as the permission bits that filePathInfo()
// reports.
bool DeviceFileAccess::isReadableFile(const FilePath &filePath) const
{
    const FilePathInfo info = infoOrMissing(filePathInfo(filePath));
    return info.isFile() && info.permissions.testFlag(QFileDevice::ReadUser);
}

bool DeviceFileAccess::isWritableFile(const FilePath &filePath) const
{
    const FilePathInfo info = infoOrMissing(filePathInfo(filePath));
    return info.isFile() && info.permissions.testFlag(QFileDevice::WriteUser);
}

bool DeviceFileAccess::isReadableDirectory(const FilePath &filePath) const
{
    const FilePathInfo info = infoOrMissing(filePathInfo(filePath));
    return info.isDirectory() && info.permissions.testFlag(QFileDevice::ReadUser);
}

bool DeviceFileAccess::isWritableDirectory(const FilePath &filePath) const
{
    const FilePathInfo info = infoOrMissing(filePathInfo(filePath));
    return info.isDirectory() && info.permissions.testFlag(QFileDevice::WriteUser);
}

bool DeviceFileAccess::isFile(const FilePath &filePath) const
{
    return infoOrMissing(filePathInfo(filePath)).isFile();
}

bool DeviceFileAccess::isDirectory(const FilePath &filePath) const
{
    return infoOrMissing(filePathInfo(filePath)).isDirectory();
}

bool DeviceFileAccess::isSymLink(const FilePath &filePath) const
{
    // Reads the flag without asking for existence, so a link whose target is missing can still be
    // recognized.
    return infoOrMissing(filePathInfo(filePath)).isSymLink;
}

bool DeviceFileAccess::hasHardLinks(const FilePath &filePath) const
{
    const FilePathInfo info = infoOrMissing(filePathInfo(filePath));
    // A count of 1 is the file's own name, 2 or more means that another entry names it.
    // Directories are left out, since on many Unix file systems their count includes the ".."
    // entries of subdirectories.
    return info.isFile() && info.linkCount > 1;
}

Result<> DeviceFileAccess::ensureWritableDirectory(const FilePath &filePath) const
{
    // Asks for the info itself instead of calling isDirectory(), which would turn a failed lookup
    // into false and lead to an attempt to create the directory.
    const Result<FilePathInfo> info = filePathInfo(filePath);
    if (!info)
        return ResultError(info.error());
    if (info->exists() && !info->isDirectory())
        return notADirectory(filePath);
    if (!info->exists()) {
        if (const Result<> created = createDirectory(filePath); !created)
            return created;
    }
    // Needs a fresh lookup, because the info above was taken before the directory may have been
    // created.
    if (!isWritableDirectory(filePath))
        return permissionDenied(filePath);
    return ResultOk;
}

Result<> DeviceFileAccess::ensureExistingFile(const FilePath &filePath) const
{
    const Result<FilePathInfo> info = filePathInfo(filePath);
    if (!info)
        return ResultError(info.error());
    if (info->isFile())
        return ResultOk;
    // Anything else under this name, such as a directory, is refused before the write below is
    // tried.
    if (info->exists())
        return notAFile(filePath);
    // Writing truncates, so this step must stay behind the checks above: an existing file has
    // already returned with its contents untouched.
    const Result<qint64> written = writeFileContents(filePath, {});
    if (!written)
        return ResultError(written.error());
    return ResultOk;
}

Result<> DeviceFileAccess::createDirectory(const FilePath &filePath) const
{
    return notSupported(filePath);
}

bool DeviceFileAccess::exists(const FilePath &filePath) const
{
    return infoOrMissing(filePathInfo(filePath)).exists();
}

Result<> DeviceFileAccess::removeFile(const FilePath &filePath) const
{
    return notSupported(filePath);
}

Result<> DeviceFileAccess::removeRecursively(const FilePath &filePath) const
{
    return notSupported(filePath);
}

Result<> DeviceFileAccess::copyFile(const FilePath &source, const FilePath &target) const
{
    const Result<FilePathInfo> info = filePathInfo(source);
    if (!info)
        return ResultError(info.error());
    if (!info->exists())
        return noSuchFile(source);
    if (info->isDirectory())
        return isADirectory(source);
    if (isDirectory(target))
        return isADirectory(target);
    const Result<std::unique_ptr<FileReader>> reader = openForReading(source);
    if (!reader)
        return ResultError(reader.error());
    const Result<std::unique_ptr<FileWriter>> writer = openForReplacing(target);
    if (!writer)
        return ResultError(writer.error());
    if (const Result<qint64> copied = copyStream(**reader, **writer, source, target); !copied)
        return ResultError(copied.error());
    return setPermissions(target, info->permissions);
}

Result<> DeviceFileAccess::createSymLink(const FilePath &target, const FilePath &symLink) const
{
    Q_UNUSED(target)
    return notSupported(symLink);
}

Result<> DeviceFileAccess::copyRecursively(const FilePath &source, const FilePath &target) const
{
    const Result<FilePathInfo> info = filePathInfo(source);
    if (!info)
        return ResultError(info.error());
    // Links are dealt with before the existence test, so that a dangling link can be copied as a
    // link instead of ending as a missing file.
    if (info->isSymLink) {
        const Result<FilePath> linkTarget = symLinkTarget(source);
        if (!linkTarget)
            return ResultError(linkTarget.error());
        // The first argument is what the new link points to, the second where it is made. As
        // symLinkTarget() answers an absolute path, a link /a/x to "y" copied to /b/x points to
        // /a/y, not to /b/y.
        return createSymLink(*linkTarget, target);
    }
    if (!info->exists())
        return noSuchFile(source);
    if (!info->isDirectory())
        return copyFile(source, target);
    // Copying /a to /a/b would find the new directory among the entries of /a and copy it into
    // itself again and again.
    if (target.isSelfOrInside(source)) {
        return ResultError(Tr::tr("Cannot copy the directory \"%1\" into itself (\"%2\").")
                               .arg(source.toUserOutput(), target.toUserOutput()));
    }
    // The directory must be there before its entries are copied into it. One that exists already
    // is success for createDirectory(), so the copy is then merged into it.
    if (const Result<> created = createDirectory(target); !created)
        return created;

    // The callback can answer no more than Continue or Stop, so the error of a failed entry is
    // kept here. It needs its own check after the listing, which may report success although it
    // was stopped early.
    Result<> result = ResultOk;
    // With source /a and target /b, the entry /a/c.txt goes to /b/c.txt; a subdirectory takes the
    // same way and recurses. The listing's information is ignored because the nested call looks up
    // the entry itself.
    const IterateDirCallback copyEntry = [&](const FilePath &entry, const FilePathInfo &) {
        result = copyRecursively(entry, target.pathAppended(entry.fileName()));
        return result ? IterationPolicy::Continue : IterationPolicy::Stop;
    };
    // Without Hidden the copy would lack dot files, and without System it would lack dangling
    // links on Unix.
    const FileFilter everything({}, QDir::AllEntries | QDir::Hidden | QDir::System);
    if (const Result<> listed = iterateDirectory(source, copyEntry, everything); !listed)
        return listed;
    if (!result)
        return result;
    // Waits until the entries are in place: a source directory without write permission would
    // otherwise make its copy refuse them.
    return setPermissions(target, info->permissions);
}

Result<> DeviceFileAccess::renameFile(const FilePath &source, const FilePath &target) const
{
    Q_UNUSED(target)
    return notSupported(source);
}

Result<FilePath> DeviceFileAccess::symLinkTarget(const FilePath &filePath) const
{
    return notSupported(filePath);
}

// While this fails, copying and the ensure functions stop at their first step, before anything is
// written.
Result<FilePathInfo> DeviceFileAccess::filePathInfo(const FilePath &filePath) const
{
    return notSupported(filePath);
}

// The metadata of an existing path, or the error that tells why there is none.
static Result<FilePathInfo> existingInfo(const Result<FilePathInfo> &info,
                                         const ResultError &missing)
{
    if (!info)
        return info;
    // A missing path is a successful answer of filePathInfo(), but it has no date, size or
    // permissions to give, so the getters need it as an error.
    if (!info->exists())
        return missing;
    return info;
}

Result<QDateTime> DeviceFileAccess::lastModified(const FilePath &filePath) const
{
    // A failed lookup keeps its own error; the "does not exist" text is used when the lookup
    // worked and found nothing.
    const Result<FilePathInfo> info = existingInfo(filePathInfo(filePath), noSuchFile(filePath));
    if (!info)
        return ResultError(info.error());
    return info->lastModified;
}

Result<QFile::Permissions> DeviceFileAccess::permissions(const FilePath &filePath) const
{
    const Result<FilePathInfo> info = existingInfo(filePathInfo(filePath), noSuchFile(filePath));
    if (!info)
        return ResultError(info.error());
    return info->permissions;
}

// copyFile() and the directory branch of copyRecursively() end with this call, so an access that
// can write files must override it as well for those copies to succeed.
Result<> DeviceFileAccess::setPermissions(const FilePath &filePath,
                                          QFile::Permissions permissions) const
{
    Q_UNUSED(permissions)
    return notSupported(filePath);
}

Result<qint64> DeviceFileAccess::fileSize(const FilePath &filePath) const
{
    const Result<FilePathInfo> info = existingInfo(filePathInfo(filePath), noSuchFile(filePath));
    if (!info)
        return ResultError(info.error());
    return info->size;
}

// Owner and group are not derived from filePathInfo(), so they need overrides of their own even
// where the tests work.
Result<QString> DeviceFileAccess::owner(const FilePath &filePath) const
{
    return notSupported(filePath);
}

Result<uint> DeviceFileAccess::ownerId(const FilePath &filePath) const
{
    return notSupported(filePath);
}

Result<QString> DeviceFileAccess::group(const FilePath &filePath) const
{
    return notSupported(filePath);
}

Result<uint> DeviceFileAccess::groupId(const FilePath &filePath) const
{
    return notSupported(filePath);
}

Result<qint64> DeviceFileAccess::bytesAvailable(const FilePath &filePath) const
{
    return notSupported(filePath);
}

// isSameFile() compares these ids. Until this is overridden no two paths count as the same file,
// not even a path and itself.
Result<QString> DeviceFileAccess::fileId(const FilePath &filePath) const
{
    return notSupported(filePath);
}

bool DeviceFileAccess::isSameFile(const FilePath &filePath, const FilePath &other) const
{
    const Result<QString> id = fileId(filePath);
    const Result<QString> otherId = fileId(other);
    // Two failed lookups do not make a match. Ids "8:41" and "8:41" are the same file, "8:41" and
    // "9:41" are not, since inode numbers repeat across file systems.
    return id && otherId && *id == *otherId;
}

// The scope changes nothing here: the name is tested as it stands, with no suffix added.
bool DeviceFileAccess::refersToExecutableFile(const FilePath &filePath,
                                              FilePath::MatchScope matchScope) const
{
    Q_UNUSED(matchScope)
    return isExecutableFile(filePath);
}

// The callback is not called at all, so a caller that collects entries must check the result to
// tell this from an empty directory.
Result<> DeviceFileAccess::iterateDirectory(const FilePath &dirPath,
                                            const IterateDirCallback &callBack,
                                            const FileFilter &filter) const
{
    Q_UNUSED(callBack)
    Q_UNUSED(filter)
    return notSupported(dirPath);
}

Result<QByteArray> DeviceFileAccess::fileContents(const FilePath &filePath, qint64 limit,
                                                  qint64 offset) const
{
    Q_UNUSED(limit)
    Q_UNUSED(offset)
    return notSupported(filePath);
}

// copyFile() writes through this function, and ensureExistingFile() calls it with empty data to
// create a file.
Result<qint64> DeviceFileAccess::writeFileContents(const FilePath &filePath,
                                                   const QByteArray &data) const
{
    Q_UNUSED(data)
    return notSupported(filePath);
}

FileReader::~FileReader() = default;

FileWriter::~FileWriter() = default;

namespace {

// Pieces by offset: each one opens the file anew.
class PieceReader : public FileReader
{
public:
    PieceReader(const DeviceFileAccess *access, const FilePath &filePath)
        : m_access(access), m_filePath(filePath)
    {}
    Result<QByteArray> read(qint64 maxSize) override
    {
        Result<QByteArray> piece = m_access->fileContents(m_filePath, maxSize, m_offset);
        if (piece)
            m_offset += piece->size();
        return piece;
    }

private:
    const DeviceFileAccess *m_access;
    FilePath m_filePath;
    qint64 m_offset = 0;
};

class MemoryWriter : public FileWriter
{
public:
    MemoryWriter(const DeviceFileAccess *access, const FilePath &filePath)
        : m_access(access), m_filePath(filePath)
    {}
    Result<> write(const QByteArray &data) override
    {
        m_data += data;
        return ResultOk;
    }
    Result<qint64> commit() override
    {
        const QByteArray data = std::exchange(m_data, {});
        return m_access->writeFileContents(m_filePath, data);
    }
    void abort() override { m_data.clear(); }

private:
    const DeviceFileAccess *m_access;
    FilePath m_filePath;
    QByteArray m_data;
};

} // namespace

Result<std::unique_ptr<FileReader>> DeviceFileAccess::openForReading(const FilePath &filePath) const
{
    return std::unique_ptr<FileReader>(std::make_unique<PieceReader>(this, filePath));
}

Result<std::unique_ptr<FileWriter>> DeviceFileAccess::openForReplacing(const FilePath &filePath) const
{
    return std::unique_ptr<FileWriter>(std::make_unique<MemoryWriter>(this, filePath));
}

Result<qint64> DeviceFileAccess::copyStream(FileReader &reader, FileWriter &writer,
                                            const FilePath &source, const FilePath &target,
                                            const std::function<bool()> &cancelled)
{
    for (;;) {
        if (cancelled && cancelled()) {
            writer.abort();
            return ResultError(Tr::tr("Interrupted: \"%1\" was left as it was.")
                                   .arg(target.toUserOutput()));
        }
        const Result<QByteArray> piece = reader.read(streamPieceSize);
        if (!piece) {
            writer.abort();
            return ResultError(Tr::tr("%1 \"%2\" was left as it was.")
                                   .arg(piece.error(), target.toUserOutput()));
        }
        if (piece->isEmpty())
            break;
        if (const Result<> written = writer.write(*piece); !written) {
            writer.abort();
            return ResultError(written.error());
        }
    }
    Q_UNUSED(source)
    return writer.commit();
}

static QString reasonText(const QString &reason)
{
    QString why = reason.simplified();
    while (why.endsWith(u'.'))
        why.chop(1);
    return why;
}

ResultError DeviceFileAccess::writeFailed(const FilePath &filePath, const QString &reason)
{
    return ResultError(Tr::tr("Cannot write \"%1\": %2. The file was left as it was.")
                           .arg(filePath.toUserOutput(), reasonText(reason)));
}

ResultError DeviceFileAccess::writeInPlaceFailed(const FilePath &filePath, const QString &reason)
{
    return ResultError(
        Tr::tr("Cannot write \"%1\": %2. The file was written in place and may now be "
               "incomplete.")
            .arg(filePath.toUserOutput(), reasonText(reason)));
}

Result<FilePath> DeviceFileAccess::createTempFile(const FilePath &templatePath) const
{
    return notSupported(templatePath);
}

Result<FilePath> DeviceFileAccess::createTempDir(const FilePath &templatePath) const
{
    return notSupported(templatePath);
}

Result<FilePath> DeviceFileAccess::homeDirectory() const
{
    const Result<Environment> environment = deviceEnvironment();
    if (!environment)
        return ResultError(environment.error());
    const QString home = environment->value("HOME");
    // An empty HOME is an error here, because a path made from it would name no directory.
    if (home.isEmpty())
        return ResultError(Tr::tr("The device's environment names no home directory."));
    return FilePath::fromParts({}, {}, home);
}

// Has a text of its own instead of notSupported(), since a device may give access to its files and
// still be unable to watch them.
Result<std::unique_ptr<FilePathWatcher>> DeviceFileAccess::watch(const FilePath &filePath) const
{
    return ResultError(Tr::tr("Changes of \"%1\" cannot be watched: the device does not support "
                              "watching files.")
                           .arg(filePath.toUserOutput()));
}

QStringConverter::Encoding DeviceFileAccess::processStdOutEncoding(const FilePath &executable) const
{
    Q_UNUSED(executable)
    return QStringConverter::Utf8;
}

QStringConverter::Encoding DeviceFileAccess::processStdErrEncoding(const FilePath &executable) const
{
    Q_UNUSED(executable)
    return QStringConverter::Utf8;
}

// Saving beside the original needs renameFile(), which fails in the base too, so an access should
// answer true just when its rename can replace a file.
bool DeviceFileAccess::supportsAtomicSaveFile(const FilePath &filePath) const
{
    Q_UNUSED(filePath)
    return false;
}

bool DeviceFileAccess::supportsRemovingFiles() const
{
    return true;
}

ResultError DeviceFileAccess::notSupported(const FilePath &filePath)
{
    return ResultError(Tr::tr("The file \"%1\" cannot be reached: the device gives no access to "
                              "its files.")
                           .arg(filePath.toUserOutput()));
}

ResultError DeviceFileAccess::noSuchFile(const FilePath &filePath)
{
    return ResultError(Tr::tr("\"%1\" does not exist.").arg(filePath.toUserOutput()));
}

ResultError DeviceFileAccess::notAFile(const FilePath &filePath)
{
    return ResultError(Tr::tr("\"%1\" is not a file.").arg(filePath.toUserOutput()));
}

ResultError DeviceFileAccess::notADirectory(const FilePath &filePath)
{
    return ResultError(Tr::tr("\"%1\" is not a directory.").arg(filePath.toUserOutput()));
}

ResultError DeviceFileAccess::isADirectory(const FilePath &filePath)
{
    return ResultError(Tr::tr("\"%1\" is a directory.").arg(filePath.toUserOutput()));
}

// Serves accesses that override symLinkTarget(), for which a path that is no link is an error.
ResultError DeviceFileAccess::notASymLink(const FilePath &filePath)
{
    return ResultError(Tr::tr("\"%1\" is not a symbolic link.").arg(filePath.toUserOutput()));
}

ResultError DeviceFileAccess::permissionDenied(const FilePath &filePath)
{
    return ResultError(Tr::tr("Permission denied: \"%1\".").arg(filePath.toUserOutput()));
}

// Each operation a sentence of its own (%1 the path, %2 the reason), as translators need them.
static QString failureSentence(FileOperation operation, bool withReason)
{
    // There is no default label, so that compilers which warn about unhandled enumerators point
    // out an operation added without a sentence.
    switch (operation) {
    case FileOperation::Create:
        return withReason ? Tr::tr("Cannot create \"%1\": %2") : Tr::tr("Cannot create \"%1\".");
    case FileOperation::CreateDirectory:
        return withReason ? Tr::tr("Cannot create the directory \"%1\": %2")
                          : Tr::tr("Cannot create the directory \"%1\".");
    case FileOperation::CreateLink:
        return withReason ? Tr::tr("Cannot create the link \"%1\": %2")
                          : Tr::tr("Cannot create the link \"%1\".");
    case FileOperation::CreateTempFile:
        return withReason ? Tr::tr("Cannot create a temporary file from \"%1\": %2")
                          : Tr::tr("Cannot create a temporary file from \"%1\".");
    case FileOperation::CreateTempDir:
        return withReason ? Tr::tr("Cannot create a temporary directory from \"%1\": %2")
                          : Tr::tr("Cannot create a temporary directory from \"%1\".");
    case FileOperation::Remove:
        return withReason ? Tr::tr("Cannot remove \"%1\": %2") : Tr::tr("Cannot remove \"%1\".");
    case FileOperation::Copy:
        return withReason ? Tr::tr("Cannot copy \"%1\": %2") : Tr::tr("Cannot copy \"%1\".");
    case FileOperation::CopyTo:
        return withReason ? Tr::tr("Cannot copy to \"%1\": %2") : Tr::tr("Cannot copy to \"%1\".");
    case FileOperation::Rename:
        return withReason ? Tr::tr("Cannot rename \"%1\": %2") : Tr::tr("Cannot rename \"%1\".");
    case FileOperation::RenameTo:
        return withReason ? Tr::tr("Cannot rename to \"%1\": %2")
                          : Tr::tr("Cannot rename to \"%1\".");
    case FileOperation::Read:
        return withReason ? Tr::tr("Cannot read \"%1\": %2") : Tr::tr("Cannot read \"%1\".");
    case FileOperation::ReadInformation:
        return withReason ? Tr::tr("Cannot read the information of \"%1\": %2")
                          : Tr::tr("Cannot read the information of \"%1\".");
    case FileOperation::ReadLink:
        return withReason ? Tr::tr("Cannot read the link \"%1\": %2")
                          : Tr::tr("Cannot read the link \"%1\".");
    case FileOperation::ReadOwner:
        return withReason ? Tr::tr("Cannot read the owner of \"%1\": %2")
                          : Tr::tr("Cannot read the owner of \"%1\".");
    case FileOperation::ReadGroup:
        return withReason ? Tr::tr("Cannot read the group of \"%1\": %2")
                          : Tr::tr("Cannot read the group of \"%1\".");
    case FileOperation::ReadFreeSpace:
        return withReason ? Tr::tr("Cannot read the free space of \"%1\": %2")
                          : Tr::tr("Cannot read the free space of \"%1\".");
    case FileOperation::SetPermissions:
        return withReason ? Tr::tr("Cannot set the permissions of \"%1\": %2")
                          : Tr::tr("Cannot set the permissions of \"%1\".");
    case FileOperation::List:
        return withReason ? Tr::tr("Cannot list \"%1\": %2") : Tr::tr("Cannot list \"%1\".");
    case FileOperation::Write:
        return withReason ? Tr::tr("Cannot write \"%1\": %2") : Tr::tr("Cannot write \"%1\".");
    case FileOperation::Watch:
        return withReason ? Tr::tr("Cannot watch \"%1\": %2") : Tr::tr("Cannot watch \"%1\".");
    }
    Q_UNREACHABLE();
    return {};
}

ResultError DeviceFileAccess::failed(FileOperation operation, const FilePath &filePath,
                                     const QString &reason)
{
    // System messages may end in a line break. After trimming, a reason of mere white space counts
    // as none and selects the sentence that ends at the path.
    const QString why = reason.trimmed();
    const QString sentence = failureSentence(operation, !why.isEmpty());
    // The short sentence has no %2, so passing a reason to it would make QString::arg() warn about
    // the argument left over.
    if (why.isEmpty())
        return ResultError(sentence.arg(filePath.toUserOutput()));
    // Both texts go in with one call. Chained arg() calls would also replace a "%2" inside the
    // path, so a file named "a%2" would have the reason put into its name.
    return ResultError(sentence.arg(filePath.toUserOutput(), why));
}

// Makes up a name without creating anything or looking whether it is taken, so the caller has to
// cope with a name that exists.
FilePath DeviceFileAccess::tempFileName(const FilePath &templatePath)
{
    static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = templatePath.fileName();
    // "log" becomes "log.XXXXXX", and so does "logXXX" become "logXXX.XXXXXX": fewer than six do
    // not count as a placeholder, and the dot keeps them out of the loop below.
    if (!name.endsWith(QLatin1String("XXXXXX")))
        name += QLatin1String(".XXXXXX");
    // Goes backwards to the first character that is no "X", so "logXXXXXXXX" gets eight random
    // characters. The array's size is 63 with its terminating zero; less one, bounded() gives 0 to
    // 61, the indexes of the 62 letters and digits.
    for (qsizetype i = name.size() - 1; i >= 0 && name.at(i) == u'X'; --i)
        name[i] = QLatin1Char(chars[QRandomGenerator::global()->bounded(int(sizeof chars) - 1)]);
    const FilePath parent = templatePath.parentDir();
    // A template with no parent directory has nothing to append the name to, so the name takes the
    // place of its path.
    return parent.isEmpty() ? templatePath.withNewPath(name) : parent.pathAppended(name);
}

} // namespace Tarnix
