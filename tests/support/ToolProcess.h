// A program run as its own process, as people and scripts run it: its exit code and what it
// wrote, and signals sent only to a child known to be running.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/types.h>

namespace KivaTest {

struct ToolRun
{
    int code = -1;     // -1: it did not start, crashed or did not end in time
    QByteArray output; // standard output as written, for programs that write bytes there
    QString out;       // standard output as text
    QString err;
};

// Starts program in folder (empty: the current one) and writes input to its standard input,
// which is closed then: a program that reads it sees the input and its end.
inline void startTool(QProcess& process, const QString& program, const QStringList& arguments,
                      const QString& folder = {}, const QByteArray& input = {})
{
    if (!folder.isEmpty())
        process.setWorkingDirectory(folder);
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
}

// Waits up to timeout milliseconds (-1: for ever) for a started process to end, a failure when it
// does not (it is then killed), and collects what it wrote.
inline ToolRun finishTool(QProcess& process, int timeout = 120000)
{
    const bool ended = process.state() == QProcess::NotRunning || process.waitForFinished(timeout);
    EXPECT_TRUE(ended) << process.program().toStdString() << ' ' << process.arguments().join(' ').toStdString();
    if (!ended) {
        process.kill();
        process.waitForFinished();
    }
    ToolRun run;
    if (ended && process.error() != QProcess::FailedToStart && process.exitStatus() == QProcess::NormalExit)
        run.code = process.exitCode();
    run.output = process.readAllStandardOutput();
    run.out = QString::fromUtf8(run.output);
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

inline ToolRun runTool(const QString& program, const QStringList& arguments, const QString& folder = {},
                       const QByteArray& input = {}, int timeout = 120000)
{
    QProcess process;
    startTool(process, program, arguments, folder, input);
    return finishTool(process, timeout);
}

// Sends signal to the process while it runs, and only then: once it has ended its id is 0, which
// would name this whole process group (the test runner included). False when nothing was sent.
inline bool signalChild(QProcess& process, int signal)
{
    const qint64 pid = process.processId();
    if (pid <= 0 || process.state() != QProcess::Running)
        return false;
    if (signal == SIGTERM) {
        process.terminate();
        return true;
    }
    return ::kill(static_cast<pid_t>(pid), signal) == 0;
}

} // namespace KivaTest
