// A Windows program for the tests: prints the arguments that Windows' own rules
// (CommandLineToArgvW) make of its command line, in UTF-8, each ended by a NUL byte, so that a
// test sees exactly what a Windows program gets.
#include <windows.h>

#include <shellapi.h>

#include <string>

int main()
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv)
        return 125;
    std::string bytes;
    for (int i = 1; i < argc; ++i) {
        // The size includes the terminating NUL, which ends the word in the output.
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string word(size_t(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, word.data(), size, nullptr, nullptr);
        bytes += word;
    }
    LocalFree(argv);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        if (!WriteFile(out, bytes.data() + done, DWORD(bytes.size() - done), &written, nullptr))
            return 124;
        done += written;
    }
    return 0;
}
