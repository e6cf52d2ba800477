// kivapkg and packages that are damaged or unusual: exit code 2 with the reason, headers that cannot
// be true, tables of contents it refuses, and what a large table costs.
#include "KivapkgFixture.h"

namespace {

using namespace KivapkgTesting;

// One package holds a good entry A beside a damaged entry B, which shows that damage in one entry
// neither hides nor spoils the other. Truncated, empty and absent files follow.
TEST_F(KivapkgTest, DamagedPackagesExitWithTwo)
{
    // Entry 2 has a good chunk 0 and a chunk 1 whose payload does not decompress.
    RawPackage::Builder b;
    QByteArray badChunk = RawPackage::chunk(1, QByteArray(5000, 'b'));
    // XOR with 0xFF inverts all eight bits, so the byte differs from the original whatever it was.
    badChunk[20] = static_cast<char>(badChunk[20] ^ 0xFF);
    const QByteArray chunks = RawPackage::chunk(0, "first") + badChunk;
    const quint64 a = b.add(RawPackage::stream({"alpha"}));
    // The header itself is truthful: two chunks, 24 header bytes plus the chunks, and 5 + 5000 =
    // 5005 bytes of data. Only the payload of chunk 1 is left to cause the failure.
    const quint64 second = b.add(RawPackage::streamHeader(2, 24 + chunks.size(), 5005) + chunks);
    // Both entries give size 0 although their streams hold data, yet verify is expected to report
    // 5 bytes for A: that count does not come from the table.
    b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n"
                              " <SourceFile tag=\"A\" offset=\"" + QByteArray::number(a) + "\" size=\"0\"/>\n"
                              " <SourceFile tag=\"B\" offset=\"" + QByteArray::number(second) + "\" size=\"0\"/>\n");
    ASSERT_TRUE(RawPackage::writeFile(path("bad.cab"), b.bytes()));

    const Outcome verified = run({"verify", "bad.cab"});
    EXPECT_EQ(verified.code, 2);
    // Entries are counted from 1 and chunks from 0, so the second chunk of the second entry is
    // "entry 2" and "chunk 1".
    EXPECT_TRUE(verified.err.contains("entry 2 ('B'): chunk 1:")) << verified.err.toStdString();
    EXPECT_TRUE(verified.out.contains("A: 1 chunks, 5 bytes: ok")) << verified.out.toStdString();

    const Outcome extracted = run({"extract", "bad.cab", "B", "b.out"});
    EXPECT_EQ(extracted.code, 2);
    EXPECT_TRUE(extracted.err.contains("chunk 1")) << extracted.err.toStdString();
    EXPECT_FALSE(QFile::exists(path("b.out"))) << "a partial output is removed";
    // Extracting A must still succeed, since nothing in its own stream is damaged.
    EXPECT_EQ(run({"extract", "bad.cab", "A", "a.out"}).code, 0);
    EXPECT_EQ(RawPackage::readFile(path("a.out")), QByteArray("alpha"));

    const Outcome noEntry = run({"extract", "bad.cab", "C", "c.out"});
    EXPECT_EQ(noEntry.code, 2);
    EXPECT_TRUE(noEntry.err.contains("no entry tagged 'C'")) << noEntry.err.toStdString();

    const QByteArray good = b.bytes();
    // One byte missing at the end is enough: the tag is still right, so it is the changed length
    // that gets the package refused.
    ASSERT_TRUE(RawPackage::writeFile(path("short.cab"), good.left(good.size() - 1)));
    ASSERT_TRUE(RawPackage::writeFile(path("empty.cab"), QByteArray()));
    for (const char* command : {"info", "verify"}) {
        const Outcome shortened = run({command, "short.cab"});
        EXPECT_EQ(shortened.code, 2) << command;
        EXPECT_TRUE(shortened.err.contains("short.cab: not a package of this tag, or its length has changed"))
            << shortened.err.toStdString();
        const Outcome empty = run({command, "empty.cab"});
        EXPECT_EQ(empty.code, 2) << command;
        // The whole of standard error is compared, so an extra line of output fails the test as
        // well.
        EXPECT_EQ(empty.err.toStdString(), "kivapkg: empty.cab: empty file\n") << command;
        // No file of this name is ever written. A package that is not there ends info and verify
        // with 2, whereas a missing source file ends create with 3.
        EXPECT_EQ(run({command, "missing.cab"}).code, 2) << command;
    }
    EXPECT_EQ(run({"extract", "short.cab", "A", "x"}).code, 2);
    EXPECT_EQ(run({"extract", "empty.cab", "A", "x"}).err.toStdString(), "kivapkg: empty.cab: empty file\n");
}

