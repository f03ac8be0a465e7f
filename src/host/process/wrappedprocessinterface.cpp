#include "wrappedprocessinterface.h"

#include "localprocessinterface.h"
#include "process.h"
#include <host/tr.h>

#include <QPointer>

namespace Tarnix {

// A launcher that prints something else first has failed (its own message); what it prints is
// held for the error text up to this size, then passed on as the program's output.
static constexpr qsizetype maxHeldOutput = 64 * 1024;

// Handlers running on this thread; a signal sent meanwhile never reaches a handler again.
static thread_local int handlersRunning = 0;

WrappedProcessInterface::WrappedProcessInterface(const CommandLineWrapper &wrapper,
                                                 const ControlSignalHandler &handler,
                                                 bool launcherIsProgram)
    : m_wrapper(wrapper)
    , m_handler(handler)
    , m_launcherIsProgram(launcherIsProgram)
{
    // First of all receivers, also for a done() that the device emits on our behalf.
    connect(this, &ProcessInterface::done, this, &WrappedProcessInterface::handleDone);
}

WrappedProcessInterface::~WrappedProcessInterface()
{
    if (m_local) {
        m_local->disconnect(this);
        delete m_local;
    }
}

void WrappedProcessInterface::setLauncherEnvironment(const Environment &environment)
{
    m_launcherEnvironment = environment;
}

bool WrappedProcessInterface::wantsPidMarker(const ProcessSetupData &setup)
{
    return setup.m_terminalMode == TerminalMode::Off
        && !setup.m_extraData.value(QStringLiteral("Process.TargetReportsPid")).toBool();
}

void WrappedProcessInterface::finish(const ProcessResultData &result)
{
    if (m_done)
        return;
    emit done(result);
}

qint64 WrappedProcessInterface::launcherProcessId() const
{
    return m_local && !m_done ? m_localPid : 0;
}

void WrappedProcessInterface::start()
{
    m_done = false;
    m_started = false;
    m_notAMarker = false;
    m_localPid = 0;
    m_programPid = 0;
    m_headOut.clear();
    m_headErr.clear();
    m_expectMarker = wantsPidMarker(m_setup);

    const Result<CommandLine> wrapped
        = m_wrapper ? m_wrapper(m_setup, pidMarkerTemplate(), QString())
                    : Result<CommandLine>(ResultError(Tr::tr("The device gives no command line.")));
    if (!wrapped) {
        // From the event loop, or from the first wait: never from inside start().
        m_pendingFailure = wrapped.error();
        QMetaObject::invokeMethod(this, &WrappedProcessInterface::reportPendingFailure,
                                  Qt::QueuedConnection);
        return;
    }

    ProcessSetupData launcher = m_setup;
    launcher.m_commandLine = *wrapped;
    launcher.m_workingDirectory = {}; // the wrapped command line carries the program's
    launcher.m_environment = m_launcherEnvironment.value_or(Environment());
    launcher.m_environmentIsSet = m_launcherEnvironment.has_value();
    // The marker line comes through the output that the pipes would bypass.
    if (m_expectMarker)
        launcher.m_extraData.remove(QLatin1String(directChannelsKey));

    m_local = new LocalProcessInterface(this);
    connect(m_local, &ProcessInterface::started, this,
            &WrappedProcessInterface::handleLocalStarted);
    connect(m_local, &ProcessInterface::readyRead, this,
            &WrappedProcessInterface::handleLocalReadyRead);
    connect(m_local, &ProcessInterface::done, this, &WrappedProcessInterface::handleLocalDone);
    m_local->setSetupData(launcher);
    m_local->start();
}

void WrappedProcessInterface::reportPendingFailure()
{
    if (!m_pendingFailure || m_done)
        return;
    ProcessResultData result;
    result.exitCode = -1;
    result.error = QProcess::FailedToStart;
    result.errorString = *m_pendingFailure;
    m_pendingFailure.reset();
    emit done(result);
}

qint64 WrappedProcessInterface::write(const QByteArray &data)
{
    if (!m_local || m_done)
        return -1;
    return m_local->write(data);
}

std::shared_ptr<ProcessPipes> WrappedProcessInterface::directChannels() const
{
    return m_local ? m_local->directChannels() : nullptr;
}

void WrappedProcessInterface::sendControlSignal(ControlSignal controlSignal)
{
    if (!m_local || m_done)
        return;
    if (controlSignal == ControlSignal::CloseWriteChannel || m_programPid <= 0 || !m_handler
        || handlersRunning > 0) {
        m_local->sendControlSignal(controlSignal);
        return;
    }

    const QPointer<WrappedProcessInterface> self(this);
    ++handlersRunning;
    m_handler(controlSignal, m_programPid);
    --handlersRunning;
    // A launcher may outlive its program's end by a while, or not notice it at all when the
    // device does not answer; a kill ends it here as well.
    if (self && controlSignal == ControlSignal::Kill && m_local && !m_done)
        m_local->sendControlSignal(ControlSignal::Kill);
}

void WrappedProcessInterface::handleLocalStarted(qint64 processId)
{
    m_localPid = processId;
    if (!m_expectMarker)
        startProgram(m_launcherIsProgram ? processId : 0);
}

void WrappedProcessInterface::startProgram(qint64 processId)
{
    m_started = true;
    m_programPid = processId;
    emit started(processId);
}

// "@@tarnix-pid 1234@@": the pid, or 0 when the line is no marker.
static qint64 markerPid(QByteArray line)
{
    const QStringList parts = pidMarkerTemplate().split(QStringLiteral("%1"));
    if (parts.size() != 2)
        return 0;
    const QByteArray prefix = parts.at(0).toUtf8();
    const QByteArray suffix = parts.at(1).toUtf8();
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.size() <= prefix.size() + suffix.size() || !line.startsWith(prefix)
        || !line.endsWith(suffix)) {
        return 0;
    }
    const QByteArray digits
        = line.mid(prefix.size(), line.size() - prefix.size() - suffix.size());
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return 0;
    }
    bool ok = false;
    const qint64 pid = digits.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// Whether what arrived so far can still be the start of a marker line.
