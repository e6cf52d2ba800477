// A few hundred MiB through the tool: create, verify and extract, compared byte for byte.
// Runs only when KIVA_HUGE_TESTS=1 is set (ctest -L huge selects it).
#include "GeneratedIODevice.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using KivaTest::Content;

// Packs a generated file of just over 300 MiB with kivapkg run as a separate process, then checks
// the extracted copy against content generated again from the same offsets. Each step reads what
// the one before left in the temporary folder, so a nonzero exit code ends the test there.
int runTool(const QString& workingDirectory, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    KivaTest::startTool(process, QStringLiteral(KIVAPKG_PATH), arguments, workingDirectory);
    return KivaTest::finishTool(process, -1).code;
}

TEST(KivapkgHuge, RoundTripOfThreeHundredMiB)
{
    if (qgetenv("KIVA_HUGE_TESTS") != "1")
        GTEST_SKIP() << "set KIVA_HUGE_TESTS=1 to run";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 314572877 bytes: the odd 77 keep the size off a MiB boundary, so the end of the data is a
    // partial block.
    const quint64 size = (300ull << 20) + 77;
    ASSERT_TRUE(KivaTest::writeGeneratedFile(dir.filePath("image"), Content::Mixed, size));
    ASSERT_EQ(runTool(dir.path(), {"create", "-q", "p.cab", "--version", "1.0.0.0", "--file", "ToolPart=image"}), 0);
    ASSERT_EQ(runTool(dir.path(), {"verify", "-q", "p.cab"}), 0);
    ASSERT_EQ(runTool(dir.path(), {"extract", "-q", "p.cab", "ToolPart", "out"}), 0);

    QFile out(dir.filePath("out"));
    ASSERT_TRUE(out.open(QIODevice::ReadOnly));
    ASSERT_EQ(static_cast<quint64>(out.size()), size);
    for (quint64 offset = 0; offset < size;) {
        const QByteArray piece = out.read(1 << 20);
        // An early end or a read error gives an empty piece; without this check the offset would
        // stop advancing and the loop would never end.
        ASSERT_FALSE(piece.isEmpty());
        ASSERT_TRUE(piece == KivaTest::generated(Content::Mixed, offset, static_cast<std::size_t>(piece.size())))
            << "at " << offset;
        offset += static_cast<quint64>(piece.size());
    }
}

} // namespace