TEST_F(KivapkgTest, TagAndNameSelectThePackageKind)
{
    ASSERT_TRUE(KivaTest::writeGeneratedFile(path("src"), Content::Mixed, 1000));
    ASSERT_EQ(run({"create", "o.cab", "--tag", "ABCD", "--name", "Other", "--version", "9.8.7.6", "--file", "T=src"}).code, 0);
    // Without --tag and --name the defaults are expected, so a sound package of another kind is
    // refused like a damaged one.
    EXPECT_EQ(run({"info", "o.cab"}).code, 2);
    const Outcome info = run({"info", "--tag", "ABCD", "--name", "Other", "o.cab"});
    EXPECT_EQ(info.code, 0) << info.err.toStdString();
    EXPECT_TRUE(info.out.contains("Version    9.8.7.6 (0x09080706)")) << info.out.toStdString();
    // Enciphering the file's bytes once more brings back plain text, which begins with the four
    // characters of the tag.
    EXPECT_EQ(RawPackage::encipher(RawPackage::readFile(path("o.cab"))).left(4), QByteArray("ABCD"));
}

// Stream headers that cannot be true are damage, not an empty success.
TEST_F(KivapkgTest, ImpossibleStreamHeadersAreDamaged)
{
    const QByteArray chunk = RawPackage::chunk(0, "data");
    struct Case { const char* what; QByteArray stream; };
    // The true header for this chunk would be one chunk and 4 bytes of data. Each case falsifies
    // one of those two numbers and keeps the stream length right, so no other check can explain
    // the refusal.
    const Case cases[] = {
        {"negative chunk count", RawPackage::streamHeader(-1, 24 + chunk.size(), 4) + chunk},
        {"chunks hold less than announced", RawPackage::streamHeader(1, 24 + chunk.size(), 5) + chunk},
        {"size 0 with a chunk", RawPackage::streamHeader(1, 24 + chunk.size(), 0) + chunk},
    };
    for (const Case& c : cases) {
        RawPackage::Builder b;
        const quint64 at = b.add(c.stream);
        b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n"
                                  " <SourceFile tag=\"T\" offset=\"" + QByteArray::number(at) + "\" size=\"0\"/>\n");
        ASSERT_TRUE(RawPackage::writeFile(path("odd.cab"), b.bytes()));
        const Outcome verified = run({"verify", "odd.cab"});
        EXPECT_EQ(verified.code, 2) << c.what;
        EXPECT_FALSE(verified.out.contains("ok")) << c.what << verified.out.toStdString();
        EXPECT_EQ(run({"extract", "odd.cab", "T", "out.bin"}).code, 2) << c.what;
        // The cases share this output name, so a file left behind by one would also fail those
        // after it.
        EXPECT_FALSE(QFile::exists(path("out.bin"))) << c.what;
    }
}

TEST_F(KivapkgTest, RefusedTableOfContentsIsExplained)
{
    RawPackage::Builder b;
    // Every three x's become one "<e>", which makes 100000 elements opened inside each other and
    // never closed. The expected message shows that the depth is refused before the missing end
    // tags matter.
    b.toc = RawPackage::table(QByteArray(100000 * 3, 'x').replace("xxx", "<e>"));
    ASSERT_TRUE(RawPackage::writeFile(path("deep.cab"), b.bytes()));
    const Outcome info = run({"info", "deep.cab"});
    EXPECT_EQ(info.code, 2);
    EXPECT_TRUE(info.err.contains("deep.cab: table of contents unreadable: elements nested too deeply"))
        << info.err.toStdString();
}

