// Text as wsl.exe prints it without WSL_UTF8: UTF-16LE, no byte-order mark.
#pragma once

#include <QByteArray>
#include <QString>

inline QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xff));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}