static bool canBeMarker(const QByteArray &head)
{
    const QByteArray prefix = pidMarkerTemplate().section(QStringLiteral("%1"), 0, 0).toUtf8();
    const qsizetype n = qMin(head.size(), prefix.size());
    return head.left(n) == prefix.left(n) && head.size() <= 64;
}

void WrappedProcessInterface::handleLocalReadyRead(const QByteArray &out, const QByteArray &err)
{
    if (m_started) {
        ++m_readyReadCount;
        emit readyRead(out, err);
        return;
    }
    m_headOut.append(out);
    m_headErr.append(err);
    if (m_notAMarker) {
        if (m_headOut.size() + m_headErr.size() <= maxHeldOutput)
            return;
    } else {
        const qsizetype end = m_headOut.indexOf('\n');
        if (end >= 0) {
            if (const qint64 pid = markerPid(m_headOut.left(end))) {
                const QByteArray rest = m_headOut.mid(end + 1);
                const QByteArray errors = m_headErr;
                m_headOut.clear();
                m_headErr.clear();
                const QPointer<WrappedProcessInterface> self(this);
                startProgram(pid);
                if (self && (!rest.isEmpty() || !errors.isEmpty())) {
                    ++m_readyReadCount;
                    emit readyRead(rest, errors);
                }
                return;
            }
            m_notAMarker = true;
        } else if (!canBeMarker(m_headOut)) {
            m_notAMarker = true;
        }
        if (!m_notAMarker || m_headOut.size() + m_headErr.size() <= maxHeldOutput)
            return;
    }

    // So much output without a marker: a program runs after all. Lose none of it.
    const QByteArray heldOut = m_headOut;
    const QByteArray heldErr = m_headErr;
    m_headOut.clear();
    m_headErr.clear();
    const QPointer<WrappedProcessInterface> self(this);
    startProgram(0);
    if (self) {
        ++m_readyReadCount;
        emit readyRead(heldOut, heldErr);
    }
}

static QString heldText(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text.trimmed();
}

// A launcher's shell that says nothing ends as POSIX shells do for a command they cannot run.
static QString silentLauncherText(const ProcessResultData &result)
{
    if (result.exitStatus == QProcess::NormalExit && result.exitCode == 127)
        return Tr::tr("It was not found on the device.");
    if (result.exitStatus == QProcess::NormalExit && result.exitCode == 126)
        return Tr::tr("It cannot be run on the device.");
    return Tr::tr("The launcher ended with exit code %1 before it started the program.")
        .arg(result.exitCode);
}

void WrappedProcessInterface::handleLocalDone(const ProcessResultData &localResult)
{
    if (m_done)
        return;
    ProcessResultData result = localResult;
    if (!m_started && result.error != QProcess::FailedToStart) {
        // The launcher ended before the program began: it could not start it.
        QStringList details;
        if (const QString errors = heldText(m_headErr); !errors.isEmpty())
            details << errors;
        if (const QString output = heldText(m_headOut); !output.isEmpty())
            details << output;
        result.error = QProcess::FailedToStart;
        result.errorString = details.isEmpty() ? silentLauncherText(localResult)
                                               : details.join(QLatin1Char('\n'));
        const QByteArray heldOut = m_headOut;
        const QByteArray heldErr = m_headErr;
        m_headOut.clear();
        m_headErr.clear();
        if (!heldOut.isEmpty() || !heldErr.isEmpty()) {
            const QPointer<WrappedProcessInterface> self(this);
            ++m_readyReadCount;
            emit readyRead(heldOut, heldErr);
            if (!self || m_done)
                return;
        }
    }
    emit done(result);
}

void WrappedProcessInterface::handleDone()
{
    m_done = true;
    m_pendingFailure.reset();
    // Also when the device ended the run: the launcher goes too, and reports nothing more.
    if (m_local) {
        m_local->disconnect(this);
        m_local->sendControlSignal(ControlSignal::Kill);
    }
}

bool WrappedProcessInterface::waitForStarted(QDeadlineTimer deadline)
{
    reportPendingFailure();
    while (!m_started && !m_done && m_local) {
        const bool arrived = m_localPid == 0 ? m_local->waitForStarted(deadline)
                                             : m_local->waitForReadyRead(deadline);
        if (!arrived)
            break;
    }
    return m_started || m_done;
}

bool WrappedProcessInterface::waitForReadyRead(QDeadlineTimer deadline)
{
    reportPendingFailure();
    const int before = m_readyReadCount;
    while (m_readyReadCount == before && !m_done && m_local) {
        const bool arrived = m_localPid == 0 ? m_local->waitForStarted(deadline)
                                             : m_local->waitForReadyRead(deadline);
        if (!arrived)
            break;
    }
    return m_readyReadCount != before || m_done;
}

bool WrappedProcessInterface::waitForFinished(QDeadlineTimer deadline)
{
    reportPendingFailure();
    while (!m_done && m_local) {
        if (!m_local->waitForFinished(deadline))
            break;
    }
    return m_done;
}

} // namespace Tarnix