// The peak resident memory of one kivapkg run, in bytes, with its output discarded; -1 when it
// could not be run or did not exit.
long long peakMemoryOf(const QStringList& arguments)
{
    std::vector<std::string> texts{KIVAPKG_PATH};
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    // The pointers are taken only once texts is complete: adding another string could move the
    // earlier ones and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // posix_spawn returns the error number itself, so 0 means success. The child inherits this
    // process's working directory, which is why callers pass full paths, not the bare names given
    // to run().
    const int spawned = posix_spawn(&child, KIVAPKG_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    // Any normal exit counts, whatever its code, because the run on many.cab is meant to end with
    // 2. Death by a signal gives -1.
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status))
        return -1;
    // Linux reports ru_maxrss in KiB.
    return static_cast<long long>(usage.ru_maxrss) * 1024;
}

// A table of contents just under the size limit costs at most a few times its size in memory:
// one of many small entries is refused before it is parsed, one with as many parts as allowed is
// read. Measured against a small package's run in the same build (the sanitizers add a share).
TEST_F(KivapkgTest, LargeTablesCostAFewTimesTheirSize)
{
    const QByteArray stream = RawPackage::stream({"data"});
    auto packageOf = [&](const QByteArray& body) {
        RawPackage::Builder b;
        b.add(stream);
        b.toc = RawPackage::table(" <Version value=\"1\" flags=\"0\"/>\n" + body);
        return b.bytes();
    };
    auto entry = [&](int i, int nameLength) {
        return " <SourceFile tag=\"T" + QByteArray::number(i) + "\" name=\"" + QByteArray(nameLength, 'n')
            + "\" offset=\"16\" size=\"" + QByteArray::number(stream.size()) + "\" version=\"0\" flags=\"0\"/>\n";
    };
    // The 4096 bytes spared leave room for what packageOf and table put around the body.
    constexpr qsizetype kNearLimit = PackageFormat::kMaxTableLength - 4096;
    // As many small entries as fit (refused), and as many parts as allowed, spread over the
    // whole length (read).
    QByteArray many;
    // An entry with a one-letter name takes fewer than 100 bytes, so the last one added cannot
    // pass kNearLimit.
    for (int i = 0; many.size() + 100 < kNearLimit; ++i)
        many += entry(i, 1);
    // Five nodes are already taken: the document type, the root, and Version with its two
    // attributes.
    const int allowedParts = PackageFormat::kMaxTableNodes - 5; // the document type, root, Version
    // "<a/>" is 4 bytes and spaces fill the rest of each part's share: a share of 64 bytes would
    // get 60 spaces. The table thus reaches both limits together, in length and in nodes.
    const QByteArray part = "<a/>" + QByteArray(static_cast<int>(kNearLimit / allowedParts) - 4, ' ');
    ASSERT_TRUE(RawPackage::writeFile(path("small.cab"), packageOf(entry(0, 1))));
    ASSERT_TRUE(RawPackage::writeFile(path("many.cab"), packageOf(many)));
    ASSERT_TRUE(RawPackage::writeFile(path("allowed.cab"), packageOf(part.repeated(allowedParts))));
    const Outcome refused = run({"info", "many.cab"});
    EXPECT_EQ(refused.code, 2);
    EXPECT_TRUE(refused.err.contains("many.cab: table of contents unreadable: more elements and attributes"))
        << refused.err.toStdString();
    EXPECT_EQ(run({"info", "allowed.cab"}).code, 0);

    const long long baseline = peakMemoryOf({"info", path("small.cab")});
    ASSERT_GT(baseline, 0);
    for (const char* name : {"many.cab", "allowed.cab"}) {
        const long long peak = peakMemoryOf({"info", path(name)});
        // Without this check a failed run's -1 would lie below any limit and pass the comparison.
        ASSERT_GT(peak, 0) << name;
        EXPECT_LT(peak - baseline, 6 * PackageFormat::kMaxTableLength)
            << name << ": " << (peak >> 20) << " MiB at the peak, " << (baseline >> 20) << " MiB for a small package";
    }
}

} // namespace
