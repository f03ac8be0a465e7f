// Command lines: an executable and the argument text, quoted by the rules of the OS that
// reads it (POSIX sh for Linux and Unix, the MSVC runtime / CommandLineToArgvW for Windows).
#pragma once

#include <host/paths/filepath.h>
#include "ostype.h"
#include <host/tarnixhost_global.h>

#include <QString>
#include <QStringList>

namespace Tarnix {

class Environment;

enum RawType { Raw };

class TARNIX_HOST_EXPORT ProcessArgs
{
public:
    enum SplitError {
        SplitOk = 0,
        BadQuoting, // an unterminated quote
        FoundMeta // abortOnMeta and something only a shell can do (; | & < > ( ) ` $ * ...)
    };

    // arg as one word: sh reads back exactly arg (Linux and Unix types), and so does the MSVC
    // runtime (Windows type; cmd.exe's & | < > ^ ( ) are quoted too).
    static QString quoteArg(const QString &arg, OsType osType);
    // Appends arg, quoted, with a blank in between.
    static void addArg(QString *args, const QString &arg, OsType osType);
    // The words of cmd; empty with *err set when it cannot be split. With env, variables are
    // expanded ($NAME and ${NAME} for Linux, %NAME% for Windows) and pwd, when given, stands
    // for $PWD / %CD%. Without env (or for forms other than a plain name) "$" is a meta
    // character. Unquoted newlines are meta for Linux.
    static QStringList splitArgs(const QString &cmd, OsType osType, bool abortOnMeta = false,
                                 SplitError *err = nullptr, const Environment *env = nullptr,
                                 const QString *pwd = nullptr);
    static QString joinArgs(const QStringList &args, OsType osType);
};

class TARNIX_HOST_EXPORT CommandLine
{
public:
    CommandLine();
    CommandLine(const FilePath &executable);
    CommandLine(const FilePath &executable, const QStringList &arguments);
    CommandLine(const FilePath &executable, const QString &argumentText, RawType);

    FilePath executable() const { return m_executable; }
    void setExecutable(const FilePath &executable) { m_executable = executable; }

    // The OS whose rules quote the arguments: the executable's (FilePath::osType).
    OsType osType() const { return m_executable.osType(); }

    void addArg(const QString &arg);
    void addArg(const QString &arg, OsType osType);
    void addArgs(const QStringList &args);
    void addArgs(const QStringList &args, OsType osType);
    // Appended unchanged, with a blank in between.
    void addArgs(const QString &argumentText, RawType);
    void setArguments(const QString &argumentText) { m_arguments = argumentText; }

    // POSIX and-list "this && cmd", the executable of cmd quoted by POSIX rules. An empty
    // command line becomes cmd.
    void addCommandLineWithAnd(const CommandLine &cmd);
    // cmd as text (its executable quoted by its own OS's rules, then its argument text), added
    // as one argument by this command line's rules.
    void addCommandLineAsSingleArg(const CommandLine &cmd);

    // The argument text.
    QString arguments() const { return m_arguments; }
    // The arguments split by the executable's OS rules; empty when the text is badly quoted.
    QStringList splitArguments() const;
    // The executable as the program to run (its path on the device, the native path when
    // local) quoted by exeOsType's rules, then the argument text.
    QString toCommandText(OsType exeOsType) const;
    // The executable's user output, quoted, then the argument text.
    QString toUserOutput() const;

    bool isEmpty() const { return m_executable.isEmpty() && m_arguments.isEmpty(); }

    friend bool operator==(const CommandLine &a, const CommandLine &b)
    {
        return a.m_executable == b.m_executable && a.m_arguments == b.m_arguments;
    }
    friend bool operator!=(const CommandLine &a, const CommandLine &b) { return !(a == b); }

private:
    FilePath m_executable;
    QString m_arguments;
};

} // namespace Tarnix
