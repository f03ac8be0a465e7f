/*
 * Answers the platform questions with POSIX calls on names encoded by QFile::encodeName(), and
 * with QFileInfo for accounts. No state is kept between calls. A failed call leaves its cause in
 * errno, which systemError() turns into the text handed back to the caller.
 */
#include "localfileaccess_p.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarnix::LocalFilePlatform {

static QString systemError()
{
    // Reads errno, so it has to be called before another system call can overwrite the value.
    return QString::fromLocal8Bit(std::strerror(errno));
}

int linkCount(const QString &native)
{
    struct stat st;
    if (::stat(QFile::encodeName(native).constData(), &st) != 0)
        return 1;
    // stat() follows links, so for a symbolic link this is the count of the file it leads to.
    return int(st.st_nlink);
}

std::optional<QString> renameReplacing(const QString &from, const QString &to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return std::nullopt;
    return systemError();
}

QString readLink(const QString &native, QString *reason)
{
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t length
        = ::readlink(QFile::encodeName(native).constData(), buffer.data(), size_t(buffer.size()));
    if (length < 0) {
        *reason = systemError();
        return {};
    }
    // readlink() writes no terminating NUL; only the returned length tells where the target ends.
    return QFile::decodeName(buffer.left(length));
}

std::optional<QString> createSymbolicLink(const QString &target, const QString &link)
{
    if (::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()) == 0)
        return std::nullopt;
    return systemError();
}

bool fileAccount(const QString &native, Account which, QString *name, uint *id)
{
    const QFileInfo fi(native);
    // exists() follows links, so a dangling link gives false here.
    if (!fi.exists())
        return false;
    *name = which == Account::Owner ? fi.owner() : fi.group();
    *id = which == Account::Owner ? fi.ownerId() : fi.groupId();
    return true;
}

QString fileId(const QString &native, bool *missing, QString *reason)
{
    struct stat st;
    if (::stat(QFile::encodeName(native).constData(), &st) != 0) {
        *missing = errno == ENOENT;
        *reason = systemError();
        return {};
    }
    return QString("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino));
}

} // namespace Tarnix::LocalFilePlatform
