// How the host program writes text and bytes to its standard output or error.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace Tarnix::App {

// Writes text and a line break and flushes. On Linux in UTF-8 with LF; on Windows a console
// gets the text as it is (UTF-16), a pipe or file UTF-8 with CR LF, whatever the stream's mode.
void writeTextLine(FILE *stream, const QString &text);

// Writes the bytes as they are (on Windows no LF becomes CR LF) and flushes.
void writeBytes(FILE *stream, const QByteArray &bytes);

} // namespace Tarnix::App
