/*
 * Tests a block device backed by a file, using real files in a temporary directory that is made
 * and removed for each test. A test usually writes a file with known bytes, opens a device on its
 * path, moves bytes or blocks, and then checks the result both through the device and by reading
 * the file separately. The cases cover how sizes round to blocks, short reads at the end, growth
 * by writing, counted opens and closes, and failures of open and write. Some rely on Linux paths
 * under /proc, /sys and /dev.
 */
#include "FileIODevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using TavexIODevice::BaseIODevice;
using TavexIODevice::FileIODevice;
using TavexSDK::SmartPtr;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// Shows the descriptor, to check when the file is really open.
class FileProbe : public FileIODevice
{
public:
    using FileIODevice::FileIODevice;
    int fd() const { return mFd; }
};

// Linux lists the open descriptors of a process under /proc/self/fd, so this asks the kernel and
// does not depend on what the device believes. A negative number, the usual mark for no file,
// counts as closed.
bool descriptorIsOpen(int fd)
{
    return fd >= 0 && fs::exists(fs::path("/proc/self/fd") / std::to_string(fd));
}

// Multiplying by 13 alone would repeat every 256 bytes; adding i / 256 makes neighbouring
// stretches differ, so a read from the wrong block shows up. With seed 3, byte 0 is 93, byte 256
// is 94 and byte 512 is 95.
Bytes pattern(std::size_t size, unsigned seed = 3)
{
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(seed * 31 + i * 13 + i / 256);
    return bytes;
}

class FileIODeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The random suffix keeps test processes that run at the same time out of each other's
        // directories.
        std::random_device random;
        mDir = fs::temp_directory_path() / ("kiva-file-device-" + std::to_string(random()));
        fs::create_directories(mDir);
    }

    void TearDown() override
    {
        // The error code overloads do not throw on a file system error, so a failed cleanup does
        // not fail the test. Deleting entries needs write and search permission on the directory,
        // hence the owner rights are added first.
        std::error_code ignored;
        fs::permissions(mDir, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(mDir, ignored);
    }

    // The stream closes when the function returns, so the bytes have been handed to the system
    // before a device opens the path.
    std::string makeFile(const std::string& name, const Bytes& contents)
    {
        const fs::path path = mDir / name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(contents.data()),
                  static_cast<std::streamsize>(contents.size()));
        return path.string();
    }

    // Opens the file afresh on each call, bypassing the device under test. A file that cannot be
    // opened gives an empty result.
    static Bytes readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path mDir;
};

// Expected geometry: blocks is fileSize divided by blockSize, rounded up, and size is blocks *
// blockSize, not the file length. For example, 1025 bytes in blocks of 512 give 3 blocks and a
// size of 1536.
struct GeometryCase
{
    std::size_t fileSize;
    unsigned int blockSize;
    unsigned long long blocks;
    unsigned long long size;
};

void PrintTo(const GeometryCase& c, std::ostream* out)
{
    *out << c.fileSize << " bytes, block size " << c.blockSize;
}

// The base fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class FileGeometry : public FileIODeviceTest, public ::testing::WithParamInterface<GeometryCase>
{
};

TEST_P(FileGeometry, PartialLastBlockCounts)
{
    const GeometryCase& c = GetParam();
    FileIODevice device(makeFile("f", pattern(c.fileSize)), c.blockSize);
    ASSERT_TRUE(device.openDevice());
    unsigned long long blocks = 0;
    unsigned int blockSize = 0;
    unsigned long long size = 0;
    EXPECT_TRUE(device.getNbBlocks(&blocks));
    EXPECT_TRUE(device.getBlockSize(&blockSize));
    EXPECT_TRUE(device.getSize(&size));
    EXPECT_EQ(blocks, c.blocks);
    EXPECT_EQ(blockSize, c.blockSize);
    EXPECT_EQ(size, c.size);
    device.closeDevice();
}

INSTANTIATE_TEST_SUITE_P(Sizes, FileGeometry,
                         ::testing::Values(GeometryCase{1000, 512, 2, 1024},
                                           GeometryCase{1000, 1, 1000, 1000},
                                           GeometryCase{1024, 512, 2, 1024},
                                           GeometryCase{1025, 512, 3, 1536},
                                           GeometryCase{0, 512, 0, 0}),
                         [](const auto& info) {
                             // Both numbers go into the name because test names must be unique and
                             // file size 1000 occurs twice.
                             return "File" + std::to_string(info.param.fileSize) + "Block"
                                    + std::to_string(info.param.blockSize);
                         });

