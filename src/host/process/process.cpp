/*
 * Runs one program at a time through a back end obtained at each start(), and collects its output
 * and result. The back end's signals drive the state from Starting to Running to NotRunning; the
 * handlers store what arrived before they emit this class's own signals. The waiting methods block
 * in the back end and then read the state those handlers left, so they rely on signals being
 * delivered while they wait. Settings are copied to the back end at start(), so a change made
 * during a run reaches the next one. The device factory is shared by the Process objects and
 * guarded by a lock.
 */
#include "process.h"

#include "localprocessinterface.h"
#include <host/tarnixassert.h>
#include <host/tr.h>

#include <QReadWriteLock>

namespace Tarnix {

using namespace std::chrono_literals;

// A program that does not die within this time after a kill is given up on.
static constexpr auto killGracePeriod = 5s;

QString pidMarkerTemplate()
{
    // Echoed by a POSIX shell with "$$" for %1, unquoted: keep it free of shell meta characters.
    return QStringLiteral("@@tarnix-pid %1@@");
}

static QReadWriteLock &deviceFactoryLock()
{
    static QReadWriteLock lock;
    return lock;
}

static Process::DeviceProcessInterfaceFactory &deviceFactory()
{
    static Process::DeviceProcessInterfaceFactory factory;
    return factory;
}

void Process::setDeviceProcessInterfaceFactory(const DeviceProcessInterfaceFactory &factory)
{
    QWriteLocker locker(&deviceFactoryLock());
    deviceFactory() = factory;
}

Process::Process(QObject *parent) : QObject(parent) { }

Process::~Process()
{
    if (!m_interface)
        return;
    // Cut the signals first, so that no handler of this half-destroyed object runs during the wait
    // below, which is given 5 seconds.
    m_interface->disconnect(this);
    if (m_state != QProcess::NotRunning) {
        m_interface->sendControlSignal(ControlSignal::Kill);
        m_interface->waitForFinished(QDeadlineTimer(killGracePeriod));
    }
    delete m_interface;
}

void Process::setCommand(const CommandLine &command)
{
    m_setup.m_commandLine = command;
}

const CommandLine &Process::commandLine() const
{
    return m_setup.m_commandLine;
}

void Process::setEnvironment(const Environment &environment)
{
    m_setup.m_environment = environment;
    // The flag tells an environment set to empty from one never set; only the latter falls back to
    // the system's.
    m_setup.m_environmentIsSet = true;
}

Environment Process::environment() const
{
    return m_setup.m_environmentIsSet ? m_setup.m_environment : Environment::systemEnvironment();
}

void Process::setWorkingDirectory(const FilePath &directory)
{
    m_setup.m_workingDirectory = directory;
}

FilePath Process::workingDirectory() const
{
    return m_setup.m_workingDirectory;
}

void Process::setProcessMode(ProcessMode mode)
{
    m_setup.m_processMode = mode;
}

ProcessMode Process::processMode() const
{
    return m_setup.m_processMode;
}

void Process::setTerminalMode(TerminalMode mode)
{
    m_setup.m_terminalMode = mode;
}

TerminalMode Process::terminalMode() const
{
    return m_setup.m_terminalMode;
}

void Process::setWriteData(const QByteArray &data)
{
    m_setup.m_writeData = data;
}

void Process::setExtraData(const QString &key, const QVariant &value)
{
    m_setup.m_extraData.insert(key, value);
}

QVariant Process::extraData(const QString &key) const
{
    return m_setup.m_extraData.value(key);
}

ProcessInterface *Process::createInterface(QString *errorString) const
{
    const FilePath executable = m_setup.m_commandLine.executable();
    if (executable.isEmpty()) {
        *errorString = Tr::tr("No program to run was given.");
        return nullptr;
    }
    if (executable.isLocal())
        return new LocalProcessInterface;

    // Copied under the lock and called outside it: a slow factory then holds up no setter, and one
    // that calls the setter itself does not wait for its own read lock.
    DeviceProcessInterfaceFactory factory;
    {
        QReadLocker locker(&deviceFactoryLock());
        factory = deviceFactory();
    }
    if (!factory) {
        *errorString = Tr::tr("No device can run \"%1\": this host has no device support.")
                           .arg(executable.toUserOutput());
        return nullptr;
    }
    ProcessInterface *iface = factory(executable);
    if (!iface) {
        *errorString = Tr::tr("No device can run \"%1\".").arg(executable.toUserOutput());
        return nullptr;
    }
    return iface;
}

void Process::start()
{
    TARNIX_ASSERT(m_state == QProcess::NotRunning, return );
    // The previous back end goes first, so that none of its late signals can be taken for the new
    // run's. Raising the run id likewise silences a done() still queued from an earlier failed
    // start.
    releaseInterface();
    ++m_runId;
    m_resultData = {};
    m_stdOut.clear();
    m_stdErr.clear();
    m_processId = 0;
    m_hasRun = true;
    m_wasStarted = false;
    m_timedOut = false;

    QString errorString;
    m_interface = createInterface(&errorString);
    if (!m_interface) {
        failToStart(errorString);
        return;
    }
    TARNIX_CHECK(m_interface->thread() == thread());
    m_interface->setParent(this);
    connect(m_interface, &ProcessInterface::started, this, &Process::handleStarted);
    connect(m_interface, &ProcessInterface::readyRead, this, &Process::handleReadyRead);
    connect(m_interface, &ProcessInterface::done, this, &Process::handleDone);

    // Set before the back end starts, since it may emit started() or done() from within start();
    // set afterwards, this would overwrite the state their handlers left.
    m_state = QProcess::Starting;
    m_interface->setSetupData(m_setup);
    m_interface->start();
}

void Process::failToStart(const QString &errorString)
{
    m_resultData.exitCode = -1;
    m_resultData.exitStatus = QProcess::NormalExit;
    m_resultData.error = QProcess::FailedToStart;
    m_resultData.errorString = errorString;
    m_state = QProcess::NotRunning;
    // Queued, so that no one's done() handler runs from inside their own start() call.
    const int runId = m_runId;
    // If run 1 fails and start() is called again before the event loop gets here, m_runId is 2 and
    // the old done() is dropped. It would otherwise announce the end of a run still going on.
    QMetaObject::invokeMethod(
        this,
        [this, runId] {
            if (runId == m_runId)
                emit done();
        },
        Qt::QueuedConnection);
}

void Process::releaseInterface()
{
    if (!m_interface)
        return;
    m_interface->disconnect(this);
    // Not while it is still emitting the done() that we are handling.
    if (m_inDoneHandler)
        m_interface->deleteLater();
    else
        delete m_interface;
    m_interface = nullptr;
}

qint64 Process::write(const QByteArray &data)
{
    // Data is refused while the program is still Starting; closeWriteChannel() does reach the back
    // end in that state.
    if (!m_interface || m_state != QProcess::Running)
        return -1;
    return m_interface->write(data);
}

void Process::closeWriteChannel()
{
    if (m_interface && m_state != QProcess::NotRunning)
        m_interface->sendControlSignal(ControlSignal::CloseWriteChannel);
}

bool Process::waitForStarted(QDeadlineTimer timeout)
{
    if (m_state == QProcess::Starting && m_interface)
        m_interface->waitForStarted(timeout);
    // The back end's wait also ends on done(), so its answer is not used. The flag stays true
    // after the program has ended, until the next start().
    return m_wasStarted;
}

bool Process::waitForReadyRead(QDeadlineTimer timeout)
{
    if (m_state == QProcess::NotRunning || !m_interface)
        return false;
    // The wait also ends on done(), so growth of the buffers decides: 10 bytes before and 14 after
    // give true, 10 and 10 give false.
    const qsizetype before = m_stdOut.size() + m_stdErr.size();
    m_interface->waitForReadyRead(timeout);
    return m_stdOut.size() + m_stdErr.size() > before;
}

bool Process::waitForEnd(QDeadlineTimer deadline)
{
    // A done() handler may call start() again, which leaves a new back end and the state Starting;
    // the loop then waits for that run too, with the same deadline. When the back end's wait
    // fails, the state has the last word, as the run may have ended all the same.
    while (m_state != QProcess::NotRunning && m_interface) {
        if (!m_interface->waitForFinished(deadline))
            return m_state == QProcess::NotRunning;
    }
    return true;
}

bool Process::waitForFinished(QDeadlineTimer timeout)
{
    // Unlike waitForEnd(), this answers false when nothing is running, even if the last run ended
    // well.
    if (m_state == QProcess::NotRunning)
        return false;
    return waitForEnd(timeout);
}

void Process::runBlocking(std::chrono::seconds timeout)
{
    m_timeout = timeout;
    start();
    if (m_state == QProcess::NotRunning || waitForEnd(QDeadlineTimer(timeout)))
        return;

    // Set before the kill, so that done() handlers already see Hang. With the default of 10
    // seconds the waits can add up to about 15: 10 for the program and 5 for the kill.
    m_timedOut = true;
    m_interface->sendControlSignal(ControlSignal::Kill);
    if (waitForEnd(QDeadlineTimer(killGracePeriod)))
        return;

    // It survived the kill (stuck in the kernel, or a back end that does not answer).
    releaseInterface();
    // The released back end can no longer report, so the end of the run is recorded and announced
    // here.
    m_resultData.exitCode = -1;
    m_resultData.exitStatus = QProcess::CrashExit;
    m_resultData.error = QProcess::Timedout;
    m_resultData.errorString = Tr::tr("The program did not end when it was killed.");
    m_state = QProcess::NotRunning;
    emit done();
}

void Process::handleStarted(qint64 processId)
{
    m_processId = processId;
    m_wasStarted = true;
    m_state = QProcess::Running;
    emit started();
}

void Process::handleReadyRead(const QByteArray &out, const QByteArray &err)
{
    if (!out.isEmpty()) {
        m_stdOut.append(out);
        emit readyReadStandardOutput();
    }
    if (!err.isEmpty()) {
        m_stdErr.append(err);
        emit readyReadStandardError();
    }
}

void Process::handleDone(const ProcessResultData &result)
{
    m_resultData = result;
    // NotRunning comes before done(), so that a handler may read result() or call start(). In the
    // latter case the flag makes releaseInterface() put off deleting the back end, whose signal is
    // still on the stack.
    m_state = QProcess::NotRunning;
    m_inDoneHandler = true;
    emit done();
    m_inDoneHandler = false;
}

ProcessResult Process::result() const
{
    // The time-out wins over what the killed program reported. The later tests depend on their
    // order too: a failed start is stored with NormalExit, so the error is looked at before the
    // exit status. A normal exit with code 3 passes both and gives FinishedWithError.
    if (m_timedOut)
        return ProcessResult::Hang;
    if (!m_hasRun || m_state != QProcess::NotRunning)
        return ProcessResult::StartFailed;
    if (m_resultData.error == QProcess::FailedToStart)
        return ProcessResult::StartFailed;
    if (m_resultData.exitStatus == QProcess::CrashExit)
        return ProcessResult::TerminatedAbnormally;
    if (m_resultData.exitCode != 0)
        return ProcessResult::FinishedWithError;
    return ProcessResult::FinishedWithSuccess;
}

int Process::exitCode() const
{
    return m_resultData.exitCode;
}

QProcess::ExitStatus Process::exitStatus() const
{
    return m_resultData.exitStatus;
}

QProcess::ProcessError Process::error() const
{
    return m_resultData.error;
}

QString Process::errorString() const
{
    return m_resultData.errorString;
}

static QString cleaned(const QByteArray &data)
{
    // Decoding the whole buffer at once keeps a multi-byte character intact that arrived in two
    // pieces. A lone "\r" stays in the text.
    QString text = QString::fromUtf8(data);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

QString Process::cleanedStdOut() const
{
    return cleaned(m_stdOut);
}

QString Process::cleanedStdErr() const
{
    return cleaned(m_stdErr);
}

QString Process::exitMessage(FailureMessageFormat format) const
{
    const QString program = m_setup.m_commandLine.executable().toUserOutput();
    QString message;
    // Tested first, as result() gives StartFailed for a program never run, and the text would then
    // blame a failed start.
    if (!m_hasRun) {
        message = Tr::tr("The program \"%1\" has not been started.").arg(program);
    } else if (m_state != QProcess::NotRunning && !m_timedOut) {
        message = Tr::tr("The program \"%1\" is still running.").arg(program);
    } else {
        switch (result()) {
        case ProcessResult::FinishedWithSuccess:
            message = Tr::tr("The program \"%1\" finished.").arg(program);
            break;
        case ProcessResult::FinishedWithError:
            message = Tr::tr("The program \"%1\" finished with exit code %2.")
                          .arg(program)
                          .arg(m_resultData.exitCode);
            break;
        case ProcessResult::TerminatedAbnormally:
            message = Tr::tr("The program \"%1\" terminated abnormally.").arg(program);
            break;
        case ProcessResult::StartFailed:
            message = Tr::tr("The program \"%1\" could not be started: %2")
                          .arg(program, m_resultData.errorString);
            break;
        case ProcessResult::Hang:
            message = Tr::tr("The program \"%1\" did not finish within %n second(s) and was "
                             "killed.",
                             nullptr, int(m_timeout.count()))
                          .arg(program);
            break;
        }
    }

    // Adds a channel on a new line, or nothing when it holds only white space.
    const auto append = [&message](const QByteArray &data) {
        const QString text = cleaned(data).trimmed();
        if (!text.isEmpty())
            message += QLatin1Char('\n') + text;
    };
    if (format == FailureMessageFormat::WithStdErr || format == FailureMessageFormat::WithAllOutput)
        append(m_stdErr);
    if (format == FailureMessageFormat::WithStdOut || format == FailureMessageFormat::WithAllOutput)
        append(m_stdOut);
    return message;
}

void Process::kill()
{
    // This only asks; the state changes when the back end's done() arrives. The result does not
    // become Hang, which runBlocking() alone brings about.
    if (m_interface && m_state != QProcess::NotRunning)
        m_interface->sendControlSignal(ControlSignal::Kill);
}

void Process::terminate()
{
    if (m_interface && m_state != QProcess::NotRunning)
        m_interface->sendControlSignal(ControlSignal::Terminate);
}

void Process::interrupt()
{
    if (m_interface && m_state != QProcess::NotRunning)
        m_interface->sendControlSignal(ControlSignal::Interrupt);
}

} // namespace Tarnix
