#include "localprocessinterface.h"

#include <host/tarnixassert.h>
#include <host/tr.h>

#include <limits>

#ifdef Q_OS_UNIX
#include <signal.h>
#endif

namespace Tarnix {

LocalProcessInterface::LocalProcessInterface(QObject *parent) : ProcessInterface(parent) { }

LocalProcessInterface::~LocalProcessInterface()
{
    if (m_process) {
        m_process->disconnect(this);
        if (m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
}

static int remainingMs(QDeadlineTimer deadline)
{
    if (deadline.isForever())
        return -1;
    return int(
        qBound<qint64>(0, deadline.remainingTime(), qint64(std::numeric_limits<int>::max())));
}

void LocalProcessInterface::start()
{
    TARNIX_CHECK(!m_process);
    delete m_process;
    m_doneReported = false;
    m_process = new QProcess(this);

    const CommandLine &command = m_setup.m_commandLine;
    m_process->setProgram(command.executable().nativePath());
#ifdef Q_OS_WIN
    // The argument text is already quoted for the Windows command line.
    m_process->setNativeArguments(command.arguments());
#else
    m_process->setArguments(command.splitArguments());
#endif
    if (m_setup.m_environmentIsSet)
        m_process->setProcessEnvironment(m_setup.m_environment.toProcessEnvironment());
    if (!m_setup.m_workingDirectory.isEmpty())
        m_process->setWorkingDirectory(m_setup.m_workingDirectory.nativePath());
    if (m_setup.m_terminalMode != TerminalMode::Off) {
        m_process->setProcessChannelMode(QProcess::ForwardedChannels);
        m_process->setInputChannelMode(QProcess::ForwardedInputChannel);
    }

    connect(m_process, &QProcess::started, this, &LocalProcessInterface::handleStarted);
    connect(m_process, &QProcess::readyReadStandardOutput, this,
            &LocalProcessInterface::handleReadyRead);
    connect(m_process, &QProcess::readyReadStandardError, this,
            &LocalProcessInterface::handleReadyRead);
    connect(m_process, &QProcess::finished, this, &LocalProcessInterface::handleFinished);
    connect(m_process, &QProcess::errorOccurred, this, &LocalProcessInterface::handleError);

    m_process->start(QIODevice::ReadWrite);
}

qint64 LocalProcessInterface::write(const QByteArray &data)
{
    if (!m_process || m_process->state() != QProcess::Running)
        return -1;
    return m_process->write(data);
}

void LocalProcessInterface::sendControlSignal(ControlSignal controlSignal)
{
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return;
    switch (controlSignal) {
    case ControlSignal::Terminate:
        m_process->terminate();
        break;
    case ControlSignal::Kill:
        m_process->kill();
        break;
    case ControlSignal::Interrupt:
#ifdef Q_OS_UNIX
        ::kill(pid_t(m_process->processId()), SIGINT);
#else
        // Windows has no interrupt for a process without a console of its own.
        m_process->terminate();
#endif
        break;
    case ControlSignal::KickOff:
#ifdef Q_OS_UNIX
        ::kill(pid_t(m_process->processId()), SIGCONT);
#endif
        break;
    case ControlSignal::CloseWriteChannel:
        m_process->closeWriteChannel();
        break;
    }
}

bool LocalProcessInterface::waitForStarted(QDeadlineTimer deadline)
{
    if (!m_process)
        return false;
    return m_process->waitForStarted(remainingMs(deadline)) || m_doneReported;
}

bool LocalProcessInterface::waitForReadyRead(QDeadlineTimer deadline)
{
    if (!m_process)
        return false;
    return m_process->waitForReadyRead(remainingMs(deadline)) || m_doneReported;
}

bool LocalProcessInterface::waitForFinished(QDeadlineTimer deadline)
{
    if (!m_process)
        return false;
    if (m_doneReported)
        return true;
    m_process->waitForFinished(remainingMs(deadline));
    return m_doneReported;
}

void LocalProcessInterface::handleStarted()
{
    if (m_setup.m_terminalMode != TerminalMode::Off) {
        emit started(m_process->processId());
        return;
    }
    if (!m_setup.m_writeData.isEmpty())
        m_process->write(m_setup.m_writeData);
    if (m_setup.m_processMode == ProcessMode::Reader)
        m_process->closeWriteChannel();
    emit started(m_process->processId());
}

void LocalProcessInterface::handleReadyRead()
{
    const QByteArray out = m_process->readAllStandardOutput();
    const QByteArray err = m_process->readAllStandardError();
    if (!out.isEmpty() || !err.isEmpty())
        emit readyRead(out, err);
}

void LocalProcessInterface::handleFinished(int exitCode, QProcess::ExitStatus exitStatus)
{
    handleReadyRead();
    ProcessResultData result;
    result.exitCode = exitCode;
    result.exitStatus = exitStatus;
    result.error = exitStatus == QProcess::CrashExit ? QProcess::Crashed : QProcess::UnknownError;
    if (exitStatus == QProcess::CrashExit)
        result.errorString = m_process->errorString();
    reportDone(result);
}

void LocalProcessInterface::handleError(QProcess::ProcessError error)
{
    // A crash is reported again by finished(); only a failed start ends the run here.
    if (error != QProcess::FailedToStart)
        return;
    ProcessResultData result;
    result.exitCode = -1;
    result.exitStatus = QProcess::NormalExit;
    result.error = QProcess::FailedToStart;
    result.errorString = m_process->errorString();
    reportDone(result);
}

void LocalProcessInterface::reportDone(const ProcessResultData &result)
{
    if (m_doneReported)
        return;
    m_doneReported = true;
    emit done(result);
}

} // namespace Tarnix
