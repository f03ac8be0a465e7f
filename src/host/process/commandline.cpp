/*
 * Quotes arguments into command text, splits such text back into words, and builds command lines
 * on top of both. Windows text follows the MSVC runtime's rules and all other types follow POSIX
 * sh. Splitting scans from left to right, optionally expanding variables, and returns no words at
 * all after an error. CommandLine keeps its arguments as text that is already quoted, so the
 * executable, whose OS picks the default rules, should be set before arguments are added.
 */
#include "commandline.h"

#include "environment.h"

namespace Tarnix {

// Characters that are never special to sh, anywhere in a word. Anything else, non-ASCII
// included, is quoted: the shell's reading of other bytes depends on its locale.
static bool isShellSafe(QChar c)
{
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9'))
        return true;
    switch (c.unicode()) {
    case '_':
    case '@':
    case '%':
    case '+':
    // Harmless in an argument, but in the first word it makes an assignment; quoteExecutable()
    // handles that case.
    case '=':
    case ':':
    case ',':
    case '.':
    case '/':
    case '-':
        return true;
    default:
        return false;
    }
}

static QString quoteUnix(const QString &arg)
{
    // Without the quotes an empty argument would vanish when the text is split.
    if (arg.isEmpty())
        return QStringLiteral("''");
    if (std::all_of(arg.cbegin(), arg.cend(), isShellSafe))
        return arg;
    QString quoted = arg;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(u'\'', QLatin1String("'\\''"));
    return u'\'' + quoted + u'\'';
}

// The MSVC runtime's reading (and CommandLineToArgvW's): backslashes are literal unless they
// come before a double quote. cmd.exe's operators are quoted as well, for batch files.
static QString quoteWindows(const QString &arg)
{
    static const QString special = QStringLiteral(" \t\n\v\"&|<>^()");
    const bool needsQuotes = arg.isEmpty()
        || std::any_of(arg.cbegin(), arg.cend(), [](QChar c) { return special.contains(c); });
    if (!needsQuotes)
        return arg;
    QString quoted(u'"');
    // Backslashes are held back until the next character shows whether they need doubling.
    int backslashes = 0;
    for (const QChar c : arg) {
        if (c == u'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, the run is doubled and one more backslash escapes the quote itself: one
        // backslash and a quote become three backslashes and a quote.
        if (c == u'"')
            quoted.append(QString(backslashes * 2 + 1, u'\\'));
        else
            quoted.append(QString(backslashes, u'\\'));
        backslashes = 0;
        quoted.append(c);
    }
    quoted.append(QString(backslashes * 2, u'\\'));
    quoted.append(u'"');
    return quoted;
}

QString ProcessArgs::quoteArg(const QString &arg, OsType osType)
{
    return osType == OsTypeWindows ? quoteWindows(arg) : quoteUnix(arg);
}

void ProcessArgs::addArg(QString *args, const QString &arg, OsType osType)
{
    // Even an empty argument is written as a pair of quotes, so the text is empty only before the
    // first argument.
    if (!args->isEmpty())
        args->append(u' ');
    args->append(quoteArg(arg, osType));
}

// splitArgs() with its default options and the same OS type gives the list back.
QString ProcessArgs::joinArgs(const QStringList &args, OsType osType)
{
    QString result;
    for (const QString &arg : args)
        addArg(&result, arg, osType);
    return result;
}

namespace {

bool isNameStart(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || (c >= u'0' && c <= u'9');
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Word splitting as POSIX sh does it for one simple command, without running anything.
class UnixSplitter
{
public:
    // Keeps a reference to cmd and the bare pointers, so all of them must outlive the splitter.
    // Positions are not reset, so an object serves for one run().
    UnixSplitter(const QString &cmd, bool abortOnMeta, const Environment *env, const QString *pwd)
        : m_cmd(cmd), m_abortOnMeta(abortOnMeta), m_env(env), m_pwd(pwd)
    { }

    ProcessArgs::SplitError run()
    {
        const qsizetype n = m_cmd.size();
        while (m_i < n) {
            const QChar c = m_cmd.at(m_i);
            // When newlines are not an error, they separate words just as blanks do.
            if (isBlank(c) || c == u'\n') {
                if (c == u'\n' && m_abortOnMeta)
                    return ProcessArgs::FoundMeta;
                endWord();
                ++m_i;
            } else if (c == u'\\') {
                if (m_i + 1 >= n) {
                    // sh keeps a lone backslash at the very end.
                    appendText(c);
                    ++m_i;
                } else if (m_cmd.at(m_i + 1) == u'\n') {
                    // A backslash before a newline joins the lines: both characters vanish and the
                    // word goes on.
                    m_i += 2;
                } else {
                    // The escaped character skips the meta check, so \; is a plain semicolon even
                    // with abortOnMeta.
                    appendText(m_cmd.at(m_i + 1));
                    m_i += 2;
                }
            } else if (c == u'\'') {
                const qsizetype end = m_cmd.indexOf(u'\'', m_i + 1);
                if (end < 0)
                    return ProcessArgs::BadQuoting;
                // Marks a word even if nothing stands between the quotes, so '' yields an empty
                // argument.
                m_inWord = true;
                m_word.append(QStringView(m_cmd).mid(m_i + 1, end - m_i - 1));
                m_i = end + 1;
            } else if (c == u'"') {
                // The word stays open after the closing quote: a"b c"d is the single word ab cd.
                if (const auto err = doubleQuoted(); err != ProcessArgs::SplitOk)
                    return err;
            } else if (c == u'$') {
                if (!expand(false))
                    return ProcessArgs::FoundMeta;
            } else if (isMeta(c)) {
                if (m_abortOnMeta)
                    return ProcessArgs::FoundMeta;
                appendText(c);
                ++m_i;
            } else {
                appendText(c);
                ++m_i;
            }
        }
        endWord();
        return ProcessArgs::SplitOk;
    }

    QStringList args;

private:
    bool isMeta(QChar c) const
    {
        // These count in the middle of a word too, whereas a#b passes and a separate #b does not.
        static const QString always = QStringLiteral(";&|<>()`*?[");
        if (always.contains(c))
            return true;
        // Special only where a word starts: comments, tilde expansion, negation.
        return !m_inWord && (c == u'#' || c == u'~' || c == u'!');
    }

    void appendText(QChar c)
    {
        m_inWord = true;
        m_word.append(c);
    }

    // Does nothing but reset when no word is open, so runs of blanks add no empty arguments.
    void endWord()
    {
        if (m_inWord)
            args.append(m_word);
        m_word.clear();
        m_inWord = false;
    }

    // Entered at the opening quote; on success m_i stands just after the closing one.
    ProcessArgs::SplitError doubleQuoted()
    {
        m_inWord = true;
        const qsizetype n = m_cmd.size();
        ++m_i;
        while (m_i < n) {
            const QChar c = m_cmd.at(m_i);
            if (c == u'"') {
                ++m_i;
                return ProcessArgs::SplitOk;
            }
            if (c == u'\\' && m_i + 1 < n) {
                const QChar next = m_cmd.at(m_i + 1);
                if (next == u'\n') {
                    m_i += 2;
                    continue;
                }
                // A backslash escapes just these four and the newline here; before anything else
                // it is kept, so "a\$b" gives a$b but "a\b" stays a\b.
                if (next == u'$' || next == u'`' || next == u'"' || next == u'\\') {
                    m_word.append(next);
                    m_i += 2;
                    continue;
                }
            } else if (c == u'$') {
                if (!expand(true))
                    return ProcessArgs::FoundMeta;
                continue;
            } else if (c == u'`' && m_abortOnMeta) {
                return ProcessArgs::FoundMeta;
            }
            m_word.append(c);
            ++m_i;
        }
        return ProcessArgs::BadQuoting;
    }

    // pwd takes precedence over the environment's own PWD. m_env is not checked here; expand()
    // calls this only when it is set, so pwd has no effect without an environment.
    QString variable(const QString &name) const
    {
        if (m_pwd && name == u"PWD")
            return *m_pwd;
        return m_env->value(name);
    }

    // At a "$": expands a plain $NAME or ${NAME} when there is an environment. Other forms
    // need a shell: false when they must abort, else they are taken as text.
    bool expand(bool quoted)
    {
        const qsizetype n = m_cmd.size();
        // At the end of the text a null character stands in, which matches none of the forms
        // below.
        const QChar next = m_i + 1 < n ? m_cmd.at(m_i + 1) : QChar();
        qsizetype nameStart = -1;
        qsizetype nameEnd = -1;
        qsizetype end = -1;
        if (isNameStart(next)) {
            nameStart = m_i + 1;
            nameEnd = nameStart;
            while (nameEnd < n && isNameChar(m_cmd.at(nameEnd)))
                ++nameEnd;
            end = nameEnd;
        } else if (next == u'{') {
            nameStart = m_i + 2;
            nameEnd = nameStart;
            while (nameEnd < n && isNameChar(m_cmd.at(nameEnd)))
                ++nameEnd;
            // The name must run right up to the brace: ${A} is plain, while ${A:-x} stops at the
            // colon and leaves end at -1.
            const bool plain = nameEnd > nameStart && isNameStart(m_cmd.at(nameStart))
                && nameEnd < n && m_cmd.at(nameEnd) == u'}';
            end = plain ? nameEnd + 1 : -1;
        }

        if (end < 0 || !m_env) {
            // Tells a "$" that sh would act on, as in $1 or $(cmd), from one it would not, as in
            // a$ or $/.
            const bool special = !next.isNull()
                && (isNameStart(next) || next.isDigit()
                    || QStringLiteral("{(@*#?-$!").contains(next));
            if (special && m_abortOnMeta)
                return false;
            // A "$" that starts nothing is plain text for sh as well.
            m_inWord = true;
            m_word.append(u'$');
            // Steps over the "$" alone; the caller then reads what follows as ordinary text.
            ++m_i;
            return true;
        }

        const QString value = variable(m_cmd.mid(nameStart, nameEnd - nameStart));
        // The value is never scanned again, so quotes or "$" inside it are plain text.
        m_i = end;
        // In double quotes the value stays whole, so an empty variable still leaves an empty
        // argument; unquoted and standing alone, it leaves none.
        if (quoted) {
            m_word.append(value);
            return true;
        }
        // Unquoted results are split into fields at blanks, as with the default IFS.
        for (const QChar c : value) {
            // The first field joins the text before the variable: if A is "x y", a$A gives the
            // words ax and y.
            if (isBlank(c) || c == u'\n')
                endWord();
            else
                appendText(c);
        }
        return true;
    }

    const QString &m_cmd;
    const bool m_abortOnMeta;
    const Environment *m_env;
    const QString *m_pwd;
    qsizetype m_i = 0;
    QString m_word;
    bool m_inWord = false;
};

// cmd.exe replaces %NAME% before anything else is read, inside quotes as well; unknown names
// stay as written. Without an environment a %NAME% is something only cmd.exe can do.
bool expandWindowsVariables(QString *cmd, bool abortOnMeta, const Environment *env,
                            const QString *pwd)
{
    QString result;
    const qsizetype n = cmd->size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = cmd->at(i);
        const qsizetype end = c == u'%' ? cmd->indexOf(u'%', i + 1) : -1;
        // Needs at least one character between the signs, so %% is copied unchanged.
        if (end > i + 1) {
            const QString name = cmd->mid(i + 1, end - i - 1);
            if (!env) {
                if (abortOnMeta)
                    return false;
            } else if (pwd && name.compare(u"CD", Qt::CaseInsensitive) == 0) {
                result.append(*pwd);
                i = end + 1;
                // An existing but empty variable gets here too and disappears; one that is not set
                // keeps its percent signs.
                continue;
            } else if (env->hasKey(name)) {
                result.append(env->value(name));
                i = end + 1;
                continue;
            }
        }
        // Copies one character even after an unknown name, so its closing sign may open the next
        // name: in %A%B% with only B set, the result is %A followed by B's value.
        result.append(c);
        ++i;
    }
    *cmd = result;
    return true;
}

// The MSVC runtime's reading of the arguments after the program name.
ProcessArgs::SplitError splitWindows(QString cmd, bool abortOnMeta, const Environment *env,
                                     const QString *pwd, QStringList *args)
{
    // Expansion comes first and changes the local copy, so blanks and quotes from a value take
    // part in the splitting, unlike in UnixSplitter.
    if (!expandWindowsVariables(&cmd, abortOnMeta, env, pwd))
        return ProcessArgs::FoundMeta;
    QString word;
    bool inWord = false;
    bool inQuotes = false;
    const qsizetype n = cmd.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = cmd.at(i);
        if (!inQuotes && isBlank(c)) {
            if (inWord)
                args->append(word);
            word.clear();
            inWord = false;
            ++i;
            continue;
        }
        inWord = true;
        if (c == u'\\') {
            qsizetype end = i;
            while (end < n && cmd.at(end) == u'\\')
                ++end;
            // Only a run that ends at a quote is halved. Three backslashes and a quote give one
            // backslash and a literal quote; two give one backslash and leave the quote for the
            // next pass, where it opens or closes quoting.
            const qsizetype count = end - i;
            if (end < n && cmd.at(end) == u'"') {
                word.append(QString(count / 2, u'\\'));
                if (count % 2) {
                    word.append(u'"');
                    ++end;
                }
            } else {
                word.append(QString(count, u'\\'));
            }
            i = end;
            continue;
        }
        if (c == u'"') {
            // Inside quotes a doubled quote is one literal quote and quoting goes on: "a""b" reads
            // as a"b.
            if (inQuotes && i + 1 < n && cmd.at(i + 1) == u'"') {
                word.append(u'"');
                i += 2;
            } else {
                inQuotes = !inQuotes;
                ++i;
            }
            continue;
        }
        // Quoted operators are plain text, and so are unquoted ones when abortOnMeta is off.
        if (!inQuotes && abortOnMeta && QStringLiteral("&|<>()^").contains(c))
            return ProcessArgs::FoundMeta;
        word.append(c);
        ++i;
    }
    if (inQuotes)
        return ProcessArgs::BadQuoting;
    if (inWord)
        args->append(word);
    return ProcessArgs::SplitOk;
}

} // namespace

QStringList ProcessArgs::splitArgs(const QString &cmd, OsType osType, bool abortOnMeta,
                                   SplitError *err, const Environment *env, const QString *pwd)
{
    QStringList args;
    SplitError result = SplitOk;
    if (osType == OsTypeWindows) {
        result = splitWindows(cmd, abortOnMeta, env, pwd, &args);
    } else {
        UnixSplitter splitter(cmd, abortOnMeta, env, pwd);
        result = splitter.run();
        args = splitter.args;
    }
    // Written on success as well, so the caller need not initialize it.
    if (err)
        *err = result;
    // Drops the words collected before the error, so no caller gets half a command.
    if (result != SplitOk)
        return {};
    return args;
}

// An executable is the first word, where sh also reads assignments and reserved words.
static QString quoteExecutable(const QString &executable, OsType osType)
{
    QString quoted = ProcessArgs::quoteArg(executable, osType);
    // Text that quoteArg() changed is already quoted, and sh sees neither an assignment nor a
    // reserved word in it. That also covers "{" and "!", which are therefore not in the list.
    if (osType == OsTypeWindows || quoted != executable)
        return quoted;
    static const QStringList reserved = {"case", "do", "done", "elif", "else",  "esac", "fi",
                                         "for",  "if", "in",   "then", "until", "while"};
    if (executable.contains(u'=') || reserved.contains(executable))
        return u'\'' + executable + u'\'';
    return quoted;
}

CommandLine::CommandLine() = default;

CommandLine::CommandLine(const FilePath &executable) : m_executable(executable) { }

CommandLine::CommandLine(const FilePath &executable, const QStringList &arguments)
    : m_executable(executable)
{
    // m_executable is set by now, so the arguments are quoted by its OS's rules.
    addArgs(arguments);
}

CommandLine::CommandLine(const FilePath &executable, const QString &argumentText, RawType)
    : m_executable(executable), m_arguments(argumentText)
{ }

void CommandLine::addArg(const QString &arg)
{
    addArg(arg, osType());
}

void CommandLine::addArg(const QString &arg, OsType osType)
{
    // Quotes at once; a later setExecutable() does not redo text that is already stored.
    ProcessArgs::addArg(&m_arguments, arg, osType);
}

void CommandLine::addArgs(const QStringList &args)
{
    addArgs(args, osType());
}

void CommandLine::addArgs(const QStringList &args, OsType osType)
{
    for (const QString &arg : args)
        addArg(arg, osType);
}

void CommandLine::addArgs(const QString &argumentText, RawType)
{
    // Returns early so that empty text leaves no trailing blank.
    if (argumentText.isEmpty())
        return;
    if (!m_arguments.isEmpty())
        m_arguments.append(u' ');
    m_arguments.append(argumentText);
}

void CommandLine::addCommandLineWithAnd(const CommandLine &cmd)
{
    if (isEmpty()) {
        *this = cmd;
        return;
    }
    if (cmd.isEmpty())
        return;
    // Added raw because quoting would turn the operator into an ordinary argument. It goes into
    // the argument text, and the executable of this command line stays the same.
    addArgs(QStringLiteral("&&"), Raw);
    addArgs(cmd.toCommandText(OsTypeLinux), Raw);
}

void CommandLine::addCommandLineAsSingleArg(const CommandLine &cmd)
{
    // The text is quoted a second time as a whole: echo 'a b' becomes 'echo '\''a b'\''' by POSIX
    // rules, which a shell given it as one argument reads back as the command.
    addArg(cmd.toCommandText(cmd.osType()));
}

QStringList CommandLine::splitArguments() const
{
    // Operators and "$" come back as plain text, since neither abortOnMeta nor an environment is
    // passed.
    return ProcessArgs::splitArgs(m_arguments, osType());
}

QString CommandLine::toCommandText(OsType exeOsType) const
{
    const QString program
        = m_executable.isLocal() ? m_executable.nativePath() : m_executable.path();
    // Quoting an empty program would put a pair of quotes in front of the arguments.
    if (program.isEmpty())
        return m_arguments;
    // exeOsType affects the program alone; the arguments keep the quoting they were added with.
    QString text = quoteExecutable(program, exeOsType);
    if (!m_arguments.isEmpty())
        text += u' ' + m_arguments;
    return text;
}

QString CommandLine::toUserOutput() const
{
    const QString program = m_executable.toUserOutput();
    if (program.isEmpty())
        return m_arguments;
    QString text = quoteExecutable(program, m_executable.osType());
    if (!m_arguments.isEmpty())
        text += u' ' + m_arguments;
    return text;
}

} // namespace Tarnix
