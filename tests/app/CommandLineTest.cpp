// The window program's command line, answered before any window or display is needed.
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

struct ProgramRun
{
    int code = -1;
    QString out;
    QString err;
};

// Runs the real program to its end and returns its exit code and both output streams, kept apart
// so a test can tell answers from errors.
ProgramRun window(const QStringList& arguments)
{
    QProcess process;
    // Usage errors are found once the toolkit took its own options, which needs a platform.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(KIVAUPDATER_PATH), arguments);
    // Gives the program end of file on its input, so it cannot wait for someone to type.
    process.closeWriteChannel();
    // An ASSERT would not compile in a function that returns a value, so after a timeout the run
    // is still reported as far as it got.
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TEST(WindowCommandLine, HelpVersionAndUsageErrorsInTheToolsVoice)
{
    const ProgramRun help = window({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_TRUE(help.out.startsWith("Usage: KIVAUpdater [--simulator DIR]")) << help.out.toStdString();
    const ProgramRun version = window({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_TRUE(version.out.startsWith("KIVAUpdater ")) << version.out.toStdString();

    // Usage errors exit with 1 and write to the error stream. In the third case an option
    // following --simulator is not taken as its value, so the complaint is the missing value and
    // not the unknown option.
    const struct {
        QStringList arguments;
        const char* error;
    } cases[] = {
        {{"--bogus"}, "KIVAUpdater: unknown option '--bogus'\nTry 'KIVAUpdater --help'.\n"},
        {{"--simulator"}, "KIVAUpdater: option '--simulator' needs a value\nTry 'KIVAUpdater --help'.\n"},
        {{"--simulator", "--bogus"}, "KIVAUpdater: option '--simulator' needs a value\nTry 'KIVAUpdater --help'.\n"},
        {{"stray"}, "KIVAUpdater: unexpected argument 'stray'\nTry 'KIVAUpdater --help'.\n"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = window(c.arguments);
        EXPECT_EQ(run.code, 1) << c.error;
        EXPECT_TRUE(run.err.endsWith(c.error)) << run.err.toStdString(); // the toolkit may warn first
    }
}

} // namespace
