// Reading the automount root out of a distribution's /etc/wsl.conf.
#pragma once

#include <QString>

namespace Wsl::Internal {

// The "root" entry of the section "automount" without trailing slashes, "/mnt" when the text
// names none. Section names and keys ignore case; the value keeps its case and one pair of
// enclosing double quotes is removed. Nothing after the value counts as a comment.
QString parseAutomountRoot(const QString &wslConf);

} // namespace Wsl::Internal