TEST_F(FileIODeviceTest, ReadingBlocksRoundsThePartialLastBlockUp)
{
    const Bytes contents = pattern(1000);
    FileIODevice device(makeFile("f", contents), 512);
    ASSERT_TRUE(device.openDevice());
    // The 0xEE filler differs from the expected zeros, so the last 24 bytes prove that the device
    // wrote the padding itself.
    Bytes buffer(1024, 0xEE);
    unsigned int done = 0;
    ASSERT_TRUE(device.readBlocks(0, 2, buffer.data(), &done));
    EXPECT_EQ(done, 2u);
    Bytes expected = contents;
    expected.resize(1024, 0); // the block past the end of the file reads as zeros
    EXPECT_EQ(buffer, expected);

    buffer.assign(5 * 512, 0xEE);
    // Five blocks are asked for but just block 1 is left, so the call succeeds with a count of 1.
    // The comparison covers the 488 file bytes in that block.
    ASSERT_TRUE(device.readBlocks(1, 5, buffer.data(), &done));
    EXPECT_EQ(done, 1u);
    EXPECT_TRUE(std::equal(contents.begin() + 512, contents.end(), buffer.begin()));
    device.closeDevice();
}

// The done field is the count the read must return from a 1000-byte file: 200 bytes at 900 give
// 100, and a start at or past the end gives 0. A short read is still a success.
struct ReadCase
{
    unsigned long long offset;
    unsigned int length;
    unsigned int done;
};

void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.length << " bytes at " << c.offset;
}

class FileReads : public FileIODeviceTest, public ::testing::WithParamInterface<ReadCase>
{
};

TEST_P(FileReads, TheFileDecidesHowMuchThereIs)
{
    const ReadCase& c = GetParam();
    const Bytes contents = pattern(1000);
    FileIODevice device(makeFile("f", contents), 1);
    ASSERT_TRUE(device.openDevice());
    Bytes buffer(c.length, 0xEE);
    // A starting value that no case expects shows that the call sets the count, even when it is 0.
    unsigned int done = 77;
    ASSERT_TRUE(device.readBytes(c.offset, c.length, buffer.data(), &done));
    ASSERT_EQ(done, c.done);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + done, contents.begin() + c.offset));
    device.closeDevice();
}

INSTANTIATE_TEST_SUITE_P(Ranges, FileReads,
                         ::testing::Values(ReadCase{0, 1000, 1000}, ReadCase{900, 200, 100},
                                           ReadCase{1000, 10, 0}, ReadCase{5000, 10, 0},
                                           ReadCase{17, 3, 3}),
                         [](const auto& info) {
                             return "At" + std::to_string(info.param.offset) + "Length"
                                    + std::to_string(info.param.length);
                         });

TEST_F(FileIODeviceTest, WritingPastTheEndGrowsFileAndDevice)
{
    const Bytes contents = pattern(1000);
    const std::string path = makeFile("f", contents);
    FileIODevice device(path, 1);
    ASSERT_TRUE(device.openDevice());
    const Bytes tail = pattern(10, 9);
    unsigned int done = 0;
    // Bytes 995 to 999 are overwritten and five more are added, so the file ends at 1005.
    ASSERT_TRUE(device.writeBytes(995, 10, tail.data(), &done));
    EXPECT_EQ(done, 10u);
    unsigned long long size = 0;
    ASSERT_TRUE(device.getSize(&size));
    EXPECT_EQ(size, 1005u);

    Bytes expected(contents.begin(), contents.begin() + 995);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(readFile(path), expected);

    // The grown part reads back through the device.
    Bytes buffer(10);
    ASSERT_TRUE(device.readBytes(995, 10, buffer.data(), &done));
    EXPECT_EQ(done, 10u);
    EXPECT_EQ(buffer, tail);
    device.closeDevice();
}

TEST_F(FileIODeviceTest, WritingBlocksPastTheEndRecountsBlocks)
{
    const std::string path = makeFile("f", pattern(1000));
    FileIODevice device(path, 512);
    ASSERT_TRUE(device.openDevice());
    const Bytes block = pattern(512, 5);
    unsigned int done = 0;
    // Block 2 covers bytes 1024 to 1535, beyond the 1000-byte file. The file therefore grows to
    // 1536 bytes and the count goes from 2 to 3 without reopening.
    ASSERT_TRUE(device.writeBlocks(2, 1, block.data(), &done));
    EXPECT_EQ(done, 1u);
    unsigned long long blocks = 0;
    ASSERT_TRUE(device.getNbBlocks(&blocks));
    EXPECT_EQ(blocks, 3u);
    EXPECT_EQ(fs::file_size(path), 1536u);
    device.closeDevice();
}

