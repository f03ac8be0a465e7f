// wsl-broker, the Linux end of the Windows build's wsl.exe relay, spoken to as the relay speaks
// to it: plain sockets and the frames of relayprotocol.h, against a real simulated Windows.
#include <relayprotocol.h>
#include <simulatedwindows.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

namespace Protocol = WslRelay::Protocol;
using Tarnix::Result;

namespace {

const QString distributionName = QStringLiteral("Relayed");
// This is the path as seen from inside the distribution. On the host the same file lies at
// distributionRoot() plus this path, which is how initTestCase() puts it there.
const QString argdumpInside = QStringLiteral("/opt/argdump");

// The conversion is to UTF-8, so a non-ASCII character takes several bytes in a frame: "ü" becomes
// c3 bc.
std::string bytes(const QString &text)
{
    return text.toStdString();
}

// One connection to the broker, as a relay would make it.
class Connection
{
public:
    // A failed connection is not a test failure here: the object stays usable for isConnected()
    // and connectError(), which loopbackOnly() relies on.
    explicit Connection(int port, in_addr_t address = htonl(INADDR_LOOPBACK))
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(quint16(port));
        to.sin_addr.s_addr = address;
        if (::connect(m_fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            // errno is saved before the close below, which may change it.
            m_connectError = errno;
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~Connection() { close(); }

    bool isConnected() const { return m_fd >= 0; }
    int connectError() const { return m_connectError; }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // One call of ::send may take only part of the frame, so the loop goes on from the first byte
    // not yet taken. False means the connection failed, possibly after part of the frame had gone
    // out.
    bool send(const std::string &frame)
    {
        size_t done = 0;
        while (done < frame.size()) {
            // MSG_NOSIGNAL turns a write to a connection the broker has closed into a plain error.
            // Without it SIGPIPE would end the whole test program, and refused() does write after
            // a refusal.
            const ssize_t n = ::send(m_fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    // The defaults make a correct greeting. refused() passes other values to get one part of it
    // wrong at a time.
    bool hello(const std::string &secret, quint32 magic = Protocol::magic,
               quint32 version = Protocol::version)
    {
        return send(
            Protocol::Writer(Protocol::MessageType::Hello).u32(magic).u32(version).str(secret).data());
    }
    // Sends the request without waiting for the answer. A successful start is answered by a Ready
    // frame, which the tests take with frame() before they look at output.
    bool start(Protocol::Program program, const QStringList &arguments,
               const QString &directory = QString(), const QStringList &environment = {})
    {
        Protocol::StartRequest request;
        request.program = program;
        for (const QString &argument : arguments)
            request.arguments.push_back(bytes(argument));
        request.workingDirectory = bytes(directory);
        for (const QString &entry : environment)
            request.environment.push_back(bytes(entry));
        // What the stand-in needs of a caller's environment, as the relay hands it on.
        request.environment.push_back("TARNIX_SIMULATED_WINDOWS="
                                      + qEnvironmentVariable("TARNIX_SIMULATED_WINDOWS").toStdString());
        return send(Protocol::encodeStart(request));
    }
    // The data becomes a single frame whatever its size, so splitting it into pieces of at most
    // Protocol::chunkSize is the caller's part.
    bool input(const QByteArray &data)
    {
        return send(Protocol::Writer(Protocol::MessageType::Stdin)
                        .bytes(data.constData(), size_t(data.size()))
                        .data());
    }
    bool endInput() { return send(Protocol::Writer(Protocol::MessageType::StdinEnd).data()); }

    // The next frame, or nothing when the connection ended or the time is up.
    std::optional<std::pair<Protocol::MessageType, QByteArray>> frame(int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        // Frames and reads do not line up: one read may bring half a frame or several. The buffer
        // is therefore tried first, and the socket is read only when it holds no whole frame.
        for (;;) {
            if (m_buffer.size() >= qsizetype(Protocol::headerSize)) {
                // A header that parseHeader() rejects ends the search at once. It stays in the
                // buffer, so later calls fail in the same way.
                Protocol::FrameHeader header;
                if (!Protocol::parseHeader(reinterpret_cast<const unsigned char *>(m_buffer.constData()),
                                           &header))
                    return std::nullopt;
                // The payload may still be on its way when the header is complete. Nothing is
                // taken out of the buffer until both are there, so a call that times out halfway
                // loses no bytes.
                const qsizetype size = qsizetype(Protocol::headerSize + header.length);
                if (m_buffer.size() >= size) {
                    const QByteArray payload = m_buffer.mid(Protocol::headerSize, header.length);
                    m_buffer.remove(0, size);
                    return std::make_pair(Protocol::MessageType(header.type), payload);
                }
            }
            // The time left is kept from going below zero, because poll() takes a negative timeout
            // as "wait for ever". At zero it still picks up data that has already arrived.
            if (!readSome(int(qMax<qint64>(0, timeoutMs - timer.elapsed()))))
                return std::nullopt;
        }
    }

    // True when the broker closed the connection within the time.
    bool closedByPeer(int timeoutMs = 10000)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            pollfd fd {m_fd, POLLIN, 0};
            if (poll(&fd, 1, int(timeoutMs - timer.elapsed())) <= 0)
                return false;
            char buffer[4096];
            // What still arrives is thrown away, since only the end of the connection counts. Both
            // an orderly end (0) and an error such as a reset (-1) are taken as closed.
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

    struct Run
    {
        QByteArray out;
        QByteArray err;
        int exitCode = -1; // -1: no Exit frame came
    };
    // Every frame up to Exit.
    Run finish(int timeoutMs = 60000)
    {
        Run run;
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            // Each wait gets only what is left of the total, so a program that keeps printing
            // cannot stretch the time limit frame by frame.
            const auto next = frame(int(timeoutMs - timer.elapsed()));
            if (!next)
                break;
            if (next->first == Protocol::MessageType::Stdout)
                run.out += next->second;
            else if (next->first == Protocol::MessageType::Stderr)
                run.err += next->second;
            else if (next->first == Protocol::MessageType::Exit) {
                // The payload of an Exit frame is read as one signed 32-bit number.
                Protocol::Reader reader(next->second.constData(), size_t(next->second.size()));
                run.exitCode = reader.i32();
                break;
            }
        }
        return run;
    }

    // Reads stdout frames until the text has appeared.
    bool waitForOutput(const QByteArray &text, int timeoutMs = 30000)
    {
        QElapsedTimer timer;
        timer.start();
        QByteArray seen;
        while (!seen.contains(text) && timer.elapsed() < timeoutMs) {
            const auto next = frame(int(timeoutMs - timer.elapsed()));
            if (!next || next->first == Protocol::MessageType::Exit)
                return false;
            if (next->first == Protocol::MessageType::Stdout)
                seen += next->second;
        }
        return seen.contains(text);
    }

private:
    // Adds whatever one recv() brings to m_buffer. False stands alike for a timeout, an error and
    // the end of the connection; frame() makes no difference between them.
    bool readSome(int timeoutMs)
    {
        pollfd fd {m_fd, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0)
            return false;
        char buffer[65536];
        const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return false;
        m_buffer.append(buffer, n);
        return true;
    }

    // -1 means there is no open connection; close() sets it, so a second close, or the destructor
    // after it, does nothing.
    int m_fd = -1;
    int m_connectError = 0;
    // Bytes received but not yet handed out by frame(). closedByPeer() reads from the socket
    // directly and adds nothing here.
    QByteArray m_buffer;
};

// What startBroker() reads from a port file. A line missing from the file leaves its field as it
// was, so a port of 0 means that none was found.
struct BrokerInfo
{
    int port = 0;
    std::string secret;
};

// The host pids of the processes whose command line holds the token.
QList<qint64> processesWith(const QByteArray &token)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        // Entries of /proc that are not numbers are no processes. The test itself is left out.
        if (!isPid || pid == getpid())
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        // Arguments in cmdline are separated by NUL bytes, and the token must equal a whole one.
        // With the token 123456, the process "sleep 123456" counts, but a shell given the single
        // argument "echo ready; sleep 123456; true" does not. A process that ends between the
        // listing and the open is skipped.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().split('\0').contains(token))
            pids << pid;
    }
    return pids;
}

// Processes end some time after the event that ends them, so this looks again every 20 ms until
// none is left or the time is up.
bool noProcessWith(const QByteArray &token, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!processesWith(token).isEmpty()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(20);
    }
    return true;
}

// A number that no other process has in its command line.
QByteArray uniqueToken()
{
    // The result lies between 100000 and 899999. It also serves as the argument of sleep: even the
    // smallest lasts more than 27 hours, so a sleep that is gone was ended and did not run out.
    return QByteArray::number(100000 + QRandomGenerator::global()->bounded(800000));
}

} // namespace

// The simulated Windows and one broker are made in initTestCase() and shared by the tests, so a
// test must leave that broker running. Tests that need a broker to end, or a second one to compare
// with, start their own through startBroker().
class tst_WslBroker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void portFile();
    void refused_data();
    void refused();
    void argumentsDirectoryEnvironment_data();
    void argumentsDirectoryEnvironment();
    void inputPassedAndClosed();
    void exitCodes_data();
    void exitCodes();
    void adminCommand();
    void slowReaderHoldsTheProgramBack();
    void interruptReachesTheProgram();
    void lostRelayEndsTheProgram_data();
    void lostRelayEndsTheProgram();
    void loopbackOnly();
    void brokerEnds_data();
    void brokerEnds();

private:
    // A broker of its own, watching the given process.
    std::unique_ptr<QProcess> startBroker(const QString &portFile, qint64 parentPid,
                                          BrokerInfo *info);

