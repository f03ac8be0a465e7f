// The bridge program fed raw bytes: good sessions are served, damaged input ends the session
// with an error report under the session id and a clean exit, never a crash.
#include <cmdbridge/protocol/cmdbridgeprotocol.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

using namespace CmdBridge::Protocol;

namespace {

// With TARNIX_BUILD_OUT unset the path comes out as /libexec/tarnix, and initTestCase fails unless
// a bridge is there.
QString bridgeDirectory()
{
    return QString::fromLocal8Bit(qgetenv("TARNIX_BUILD_OUT")) + "/libexec/tarnix";
}

QString hostBridge()
{
    // Qt says "arm64" where uname says "aarch64".
    QString machine = QSysInfo::currentCpuArchitecture();
    if (machine == "arm64")
        machine = "aarch64";
    return bridgeDirectory() + "/cmdbridge-" + machine;
}

// Frames can hold zero bytes, so the size is passed along and not taken from a terminator.
QByteArray frame(Writer writer)
{
    const std::string bytes = writer.finish();
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

QByteArray hello(std::uint32_t theVersion = version)
{
    return frame(Writer(MessageType::Hello, sessionId).u32(magic).u32(theVersion));
}

// Builds the 12 header bytes by hand (length 4, id 4, type 2, reserved 2), so that a test can
// announce a payload that does not follow or set the reserved bits.
QByteArray rawHeader(std::uint32_t length, std::uint32_t id, std::uint16_t type, std::uint16_t reserved = 0)
{
    std::string h;
    putU32(h, length);
    putU32(h, id);
    putU16(h, type);
    putU16(h, reserved);
    return QByteArray(h.data(), qsizetype(h.size()));
}

struct Frame
{
    FrameHeader header;
    QByteArray payload;
};

// Every frame of the output; a trailing piece that is no whole frame fails the test.
bool splitFrames(const QByteArray &output, QList<Frame> *frames)
{
    FrameReader reader;
    reader.feed(output.constData(), std::size_t(output.size()));
    Frame f;
    std::string_view payload;
    // Stops at the first status other than Frame, so the list keeps what was read before a damaged
    // or cut piece even when the result is false.
    while (reader.next(f.header, payload) == FrameReader::Status::Frame) {
        // Copied out of the view, since the frame outlives both the reader and the output.
        f.payload = QByteArray(payload.data(), qsizetype(payload.size()));
        frames->append(f);
    }
    return reader.pending() == 0;
}

// The defaults describe a failed run, so the early return after a program that would not start
// cannot pass for a good one.
struct BridgeRun
{
    bool finished = false;
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QList<Frame> frames;
    bool wholeFrames = false;
    QByteArray stdErr;
};

BridgeRun runBridge(const QStringList &command, const QByteArray &input)
{
    QProcess process;
    process.start(command.first(), command.mid(1));
    BridgeRun run;
    if (!process.waitForStarted())
        return run;
    process.write(input);
    // The end of input is what ends a session that has no error; without it the bridge would wait
    // for more and run into the time limit.
    process.closeWriteChannel();
    // Qt writes the queued input and collects the output while it waits, so neither side stays
    // blocked on a full pipe. The result of this wait is what counts: a bridge that had to be
    // killed is still reported as not finished.
    run.finished = process.waitForFinished(30000);
    if (!run.finished)
        process.kill();
    process.waitForFinished();
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.wholeFrames = splitFrames(process.readAllStandardOutput(), &run.frames);
    run.stdErr = process.readAllStandardError();
    return run;
}

QString errorMessage(const Frame &f)
{
    Reader r(f.payload.constData(), std::size_t(f.payload.size()));
    // A number precedes the text and has to be read to get past it.
    r.i32();
    const std::string_view text = r.str();
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// Two kinds of failure are kept apart here: damaged bytes end the session with exit code 1, while
// a well-formed request that is refused gets an error answer and the session still ends with exit
// code 0.
class tst_BridgeInput : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // When initTestCase fails, Qt Test runs none of the tests, so a missing bridge is reported
        // once, with its path.
        QVERIFY2(QFileInfo(hostBridge()).isExecutable(), qPrintable(hostBridge()));
    }

    void damagedInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("message");
        // How many answers come before the error report.
        QTest::addColumn<int>("answers");

        const QByteArray ping = frame(Writer(MessageType::Ping, 1));
        // Seven bytes end inside the 12-byte header. Where answers is 1, that one is the reply to
        // the handshake.
        QTest::newRow("truncated header") << hello() + ping.left(7) << "inside a frame" << 1;
        QTest::newRow("truncated payload")
            << hello() + frame(Writer(MessageType::Exists, 2).str("/etc")).chopped(2) << "inside a frame" << 1;
        // One above the limit, and no payload follows: the header alone has to be refused. A
        // bridge that waited for the payload would report an end "inside a frame" instead.
        QTest::newRow("oversized length")
            << hello() + rawHeader(maxPayloadSize + 1, 3, std::uint16_t(MessageType::Ping)) << "header is damaged" << 1;
        // In 32-bit arithmetic 0xffffffff plus the 12 header bytes wraps to 11, which would pass
        // for a short frame.
        QTest::newRow("largest length") << hello() + rawHeader(0xffffffffu, 3, std::uint16_t(MessageType::Ping))
                                        << "header is damaged" << 1;
        QTest::newRow("reserved bits") << hello() + rawHeader(0, 3, std::uint16_t(MessageType::Ping), 1)
                                       << "header is damaged" << 1;
        // The Ping is answered before the bad frame is reached: handshake reply and Ping answer
        // make 2.
        QTest::newRow("unknown type") << hello() + ping + rawHeader(0, 4, 999) << "unknown message type 999" << 2;
        QTest::newRow("answer type as request")
            << hello() + frame(Writer(MessageType::Ok, 4)) << "is no request" << 1;
        QTest::newRow("wrong version") << hello(version + 1) << "protocol version mismatch" << 0;
        QTest::newRow("wrong magic") << frame(Writer(MessageType::Hello, 0).u32(magic ^ 1).u32(version))
                                     << "handshake is damaged" << 0;
        QTest::newRow("request before handshake") << ping << "expected the handshake" << 0;
        // The length is given as 12 (4 + 1 + 7) because a plain literal would end at the NUL, as
        // would the path in a system call: /etc in place of what was sent.
        QTest::newRow("NUL in a path")
            << hello() + frame(Writer(MessageType::Exists, 5).str(std::string_view("/etc\0/passwd", 12)))
            << "damaged" << 1;
        QTest::newRow("NUL in the second path")
            << hello() + frame(Writer(MessageType::RenameFile, 5).str("/tmp/a").str(std::string_view("/tmp/\0b", 7)))
            << "damaged" << 1;
        QTest::newRow("empty path") << hello() + frame(Writer(MessageType::RemoveRecursively, 5).str(""))
                                    << "damaged" << 1;
        // Announces 1000 bytes of text with four behind it.
        QTest::newRow("string longer than payload")
            << hello() + frame(Writer(MessageType::Exists, 6).u32(1000).u32(0)) << "damaged" << 1;
        QTest::newRow("bytes left over") << hello() + frame(Writer(MessageType::Ping, 6).u8(0)) << "damaged" << 1;
        // The first number is the offset and the second the limit, where -1 reads to the end; so
        // only the first one is wrong here.
        QTest::newRow("negative read offset")
            << hello() + frame(Writer(MessageType::ReadFile, 7).str("/etc/passwd").i64(-1).i64(-1))
            << "negative offset" << 1;
        // Octal 010000 is the first bit above 07777.
        QTest::newRow("permission bits out of range")
            << hello() + frame(Writer(MessageType::SetPermissions, 7).str("/tmp/x").u32(010000)) << "out of range" << 1;
        QTest::newRow("chunk without write") << hello() + frame(Writer(MessageType::WriteChunk, 8).bytes("ab", 2))
                                             << "no open write" << 1;
        QTest::newRow("request id 0") << hello() + frame(Writer(MessageType::Ping, 0)) << "reserved" << 1;

        // Random bytes after a good handshake, and instead of one: they never decode into a
        // request that does anything, since a fresh header's length is almost never small.
        QRandomGenerator random(20261225);
        for (int i = 0; i < 8; ++i) {
            QByteArray noise(64 + i * 97, Qt::Uninitialized);
            for (char &c : noise)
                c = char(random.bounded(256));
            // Keep the length in range, so that the decoding of the rest is what is tested.
            noise[2] = noise[3] = 0;
            // The two cleared bytes leave a length of at most 65535. How many answers come first
            // depends on the noise, hence -1, and the null message is contained in any text.
            QTest::addRow("random bytes %d", i) << hello() + noise << QString() << -1;
            QTest::addRow("random bytes without handshake %d", i) << noise << QString() << 0;
        }
    }

