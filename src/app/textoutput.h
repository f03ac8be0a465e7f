// How the host program writes a line of text to its standard output or error.
#pragma once

#include <QString>

#include <cstdio>

namespace Tarnix::App {

// Writes text and a line break and flushes. On Linux in UTF-8 with LF; on Windows a console
// gets the text as it is (UTF-16), a pipe or file UTF-8 with CR LF, whatever the stream's mode.
void writeTextLine(FILE *stream, const QString &text);

} // namespace Tarnix::App
