// The device's side of USB mass storage's Bulk-Only Transport, with a test standing in for the
// host: what the command sees, what the host receives and the status wrapper that ends it.
#include "BulkOnly.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace {

using KivaKernelTest::BulkOnlyDevice;
using KivaKernelTest::CommandBlock;
using Bytes = std::vector<std::uint8_t>;

// Builds the 31-byte block that opens a command: signature at 0, tag at 4, data length at 8,
// direction flag at 12, unit at 13, command length at 14 and the command from 15 on. Only 16 bytes
// remain for the command and the copy doesn't check, so cdb must not be longer.
Bytes commandBlock(std::uint32_t tag, std::uint32_t length, bool toHost, const Bytes& cdb, std::uint8_t lun = 0)
{
    Bytes block(31, 0);
    const std::uint32_t signature = 0x43425355;
    std::memcpy(&block[0], &signature, 4); // the host is little-endian, as USB is
    std::memcpy(&block[4], &tag, 4);
    std::memcpy(&block[8], &length, 4);
    block[12] = toHost ? 0x80 : 0x00;
    block[13] = lun;
    block[14] = std::uint8_t(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block.begin() + 15);
    return block;
}

// Reads four bytes in the machine's own order, the counterpart of the copies in commandBlock. The
// copy avoids a misaligned read; at + 4 must lie within bytes.
std::uint32_t word(const Bytes& bytes, std::size_t at)
{
    std::uint32_t value;
    std::memcpy(&value, &bytes[at], 4);
    return value;
}

// The host: what it sends in order (each a transfer), and everything the device sent it.
struct Host
{
    std::deque<Bytes> outgoing;
    Bytes received;
    std::vector<std::size_t> sends; // the size of each device write
    bool failSends = false;

    // Hands over at most size bytes of the front transfer and never joins two, so 1024 bytes
    // queued as two halves take at least two calls. What doesn't fit stays for the next call. An
    // empty queue counts as a failed endpoint.
    long receive(std::uint8_t* data, std::size_t size)
    {
        if (outgoing.empty())
            return -1;
        Bytes& next = outgoing.front();
        const std::size_t n = std::min(size, next.size());
        std::memcpy(data, next.data(), n);
        next.erase(next.begin(), next.begin() + long(n));
        // A used-up transfer has to go, or the next call would return 0 instead of reaching the
        // one behind it.
        if (next.empty())
            outgoing.pop_front();
        return long(n);
    }
    long send(const std::uint8_t* data, std::size_t size)
    {
        if (failSends)
            return -1;
        received.insert(received.end(), data, data + size);
        sends.push_back(size);
        return long(size);
    }
};

struct Seen
{
    CommandBlock block;
    Bytes data;
};

class BulkOnly : public ::testing::Test
{
protected:
    // The callbacks reach host, seen and answer through this. Those members are declared later and
    // so constructed later, which means no callback may run before the fixture is complete.
    BulkOnlyDevice device{[this](std::uint8_t* d, std::size_t s) { return host.receive(d, s); },
                          [this](const std::uint8_t* d, std::size_t s) { return host.send(d, s); },
                          [this](const CommandBlock& block, Bytes& data) {
                              // The copy is taken before the fill below, so a test sees a write's
                              // data as it arrived.
                              seen.push_back({block, data});
                              // The whole buffer is filled, however little answer claims, so
                              // padding can be told from what the command left there.
                              std::fill(data.begin(), data.end(), 0x5A);
                              return answer;
                          }};
    Host host;
    std::vector<Seen> seen;
    BulkOnlyDevice::Outcome answer{true, 0};
};

TEST_F(BulkOnly, ServesCommandsEachWayWithResiduesAndFailures)
{
    struct Case
    {
        const char* name;
        std::uint32_t length;
        bool toHost;
        BulkOnlyDevice::Outcome answer;
        // The length asked for less what was transferred, which counts at most up to that length:
        // 255 - 14 = 241, while 100 claimed out of 8 leaves 0.
        std::uint32_t residue;
        std::uint8_t status;
    };
    const Case cases[] = {
        {"a read answered in full", 512, true, {true, 512}, 0, 0},
        {"a short answer is padded and the rest is residue", 255, true, {true, 14}, 241, 0},
        {"a failed read", 1024, true, {false, 512}, 512, 1},
        {"a write taken in full", 1024, false, {true, 1024}, 0, 0},
        {"a failed write", 1024, false, {false, 0}, 1024, 1},
        {"no data", 0, false, {true, 0}, 0, 0},
        {"a drive claiming more than asked for", 8, true, {true, 100}, 0, 0},
    };
    std::uint32_t tag = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the host and the records start afresh; the same device serves all the cases in
        // turn.
        host = Host{};
        seen.clear();
        answer = c.answer;
        // The handler ignores the command bytes, so one command serves for reads and writes; the
        // direction comes from the flag. The new tag in each case would expose a status that
        // repeats an earlier one.
        host.outgoing.push_back(commandBlock(++tag, c.length, c.toHost, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
        if (!c.toHost && c.length) {
            // Different fill bytes let the checks on the first and last byte show that both halves
            // were gathered in order before the command ran.
            host.outgoing.push_back(Bytes(c.length / 2, 0x11)); // the data in two transfers
            host.outgoing.push_back(Bytes(c.length - c.length / 2, 0x22));
        }
        ASSERT_TRUE(device.serveOne());
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].block.tag, tag);
        EXPECT_EQ(seen[0].block.cdb.size(), 10u);
        EXPECT_EQ(seen[0].data.size(), c.length);
        if (!c.toHost && c.length) {
            EXPECT_EQ(seen[0].data.front(), 0x11);
            EXPECT_EQ(seen[0].data.back(), 0x22);
        }
        // A read sends its full length even when the command fails or falls short, followed by 13
        // bytes of status: 255 + 13 = 268.
        const std::size_t dataSent = c.toHost ? c.length : 0;
        ASSERT_EQ(host.received.size(), dataSent + 13);
        // For the short answer, bytes 0 to 13 are 0x5A and the other 241 must be zero, although
        // the handler filled all 255.
        const std::uint32_t real = std::min(c.answer.transferred, c.length);
        for (std::size_t i = 0; i < dataSent; ++i)
            ASSERT_EQ(host.received[i], i < real ? 0x5A : 0x00) << "byte " << i;
        const Bytes status(host.received.end() - 13, host.received.end());
        EXPECT_EQ(word(status, 0), 0x53425355u);
        EXPECT_EQ(word(status, 4), tag);
        EXPECT_EQ(word(status, 8), c.residue);
        EXPECT_EQ(status[12], c.status);
    }
}

