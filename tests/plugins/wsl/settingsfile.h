// A settings file for one test, as an earlier run of the host left it, made the host's one.
// It ends in a comment that the host drops whenever it writes the file, so a test can tell
// whether a setting was written.
#pragma once

#include <host/settings/icore.h>

#include <QFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>

class SettingsFile
{
public:
    static constexpr char knownKey[] = "Wsl/KnownDistributions";

    // known unset: the file has no KnownDistributions at all.
    explicit SettingsFile(const std::optional<QStringList> &known = {})
    {
        if (!m_directory.isValid())
            return;
        if (known) {
            QSettings settings(fileName(), QSettings::IniFormat);
            settings.setValue(QLatin1String(knownKey), *known);
            settings.sync();
        }
        Tarnix::ICore::setSettingsDirectory(m_directory.path());
        m_valid = markAsLeft();
    }

    // Saves what the host holds and takes the file as it is now as what the last run left.
    bool markAsLeft()
    {
        if (!Tarnix::ICore::saveSettings())
            return false;
        QFile file(fileName());
        if (!file.open(QIODevice::Append))
            return false;
        return file.write(marker()) == marker().size();
    }

    bool isValid() const { return m_valid; }
    QString directory() const { return m_directory.path(); }
    QString fileName() const { return m_directory.filePath(QStringLiteral("Tarnix.ini")); }

    // Saves the host's settings first, as the host does when it exits.
    bool isRewritten() const
    {
        if (!Tarnix::ICore::saveSettings())
            return true;
        QFile file(fileName());
        return !file.open(QIODevice::ReadOnly) || !file.readAll().endsWith(marker());
    }

private:
    static QByteArray marker() { return "; as the last run left it\n"; }

    QTemporaryDir m_directory;
    bool m_valid = false;
};