    std::unique_ptr<SimulatedWindows> m_windows;
    QTemporaryDir m_directory;
    std::unique_ptr<QProcess> m_broker;
    BrokerInfo m_info;
};

// The port file is the sign that the broker is ready: it tells the port and the secret that a
// connection needs. Returns null when the broker does not start or its file cannot be opened; the
// QProcess is then destroyed, which also kills the broker if it runs.
std::unique_ptr<QProcess> tst_WslBroker::startBroker(const QString &portFile, qint64 parentPid,
                                                     BrokerInfo *info)
{
    auto broker = std::make_unique<QProcess>();
    // The broker's own messages go straight to the output of the test, where they help to explain
    // a failure.
    broker->setProcessChannelMode(QProcess::ForwardedChannels);
    broker->start(SimulatedWindows::standinDirectory() + "/wsl-broker",
                  {"--port-file", portFile, "--parent-pid", QString::number(parentPid)});
    if (!broker->waitForStarted(10000))
        return nullptr;
    QElapsedTimer timer;
    timer.start();
    // The loop ends early when the broker has exited. qWait() handles events meanwhile, which lets
    // QProcess notice that and change its state.
    while (!QFileInfo::exists(portFile) && timer.elapsed() < 10000
           && broker->state() == QProcess::Running)
        QTest::qWait(10);
    QFile file(portFile);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // The lines have the form "port 40000" and "secret ...". The prefixes with their blank are
        // 5 and 7 characters long, which is where the values begin.
        if (line.startsWith("port "))
            info->port = line.mid(5).toInt();
        else if (line.startsWith("secret "))
            info->secret = line.mid(7).toStdString();
    }
    return broker;
}

