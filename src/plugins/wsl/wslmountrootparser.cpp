/*
 * Scans the text line by line while tracking the current section, and returns at the first
 * non-empty root entry, so later duplicates have no effect.
 */
#include "wslmountrootparser.h"

#include "wslpathmapping.h"

#include <QStringList>

namespace Wsl::Internal {

QString parseAutomountRoot(const QString &wslConf)
{
    QString section;
    const QStringList parts = wslConf.split(u'\n', Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        // Trimming also drops the "\r" of files written with Windows line ends.
        const QString line = part.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            section = line.mid(1, line.size() - 2).trimmed().toLower();
            continue;
        }
        if (section != u"automount")
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        if (line.left(equals).trimmed().toLower() != u"root")
            continue;
        QString value = line.mid(equals + 1).trimmed();
        // A lone quote both starts and ends the value; the size check leaves it as it is.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        // Runs after the unquoting, since the closing quote in "/win/" would hide the slash; a
        // bare "/" stays.
        value = withoutTrailingSlashes(value);
        if (!value.isEmpty())
            return value;
    }
    // Also reached when the entry is empty, as in root="", or the text is.
    return QStringLiteral("/mnt");
}

} // namespace Wsl::Internal
