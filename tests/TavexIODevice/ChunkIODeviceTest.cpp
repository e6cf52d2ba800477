/*
 * Checks ChunkIODevice, a window onto a range of a parent device, counted in the parent's blocks
 * or in single bytes. A recording parent logs what reaches it, which shows the translated
 * position, the cut at the window's end and requests refused without reaching the parent. Other
 * tests cover the parent's open count, its lifetime and failed opens, and the last two write
 * through a window into a real file and compare its bytes.
 */
#include "ChunkIODevice.h"
#include "FileIODevice.h"
#include "RecordingIODevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using KivaTest::DeviceCall;
using KivaTest::DeviceLog;
using KivaTest::RecordingIODevice;
using TavexIODevice::BaseIODevice;
using TavexIODevice::ChunkIODevice;
using TavexSDK::SmartPtr;

namespace {

using Bytes = std::vector<unsigned char>;

DeviceCall R(unsigned long long block, unsigned int count = 1)
{
    return {DeviceCall::ReadBlocks, block, count};
}

DeviceCall W(unsigned long long block, unsigned int count = 1)
{
    return {DeviceCall::WriteBlocks, block, count};
}

// A byte call on the parent, as made by windows in byte mode. The parent logs it and then the
// block calls it causes, so such a transfer expects both: RB(4996, 100) is followed by R(9), the
// block from 4608 to 5119.
DeviceCall RB(unsigned long long offset, unsigned int length)
{
    return {DeviceCall::ReadBytes, offset, length};
}

DeviceCall WB(unsigned long long offset, unsigned int length)
{
    return {DeviceCall::WriteBytes, offset, length};
}

// Only the data calls of a log, in order.
DeviceLog transfers(const DeviceLog& log)
{
    // Opens, closes and destruction are left out, so a table row lists data calls only, both byte
    // and block ones.
    DeviceLog calls;
    for (const DeviceCall& call : log)
        if (call.kind != DeviceCall::Open && call.kind != DeviceCall::Close
            && call.kind != DeviceCall::Destroyed)
            calls.push_back(call);
    return calls;
}

Bytes pattern(std::size_t size, unsigned seed)
{
    Bytes bytes(size);
    // The i / 509 term tells blocks apart. Without it, equal positions in two blocks of 512 bytes
    // would hold the same value, because 512 * 5 is a multiple of 256, and data from the wrong
    // block would go unnoticed.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(seed + i * 5 + i / 509);
    return bytes;
}

// A parent of 200 blocks of 512 bytes under a window; both modes share the fixture.
class Window : public ::testing::Test
{
protected:
    Window() : mParentDevice(new RecordingIODevice(512, 200)), mParent(mParentDevice)
    {
        mParentDevice->fillPattern();
    }

    // first and count are parent blocks in block mode and bytes in byte mode. The log is cleared
    // after opening, so it holds only what the test itself causes.
    SmartPtr<ChunkIODevice> openWindow(unsigned long long first, unsigned long long count,
                                       bool blockMode)
    {
        SmartPtr<ChunkIODevice> window(new ChunkIODevice(mParent, first, count, blockMode));
        EXPECT_TRUE(window->openDevice());
        mParentDevice->clearLog();
        return window;
    }

