#include "icore.h"

#include <host/process/environment.h>
#include "tarnixsettings.h"
#include <host/tr.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QWidget>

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
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QLatin1String("/tarnix");
}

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
        d.settings->sync();
        d.settings.reset();
    }
    d.settingsDirectory = cleaned;
}

// QSettings writes back what it could read, also on its own from the event loop: keep the
// unreadable file before that happens.
static void keepUnreadableFile(const QString &fileName)
{
    QString copy = fileName + QLatin1String(".unreadable");
    for (int i = 2; QFileInfo::exists(copy); ++i)
        copy = fileName + QLatin1String(".unreadable.") + QString::number(i);
    const QString message = QFile::copy(fileName, copy)
        ? Tr::tr("The settings file \"%1\" could not be read fully; it was kept as \"%2\".")
              .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(copy))
        : Tr::tr("The settings file \"%1\" could not be read fully, and keeping a copy as "
                 "\"%2\" failed.")
              .arg(QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(copy));
    qWarning("%s", qPrintable(message));
}

TarnixSettings *ICore::settings()
{
    CoreData &d = core();
    if (!d.settings) {
        d.settings = std::make_unique<TarnixSettings>(settingsFileName());
        d.settings->allKeys(); // the status is known once the file was read
        if (d.settings->status() == QSettings::FormatError)
            keepUnreadableFile(settingsFileName());
    }
    return d.settings.get();
}

Result<> ICore::saveSettings()
{
    TarnixSettings *s = core().settings.get();
    if (!s)
        return ResultOk; // never read, so nothing changed
    QDir().mkpath(settingsDirectory());
    s->sync();
    if (s->status() == QSettings::AccessError || !s->isWritable()) {
        return ResultError(Tr::tr("The settings could not be saved to \"%1\".")
                               .arg(QDir::toNativeSeparators(settingsFileName())));
    }
    return ResultOk;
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

FilePath ICore::libexecPath(const QString &rel)
{
    CoreData &d = core();
    if (!d.libexecPathSet) {
        d.libexecPath = FilePath::fromString(QDir::cleanPath(
            QCoreApplication::applicationDirPath() + QLatin1String("/../libexec/tarnix")));
        d.libexecPathSet = !QCoreApplication::applicationDirPath().isEmpty();
    }
    return rel.isEmpty() ? d.libexecPath : d.libexecPath.pathAppended(rel);
}

void ICore::setLibexecPath(const FilePath &path)
{
    CoreData &d = core();
    d.libexecPath = path;
    d.libexecPathSet = true;
}

} // namespace Tarnix