void tst_WslBroker::initTestCase()
{
    // A skip in initTestCase() skips all the tests of the class.
    if (SimulatedWindows::standinDirectory().isEmpty())
        QSKIP("TARNIX_BUILD_OUT is not set; run the test through ctest.");
    QVERIFY(m_directory.isValid());
    m_windows = std::make_unique<SimulatedWindows>();
    QVERIFY2(m_windows->isValid(), qPrintable(m_windows->errorString()));
    const Result<> added = m_windows->addDistribution(distributionName);
    QVERIFY2(added, qPrintable(added.error()));
    // The host's path of the helper, built from the distribution's root and the path inside it:
    // the programs in the distribution see the file as /opt/argdump.
    const QString helper = m_windows->distributionRoot(distributionName) + argdumpInside;
    QVERIFY(QDir().mkpath(QFileInfo(helper).path()));
    QVERIFY2(QFile::copy(QStringLiteral(WSLARGDUMP_PATH), helper), WSLARGDUMP_PATH);

    // The broker watches the test process itself, so it does not stay behind if the test dies
    // before cleanupTestCase().
    m_broker = startBroker(m_directory.filePath("broker"), QCoreApplication::applicationPid(),
                           &m_info);
    QVERIFY(m_broker);
    QVERIFY(m_info.port > 0);
    QCOMPARE(m_info.secret.size(), Protocol::secretTextSize);
}