    // Must stay declared before mParent, whose initialiser reads it: members are initialised in
    // the order of their declaration.
    RecordingIODevice* mParentDevice; // owned by mParent
    SmartPtr<RecordingIODevice> mParent;
};

TEST_F(Window, BlockModeGeometryIsTheParentsBlocks)
{
    // The start at block 100 does not show in the geometry, which counts only the window's own 10
    // blocks: 10 * 512 = 5120 bytes.
    auto window = openWindow(100, 10, true);
    unsigned long long blocks = 0;
    unsigned int blockSize = 0;
    unsigned long long size = 0;
    EXPECT_TRUE(window->getNbBlocks(&blocks));
    EXPECT_TRUE(window->getBlockSize(&blockSize));
    EXPECT_TRUE(window->getSize(&size));
    EXPECT_EQ(blocks, 10u);
    EXPECT_EQ(blockSize, 512u);
    EXPECT_EQ(size, 5120u);
    window->closeDevice();
}

TEST_F(Window, ByteModeGeometryIsBytes)
{
    auto window = openWindow(4096, 1000, false);
    unsigned int blockSize = 0;
    unsigned long long size = 0;
    EXPECT_TRUE(window->getBlockSize(&blockSize));
    EXPECT_TRUE(window->getSize(&size));
    // With a block size of 1, blocks and bytes are the same unit, so block calls on such a window
    // move single bytes.
    EXPECT_EQ(blockSize, 1u);
    EXPECT_EQ(size, 1000u);
    window->closeDevice();
}

// One transfer through a window and its effect on the parent.
struct TransferCase
{
    const char* name;
    bool blockMode;
    bool byBlocks; // readBlocks/writeBlocks, else readBytes/writeBytes
    bool write;
    // Relative to the window's start, like count in blocks for a block call and in bytes
    // otherwise; for a byte-mode window the two are the same.
    unsigned long long at;
    unsigned int count;
    bool result;
    unsigned int done; // 77 means untouched
    // Empty when the window refuses the request itself and the parent sees nothing.
    DeviceLog parentCalls;
    unsigned long long parentByte; // where the moved bytes lie on the parent
    unsigned int bytes;            // how many bytes moved
};

void PrintTo(const TransferCase& c, std::ostream* out)
{
    *out << c.name;
}

// Window already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WindowTransfers : public Window, public ::testing::WithParamInterface<TransferCase>
{
};

// Block mode: window of 10 blocks from parent block 100. Byte mode: 1000 bytes from parent
// byte 4096.
TEST_P(WindowTransfers, TranslateOntoTheParent)
{
    const TransferCase& c = GetParam();
    auto window = c.blockMode ? openWindow(100, 10, true) : openWindow(4096, 1000, false);
    const Bytes before = mParentDevice->data();
    // Only a block call on a block-mode window counts in 512-byte units. The other combinations
    // count bytes, so the buffer is sized to match.
    const unsigned int unit = c.blockMode && c.byBlocks ? 512 : 1;
    Bytes buffer = pattern(std::size_t(c.count) * unit, 0x40);
    const Bytes source = buffer;

    unsigned int done = 77;
    bool result;
    if (c.byBlocks)
        result = c.write ? window->writeBlocks(c.at, c.count, buffer.data(), &done)
                         : window->readBlocks(c.at, c.count, buffer.data(), &done);
    else
        result = c.write ? window->writeBytes(c.at, c.count, buffer.data(), &done)
                         : window->readBytes(c.at, c.count, buffer.data(), &done);

    EXPECT_EQ(result, c.result);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(transfers(mParentDevice->log()), c.parentCalls);

    // Starts as the old content and changes only for a successful write, so the comparison also
    // shows that reads and refused writes leave the parent as it was.
    Bytes expected = before;
    if (c.write && c.result)
        std::copy(source.begin(), source.begin() + c.bytes, expected.begin() + c.parentByte);
    EXPECT_EQ(mParentDevice->data(), expected);
    if (!c.write && c.result)
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.bytes,
                               before.begin() + c.parentByte));
    window->closeDevice();
}

