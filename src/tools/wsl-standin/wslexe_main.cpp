// wsl.exe of the simulated Windows: the listings, --set-default and running programs inside the
// simulated distributions, with the real program's command line, texts and exit codes.
#include "fileutil.h"
#include "launcher.h"
#include "owntext.h"
#include "registry.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

using namespace WslStandin;

namespace {

// Windows' wsl.exe exits with -1 for its own failures.
constexpr int OwnFailure = 255;

// Has no error code line of its own, because the listing and the launch each append a different
// one.
const char NoDistributionsText[]
    = "Windows Subsystem for Linux has no installed distributions.\n"
      "You can resolve this by installing a distribution with the instructions below:\n"
      "\n"
      "Use 'wsl.exe --list --online' to list available distributions\n"
      "and 'wsl.exe --install <Distro>' to install.";
const char NotFoundText[] = "There is no distribution with the supplied name.\n"
                            "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND";

// Writes to standard output, failures too, and hands the exit code back so that callers can report
// and return in one statement.
int printOwn(const std::string &text, int exitCode)
{
    OwnText out;
    out.addLines(text);
    out.writeTo(STDOUT_FILENO);
    return exitCode;
}

// Also used for an unknown option after --list, so the text names the option at fault and not the
// command before it.
int invalidArgument(const std::string &argument)
{
    return printOwn("Invalid command line argument: " + argument
                        + "\nPlease use 'wsl.exe --help' to get a list of supported arguments.\n"
                          "Error code: Wsl/E_INVALIDARG",
                    OwnFailure);
}

// The argument is named as it was typed, so "-d" and "--distribution" give different texts.
int missingValue(const std::string &argument)
{
    return printOwn("Command line argument " + argument
                        + " requires a value.\nPlease use 'wsl.exe --help' to get a list of "
                          "supported arguments.\nError code: Wsl/E_INVALIDARG",
                    OwnFailure);
}

[[noreturn]] void hangForever()
{
    // pause() returns after a handled signal, hence the loop. Callers rely on this never
    // returning: the switch in list() has no break after it.
    for (;;)
        pause();
}

std::string escapedForLog(const std::string &argument)
{
    // The backslash is escaped as well, so that a typed backslash followed by "t" (logged with two
    // backslashes) stays distinct from a real tab (logged with one).
    std::string escaped;
    for (const char c : argument) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\t':
            escaped += "\\t";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

// One line per call, arguments separated by tabs, so that tests can count and inspect calls.
void logCall(const Layout &layout, int argc, char **argv)
{
    // Without the root directory there is nowhere to log, and the call goes on without a record.
    if (!isDirectory(layout.root()))
        return;
    std::string line;
    // argv[0] is left out: "wsl.exe -d Foo" is logged as "-d", a tab and "Foo". A call without
    // arguments still adds an empty line, so counting lines counts calls.
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? "\t" : "") + escapedForLog(argv[i]);
    appendToFile(layout.callLog(), line + '\n');
}

void sleepMilliseconds(int milliseconds)
{
    // Split because the nanosecond field must stay below one second: 1500 becomes 1 s and
    // 500000000 ns.
    timespec remaining {milliseconds / 1000, long(milliseconds % 1000) * 1000000L};
    // An interrupted nanosleep stores the time left in the same variable, so the next round sleeps
    // only the rest and signals do not stretch the delay.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) { }
}

// The flags are independent and may be combined. When there are rows to print, verbose takes
// precedence over quiet; when there are none, quiet suppresses the message.
struct ListOptions
{
    bool quiet = false;
    bool verbose = false;
    bool running = false;
};

// Prints the listing and returns the exit code. The knob can replace the whole answer; otherwise
// names are collected, filtered into rows, and only then formatted, so that the column width fits
// just the rows shown.
int list(const Registry &registry, const ListOptions &options)
{
    switch (registry.knobs().listing) {
    case ListingKnob::Fails:
        return printOwn("Catastrophic failure\nError code: Wsl/Service/E_UNEXPECTED", OwnFailure);
    case ListingKnob::Hangs:
        hangForever();
    case ListingKnob::Garbage: {
        // Neither valid UTF-16 nor UTF-8, an odd length, zero bytes in between.
        static const unsigned char garbage[]
            = {0x1b, 0x00, 0x5b, 0xd8, 0x00, 0xdc, 0xff, 0xfe, 0xfe, 0x07, 0x00, 0x80,
               0xc3, 0x28, 0x0d, 0x00, 0x0a, 0x00, 0x00, 0xd8, 0xf5, 0x01, 0x7f};
        // Exits with 0 once all bytes are out, so a caller cannot tell from the exit code that the
        // output is unreadable.
        return write(STDOUT_FILENO, garbage, sizeof garbage) == ssize_t(sizeof garbage) ? 0 : 1;
    }
    case ListingKnob::Ok:
        break;
    }

    // The default distribution comes first and is skipped in the loop below, so it is not listed
    // twice: with default B, the names A, B, C become B, A, C.
    const std::string defaultName = registry.defaultDistribution();
    std::vector<std::string> names;
    if (!defaultName.empty())
        names.push_back(defaultName);
    for (const std::string &name : registry.distributionNames()) {
        if (name != defaultName)
            names.push_back(name);
    }
    // A quiet listing of nothing is a success with empty output, while the other forms report an
    // error.
    if (names.empty()) {
        if (options.quiet)
            return 0;
        return printOwn(std::string(NoDistributionsText)
                            + "\nError code: Wsl/WSL_E_DEFAULT_DISTRO_NOT_FOUND",
                        OwnFailure);
    }

    struct Row
    {
        std::string name;
        bool running;
        int version;
    };
    std::vector<Row> rows;
    for (const std::string &name : names) {
        const bool running = registry.isRunning(name);
        if (options.running && !running)
            continue;
        // A name without a readable record is still listed, with version 2.
        const std::optional<DistributionInfo> info = registry.distribution(name);
        rows.push_back({name, running, info ? info->version : 2});
    }
    // Reached only through --running, since names is not empty here. Unlike having no
    // distributions at all, this exits with 0 in every form.
    if (rows.empty()) {
        if (options.quiet)
            return 0;
        return printOwn("There are no running distributions.", 0);
    }

    OwnText out;
    if (options.verbose) {
        // Starts at the length of "NAME" so that the heading fits over shorter names. With a
        // longest name of 12 characters the column is 12 + 4 = 16 wide.
        size_t width = 4;
        for (const Row &row : rows)
            width = std::max(width, row.name.size());
        width += 4;
        // Only ever lengthens: resizing to the larger of both sizes keeps a text that is longer
        // than its column from being cut.
        auto pad = [](std::string text, size_t size) {
            text.resize(std::max(size, text.size()), ' ');
            return text;
        };
        // The two leading spaces line up with the "* " that marks the default in the rows below.
        out.addLine("  " + pad("NAME", width) + pad("STATE", 16) + "VERSION");
        for (const Row &row : rows) {
            out.addLine((row.name == defaultName ? "* " : "  ") + pad(row.name, width)
                        + pad(row.running ? "Running" : "Stopped", 16)
                        + std::to_string(row.version));
        }
    } else if (options.quiet) {
        for (const Row &row : rows)
            out.addLine(row.name);
    } else {
        out.addLine("Windows Subsystem for Linux Distributions:");
        for (const Row &row : rows)
            out.addLine(row.name + (row.name == defaultName ? " (Default)" : ""));
    }
    return out.writeTo(STDOUT_FILENO) ? 0 : 1;
}

// Asking for help is a success, so this exits with 0, unlike the error texts that point to --help.
int usage()
{
    return printOwn("Usage: wsl.exe [Argument] [Options...] [CommandLine]\n"
                    "\n"
                    "Arguments for running Linux binaries:\n"
                    "\n"
                    "    If no command line is provided, wsl.exe launches the default shell.\n"
                    "\n"
                    "    --exec, -e <CommandLine>\n"
                    "        Execute the specified command without using the default Linux shell.\n"
                    "\n"
                    "    --\n"
                    "        Pass the remaining command line as is.\n"
                    "\n"
                    "Options:\n"
                    "    --cd <Directory>\n"
                    "        Sets the specified directory as the current working directory.\n"
                    "        If ~ is used the Linux user's home path will be used.\n"
                    "\n"
                    "    --distribution, -d <Distro>\n"
                    "        Run the specified distribution.\n"
                    "\n"
                    "    --user, -u <UserName>\n"
                    "        Run as the specified user.\n"
                    "\n"
                    "Arguments for managing Windows Subsystem for Linux:\n"
                    "\n"
                    "    --list, -l [Options]\n"
                    "        Lists distributions.\n"
                    "\n"
                    "        Options:\n"
                    "            --all\n"
                    "                List all distributions.\n"
                    "\n"
                    "            --running\n"
                    "                List only distributions that are currently running.\n"
                    "\n"
                    "            --quiet, -q\n"
                    "                Only show distribution names.\n"
                    "\n"
                    "            --verbose, -v\n"
                    "                Show detailed information about all distributions.\n"
                    "\n"
                    "    --set-default, -s <Distro>\n"
                    "        Sets the distribution as the default.\n"
                    "\n"
                    "    --help\n"
                    "        Display usage information.",
                    0);
}

} // namespace