TEST_F(BulkOnly, PassesOverWhatIsNoCommandBlockAndRefusesOtherUnits)
{
    // One flipped bit spoils the signature while the size stays right.
    Bytes badSignature = commandBlock(1, 0, false, {0x00, 0, 0, 0, 0, 0});
    badSignature[0] ^= 1;
    host.outgoing.push_back(badSignature);
    host.outgoing.push_back(commandBlock(2, 0, false, {}));                   // no command
    Bytes tooShort = commandBlock(3, 0, false, {0x00});
    tooShort.pop_back();
    host.outgoing.push_back(tooShort);
    // Each call takes one bad block and still returns true: no command runs and no status goes
    // out, but the device carries on.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(device.serveOne());
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(host.received.empty());

    // A sound block for unit 1 does get an answer: 36 bytes of data and a failed status, without
    // the handler being called.
    host.outgoing.push_back(commandBlock(4, 36, true, {0x12, 0, 0, 0, 36, 0}, 1));
    ASSERT_TRUE(device.serveOne());
    EXPECT_TRUE(seen.empty()) << "only unit 0 exists";
    ASSERT_EQ(host.received.size(), 36u + 13);
    EXPECT_EQ(host.received.back(), 1) << "the command failed";
}

// The device is the target of its one unit: REPORT LUNS lists unit 0, as much as the host asks for,
// and never reaches the unit.
TEST_F(BulkOnly, ReportLunsListsTheOneUnit)
{
    // The first four bytes, high byte first, give the size of the entries that follow: 8, for a
    // single entry of zeros that stands for unit 0.
    const Bytes lunList = {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    struct Case
    {
        std::uint32_t length;
        std::uint32_t residue;
    };
    // Of 64 bytes asked for, 16 are list and 48 residue. With 8 the list is cut after its header
    // and nothing is left over; with 0 only the status is sent.
    for (const Case c : {Case{64, 48}, Case{16, 0}, Case{8, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.length);
        host = Host{};
        host.outgoing.push_back(commandBlock(9, c.length, c.length > 0,
                                             {0xA0, 0, 0, 0, 0, 0, 0, 0, 0, std::uint8_t(c.length), 0, 0}));
        ASSERT_TRUE(device.serveOne());
        ASSERT_EQ(host.received.size(), c.length + 13);
        const std::size_t listed = std::min<std::size_t>(c.length, lunList.size());
        EXPECT_EQ(Bytes(host.received.begin(), host.received.begin() + long(listed)),
                  Bytes(lunList.begin(), lunList.begin() + long(listed)));
        const Bytes status(host.received.end() - 13, host.received.end());
        EXPECT_EQ(word(status, 8), c.residue);
        EXPECT_EQ(status[12], 0);
    }
    // seen is not cleared between cases, so this covers all four.
    EXPECT_TRUE(seen.empty());
}

TEST_F(BulkOnly, AnEndpointThatFailsEndsTheCommand)
{
    // The host goes away in the middle of a write's data: the command is not run.
    host.outgoing.push_back(commandBlock(1, 4096, false, {0x2A, 0, 0, 0, 0, 0, 0, 0, 8, 0}));
    // Only 1000 of the 4096 bytes arrive; after them the queue is empty and receive fails.
    host.outgoing.push_back(Bytes(1000, 0x11));
    EXPECT_FALSE(device.serveOne());
    EXPECT_TRUE(seen.empty());

    // Or before it takes the data of a read.
    host.outgoing.push_back(commandBlock(2, 512, true, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}));
    // The block still gets through and the command runs, since a read needs its data first; it is
    // sending that data which fails.
    host.failSends = true;
    EXPECT_FALSE(device.serveOne());
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(device.serveOne()) << "nothing more arrives";
}

} // namespace
