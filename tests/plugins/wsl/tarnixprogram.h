// Runs the built host program, with the WSL plug-in, against the simulated Windows of the
// calling test (it inherits TARNIX_SIMULATED_WINDOWS and SystemRoot) and a settings directory
// of its own.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

struct TarnixRun
{
    QString error; // why the program could not be run at all
    int exitCode = -1;
    QString out;
    QString err;
};

inline QString tarnixProgram()
{
#ifdef Q_OS_WIN
    const QLatin1String name("/bin/tarnix.exe");
#else
    const QLatin1String name("/bin/tarnix");
#endif
    const QString out = qEnvironmentVariable("TARNIX_BUILD_OUT");
    return out.isEmpty() ? QString() : QDir::cleanPath(out + name);
}

// The host program's text with its line ends as LF: it ends its lines with CR LF on Windows
// (tests/app checks that), and the tests compare lines.
template<typename Text>
inline Text withLineFeeds(Text text)
{
#ifdef Q_OS_WIN
    text.replace("\r\n", "\n");
#endif
    return text;
}

// Marks the distributions as seen, so that the program's start-up detection leaves them to
// "wsl-add".
inline bool writeKnownDistributions(const QString &settingsDir, const QStringList &names)
{
    QFile file(settingsDir + QLatin1String("/Tarnix.ini"));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray text
        = "[Wsl]\nKnownDistributions=" + names.join(QLatin1String(", ")).toUtf8() + "\n";
    return file.write(text) == text.size();
}

// limitMs bounds a hang: a run that takes longer is ended and reported as not finished.
inline TarnixRun runTarnix(const QString &settingsDir, const QStringList &arguments,
                           int limitMs = 60000)
{
    TarnixRun run;
    const QString program = tarnixProgram();
    if (!QFileInfo(program).isExecutable()) {
        run.error = QStringLiteral("The host program \"%1\" is not built.").arg(program);
        return run;
    }
    QProcess process;
    process.start(program, QStringList {QStringLiteral("--settings-dir"), settingsDir} + arguments);
    if (!process.waitForFinished(limitMs)) {
        process.kill();
        process.waitForFinished();
        run.error = QStringLiteral("tarnix %1 did not finish within %2 s.")
                        .arg(arguments.join(u' '))
                        .arg(limitMs / 1000);
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    run.out = withLineFeeds(run.out);
    run.err = withLineFeeds(run.err);
    return run;
}

// The raw bytes of a run, with input on the program's standard input (then closed).
struct TarnixRawRun
{
    QString error; // why the program could not be run at all
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline TarnixRawRun runTarnixRaw(const QString &settingsDir, const QStringList &arguments,
                                 const QByteArray &input = {})
{
    TarnixRawRun run;
    QProcess process;
    process.start(tarnixProgram(), QStringList {QStringLiteral("--settings-dir"), settingsDir} + arguments);
    if (!process.waitForStarted(10000)) {
        run.error = process.errorString();
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        run.error = QStringLiteral("tarnix %1 did not finish.").arg(arguments.join(u' '));
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