TEST_F(FileIODeviceTest, NestedOpensHoldOneDescriptorUntilTheLastClose)
{
    FileProbe device(makeFile("f", pattern(100)), 1);
    ASSERT_TRUE(device.openDevice());
    const int fd = device.fd();
    ASSERT_TRUE(descriptorIsOpen(fd));
    ASSERT_TRUE(device.openDevice());
    EXPECT_EQ(device.fd(), fd);

    // The result tells whether the device is still open, not whether the call worked: true while
    // another open is outstanding, false once the last close has released the descriptor.
    EXPECT_TRUE(device.closeDevice());
    EXPECT_TRUE(descriptorIsOpen(fd));
    EXPECT_FALSE(device.closeDevice());
    EXPECT_FALSE(descriptorIsOpen(fd));
    EXPECT_EQ(device.getOpenCount(), 0u);
}

TEST_F(FileIODeviceTest, ReopeningReadsTheSizeAgain)
{
    const std::string path = makeFile("f", pattern(100));
    FileIODevice device(path, 1);
    ASSERT_TRUE(device.openDevice());
    device.closeDevice();
    // The file changes while the device is closed, so a size kept from the first open would still
    // say 100.
    fs::resize_file(path, 300);
    ASSERT_TRUE(device.openDevice());
    unsigned long long size = 0;
    ASSERT_TRUE(device.getSize(&size));
    EXPECT_EQ(size, 300u);
    device.closeDevice();
}

TEST_F(FileIODeviceTest, DestroyingADeviceLeftOpenOnceClosesTheFile)
{
    // Kept outside the scope because the device, and the descriptor number in it, are gone when
    // the last check runs.
    int fd = -1;
    {
        SmartPtr<BaseIODevice> device;
        {
            const SmartPtr<FileProbe> file(new FileProbe(makeFile("f", pattern(100)), 1));
            ASSERT_TRUE(file->openDevice());
            fd = file->fd();
            // The base pointer keeps the device alive after file goes out of scope. When it is
            // released in turn, destruction through the base type must close the file although
            // closeDevice was not called.
            device = file;
        }
        ASSERT_TRUE(descriptorIsOpen(fd));
    }
    EXPECT_FALSE(descriptorIsOpen(fd));
}

TEST_F(FileIODeviceTest, ClosedDeviceMovesNothingAndSaysSo)
{
    const Bytes contents = pattern(100);
    const std::string path = makeFile("f", contents);
    FileIODevice device(path, 1);
    Bytes buffer(10, 0xEE);
    unsigned int done = 77;
    // No open came before, so the byte calls must fail and reset the count to 0, overwriting the
    // 77. Neither the buffer nor the file may change.
    EXPECT_FALSE(device.readBytes(0, 10, buffer.data(), &done));
    EXPECT_EQ(done, 0u);
    done = 77;
    EXPECT_FALSE(device.writeBytes(0, 10, buffer.data(), &done));
    EXPECT_EQ(done, 0u);
    EXPECT_FALSE(device.readBlocks(0, 10, buffer.data(), &done));
    EXPECT_FALSE(device.writeBlocks(0, 10, buffer.data(), &done));
    EXPECT_EQ(buffer, Bytes(10, 0xEE));
    EXPECT_EQ(readFile(path), contents);
}

// One way for openDevice to fail. The message must match the whole of stderr, including the line
// end, so extra output fails the test as well.
struct OpenFailure
{
    const char* name;
    const char* file; // relative to the test directory; created when it is "exists"
    unsigned int blockSize;
    const char* message;
};

void PrintTo(const OpenFailure& c, std::ostream* out)
{
    *out << c.name;
}

class FileOpenFailures : public FileIODeviceTest, public ::testing::WithParamInterface<OpenFailure>
{
};

TEST_P(FileOpenFailures, FailWithTheOpenMessageAndStayClosed)
{
    const OpenFailure& c = GetParam();
    const std::string existing = makeFile("exists", pattern(100));
    const fs::path path = mDir / c.file;
    FileIODevice device(path.string(), c.blockSize);

    ::testing::internal::CaptureStderr();
    // Just this call runs while stderr is captured, and the capture ends before the checks, so
    // their own output is not swallowed.
    const bool opened = device.openDevice();
    const std::string printed = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(opened);
    EXPECT_EQ(printed, c.message);
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(device.getOpenCount(), 0u);
    // A failed size query must store 0, not leave the 99 in place.
    unsigned long long size = 99;
    EXPECT_FALSE(device.getSize(&size));
    EXPECT_EQ(size, 0u);
    // Nothing was created.
    EXPECT_EQ(fs::exists(path), std::string(c.file) != "missing");
}

