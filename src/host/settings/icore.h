// The host's core services: settings, the parent of dialogs, the helper-executable directory.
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
    // Writes the settings to their file. A clear error when that failed.
    static Result<> saveSettings();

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
    // with rel appended when given.
    static FilePath libexecPath(const QString &rel = {});
    static void setLibexecPath(const FilePath &path);
};

} // namespace Tarnix