void tst_WslBroker::cleanupTestCase()
{
    // There is no broker when initTestCase() skipped or failed early.
    if (m_broker) {
        m_broker->terminate();
        QVERIFY(m_broker->waitForFinished(10000));
        // terminate() sends SIGTERM. An exit code of 0 shows that the broker handled the signal
        // and ended in its own way.
        QCOMPARE(m_broker->exitCode(), 0);
        // It takes its port file with it.
        QVERIFY(!QFileInfo::exists(m_directory.filePath("broker")));
    }
}

// Only its owner may read the secret, and a second broker has another one.
void tst_WslBroker::portFile()
{
    struct stat status;
    QCOMPARE(stat(QFile::encodeName(m_directory.filePath("broker")).constData(), &status), 0);
    // The mask leaves the permission bits and drops the file type, which st_mode holds as well.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    BrokerInfo other;
    std::unique_ptr<QProcess> second
        = startBroker(m_directory.filePath("second"), QCoreApplication::applicationPid(), &other);
    QVERIFY(second);
    QVERIFY(other.port > 0);
    // Both brokers are running at this point, so each must have a port of its own.
    QVERIFY(other.port != m_info.port);
    QVERIFY(other.secret != m_info.secret);
    second->terminate();
    QVERIFY(second->waitForFinished(10000));
}

void tst_WslBroker::refused_data()
{
    QTest::addColumn<QByteArray>("secret"); // "right": the broker's own
    QTest::addColumn<quint32>("magic");
    QTest::addColumn<quint32>("version");
    QTest::addColumn<bool>("startFirst");
    QTest::addColumn<bool>("silent");
    QTest::addColumn<QByteArray>("message");

    const quint32 magic = Protocol::magic;
    const quint32 version = Protocol::version;
    // "prefix" and "longer" in the secret column are, like "right", words that refused() replaces;
    // other values are sent as they stand. The message column holds only a part of the expected
    // text.
    QTest::newRow("wrong secret") << QByteArray(64, 'a') << magic << version << false << false
                                  << QByteArray("wrong secret");
    QTest::newRow("empty secret") << QByteArray() << magic << version << false << false
                                  << QByteArray("wrong secret");
    QTest::newRow("the secret but its last digit") << QByteArray("prefix") << magic << version
                                                   << false << false
                                                   << QByteArray("wrong secret");
    QTest::newRow("the secret and one more") << QByteArray("longer") << magic << version << false
                                             << false << QByteArray("wrong secret");
    QTest::newRow("wrong magic") << QByteArray("right") << magic + 1 << version << false << false
                                 << QByteArray("no greeting");
    QTest::newRow("other version") << QByteArray("right") << magic << version + 1 << false
                                   << false << QByteArray("version");
    QTest::newRow("start before the greeting") << QByteArray("right") << magic << version << true
                                               << false << QByteArray("no greeting");
    QTest::newRow("nothing said") << QByteArray("right") << magic << version << false << true
                                  << QByteArray("no greeting within");
}

