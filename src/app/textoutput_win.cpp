#include "textoutput.h"

#include <qt_windows.h>

#include <fcntl.h>
#include <io.h>

namespace Tarnix::App {

void writeTextLine(FILE *stream, const QString &text)
{
    std::fflush(stream);
    const int fd = _fileno(stream);
    const HANDLE handle = HANDLE(_get_osfhandle(fd));
    const QString line = text + QLatin1String("\r\n");
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) {
        DWORD written = 0;
        WriteConsoleW(handle, line.utf16(), DWORD(line.size()), &written, nullptr);
        return;
    }
    // The ANSI code page cannot hold every name; UTF-8 loses nothing. The stream may be in
    // binary mode (a command wrote raw bytes before) or in text mode: the line ends are ours.
    QByteArray bytes = line.toUtf8();
    bytes.replace("\r\n", "\n").replace("\n", "\r\n");
    const int previousMode = _setmode(fd, _O_BINARY);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
    if (previousMode != -1)
        _setmode(fd, previousMode);
}

void writeBytes(FILE *stream, const QByteArray &bytes)
{
    std::fflush(stream);
    _setmode(_fileno(stream), _O_BINARY);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace Tarnix::App
