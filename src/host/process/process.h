// Runs a program, here or on a device, and tells how the run ended.
//
// A program of this machine runs through the local back end. A program on a device (its
// executable is not a local path) runs through the back end that the device factory hook
// gives, which the device manager installs; without one it fails to start.
#pragma once

#include "commandline.h"
#include "environment.h"
#include <host/paths/filepath.h>
#include "processinterface.h"
#include <host/tarnixhost_global.h>

#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

namespace Tarnix {

enum class ProcessResult {
    FinishedWithSuccess, // normal exit with code 0
    FinishedWithError, // normal exit with another code
    TerminatedAbnormally, // crashed, killed or terminated
    StartFailed, // could not start (also: not run yet)
    Hang // runBlocking's time-out passed; the program was killed
};

enum class FailureMessageFormat { Plain = 0, WithStdErr = 1, WithStdOut = 2, WithAllOutput = 3 };

// The text a device program prints on standard output, "%1" replaced by its process id,
// before it starts, so that the host learns the id of a program started through a launcher.
TARNIX_HOST_EXPORT QString pidMarkerTemplate();

class TARNIX_HOST_EXPORT Process : public QObject
{
    Q_OBJECT

public:
    using DeviceProcessInterfaceFactory = std::function<ProcessInterface *(const FilePath &)>;

    explicit Process(QObject *parent = nullptr);
    ~Process() override; // kills a running program

    // The back end for a device executable: the factory of the device that handles the
    // path, or nullptr when there is none. The caller of start() owns what it returns.
    static void setDeviceProcessInterfaceFactory(const DeviceProcessInterfaceFactory &factory);

    void setCommand(const CommandLine &command);
    const CommandLine &commandLine() const;
    // Unset: the program inherits this process's environment (a device program: the device's).
    void setEnvironment(const Environment &environment);
    Environment environment() const; // systemEnvironment() while unset
    void setWorkingDirectory(const FilePath &directory);
    FilePath workingDirectory() const;
    void setProcessMode(ProcessMode mode);
    ProcessMode processMode() const;
    void setTerminalMode(TerminalMode mode);
    TerminalMode terminalMode() const;
    void setWriteData(const QByteArray &data);
    void setExtraData(const QString &key, const QVariant &value);
    QVariant extraData(const QString &key) const;
    const ProcessSetupData &setupData() const { return m_setup; }

    void start();
    // While the program runs (ProcessMode::Writer); -1 otherwise.
    qint64 write(const QByteArray &data);
    void closeWriteChannel();

    // True once started / when finished within the time; false when the program is not
    // running or the deadline passed.
    bool waitForStarted(QDeadlineTimer timeout = std::chrono::seconds(30));
    bool waitForReadyRead(QDeadlineTimer timeout = std::chrono::seconds(30));
    bool waitForFinished(QDeadlineTimer timeout = std::chrono::seconds(30));
    // Starts and waits without running the caller's event loop (local programs). At the
    // time-out the program is killed and the result is Hang.
    void runBlocking(std::chrono::seconds timeout = std::chrono::seconds(10));

    ProcessResult result() const;
    int exitCode() const;
    QProcess::ExitStatus exitStatus() const;
    QProcess::ProcessError error() const;
    QString errorString() const;
    const ProcessResultData &resultData() const { return m_resultData; }
    // A translated sentence that tells how the run ended; the formats other than Plain append
    // what the program printed on the named channels, on lines of their own.
    QString exitMessage(FailureMessageFormat format = FailureMessageFormat::Plain) const;

    // What has arrived and not been taken yet; taking it keeps a long run's output from
    // piling up (rawStdOut() then holds only what came after).
    QByteArray readAllRawStandardOutput() { return std::exchange(m_stdOut, {}); }
    QByteArray readAllRawStandardError() { return std::exchange(m_stdErr, {}); }

    QByteArray rawStdOut() const { return m_stdOut; }
    QByteArray rawStdErr() const { return m_stdErr; }
    // UTF-8, "\r\n" as "\n".
    QString cleanedStdOut() const;
    QString cleanedStdErr() const;

    qint64 processId() const { return m_processId; }
    QProcess::ProcessState state() const { return m_state; }

    void kill();
    void terminate();
    void interrupt();

signals:
    void started();
    void done();
    void readyReadStandardOutput();
    void readyReadStandardError();

private:
    ProcessInterface *createInterface(QString *errorString) const;
    void handleStarted(qint64 processId);
    void handleReadyRead(const QByteArray &out, const QByteArray &err);
    void handleDone(const ProcessResultData &result);
    void failToStart(const QString &errorString);
    void releaseInterface();
    bool waitForEnd(QDeadlineTimer deadline);

    ProcessSetupData m_setup;
    ProcessInterface *m_interface = nullptr;
    ProcessResultData m_resultData;
    QByteArray m_stdOut;
    QByteArray m_stdErr;
    qint64 m_processId = 0;
    QProcess::ProcessState m_state = QProcess::NotRunning;
    int m_runId = 0;
    bool m_hasRun = false;
    bool m_wasStarted = false;
    bool m_timedOut = false;
    bool m_inDoneHandler = false;
    std::chrono::seconds m_timeout {0};
};

} // namespace Tarnix
