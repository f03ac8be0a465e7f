#include "icore.h"

#include <host/process/environment.h>
#include "icore_p.h"
#include "tarnixsettings.h"
#include <host/tr.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace Tarnix {

namespace {

struct CoreData
{
    QString settingsDirectory;
    std::unique_ptr<TarnixSettings> settings;
    QPointer<QWidget> dialogParent;
    FilePath libexecPath;
    bool libexecPathSet = false;

    // What could not be read of the current file, said once.
    QString readError;
    QStringList damage;
    QString damageCopy;
    bool damageCopyFailed = false;
    bool problemsReported = false;

    std::unique_ptr<QLockFile> lock;
    int lockDepth = 0;
};

CoreData &core()
{
    static CoreData data;
    return data;
}

QString defaultSettingsDirectory()
{
    const QString fromEnvironment = tarnixEnvironmentVariable("TARNIX_SETTINGS_DIR");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return Internal::platformSettingsDirectory();
}

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Another process holds the lock only while it reads and writes the file; a holder that is
// gone is seen at once, one that hangs after this.
constexpr std::chrono::seconds staleLockTime(10);
constexpr std::chrono::seconds lockWaitTime(30);

} // namespace

QString ICore::settingsDirectory()
{
    CoreData &d = core();
    if (d.settingsDirectory.isEmpty())
        d.settingsDirectory = QDir::cleanPath(defaultSettingsDirectory());
    return d.settingsDirectory;
}

QString ICore::settingsFileName()
{
    return settingsDirectory() + QLatin1String("/Tarnix.ini");
}

void ICore::setSettingsDirectory(const QString &directory)
{
    CoreData &d = core();
    const QString cleaned = QDir::cleanPath(QDir(directory).absolutePath());
    if (d.settings && cleaned != d.settingsDirectory) {
        if (const Result<> saved = saveSettings(); !saved)
            qWarning("%s", qPrintable(saved.error()));
        d.settings.reset();
    }
    if (cleaned != d.settingsDirectory) {
        d.readError.clear();
        d.damage.clear();
        d.damageCopy.clear();
        d.damageCopyFailed = false;
        d.problemsReported = false;
    }
    d.settingsDirectory = cleaned;
}

// Why the file that exists cannot be read at all; empty when it can (or does not exist).
static QString readProblem(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (!info.exists() && !info.isSymLink())
        return {};
    if (info.isDir())
        return Tr::tr("there is a directory in its place");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return {};
}

// The host writes every line with its line break: a file that ends without one was cut off.
static bool endsInTheMiddleOfALine(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() == 0)
        return false;
    return file.seek(file.size() - 1) && file.read(1) != "\n";
}

TarnixSettings *ICore::settings()
{
    CoreData &d = core();
    if (!d.settings) {
        const QString fileName = settingsFileName();
        // Read under the lock, as every write is: on Windows a file that a reader holds open
        // cannot be replaced, and the writer's save would fail. A lock that cannot be had
        // does not keep the settings from being read.
        const bool locked = QFileInfo::exists(fileName) && Internal::lockSettingsFile().has_value();
        const auto unlock = qScopeGuard([locked] {
            if (locked)
                Internal::unlockSettingsFile();
        });
        d.readError = readProblem(fileName);
        d.settings = std::make_unique<TarnixSettings>(fileName);
        d.settings->allKeys(); // the status is known once the file was read
        if (d.readError.isEmpty()) {
            if (d.settings->status() == QSettings::FormatError)
                noteDamagedSettings(Tr::tr("some lines are no settings"));
            else if (endsInTheMiddleOfALine(fileName))
                noteDamagedSettings(Tr::tr("it ends in the middle of a line"));
        }
    }
    return d.settings.get();
}

Result<> ICore::settingsReadable()
{
    settings();
    const CoreData &d = core();
    if (d.readError.isEmpty())
        return ResultOk;
    return ResultError(Tr::tr("The settings file \"%1\" cannot be read: %2.")
                           .arg(native(settingsFileName()), d.readError));
}