// Refused callers get the reason, nothing runs, and the broker goes on serving others.
void tst_WslBroker::refused()
{
    QFETCH(QByteArray, secret);
    QFETCH(quint32, magic);
    QFETCH(quint32, version);
    QFETCH(bool, startFirst);
    QFETCH(bool, silent);
    QFETCH(QByteArray, message);

    std::string given = secret.toStdString();
    if (secret == "right")
        given = m_info.secret;
    else if (secret == "prefix")
        given = m_info.secret.substr(0, m_info.secret.size() - 1);
    else if (secret == "longer")
        given = m_info.secret + "0";

    const QByteArray token = uniqueToken();
    Connection connection(m_info.port);
    QVERIFY(connection.isConnected());
    // A start without a greeting must be refused although its request is well formed. In the
    // silent case nothing is sent at all, and the broker has to speak first.
    if (startFirst)
        QVERIFY(connection.start(Protocol::Program::WslExe, {"--exec", "sleep", token}));
    else if (!silent)
        QVERIFY(connection.hello(given, magic, version));
    // The silent caller is answered only when the broker's time for a greeting has run out, so the
    // wait must be longer than that time.
    const auto answer = connection.frame(Protocol::helloTimeoutMs + 5000);
    QVERIFY(answer);
    QCOMPARE(answer->first, Protocol::MessageType::Error);
    const QByteArray text = Protocol::Reader(answer->second.constData(), size_t(answer->second.size()))
                                .str()
                                .c_str();
    QVERIFY2(text.contains(message), text.constData());
    // A caller that carries on after its refusal must get nowhere. Either the send already fails,
    // or the system still accepts the bytes and the broker closes the connection; which of them
    // happens is a matter of timing.
    if (!silent && !startFirst)
        QVERIFY(!connection.start(Protocol::Program::WslExe, {"--exec", "sleep", token})
                || connection.closedByPeer());
    QVERIFY(connection.closedByPeer());
    // The token would be an argument of the sleep, so finding none shows that the refused request
    // started nothing.
    QVERIFY(processesWith(token).isEmpty());

    Connection next(m_info.port);
    QVERIFY(next.hello(m_info.secret));
    // WSL_UTF8=1 makes wsl.exe print UTF-8 in place of UTF-16LE, so the output can be compared
    // with the plain name. Its lines end in CR LF.
    QVERIFY(next.start(Protocol::Program::WslExe, {"-l", "-q"}, {}, {"WSL_UTF8=1"}));
    QCOMPARE(next.frame()->first, Protocol::MessageType::Ready);
    const Connection::Run run = next.finish();
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, QByteArray(distributionName.toUtf8() + "\r\n"));
}

void tst_WslBroker::argumentsDirectoryEnvironment_data()
{
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("blanks") << QStringList {"a b", "  two  blanks ", "\ttab"};
    QTest::newRow("quotes and backslashes")
        << QStringList {"it's", "\"quoted\"", "back\\slash\\", "\\\"", "\\\\server\\share"};
    QTest::newRow("line breaks") << QStringList {"first\nsecond\n", "\r\n", "\n"};
    QTest::newRow("non-ASCII") << QStringList {"Grüße", "日本語", "emoji 😀", "ÿ"};
    // Empty arguments must neither vanish nor merge with others; the argc that the helper prints
    // would show it.
    QTest::newRow("empty ones") << QStringList {"", "x", ""};
    QTest::newRow("shell characters") << QStringList {"$HOME", "`id`", "$(id)", "; exit 3", "*"};
    // These come after --exec and belong to the program, so wsl.exe must not take them as its own
    // options.
    QTest::newRow("options of wsl.exe") << QStringList {"--exec", "-d", "--", "--cd"};
    QTest::newRow("none") << QStringList {};
}

