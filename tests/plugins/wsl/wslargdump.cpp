// Started inside a simulated distribution by the command-line tests: prints how it was started
// (its pid, uid, working directory, arguments and environment), every item ended by a NUL
// byte, so that any text, line breaks included, comes back unchanged. Plain C++ and POSIX:
// the distribution has no Qt.
#include <climits>
#include <cstdio>
#include <string>

#include <unistd.h>

extern char **environ;

int main(int argc, char **argv)
{
    std::string out;
    const auto item = [&out](const std::string &text) {
        out += text;
        out.push_back('\0');
    };
    item("pid=" + std::to_string(getpid()));
    item("uid=" + std::to_string(getuid()));
    char cwd[PATH_MAX];
    item(std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "(unknown)"));
    item("argc=" + std::to_string(argc - 1));
    for (int i = 1; i < argc; ++i)
        item(argv[i]);
    for (char **entry = environ; *entry; ++entry)
        item(std::string("env:") + *entry);
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
