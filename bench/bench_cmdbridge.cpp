// What the command bridge costs: a small operation through the bridge against a raw round trip
// over a pipe to a minimal echo program (the limit of a pipe-based design), and bulk reads and
// writes of 64 MiB against cat over the same kind of pipes.
// Usage: bench_cmdbridge [small-op runs]
#include <cmdbridge/client/fileaccess.h>

#include <host/devices/unixdevicefileaccess.h>
#include <host/process/localprocessinterface.h>

#ifdef TARNIX_BENCH_FALLBACK
#include <simulatedwindows.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSysInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <condition_variable>
#include <mutex>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace Tarnix;

// An echo through the host's own process back end, on a thread of its own, as the bridge's
// channel uses it: what any client on that back end pays before the bridge does anything.
class BackEndEcho : public QObject
{
public:
    // The process object must live in the thread that serves it, so it is built there by a
    // blocking call. moveToThread() has to come first: the functor runs in the thread the object
    // belongs to, and a blocking queued call into the caller's own thread would deadlock.
    BackEndEcho()
    {
        m_thread.start();
        moveToThread(&m_thread);
        QMetaObject::invokeMethod(this, [this] {
            m_process = new LocalProcessInterface;
            ProcessSetupData setup;
            setup.m_processMode = ProcessMode::Writer;
            setup.m_commandLine = CommandLine(FilePath::fromString("/bin/cat"));
            m_process->setSetupData(setup);
            // Sender and context object both live in m_thread, so this runs there while the caller
            // sleeps in roundTrip(). Output can arrive in pieces, so bytes are added up instead of
            // counting signals.
            connect(m_process, &ProcessInterface::readyRead, this, [this](const QByteArray &out, const QByteArray &) {
                std::lock_guard lock(m_mutex);
                m_received += out.size();
                m_answered.notify_one();
            });
            m_process->start();
            m_process->waitForStarted(QDeadlineTimer(10000));
        }, Qt::BlockingQueuedConnection);
    }
    // The process is deleted in its own thread and before quit(), since the blocking call needs a
    // running event loop to answer it. wait() then lets the thread end before the QThread member
    // is destroyed.
    ~BackEndEcho() override
    {
        QMetaObject::invokeMethod(this, [this] { delete m_process; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    // Sends one message and sleeps until as many bytes have come back. The target is a running
    // total: after three messages of 16 bytes m_received is 48, and the next call waits for 64.
    // This holds for one caller at a time.
    void roundTrip(const QByteArray &message)
    {
        std::unique_lock lock(m_mutex);
        const qint64 want = m_received + message.size();
        // The lock is held from reading m_received until the wait releases it, so an early answer
        // cannot slip by unnoticed. The message is captured by value because the write happens
        // later, in the other thread.
        QMetaObject::invokeMethod(this, [this, message] { m_process->write(message); }, Qt::QueuedConnection);
        m_answered.wait(lock, [&] { return m_received >= want; });
    }

private:
    QThread m_thread;
    LocalProcessInterface *m_process = nullptr;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    // Bytes received since the start, never reset; read and changed under m_mutex.
    qint64 m_received = 0;
};

#ifdef TARNIX_BENCH_FALLBACK
// The fallback's way: every operation one shell command, each a wsl.exe run into the
// distribution (here the stand-in's).
class WslShellFileAccess : public UnixDeviceFileAccess
{
public:
    WslShellFileAccess(QString wslExe, QString distribution)
        : m_wslExe(std::move(wslExe)), m_distribution(std::move(distribution))
    {}
    // Starts a new wsl.exe for each call. A non-zero exit code is not an error here but goes to
    // the caller in RunResult; only a false waitForFinished() gives a ResultError.
    Result<RunResult> runOnDevice(const CommandLine &command, const QByteArray &input) const override
    {
        QStringList arguments{"-d", m_distribution, "--exec", command.executable().path()};
        // The arguments are held as one string, so they are split by Linux quoting rules into
        // separate words for the argument list.
        arguments += ProcessArgs::splitArgs(command.arguments(), OsTypeLinux);
        QProcess process;
        process.start(m_wslExe, arguments);
        process.write(input);
        // Closing the channel gives the command its end of file; one that reads its input to the
        // end would otherwise run into the time limit.
        process.closeWriteChannel();
        if (!process.waitForFinished(60000))
            return ResultError("wsl.exe did not finish");
        return RunResult{process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
    }

private:
    QString m_wslExe;
    QString m_distribution;
};
#endif

// Median microseconds of one run.
static double medianMicros(int runs, const std::function<void()> &run)
{
    std::vector<double> times;
    times.reserve(std::size_t(runs));
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1e3);
    }
    std::sort(times.begin(), times.end());
    // With an even count this is the upper of the two middle values, index 10000 for 20000 runs.
    // It needs at least one run; the callers ask for five or more.
    return times[times.size() / 2];
}

// A child program with its standard input and output on pipes of ours.
struct Child
{
    pid_t pid = -1;
    // A value of -1 in either descriptor means that there is nothing to close, which finish()
    // relies on.
    int in = -1; // we write
    int out = -1; // we read

    // Each side closes the pipe ends it does not use. If the parent kept the write end of
    // fromChild, readAll() would never see end of file. A null argument ends the execl list early,
    // so the program runs without arguments.
    bool start(const char *program, const char *argument = nullptr, const char *outputFile = nullptr)
    {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            ::dup2(toChild[0], 0);
            // With an output file the child writes there directly, and the parent gets nothing but
            // end of file from out.
            if (outputFile) {
                FILE *f = std::fopen(outputFile, "w");
                ::dup2(fileno(f), 1);
            } else {
                ::dup2(fromChild[1], 1);
            }
            ::close(toChild[0]);
            ::close(toChild[1]);
            ::close(fromChild[0]);
            ::close(fromChild[1]);
            ::execl(program, program, argument, static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        // True says only that the fork worked. A program that cannot be executed ends with exit
        // code 127 later.
        return pid > 0;
    }
    // Closing in comes before waitpid(): a cat that copies its standard input exits only at end of
    // file, so waiting first would block forever. Resetting the members makes a second call
    // harmless.
    void finish()
    {
        if (in >= 0)
            ::close(in);
        in = -1;
        if (out >= 0)
            ::close(out);
        out = -1;
        int status = 0;
        if (pid > 0)
            ::waitpid(pid, &status, 0);
        pid = -1;
    }
};

// A write may take only part of the data, so the loop moves on by what was accepted. It blocks
// while the pipe is full and relies on the child to drain it.
static bool writeAll(int fd, const char *data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

// Each read overwrites the buffer, as only the count matters. The buffer must not be empty,
// because a read of zero bytes returns 0 and would look like end of file.
static std::size_t readAll(int fd, std::vector<char> &buffer)
{
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            return total;
        total += std::size_t(n);
    }
}

static void line(const char *what, double value, const char *unit)
{
    std::printf("%-52s %12.1f %s\n", what, value, unit);
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The stand-in programs of the simulated Windows live in the build's output tree.
    if (qEnvironmentVariableIsEmpty("TARNIX_BUILD_OUT"))
        qputenv("TARNIX_BUILD_OUT", QFile::encodeName(QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../../out")));
    // Text that is not a number counts as 0 and, like 3, is raised to 10.
    const int runs = argc > 1 ? std::max(10, std::atoi(argv[1])) : 20000;
    const QString helpers = QCoreApplication::applicationDirPath() + "/../../out/libexec/tarnix";
    const OsArch arch = QSysInfo::currentCpuArchitecture() == "arm64" ? OsArchArm64 : OsArchAMD64;
    const Result<FilePath> bridgePath = CmdBridge::FileAccess::bridgeExecutable(
        OsTypeLinux, arch, FilePath::fromString(QDir::cleanPath(helpers)));
    if (!bridgePath) {
        std::fprintf(stderr, "%s\n", qPrintable(bridgePath.error()));
        return 1;
    }
    QTemporaryDir dir;
    const QString small = dir.filePath("small");
    const QString big = dir.filePath("big");
    {
        // The block ends before anything is measured, so both files are closed and their buffered
        // data is written out.
        QFile f(small);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(4096, 's'));
        QFile g(big);
        g.open(QIODevice::WriteOnly);
        g.write(QByteArray(64 << 20, 'b'));
    }

    // The limit: 16 bytes to cat and back.
    Child echo;
    if (!echo.start("/bin/cat"))
        return 1;
    // Fifteen characters and the terminating zero fill the 16 bytes.
    char message[16] = "0123456789abcde";
    const double raw = medianMicros(runs, [&] {
        writeAll(echo.in, message, sizeof message);
        std::size_t got = 0;
        // The answer can come in pieces. Bytes left in the pipe would be taken for the answer to
        // the next message and shorten its time.
        while (got < sizeof message) {
            const ssize_t n = ::read(echo.out, message + got, sizeof message - got);
            if (n <= 0)
                break;
            got += std::size_t(n);
        }
    });
    echo.finish();
    double backEnd = 0;
    {
        // The scope ends the thread and its cat before the bridge is measured.
        BackEndEcho viaBackEnd;
        const QByteArray bytes(16, 'e');
        backEnd = medianMicros(runs, [&] { viaBackEnd.roundTrip(bytes); });
    }

    CmdBridge::FileAccess bridge([] {});
    // Initialization happens once and outside the timings, so the medians below cover requests
    // alone.
    if (const Result<> started = bridge.init(*bridgePath, Environment::systemEnvironment(), false); !started) {
        std::fprintf(stderr, "%s\n", qPrintable(started.error()));
        return 1;
    }
    const FilePath smallPath = FilePath::fromString(small);
    const double exists = medianMicros(runs, [&] { (void) bridge.exists(smallPath); });
    const double info = medianMicros(runs, [&] { (void) bridge.filePathInfo(smallPath); });
    const double read4k = medianMicros(runs, [&] { (void) bridge.fileContents(smallPath, -1, 0); });

    std::printf("small operations, median of %d runs\n", runs);
    line("raw round trip, 16 bytes through cat", raw, "us");
    line("same through the host's process back end", backEnd, "us");
    line("bridge exists", exists, "us");
    line("bridge filePathInfo", info, "us");
    line("bridge fileContents 4 KiB", read4k, "us");
    std::printf("%-52s %12.2f x  (goal: at most 2)\n", "ratio exists / raw", exists / raw);
    std::printf("%-52s %12.2f x\n", "ratio filePathInfo / raw", info / raw);
    std::printf("%-52s %12.2f x\n", "ratio fileContents 4 KiB / raw", read4k / raw);
    std::printf("%-52s %12.2f x\n", "ratio exists / back-end round trip", exists / backEnd);
#ifndef TARNIX_BENCH_FALLBACK
    std::printf("fallback not measured: built without the simulated Windows\n");
#else
    {
        // The fallback against the same file, placed in a simulated distribution.
        SimulatedWindows windows;
        const QString name = "Benchland";
        if (windows.isValid() && windows.addDistribution(name)) {
            QFile f(windows.distributionRoot(name) + "/tmp/small");
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(4096, 's'));
            // Closed by hand because f stays in scope during the measurements, and the shell must
            // find the data in the file.
            f.close();
            const WslShellFileAccess fallback(windows.wslExe(), name);
            const FilePath inside = FilePath::fromString("/tmp/small");
            // Each fallback run starts a process, so far fewer are made: 20000 runs become 40, and
            // 1000 would give 2 but are raised to 5.
            const int fallbackRuns = std::max(5, runs / 500);
            const double fallbackExists = medianMicros(fallbackRuns, [&] { (void) fallback.exists(inside); });
            line("fallback exists (shell through wsl.exe, no latency)", fallbackExists, "us");
            std::printf("%-52s %12.0f x\n", "ratio fallback / bridge, exists", fallbackExists / exists);
            if (windows.setLatency(160)) {
                // Five runs of one call each already wait 0.8 s at this latency.
                const double slowExists = medianMicros(5, [&] { (void) fallback.exists(inside); });
                const double slowRead = medianMicros(5, [&] { (void) fallback.fileContents(inside, -1, 0); });
                line("fallback exists, wsl.exe latency 160 ms", slowExists, "us");
                line("fallback fileContents 4 KiB, latency 160 ms", slowRead, "us");
                // The bridge time is the one measured above. For example, 160000 us against 20 us
                // gives 8000.
                std::printf("%-52s %12.0f x  (goal: at least 5000)\n", "ratio fallback / bridge, exists",
                            slowExists / exists);
                std::printf("%-52s %12.0f x\n", "ratio fallback / bridge, 4 KiB read", slowRead / read4k);
            }
        } else {
            std::printf("fallback not measured: %s\n", qPrintable(windows.errorString()));
        }
    }
#endif

    // Bulk: best of three, in MiB/s.
    const double mib = 64.0;
    const auto best = [](const std::function<double()> &seconds) {
        // The start value lies far above any real time, so the first run replaces it.
        double b = 1e9;
        for (int i = 0; i < 3; ++i)
            b = std::min(b, seconds());
        return b;
    };
    std::vector<char> buffer(1 << 20);
    const double catRead = best([&] {
        // The clock covers starting cat, the copy and its exit.
        QElapsedTimer t;
        t.start();
        Child cat;
        cat.start("/bin/cat", QFile::encodeName(big).constData());
        ::close(cat.in);
        // Marks the descriptor as closed, so that finish() does not close the same number again.
        // This cat reads the named file and does not need its standard input.
        cat.in = -1;
        readAll(cat.out, buffer);
        cat.finish();
        return double(t.nsecsElapsed()) / 1e9;
    });
    const double bridgeRead = best([&] {
        QElapsedTimer t;
        t.start();
        const Result<QByteArray> data = bridge.fileContents(FilePath::fromString(big), -1, 0);
        if (!data || data->size() != (64 << 20))
            std::fprintf(stderr, "bridge read failed\n");
        return double(t.nsecsElapsed()) / 1e9;
    });
    const QByteArray payload(64 << 20, 'w');
    const QString target = dir.filePath("written");
    const double catWrite = best([&] {
        QElapsedTimer t;
        t.start();
        Child cat;
        cat.start("/bin/cat", nullptr, QFile::encodeName(target).constData());
        writeAll(cat.in, payload.constData(), std::size_t(payload.size()));
        // finish() ends cat's input and waits for its exit, so the time includes writing what was
        // still in the pipe.
        cat.finish();
        return double(t.nsecsElapsed()) / 1e9;
    });
    const double bridgeWrite = best([&] {
        QElapsedTimer t;
        t.start();
        // A failed write becomes -1, which cannot equal the payload size.
        if (bridge.writeFileContents(FilePath::fromString(target), payload).value_or(-1) != payload.size())
            std::fprintf(stderr, "bridge write failed\n");
        return double(t.nsecsElapsed()) / 1e9;
    });
    std::printf("bulk 64 MiB, best of 3\n");
    // Seconds become a rate here: 64 MiB in 0.02 s are 3200 MiB/s.
    line("cat read", mib / catRead, "MiB/s");
    line("bridge read", mib / bridgeRead, "MiB/s");
    line("cat write", mib / catWrite, "MiB/s");
    line("bridge write", mib / bridgeWrite, "MiB/s");
    // Dividing cat's time by the bridge's gives the ratio of their rates: 0.02 s against 0.04 s is
    // 0.50, half of cat's speed.
    std::printf("%-52s %12.2f    (goal: at least 0.5)\n", "ratio bridge / cat, read", catRead / bridgeRead);
    std::printf("%-52s %12.2f    (goal: at least 0.5)\n", "ratio bridge / cat, write", catWrite / bridgeWrite);
    return 0;
}