// QSettings writes back only what it could read: the copy is made before anything is written.
void ICore::noteDamagedSettings(const QString &what)
{
    CoreData &d = core();
    d.damage.append(what);
    if (!d.damageCopy.isEmpty())
        return;
    const QString fileName = settingsFileName();
    QFile damaged(fileName);
    const QByteArray content = damaged.open(QIODevice::ReadOnly) ? damaged.readAll() : QByteArray();
    // A file that stays as it is would get a copy at every start: one is enough.
    QString copy = fileName + QLatin1String(".unreadable");
    for (int i = 2; QFileInfo::exists(copy); ++i) {
        QFile earlier(copy);
        if (earlier.open(QIODevice::ReadOnly) && earlier.readAll() == content) {
            d.damageCopy = copy;
            d.problemsReported = false;
            return;
        }
        copy = fileName + QLatin1String(".unreadable.") + QString::number(i);
    }
    d.damageCopy = copy;
    d.damageCopyFailed = !QFile::copy(fileName, copy);
    d.problemsReported = false;
}

void ICore::reportSettingsProblems()
{
    CoreData &d = core();
    if (d.problemsReported)
        return;
    d.problemsReported = true;
    if (const Result<> readable = settingsReadable(); !readable) {
        qWarning("%s", qPrintable(Tr::tr("%1 The settings start empty, and nothing is saved.")
                                      .arg(readable.error())));
    }
    if (d.damage.isEmpty())
        return;
    const QString what = d.damage.join(QLatin1String("; "));
    const QString message = d.damageCopyFailed
        ? Tr::tr("The settings file \"%1\" could not be read fully (%2), and keeping a copy "
                 "as \"%3\" failed. What could be read is used.")
        : Tr::tr("The settings file \"%1\" could not be read fully (%2); it was kept as "
                 "\"%3\". What could be read is used.");
    qWarning("%s", qPrintable(message.arg(native(settingsFileName()), what,
                                          native(d.damageCopy))));
}

namespace Internal {

Result<> lockSettingsFile()
{
    CoreData &d = core();
    if (d.lockDepth++ > 0)
        return ResultOk;
    const QString directory = ICore::settingsDirectory();
    QDir().mkpath(directory);
    d.lock = std::make_unique<QLockFile>(ICore::settingsFileName()
                                         + QLatin1String(".update-lock"));
    d.lock->setStaleLockTime(staleLockTime);
    // An error other than a lock held elsewhere can be passing (the lock file removed by its
    // holder between the lock's own steps): tried again until the wait is over. One that will
    // not pass (a directory that takes no file: read-only, immutable, not ours) is not waited
    // for; what needs no write goes on without the lock.
    QDeadlineTimer deadline(lockWaitTime);
    while (!d.lock->tryLock(std::chrono::milliseconds(deadline.remainingTime()))
           && d.lock->error() == QLockFile::UnknownError && !deadline.hasExpired()
           && QFileInfo(directory).isWritable()) {
        QThread::msleep(20);
    }
    if (d.lock->isLocked())
        return ResultOk;
    const QLockFile::LockError error = d.lock->error();
    d.lock.reset();
    // A directory that takes no lock file takes no settings file either: a needed write
    // fails and says so.
    if (error != QLockFile::LockFailedError)
        return ResultOk;
    --d.lockDepth;
    return ResultError(Tr::tr("The settings file \"%1\" is locked by another process.")
                           .arg(native(ICore::settingsFileName())));
}

void unlockSettingsFile()
{
    CoreData &d = core();
    if (d.lockDepth > 0 && --d.lockDepth == 0)
        d.lock.reset();
}

Result<> syncSettingsFile()
{
    CoreData &d = core();
    TarnixSettings *s = d.settings.get();
    if (!s || !d.readError.isEmpty())
        return ResultOk; // nothing was read, so nothing is written over
    const QString fileName = ICore::settingsFileName();
    if (!s->hasUnsavedChanges()) {
        s->sync(); // reads what others wrote
        return ResultOk;
    }
    ICore::reportSettingsProblems();
    QDateTime modifiedBefore = QFileInfo(fileName).lastModified();
    if (modifiedBefore.isValid()) {
        // QSettings reads the file again only when its size or time differ from what it saw
        // last; what it saw last may be a file of the same size and time that another process
        // has replaced since. A time that it cannot have seen makes it read the file here,
        // under the lock, before it merges its changes.
        const QDateTime fresh = std::max(QDateTime::currentDateTimeUtc(),
                                         modifiedBefore.addMSecs(1));
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly)
            && file.setFileTime(fresh, QFileDevice::FileModificationTime)) {
            modifiedBefore = fresh;
        }
    }
    QDir().mkpath(ICore::settingsDirectory());
    s->sync();
    if (s->status() == QSettings::AccessError || !s->isWritable()) {
        return ResultError(Tr::tr("The settings could not be saved to \"%1\".")
                               .arg(native(fileName)));
    }
    s->setSaved();
    // QSettings takes a file of the same size and time as unchanged: one written twice
    // within the clock's resolution must not look so to the other processes.
    if (modifiedBefore.isValid() && QFileInfo(fileName).lastModified() <= modifiedBefore) {
        QFile file(fileName);
        if (file.open(QIODevice::ReadOnly))
            file.setFileTime(modifiedBefore.addMSecs(1), QFileDevice::FileModificationTime);
    }
    return ResultOk;
}

} // namespace Internal

