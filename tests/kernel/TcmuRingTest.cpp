// The command ring of the user-space SCSI target, laid out in memory as the kernel lays it out.
#include "TcmuRing.h"

#include <gtest/gtest.h>

#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using KivaKernelTest::TcmuRequest;
using KivaKernelTest::TcmuResponse;
using KivaKernelTest::TcmuRing;

// Offsets of the mailbox and of a command entry (version 2 of the ring).
constexpr std::size_t kCmdrOff = 4, kCmdrSize = 8, kCmdHead = 12, kCmdTail = 64;
constexpr std::size_t kIovCnt = 8, kCdbOff = 24, kIov = 48;
constexpr std::size_t kUflags = 7, kStatus = 8, kReadLen = 12, kSense = 16, kEntrySize = 120;
constexpr std::uint16_t kCapReadLen = 1 << 1;

class RingMemory
{
public:
    static constexpr std::uint32_t kRingOffset = 128;
    static constexpr std::uint32_t kRingSize = 1024;
    static constexpr std::size_t kDataOffset = kRingOffset + kRingSize;

    RingMemory()
        : bytes(kDataOffset + 8192)
    {
        put16(0, 2);
        put32(kCmdrOff, kRingOffset);
        put32(kCmdrSize, kRingSize);
    }

    // Queues a command at the head: its CDB inside the entry, its data in pieces of the data area.
    std::uint32_t queue(const std::vector<std::uint8_t>& cdb, const std::vector<std::pair<std::size_t, std::size_t>>& pieces)
    {
        const std::uint32_t at = get32(kCmdHead);
        const std::size_t entry = kRingOffset + at;
        // The entry has room for the answer (120 bytes) or the data pieces, whichever is more,
        // then the CDB, in 8-byte steps.
        const std::size_t cdbAt = entry + std::max<std::size_t>(kIov + pieces.size() * sizeof(iovec), kEntrySize);
        const std::uint32_t length = std::uint32_t((cdbAt + cdb.size() - entry + 7) & ~std::size_t(7));
        put32(entry, length | 1); // a command
        put32(entry + kIovCnt, std::uint32_t(pieces.size()));
        put64(entry + kCdbOff, cdbAt);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            iovec vector{reinterpret_cast<void*>(kDataOffset + pieces[i].first), pieces[i].second};
            std::memcpy(&bytes[entry + kIov + i * sizeof(iovec)], &vector, sizeof vector);
        }
        std::memcpy(&bytes[cdbAt], cdb.data(), cdb.size());
        put32(kCmdHead, (at + length) % kRingSize);
        return at;
    }

    // Padding up to the end of the ring, as the kernel writes when an entry does not fit there.
    void pad()
    {
        const std::uint32_t at = get32(kCmdHead);
        put32(kRingOffset + at, kRingSize - at); // op 0
        put32(kCmdHead, 0);
    }

    std::uint32_t get32(std::size_t at) const
    {
        std::uint32_t value;
        std::memcpy(&value, &bytes[at], 4);
        return value;
    }
    void put16(std::size_t at, std::uint16_t value) { std::memcpy(&bytes[at], &value, 2); }
    void put32(std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
    void put64(std::size_t at, std::uint64_t value) { std::memcpy(&bytes[at], &value, 8); }

    std::uint8_t* data(std::size_t offset) { return &bytes[kDataOffset + offset]; }

    std::vector<std::uint8_t> bytes;
};