// What the relay sends is exactly what the program inside gets.
void tst_WslBroker::argumentsDirectoryEnvironment()
{
    QFETCH(QStringList, arguments);

    // Writing a file makes sure that the folder exists, since the program is to be started in it.
    const Result<> folder = m_windows->writeWindowsFile("C:\\Work Dir\\Grüße\\.keep", {});
    QVERIFY2(folder, qPrintable(folder.error()));
    Connection connection(m_info.port);
    QVERIFY(connection.hello(m_info.secret));
    QVERIFY(connection.start(Protocol::Program::WslExe,
                             QStringList {"-d", distributionName, "--exec", argdumpInside}
                                 + arguments,
                             m_windows->driveFolder('c') + "/Work Dir/Grüße",
                             {"WSLENV=TARNIX_PASSED:TARNIX_PATH/p", "TARNIX_PASSED=one\ntwo =",
                              "TARNIX_PATH=C:\\Work Dir", "TARNIX_KEPT_OUT=x"}));
    QVERIFY(connection.endInput());
    QCOMPARE(connection.frame()->first, Protocol::MessageType::Ready);
    const Connection::Run run = connection.finish();
    QVERIFY2(run.exitCode == 0, run.err.constData());

    // The helper prints pid, uid, cwd and argc as items 0 to 3, then the arguments, then the
    // environment. For the row "empty ones", with three arguments, items 4 to 6 are "", "x" and
    // "", and the environment begins at item 7.
    QList<QByteArray> items = run.out.split('\0');
    QVERIFY(items.size() > 4);
    QCOMPARE(items.at(2), QByteArray("cwd=/mnt/c/Work Dir/Grüße"));
    // Checked before the arguments are read, because the indexes below count on exactly this many
    // items.
    QCOMPARE(items.at(3), "argc=" + QByteArray::number(arguments.size()));
    QStringList received;
    for (int i = 0; i < arguments.size(); ++i)
        received << QString::fromUtf8(items.at(4 + i));
    QCOMPARE(received, arguments);
    const QList<QByteArray> environment = items.mid(4 + arguments.size());
    QVERIFY(environment.contains("env:TARNIX_PASSED=one\ntwo ="));
    QVERIFY(environment.contains("env:TARNIX_PATH=/mnt/c/Work Dir"));
    QVERIFY(!environment.contains("env:TARNIX_KEPT_OUT=x"));
}

// Input reaches the program as sent, and its end closes the program's input.
void tst_WslBroker::inputPassedAndClosed()
{
    // 3145745 bytes with values from the whole range, NUL and line breaks included. The fixed seed
    // gives the same data in each run.
    QByteArray data(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (char &c : data)
        c = char(generator.bounded(256));
    Connection connection(m_info.port);
    QVERIFY(connection.hello(m_info.secret));
    QVERIFY(connection.start(Protocol::Program::WslExe,
                             {"-d", distributionName, "--exec", "sh", "-c", "cat; echo end"}));
    QCOMPARE(connection.frame()->first, Protocol::MessageType::Ready);
    for (qsizetype offset = 0; offset < data.size(); offset += qsizetype(Protocol::chunkSize))
        QVERIFY(connection.input(data.mid(offset, qsizetype(Protocol::chunkSize))));
    QVERIFY(connection.endInput());
    const Connection::Run run = connection.finish();
    QCOMPARE(run.exitCode, 0);
    // The 4 extra bytes are "end" and its line break.
    QCOMPARE(run.out.size(), data.size() + 4);
    QVERIFY(run.out == data + "end\n");
}

void tst_WslBroker::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QStringList exec {"-d", distributionName, "--exec"};
    QTest::newRow("0") << exec + QStringList {"true"} << 0 << QByteArray() << QByteArray();
    QTest::newRow("42 after output on both streams")
        << exec + QStringList {"sh", "-c", "echo out; echo err >&2; exit 42"} << 42
        << QByteArray("out\n") << QByteArray("err\n");
    // $$ is the shell's own process number, so it kills itself. A program ended by a signal is
    // reported as 128 plus the signal's number, here 128 + 9 = 137.
    QTest::newRow("a signal") << exec + QStringList {"sh", "-c", "kill -9 $$"} << 128 + SIGKILL
                              << QByteArray() << QByteArray();
    // wsl.exe prints its own errors to stdout, so the text is expected there and stderr stays
    // empty.
    QTest::newRow("wsl.exe's own failure")
        << QStringList {"-d", "NoSuchDistribution", "--exec", "true"} << 255
        << QByteArray("There is no distribution with the supplied name.\r\n"
                      "Error code: Wsl/Service/WSL_E_DISTRO_NOT_FOUND\r\n")
        << QByteArray();
}

void tst_WslBroker::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);

    Connection connection(m_info.port);
    QVERIFY(connection.hello(m_info.secret));
    QVERIFY(connection.start(Protocol::Program::WslExe, arguments, {}, {"WSL_UTF8=1"}));
    QVERIFY(connection.endInput());
    QCOMPARE(connection.frame()->first, Protocol::MessageType::Ready);
    const Connection::Run run = connection.finish();
    QCOMPARE(run.exitCode, exitCode);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
}