Result<> ICore::saveSettings()
{
    CoreData &d = core();
    TarnixSettings *s = d.settings.get();
    if (!s || !s->hasUnsavedChanges())
        return ResultOk; // nothing changed
    if (const Result<> readable = settingsReadable(); !readable) {
        return ResultError(Tr::tr("The settings could not be saved to \"%1\": the file "
                                  "could not be read, and is kept as it is.")
                               .arg(native(settingsFileName())));
    }
    if (const Result<> locked = Internal::lockSettingsFile(); !locked)
        return locked;
    const Result<> synced = Internal::syncSettingsFile();
    Internal::unlockSettingsFile();
    return synced;
}

QWidget *ICore::dialogParent()
{
    if (QWidget *parent = core().dialogParent.data())
        return parent;
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        if (QWidget *modal = QApplication::activeModalWidget())
            return modal;
        return QApplication::activeWindow();
    }
    return nullptr;
}

void ICore::setDialogParent(QWidget *parent)
{
    core().dialogParent = parent;
}

// A directory of the installation, <program dir>/../<relative>: the layout is the same in the
// build tree, in an installed prefix and on Windows.
static QString besideProgram(const QString &relative)
{
    const QString programDir = QCoreApplication::applicationDirPath();
    if (programDir.isEmpty())
        return {};
    return QDir::cleanPath(programDir + QLatin1String("/../") + relative);
}


FilePath ICore::libexecPath(const QString &rel)
{
    CoreData &d = core();
    if (!d.libexecPathSet) {
        QString dir = besideProgram(QStringLiteral("libexec/tarnix"));
        if (!dir.isEmpty())
            dir = Internal::asWindowsHostPath(dir);
        d.libexecPath = FilePath::fromString(dir);
        d.libexecPathSet = !dir.isEmpty();
    }
    return rel.isEmpty() ? d.libexecPath : d.libexecPath.pathAppended(rel);
}

void ICore::setLibexecPath(const FilePath &path)
{
    CoreData &d = core();
    if (path.isLocal() && path.path().startsWith(u'/')) {
        d.libexecPath
            = FilePath::fromString(Internal::asWindowsHostPath(QDir::cleanPath(path.path())));
        d.libexecPathSet = true;
        return;
    }
    d.libexecPath = path;
    d.libexecPathSet = true;
}

FilePath ICore::resourcePath(const QString &rel)
{
    const FilePath dir = FilePath::fromString(besideProgram(QStringLiteral("share/tarnix")));
    return rel.isEmpty() || dir.isEmpty() ? dir : dir.pathAppended(rel);
}

} // namespace Tarnix
