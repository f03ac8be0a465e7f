// The host's core services: settings, the parent of dialogs, the helper-executable and data
// directories.
#pragma once

#include <host/paths/filepath.h>
#include <host/result.h>
#include <host/tarnixhost_global.h>

#include <QString>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace Tarnix {

class TarnixSettings;

class TARNIX_HOST_EXPORT ICore
{
public:
    // The settings in <settings directory>/Tarnix.ini, made on first use. Main thread only.
    static TarnixSettings *settings();
    // Writes what changed in the settings to their file, under the lock on the file (see
    // SettingsLock), so that what other processes wrote meanwhile stays. Nothing changed:
    // nothing is written, also to a file that cannot be written. A clear error when a needed
    // write failed.
    static Result<> saveSettings();

    // An error when the settings file exists but cannot be read (its permissions, a directory
    // in its place): the settings then start empty and nothing is ever written to the file.
    static Result<> settingsReadable();
    // Part of the settings could not be read (what: a short description). The file is copied
    // aside before anything can write it (once per file); reportSettingsProblems() says so.
    static void noteDamagedSettings(const QString &what);
    // Warns, once, about what could not be read: the file, or parts of it. Also called before
    // every write.
    static void reportSettingsProblems();

    // Before the first settings() call; a later call saves the old settings and switches to
    // the new file (pointers from settings() then go stale). Unset: $TARNIX_SETTINGS_DIR, or
    // "tarnix" in the user's configuration directory.
    static void setSettingsDirectory(const QString &directory);
    static QString settingsDirectory();
    static QString settingsFileName();

    // The window that dialogs open on: the one set, else the active modal or active window.
    static QWidget *dialogParent();
    static void setDialogParent(QWidget *parent);

    // The directory of the host's helper programs (default <program dir>/../libexec/tarnix),
    // with rel appended when given. Off Windows, a directory in a drive folder of the simulated
    // Windows is named by its drive path ("C:/..."), as Windows names it.
    static FilePath libexecPath(const QString &rel = {});
    static void setLibexecPath(const FilePath &path);

    // The host's read-only data, <program dir>/../share/tarnix (translations/ holds the .qm
    // files), with rel appended when given. Like the other directories, found relative to the
    // program, so that an installation can move.
    static FilePath resourcePath(const QString &rel = {});
};

} // namespace Tarnix