// The admin program is the second one a relay can name; its arguments are its own.
void tst_WslBroker::adminCommand()
{
    Connection connection(m_info.port);
    QVERIFY(connection.hello(m_info.secret));
    QVERIFY(connection.start(Protocol::Program::Admin,
                             {"--root", m_windows->root(), "path", "distribution", distributionName}));
    QVERIFY(connection.endInput());
    QCOMPARE(connection.frame()->first, Protocol::MessageType::Ready);
    const Connection::Run run = connection.finish();
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QString::fromUtf8(run.out), m_windows->distributionRoot(distributionName) + "\n");
}

// A relay that does not read leaves the program blocked in its write, not buffered by the
// broker: the program gets past its 64 MiB only once the relay reads them.
void tst_WslBroker::slowReaderHoldsTheProgramBack()
{
    // The same file under two names: here as a path on the host, in the script below as /mnt/c/
    // and the file name.
    const QString marker = m_windows->driveFolder('c') + "/written-" + uniqueToken();
    Connection connection(m_info.port);
    QVERIFY(connection.hello(m_info.secret));
    QVERIFY(connection.start(Protocol::Program::WslExe,
                             {"-d", distributionName, "--exec", "sh", "-c",
                              "head -c 67108864 /dev/zero; echo > '/mnt/c/"
                                  + QFileInfo(marker).fileName() + "'"}));
    QVERIFY(connection.endInput());
    QCOMPARE(connection.frame()->first, Protocol::MessageType::Ready);
    // Connection reads only when it is asked to, so nothing is taken from the socket during this
    // wait.
    QTest::qWait(1500);
    QVERIFY2(!QFileInfo::exists(marker), "the broker took all output without a reader");
    const Connection::Run run = connection.finish(120000);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.size(), 64 * 1024 * 1024);
    QVERIFY(QFileInfo::exists(marker));
}

void tst_WslBroker::interruptReachesTheProgram()
{
    Connection connection(m_info.port);
    QVERIFY(connection.hello(m_info.secret));
    QVERIFY(connection.start(Protocol::Program::WslExe,
                             {"-d", distributionName, "--exec", "sh", "-c",
                              "trap 'echo interrupted; exit 3' INT; echo ready; "
                              "while :; do sleep 0.05; done"}));
    QCOMPARE(connection.frame()->first, Protocol::MessageType::Ready);
    // "ready" is printed after the trap is set. An interrupt sent earlier could end the shell
    // before it had a handler.
    QVERIFY(connection.waitForOutput("ready\n"));
    QVERIFY(connection.send(Protocol::Writer(Protocol::MessageType::Interrupt).data()));
    const Connection::Run run = connection.finish();
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QByteArray("interrupted\n"));
}

void tst_WslBroker::lostRelayEndsTheProgram_data()
{
    QTest::addColumn<QByteArray>("how");

    QTest::newRow("connection closed") << QByteArray("close");
    QTest::newRow("frame of an unknown type") << QByteArray("unknown");
    QTest::newRow("frame over the maximum") << QByteArray("too long");
    QTest::newRow("a second start") << QByteArray("start");
}

// The program and the stand-in's wsl.exe that runs it are gone once the relay is, even when
// the program ignores SIGTERM and SIGHUP.
void tst_WslBroker::lostRelayEndsTheProgram()
{
    QFETCH(QByteArray, how);

    const QByteArray token = uniqueToken();
    Connection connection(m_info.port);
    QVERIFY(connection.hello(m_info.secret));
    QVERIFY(connection.start(Protocol::Program::WslExe,
                             {"-d", distributionName, "--exec", "sh", "-c",
                              "trap '' TERM HUP; echo ready; sleep " + token + "; true",
                              "sh"}));
    QCOMPARE(connection.frame()->first, Protocol::MessageType::Ready);
    QVERIFY(connection.waitForOutput("ready\n"));
    // "ready" comes before the shell has started the sleep.
    QTRY_VERIFY_WITH_TIMEOUT(!processesWith(token).isEmpty(), 10000);
    if (how == "close") {
        connection.close();
    } else {
        std::string frame;
        if (how == "unknown")
            frame = std::string("\0\0\0\0\x63\0\0\0", 8);
        else if (how == "too long") // a Stdin frame of 2 GiB
            frame = std::string("\xff\xff\xff\x7f\x03\0\0\0", 8);
        else
            frame = Protocol::encodeStart({});
        QVERIFY(connection.send(frame));
        QVERIFY(connection.closedByPeer());
    }
    QVERIFY2(noProcessWith(token), "the program outlived its relay");
}