    void damagedInput()
    {
        QFETCH(QByteArray, input);
        QFETCH(QString, message);
        QFETCH(int, answers);

        const BridgeRun run = runBridge({hostBridge()}, input);
        QVERIFY(run.finished);
        QCOMPARE(run.exitStatus, QProcess::NormalExit);
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.wholeFrames);
        QVERIFY(!run.frames.isEmpty());
        const Frame &last = run.frames.last();
        // Damaged input ends the whole session, so the report carries the session's id and not
        // that of the request being read.
        QCOMPARE(last.header.id, sessionId);
        QCOMPARE(last.header.type, std::uint16_t(MessageType::Error));
        QVERIFY2(errorMessage(last).contains(message), qPrintable(errorMessage(last)));
        if (answers >= 0)
            QCOMPARE(run.frames.size(), answers + 1);
        QVERIFY2(run.stdErr.isEmpty(), run.stdErr.constData());
    }

    // A well-formed session: every answer under its request's id, in order, then a clean end.
    void goodSession()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const std::string file = (dir.path() + "/data.bin").toStdString();
        // Three full chunks and one of 17 bytes, so the loop below sends four.
        const std::string content(3 * chunkSize + 17, 'x');
        // All requests are queued before any answer is read, so the read of the file relies on the
        // bridge finishing the write first.
        QByteArray input = hello();
        input += frame(Writer(MessageType::WriteFile, 1).str(file).u8(0));
        for (std::size_t pos = 0; pos < content.size(); pos += chunkSize)
            input += frame(Writer(MessageType::WriteChunk, 1).bytes(content.data() + pos, std::min<std::size_t>(chunkSize, content.size() - pos)));
        input += frame(Writer(MessageType::WriteEnd, 1));
        input += frame(Writer(MessageType::ReadFile, 2).str(file).i64(5).i64(-1));
        input += frame(Writer(MessageType::Exists, 3).str(file));
        input += frame(Writer(MessageType::SignalProcess, 4).i64(-1).i32(0));
        // Passed on to kill(), signal 9 for process 0 would end the whole process group, the
        // bridge included, and the run would have no clean exit.
        input += frame(Writer(MessageType::SignalProcess, 5).i64(0).i32(9));

        const BridgeRun run = runBridge({hostBridge()}, input);
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.wholeFrames);
        // A minimum, as the number of DataChunk frames is left to the bridge.
        QVERIFY(run.frames.size() >= 5);
        QCOMPARE(run.frames.at(0).header.type, std::uint16_t(MessageType::HelloReply));
        QCOMPARE(run.frames.at(1).header.id, 1u);
        QCOMPARE(run.frames.at(1).header.type, std::uint16_t(MessageType::IntReply));
        qint64 read = 0;
        bool ended = false;
        QStringList refusals;
        for (const Frame &f : run.frames.mid(2)) {
            // Four bytes of each chunk's payload are not file data.
            if (f.header.id == 2 && f.header.type == std::uint16_t(MessageType::DataChunk))
                read += f.payload.size() - 4;
            if (f.header.id == 2 && f.header.type == std::uint16_t(MessageType::DataEnd))
                ended = true;
            if (f.header.type == std::uint16_t(MessageType::Error))
                refusals << errorMessage(f);
        }
        QVERIFY(ended);
        QCOMPARE(read, qint64(content.size()) - 5);
        // Neither -1 (every process) nor 0 (the bridge's group) reaches kill().
        QCOMPARE(refusals.size(), 2);
        QVERIFY(refusals.at(0).contains("refusing"));
        QVERIFY(refusals.at(1).contains("refusing"));
    }

    void otherArchitectures_data()
    {
        QTest::addColumn<QString>("architecture");
        QTest::addColumn<QString>("emulator");
        QTest::newRow("aarch64") << "aarch64" << "qemu-aarch64-static";
    }

    // The handshake of each cross-built bridge, run through the user-mode emulator.
    void otherArchitectures()
    {
        QFETCH(QString, architecture);
        QFETCH(QString, emulator);
        const QString bridge = bridgeDirectory() + "/cmdbridge-" + architecture;
        if (!QFileInfo::exists(bridge))
            QSKIP(qPrintable("no " + architecture + " bridge was built (no cross compiler)"));
        const QString emulatorPath = QStandardPaths::findExecutable(emulator);
        if (emulatorPath.isEmpty())
            QSKIP(qPrintable(emulator + " is not installed"));
        const BridgeRun run = runBridge({emulatorPath, bridge}, hello() + frame(Writer(MessageType::Ping, 1)));
        QVERIFY(run.finished);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.frames.size(), 2);
        // The reply's fields have to be read in order: magic, version, a number that is passed
        // over, then the machine name.
        Reader r(run.frames.at(0).payload.constData(), std::size_t(run.frames.at(0).payload.size()));
        QCOMPARE(r.u32(), magic);
        QCOMPARE(r.u32(), version);
        r.i64();
        const std::string_view machine = r.str();
        QCOMPARE(QString::fromUtf8(machine.data(), qsizetype(machine.size())), architecture);
        QCOMPARE(run.frames.at(1).header.type, std::uint16_t(MessageType::Ok));

        const BridgeRun mismatch = runBridge({emulatorPath, bridge}, hello(version + 7));
        QCOMPARE(mismatch.exitCode, 1);
        QVERIFY(!mismatch.frames.isEmpty());
        QVERIFY(errorMessage(mismatch.frames.last()).contains("protocol version mismatch"));
    }
};

QTEST_GUILESS_MAIN(tst_BridgeInput)
#include "tst_bridgeinput.moc"
