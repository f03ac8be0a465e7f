#include "icore_p.h"

#include <QDir>

#include <qt_windows.h>
#include <shlobj.h>

namespace Tarnix::Internal {

// The roaming application data, where Windows programs keep what follows the user from one
// machine to the next; QStandardPaths names it only together with an organisation.
QString platformSettingsDirectory()
{
    PWSTR folder = nullptr;
    QString directory;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DONT_VERIFY, nullptr,
                                       &folder))) {
        directory = QDir::fromNativeSeparators(QString::fromWCharArray(folder));
    }
    CoTaskMemFree(folder);
    if (directory.isEmpty())
        directory = QDir::homePath() + QLatin1String("/AppData/Roaming");
    return directory + QLatin1String("/Tarnix");
}

QString asWindowsHostPath(const QString &localPath)
{
    return localPath;
}

} // namespace Tarnix::Internal