// Nothing but this machine's loopback reaches the broker.
void tst_WslBroker::loopbackOnly()
{
    ifaddrs *addresses = nullptr;
    QCOMPARE(getifaddrs(&addresses), 0);
    QList<in_addr_t> others;
    for (ifaddrs *a = addresses; a; a = a->ifa_next) {
        // An interface may have no address at all, so the pointer is tested before the family is
        // read.
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
            const in_addr_t address = reinterpret_cast<sockaddr_in *>(a->ifa_addr)->sin_addr.s_addr;
            if ((ntohl(address) >> 24) != 127)
                others << address;
        }
    }
    freeifaddrs(addresses);
    if (others.isEmpty())
        QSKIP("This machine has no address besides loopback.");
    for (const in_addr_t address : others) {
        Connection connection(m_info.port, address);
        QVERIFY(!connection.isConnected());
        // Refused means that nothing listens at that address and port. A timeout or an unreachable
        // network would give another error and prove nothing about the broker.
        QCOMPARE(connection.connectError(), ECONNREFUSED);
    }
    // Shows that the broker was still listening, so the refusals above did not come from a broker
    // that had ended.
    Connection loopback(m_info.port);
    QVERIFY(loopback.isConnected());
}

void tst_WslBroker::brokerEnds_data()
{
    QTest::addColumn<bool>("byParent");

    QTest::newRow("its watched process ended") << true;
    QTest::newRow("SIGTERM") << false;
}

// A broker that ends takes the programs it runs with it.
void tst_WslBroker::brokerEnds()
{
    QFETCH(bool, byParent);

    QProcess watched;
    // A harmless process for the broker to watch, so that the test can end it without ending
    // itself.
    watched.start("sleep", {"600"});
    QVERIFY(watched.waitForStarted());
    BrokerInfo info;
    const QString portFile = m_directory.filePath("ending");
    std::unique_ptr<QProcess> broker = startBroker(portFile, watched.processId(), &info);
    QVERIFY(broker);
    const QByteArray token = uniqueToken();
    Connection connection(info.port);
    QVERIFY(connection.hello(info.secret));
    QVERIFY(connection.start(Protocol::Program::WslExe,
                             {"-d", distributionName, "--exec", "sh", "-c",
                              "trap '' TERM HUP; echo ready; sleep " + token + "; true"}));
    QCOMPARE(connection.frame()->first, Protocol::MessageType::Ready);
    QVERIFY(connection.waitForOutput("ready\n"));
    if (byParent) {
        watched.kill();
        // Waiting also collects the ended child. Until then its process number would still exist,
        // and a check for that number would find it.
        QVERIFY(watched.waitForFinished());
    } else {
        // The watched process lives on in this case, so only the signal can be the reason for the
        // broker's end.
        broker->terminate();
    }
    QVERIFY(broker->waitForFinished(10000));
    // NormalExit means that the broker left by itself and was not cut down by the signal, which
    // gave it the chance to remove its port file and end its programs.
    QCOMPARE(broker->exitStatus(), QProcess::NormalExit);
    QVERIFY(!QFileInfo::exists(portFile));
    QVERIFY(connection.closedByPeer());
    QVERIFY2(noProcessWith(token), "the program outlived its broker");
    // Needed after the SIGTERM case, where the sleep is still running; otherwise it has already
    // ended and this does nothing.
    watched.kill();
    watched.waitForFinished();
}

// Gives the tests a QCoreApplication, whose events qWait() handles, without needing a display.
QTEST_GUILESS_MAIN(tst_WslBroker)
#include "tst_wslbroker.moc"