// The existing file is used with block size 0, so the block size alone causes that failure. The
// path "." names the test directory itself, which exists but cannot be opened as a file.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileOpenFailures,
    ::testing::Values(
        OpenFailure{"MissingFile", "missing", 512, "open: No such file or directory\n"},
        OpenFailure{"BlockSizeZero", "exists", 0, "open: Invalid argument\n"},
        OpenFailure{"Directory", ".", 1, "open: Is a directory\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A file this process may read but not write: a read-only copy when permissions bind this user,
// else a kernel attribute file that refuses writing to everyone.
std::string findReadOnlyFile(const fs::path& dir)
{
    // The inner scope closes the stream before the write permission is taken away.
    const fs::path copy = dir / "read-only";
    {
        std::ofstream out(copy, std::ios::binary);
        out << "read-only contents";
    }
    fs::permissions(copy, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::vector<std::string> candidates = {copy.string(), "/sys/kernel/address_bits",
                                                 "/sys/devices/system/cpu/online"};
    // Tries each candidate for real instead of looking at permission bits, which do not bind a
    // privileged user. Opening with in and out neither creates nor truncates a file, so the probe
    // leaves the candidate as it was.
    for (const std::string& candidate : candidates) {
        std::ifstream reader(candidate);
        std::fstream writer(candidate, std::ios::in | std::ios::out);
        if (reader && !writer)
            return candidate;
    }
    // An empty path tells the caller to skip the test.
    return {};
}

TEST_F(FileIODeviceTest, ReadOnlyFileOpensForReadingAndRefusesWrites)
{
    const std::string path = findReadOnlyFile(mDir);
    if (path.empty())
        GTEST_SKIP() << "no file here refuses writing to this process";
    const Bytes before = readFile(path);
    ASSERT_FALSE(before.empty());

    FileIODevice device(path, 1);
    ::testing::internal::CaptureStderr();
    const bool opened = device.openDevice();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(opened) << path;

    // Asks for 16 bytes more than the file holds, so the count has to stop at the real end of the
    // contents.
    Bytes buffer(before.size() + 16, 0);
    unsigned int done = 0;
    const auto length = static_cast<unsigned int>(buffer.size());
    ASSERT_TRUE(device.readBytes(0, length, buffer.data(), &done));
    ASSERT_EQ(done, before.size());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer.begin()));

    const unsigned char byte = 'x';
    // The refusal comes at the write, not at the open, and it must leave the device open and the
    // contents unchanged.
    EXPECT_FALSE(device.writeBytes(0, 1, &byte, &done));
    EXPECT_TRUE(device.isOpened());
    EXPECT_EQ(readFile(path), before);
    device.closeDevice();
}

TEST_F(FileIODeviceTest, SystemWriteErrorsFailTheCallAndLeaveTheDeviceOpen)
{
    // Every write to this device file fails with "no space left".
    const std::string full = "/dev/full";
    if (!fs::exists(full))
        GTEST_SKIP() << full << " is missing";
    FileIODevice device(full, 1);
    // Opening /dev/full succeeds; the error appears when data is written. This separates a failed
    // write from a failed open, and the device must stay open until it is closed explicitly.
    ASSERT_TRUE(device.openDevice());
    const Bytes data = pattern(64);
    unsigned int done = 77;
    EXPECT_FALSE(device.writeBytes(0, 64, data.data(), &done));
    EXPECT_FALSE(device.writeBlocks(0, 64, data.data(), &done));
    EXPECT_TRUE(device.isOpened());
    device.closeDevice();
}

TEST_F(FileIODeviceTest, CreateAndDeleteChangeNoFile)
{
    const std::string path = makeFile("f", pattern(10));
    FileIODevice device(path, 1);
    // Creating is refused whatever size is asked for here, and the 10-byte file must not be
    // resized to 4096.
    EXPECT_FALSE(device.createDevice(4096));
    ASSERT_TRUE(device.openDevice());
    // Returns false, yet the device is closed afterwards, so no closeDevice call follows. The file
    // stays on disk with its length unchanged.
    EXPECT_FALSE(device.deleteDevice());
    EXPECT_FALSE(device.isOpened());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::file_size(path), 10u);
}

} // namespace