TEST(TcmuRing, AnswersEachQueuedCommandWithItsDataAndStatus)
{
    RingMemory memory;
    TcmuRing ring(memory.bytes.data(), memory.bytes.size());
    ASSERT_TRUE(ring.valid());

    // A write whose data lies in two pieces, then a read (group 6 opcode: a 10-byte CDB).
    std::memset(memory.data(0), 0x11, 100);
    std::memset(memory.data(4096), 0x22, 50);
    const std::uint32_t write = memory.queue({0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0}, {{0, 100}, {4096, 50}});
    const std::uint32_t read = memory.queue({0xD8, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{1000, 30}});

    std::vector<std::vector<std::uint8_t>> cdbs;
    std::vector<std::uint8_t> received;
    const auto handler = [&](TcmuRequest& request) {
        cdbs.push_back(request.cdb);
        TcmuResponse response;
        if (request.cdb[0] == 0x2A) {
            received = request.data;
        } else {
            std::memset(request.data.data(), 0x77, request.data.size());
            response.status = 2;
            response.sense = {0x70, 0, 5, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20};
        }
        return response;
    };
    EXPECT_EQ(ring.serve(handler), 2u);

    ASSERT_EQ(cdbs.size(), 2u);
    EXPECT_EQ(cdbs[0], (std::vector<std::uint8_t>{0x2A, 0, 0, 0, 0, 5, 0, 0, 1, 0}));
    EXPECT_EQ(cdbs[1].size(), 10u);
    std::vector<std::uint8_t> expected(100, 0x11);
    expected.insert(expected.end(), 50, 0x22);
    EXPECT_EQ(received, expected);
    EXPECT_EQ(*memory.data(1000), 0x77);
    EXPECT_EQ(*memory.data(1029), 0x77);
    EXPECT_EQ(*memory.data(1030), 0x00);

    const std::size_t writeEntry = RingMemory::kRingOffset + write;
    const std::size_t readEntry = RingMemory::kRingOffset + read;
    EXPECT_EQ(memory.bytes[writeEntry + kStatus], 0);
    EXPECT_EQ(memory.bytes[readEntry + kStatus], 2);
    EXPECT_EQ(memory.bytes[readEntry + kSense + 2], 5);
    EXPECT_EQ(memory.bytes[readEntry + kSense + 12], 0x20);
    EXPECT_EQ(memory.get32(kCmdTail), memory.get32(kCmdHead)); // all consumed
    EXPECT_EQ(ring.serve(handler), 0u);
}

// A short answer to a read: the ring tells the kernel how much of the data is real, where the
// kernel offers that, so the rest counts as a residual instead of stale bytes.
TEST(TcmuRing, ReportsTheLengthOfDataSentWhereTheKernelTakesIt)
{
    for (const bool offered : {true, false}) {
        SCOPED_TRACE(offered ? "the kernel takes a read length" : "the kernel takes none");
        RingMemory memory;
        memory.put16(2, offered ? kCapReadLen : 0);
        TcmuRing ring(memory.bytes.data(), memory.bytes.size());
        const std::uint32_t inquiry = memory.queue({0x12, 0x01, 0x80, 0, 255, 0}, {{0, 255}});
        const std::uint32_t big = memory.queue({0x12, 0, 0, 0, 36, 0}, {{512, 36}});
        ring.serve([](TcmuRequest& request) {
            TcmuResponse response;
            response.dataLength = request.cdb[1] ? 14 : 100; // more than the buffer: capped
            return response;
        });
        const std::size_t first = RingMemory::kRingOffset + inquiry;
        const std::size_t second = RingMemory::kRingOffset + big;
        EXPECT_EQ(memory.bytes[first + kUflags] & 0x2, offered ? 0x2 : 0);
        if (offered) {
            EXPECT_EQ(memory.get32(first + kReadLen), 14u);
            EXPECT_EQ(memory.get32(second + kReadLen), 36u);
        }
    }
}

TEST(TcmuRing, PassesOverPaddingAndWrapsAround)
{
    RingMemory memory;
    TcmuRing ring(memory.bytes.data(), memory.bytes.size());
    int answered = 0;
    const auto handler = [&](TcmuRequest&) {
        ++answered;
        return TcmuResponse{};
    };
    // Fill most of the ring, let it be consumed, then pad to the end and queue at the start.
    for (int i = 0; i < 7; ++i) // 128 bytes each
        memory.queue({0x00, 0, 0, 0, 0, 0}, {});
    EXPECT_EQ(ring.serve(handler), 7u);
    memory.pad();
    memory.queue({0x12, 0, 0, 0, 36, 0}, {{0, 36}});
    EXPECT_EQ(ring.serve(handler), 2u); // the padding and the command
    EXPECT_EQ(answered, 8);
    EXPECT_EQ(memory.get32(kCmdTail), memory.get32(kCmdHead));
}

TEST(TcmuRing, RefusesAMailboxItDoesNotKnowAndDataOutsideTheMapping)
{
    RingMemory memory;
    memory.put16(0, 1);
    EXPECT_FALSE(TcmuRing(memory.bytes.data(), memory.bytes.size()).valid());
    memory.put16(0, 2);
    EXPECT_FALSE(TcmuRing(memory.bytes.data(), RingMemory::kRingOffset + 10).valid()); // ring beyond the mapping

    // A data piece that reaches past the mapping is not touched.
    TcmuRing ring(memory.bytes.data(), memory.bytes.size());
    memory.queue({0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, {{8000, 1000}});
    std::size_t seen = 99;
    EXPECT_EQ(ring.serve([&](TcmuRequest& request) {
        seen = request.data.size();
        return TcmuResponse{};
    }), 1u);
    EXPECT_EQ(seen, 0u);
}

} // namespace