// Reads the arguments from left to right. --list, --set-default and --help answer at once and
// return, ignoring what was collected before them; the other options fill the launch request until
// a command begins or the arguments end. Then the distribution is chosen and the launcher runs the
// request.
int main(int argc, char **argv)
{
    const Registry registry {Layout(Layout::rootForInstalledProgram())};
    // Logged before the delay and before any argument is checked, so calls that hang, fail or are
    // killed while waiting are recorded too.
    logCall(registry.layout(), argc, argv);
    const Knobs knobs = registry.knobs();
    if (knobs.latencyMs > 0)
        sleepMilliseconds(knobs.latencyMs);

    std::string distribution;
    bool distributionGiven = false;
    LaunchRequest request;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Takes the next argument as the value and moves i past it, whatever it looks like: in "-d
        // -u" the distribution is "-u". Returns false when nothing follows.
        auto value = [&](std::string *target) {
            if (i + 1 >= argc)
                return false;
            *target = argv[++i];
            return true;
        };
        // Everything after --list is read as a listing option, so one unknown word fails the call
        // before anything is listed. --all is accepted and changes nothing.
        if (argument == "-l" || argument == "--list") {
            ListOptions options;
            for (int k = i + 1; k < argc; ++k) {
                const std::string option = argv[k];
                if (option == "-q" || option == "--quiet")
                    options.quiet = true;
                else if (option == "-v" || option == "--verbose")
                    options.verbose = true;
                else if (option == "--running")
                    options.running = true;
                else if (option != "--all")
                    return invalidArgument(option);
            }
            return list(registry, options);
        }
        if (argument == "-s" || argument == "--set-default") {
            std::string name;
            if (!value(&name))
                return missingValue(argument);
            // The name found by the lookup is what gets stored as the default, not the text that
            // was typed.
            const std::optional<std::string> installed = registry.findDistribution(name);
            if (!installed)
                return printOwn(NotFoundText, OwnFailure);
            if (!registry.writeDefaultDistribution(*installed))
                return printOwn("Access is denied.", OwnFailure);
            return printOwn("The operation completed successfully.", 0);
        }
        if (argument == "--help")
            return usage();
        if (argument == "-d" || argument == "--distribution") {
            if (!value(&distribution))
                return missingValue(argument);
            // Kept apart from the name, so that an empty name given with -d is looked up and does
            // not select the default distribution.
            distributionGiven = true;
        } else if (argument == "-u" || argument == "--user") {
            if (!value(&request.user))
                return missingValue(argument);
        } else if (argument == "--cd") {
            std::string directory;
            if (!value(&directory))
                return missingValue(argument);
            request.workingDirectory = directory;
        } else if (argument == "-e" || argument == "--exec") {
            // Needs at least one word after it, whereas a bare "--" is accepted. All that follows
            // belongs to the program, even words that look like options of wsl.exe.
            if (i + 1 >= argc)
                return missingValue(argument);
            request.command.assign(argv + i + 1, argv + argc);
            break;
        } else if (argument == "--") {
            request.command.assign(argv + i + 1, argv + argc);
            // With nothing after "--" there is no command to hand to a shell, and the request
            // equals one without a command line.
            request.throughShell = !request.command.empty();
            break;
        } else if (!argument.empty() && argument[0] == '-') {
            return invalidArgument(argument);
        } else {
            // The first word that is not an option begins the command and is part of it: in "-d
            // Foo ls -l" the command is "ls -l", and -l is not taken for --list. An empty argument
            // also lands here.
            request.command.assign(argv + i, argv + argc);
            request.throughShell = true;
            break;
        }
    }

    std::optional<std::string> installed;
    if (distributionGiven) {
        installed = registry.findDistribution(distribution);
        if (!installed)
            return printOwn(NotFoundText, OwnFailure);
    } else {
        const std::string defaultName = registry.defaultDistribution();
        if (defaultName.empty()) {
            return printOwn(std::string(NoDistributionsText)
                                + "\nError code: "
                                  "Wsl/Service/CreateInstance/GetDefaultDistro/"
                                  "WSL_E_DEFAULT_DISTRO_NOT_FOUND",
                            OwnFailure);
        }
        installed = defaultName;
    }
    // Also catches a default name that has no record behind it, which the branch above does not
    // check.
    const std::optional<DistributionInfo> info = registry.distribution(*installed);
    if (!info)
        return printOwn(NotFoundText, OwnFailure);
    // Tested only on the way to a launch, so --list and --set-default still answer for such a
    // distribution.
    if (info->neverAnswers)
        hangForever();

    Launcher launcher(registry, *info);
    const LaunchFailure failure = launcher.run(request);
    // A failure without a message prints nothing and is passed on through the exit code alone.
    if (!failure.message.empty())
        printOwn(failure.message, failure.exitCode);
    return failure.exitCode;
}