// Five blocks asked for at window block 8 of 10 are cut to two, parent blocks 108 and 109. In byte
// mode, 200 bytes at 900 of 1000 are cut to 100, starting at parent byte 4096 + 900 = 4996. A
// write of 700 bytes in block mode is one whole block, then 188 bytes that need parent block 101
// read and written back. At the window's end a direct call leaves done at 77, while bytes through
// a block-mode window set it to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowTransfers,
    ::testing::Values(
        // Block mode.
        TransferCase{"BlockReadCutAtWindowEnd", true, true, false, 8, 5, true, 2, {R(108, 2)},
                     108 * 512, 1024},
        TransferCase{"BlockReadAtWindowEnd", true, true, false, 10, 1, false, 77, {}, 0, 0},
        TransferCase{"BlockWriteCutAtWindowEnd", true, true, true, 9, 3, true, 1, {W(109, 1)},
                     109 * 512, 512},
        TransferCase{"BlockModeAlignedBytesAreOneParentCall", true, false, true, 512, 1024, true,
                     1024, {W(101, 2)}, 101 * 512, 1024},
        TransferCase{"BlockModeWriteEndsWithReadModifyWrite", true, false, true, 0, 700, true, 700,
                     {W(100, 1), R(101), W(101)}, 100 * 512, 700},
        TransferCase{"BlockModeSmallWriteInsideABlock", true, false, true, 100, 10, true, 10,
                     {R(100), W(100)}, 100 * 512 + 100, 10},
        TransferCase{"BlockModeBytesReadCutAtWindowEnd", true, false, false, 4608, 1024, true, 512,
                     {R(109, 1)}, 109 * 512, 512},
        TransferCase{"BlockModeBytesPastWindowEnd", true, false, false, 5120, 10, false, 0, {}, 0,
                     0},
        // Byte mode.
        TransferCase{"ByteReadCutAtWindowEnd", false, false, false, 900, 200, true, 100,
                     {RB(4996, 100), R(9)}, 4996, 100},
        TransferCase{"ByteReadAtWindowEnd", false, false, false, 1000, 1, false, 77, {}, 0, 0},
        TransferCase{"ByteWriteCutAtWindowEnd", false, false, true, 990, 20, true, 10,
                     {WB(5086, 10), R(9), W(9)}, 5086, 10},
        TransferCase{"ByteModeBlocksAreBytes", false, true, false, 10, 20, true, 20,
                     {RB(4106, 20), R(8)}, 4106, 20},
        TransferCase{"ByteModeBlockWriteAtWindowEnd", false, true, true, 1000, 4, false, 77, {}, 0,
                     0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Window, WindowPastTheParentsEndMeetsTheParentsChecks)
{
    // Opens although blocks 200 to 204 do not exist on the parent.
    auto window = openWindow(195, 10, true);
    Bytes buffer(10 * 512);
    unsigned int done = 0;
    // All ten blocks lie inside the window, so it passes the request on whole. The parent has only
    // 195 to 199 and moves five, and that count comes back to the caller.
    EXPECT_TRUE(window->readBlocks(0, 10, buffer.data(), &done));
    EXPECT_EQ(done, 5u);
    // Window block 6 is parent block 201: inside the window, so the refusal comes from the parent,
    // as the second entry in the log shows.
    EXPECT_FALSE(window->readBlocks(6, 1, buffer.data(), &done));
    EXPECT_EQ(transfers(mParentDevice->log()), (DeviceLog{R(195, 10), R(201, 1)}));
    window->closeDevice();
}

class WindowModes : public Window, public ::testing::WithParamInterface<bool>
{
};

TEST_P(WindowModes, TheParentIsOpenOnceWhileTheWindowIsOpen)
{
    ChunkIODevice window(mParent, 10, 10, GetParam());
    ASSERT_TRUE(window.openDevice());
    ASSERT_TRUE(window.openDevice());
    EXPECT_EQ(window.getOpenCount(), 2u);
    // The second open is counted in the window alone. The parent is opened with the first open and
    // closed with the last close.
    EXPECT_EQ(mParentDevice->getOpenCount(), 1u);

    EXPECT_TRUE(window.closeDevice());
    EXPECT_EQ(mParentDevice->getOpenCount(), 1u);
    EXPECT_FALSE(window.closeDevice());
    EXPECT_EQ(mParentDevice->getOpenCount(), 0u);
    // The numbers agree with the parent's open count after each call: 1 once opened, 0 once
    // closed.
    EXPECT_EQ(mParentDevice->log(),
              (DeviceLog{{DeviceCall::Open, 1}, {DeviceCall::Close, 0}}));
}

TEST_P(WindowModes, ClosedWindowMovesNothing)
{
    ChunkIODevice window(mParent, 10, 10, GetParam());
    Bytes buffer(512);
    unsigned int done = 77;
    EXPECT_FALSE(window.readBlocks(0, 1, buffer.data(), &done));
    EXPECT_FALSE(window.writeBlocks(0, 1, buffer.data(), &done));
    EXPECT_FALSE(window.readBytes(0, 1, buffer.data(), &done));
    EXPECT_FALSE(window.writeBytes(0, 1, buffer.data(), &done));
    unsigned long long size = 99;
    EXPECT_FALSE(window.getSize(&size));
    EXPECT_EQ(size, 0u);
    // The window does not open its parent on demand to serve a request; it refuses without a
    // single call.
    EXPECT_TRUE(mParentDevice->log().empty());
}

TEST_P(WindowModes, DestroyingAnOpenWindowClosesThenDeletesItsLastParent)
{
    // The test keeps its own reference to the log, as the parent that writes it is destroyed
    // before the comparison.
    auto log = std::make_shared<DeviceLog>();
    // The smart pointers around the parent are temporaries, so afterwards the window holds the
    // only reference to it.
    auto* window = new ChunkIODevice(SmartPtr<BaseIODevice>(SmartPtr<RecordingIODevice>(
                                         new RecordingIODevice(512, 20, log))),
                                     2, 4, GetParam());
    SmartPtr<BaseIODevice> held(window);
    ASSERT_TRUE(held->openDevice());
    // Drops the last reference to a window that is still open. The window must close the parent
    // before it lets go of it, or the parent would be destroyed while open.
    held = SmartPtr<BaseIODevice>();
    EXPECT_EQ(*log, (DeviceLog{{DeviceCall::Open, 1},
                               {DeviceCall::Close, 0},
                               {DeviceCall::Destroyed}}));
}

INSTANTIATE_TEST_SUITE_P(Modes, WindowModes, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Block" : "Byte"; });

// Each row sets exactly one flag, so a failure points to a single cause.
struct OpenFailureCase
{
    const char* name;
    bool emptyParent;
    bool parentFailsOpen;
    bool parentWithoutBlockSize;
};

void PrintTo(const OpenFailureCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowOpenFailures : public ::testing::TestWithParam<OpenFailureCase>
{
};

TEST_P(WindowOpenFailures, LeaveTheParentAsFound)
{
    const OpenFailureCase& c = GetParam();
    auto* parent = new RecordingIODevice(512, 20);
    SmartPtr<RecordingIODevice> owner(parent);
    parent->failOpen(c.parentFailsOpen);
    parent->withoutBlockSize(c.parentWithoutBlockSize);
    // The recording parent exists in the empty case too, so the checks below run unchanged; the
    // window just never receives it.
    const SmartPtr<BaseIODevice> given = c.emptyParent ? SmartPtr<BaseIODevice>()
                                                       : SmartPtr<BaseIODevice>(owner);
    // Both modes run on the same parent, so an open left behind by the first would also show in
    // the second.
    for (const bool blockMode : {true, false}) {
        ChunkIODevice window(given, 0, 4, blockMode);
        EXPECT_FALSE(window.openDevice());
        EXPECT_FALSE(window.isOpened());
        EXPECT_EQ(window.getOpenCount(), 0u);
        // Matters most for the parent without a block size: the window may have opened it before
        // finding that out, and then has to close it again.
        EXPECT_FALSE(parent->isOpened());
        EXPECT_EQ(parent->getOpenCount(), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowOpenFailures,
                         ::testing::Values(OpenFailureCase{"EmptyParent", true, false, false},
                                           OpenFailureCase{"ParentFailsToOpen", false, true, false},
                                           OpenFailureCase{"ParentWithoutBlockSize", false, false,
                                                           true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// The update path in miniature: byte writes through a block-mode window land in the file at the
// window's start, and bytes around them stay as they were.
TEST(WindowOverFile, ByteWritesLandAtTheWindowsStart)
{
    // The random part keeps test runs at the same time from sharing a file.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path()
        / ("kiva-window-file-" + std::to_string(std::random_device()()));
    const Bytes original = pattern(8 * 512, 0x11);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(original.data()),
                  static_cast<std::streamsize>(original.size()));
    }
    const Bytes chunk = pattern(1500, 0x77);
    {
        // The device and the window live in an inner scope, so both are gone before the file is
        // read back.
        SmartPtr<BaseIODevice> file(
            SmartPtr<TavexIODevice::FileIODevice>(new TavexIODevice::FileIODevice(path, 512)));
        // Four blocks from block 2, which are file bytes 1024 to 3071.
        ChunkIODevice window(file, 2, 4, true);
        ASSERT_TRUE(window.openDevice());
        unsigned int done = 0;
        ASSERT_TRUE(window.writeBytes(0, 1024, chunk.data(), &done));
        EXPECT_EQ(done, 1024u);
        // The first 1024 bytes filled window blocks 0 and 1. The other 476 cover only part of
        // block 2, so the rest of that block must survive the write.
        ASSERT_TRUE(window.writeBytes(1024, 476, chunk.data() + 1024, &done));
        EXPECT_EQ(done, 476u);
        window.closeDevice();
    }
    Bytes expected = original;
    // Only the 1500 bytes from 2 * 512 on may differ; comparing the whole file also catches a
    // changed length.
    std::copy(chunk.begin(), chunk.end(), expected.begin() + 2 * 512);
    std::ifstream in(path, std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, expected);
    std::filesystem::remove(path);
}

} // namespace

namespace {

// A file ending inside its last block: a partial write there pads the block with zeros, never with
// bytes of another block.
TEST(WindowOverFile, PartialLastBlockIsPaddedWithZeros)
{
    const std::filesystem::path path =
        std::filesystem::temp_directory_path()
        / ("kiva-window-file-" + std::to_string(std::random_device()()));
    // 1000 bytes are one full block and 488 bytes of a second.
    const Bytes original = pattern(1000, 0x21);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(original.data()),
                  static_cast<std::streamsize>(original.size()));
    }
    const Bytes tail = pattern(10, 0x99);
    {
        SmartPtr<BaseIODevice> file(
            SmartPtr<TavexIODevice::FileIODevice>(new TavexIODevice::FileIODevice(path, 512)));
        ChunkIODevice window(file, 0, 2, true);
        ASSERT_TRUE(window.openDevice());
        // Leaves block 0 in the window's one-block buffer.
        Bytes head(3);
        unsigned int done = 0;
        ASSERT_TRUE(window.readBytes(5, 3, head.data(), &done));
        // Byte 1000 is position 488 of block 1, exactly where the file stops. The ten new bytes
        // reach position 497, and positions 498 to 511 were never in the file: without clearing,
        // they would take what block 0 left in the buffer.
        ASSERT_TRUE(window.writeBytes(1000, 10, tail.data(), &done));
        EXPECT_EQ(done, 10u);
        window.closeDevice();
    }
    Bytes expected = original;
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Whole blocks are written, so the file grows from 1000 to 1024 bytes: ten new ones, then 14
    // zeros.
    expected.resize(1024, 0);
    std::ifstream in(path, std::ios::binary);
    const Bytes written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, expected);
    std::filesystem::remove(path);
}

} // namespace
