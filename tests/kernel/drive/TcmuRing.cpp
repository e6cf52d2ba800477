/*
 * Answers the SCSI commands the kernel has queued in a shared ring, in place: each request is
 * copied out of its entry, handed to the caller's handler and then overwritten by the response.
 * serve() uses the mailbox fields without checking them, so valid() must have returned true first.
 * The kernel moves cmd_head and this code moves cmd_tail; the entries between the two are the ones
 * still to be answered. Head and tail count from the start of the ring area, while the ring, the
 * command bytes and the data pieces are found by offsets from the start of the mapping.
 */
#include "TcmuRing.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace KivaKernelTest {
namespace {

// The ring's layout (version 2), as the kernel's user-space target interface defines it. The
// kernel's own header does not compile as C++, so the layout is written out here.
constexpr std::uint16_t TCMU_MAILBOX_VERSION = 2;
// len_op packs two values: lengths are multiples of 8, which leaves the low three bits for the
// operation. 0x41 is a 64-byte entry (0x40) holding a command (1).
constexpr std::uint32_t TCMU_OP_MASK = 0x7;
constexpr std::uint32_t TCMU_OP_CMD = 1;
constexpr std::uint16_t TCMU_MAILBOX_FLAG_CAP_READ_LEN = 1 << 1;
constexpr std::uint8_t TCMU_UFLAG_READ_LEN = 0x2;
constexpr std::size_t TCMU_SENSE_BUFFERSIZE = 96;

struct tcmu_mailbox
{
    std::uint16_t version;
    std::uint16_t flags;
    std::uint32_t cmdr_off;
    std::uint32_t cmdr_size;
    std::uint32_t cmd_head;
    alignas(64) std::uint32_t cmd_tail; // written by user space, on its own cache line
};
static_assert(offsetof(tcmu_mailbox, cmd_head) == 12 && offsetof(tcmu_mailbox, cmd_tail) == 64);

struct __attribute__((packed)) tcmu_cmd_entry_hdr
{
    std::uint32_t len_op;
    std::uint16_t cmd_id;
    std::uint8_t kflags;
    std::uint8_t uflags;
};

struct __attribute__((packed)) tcmu_cmd_entry
{
    tcmu_cmd_entry_hdr hdr;
    union {
        struct {
            std::uint32_t iov_cnt;
            std::uint32_t iov_bidi_cnt;
            std::uint32_t iov_dif_cnt;
            std::uint64_t cdb_off;
            std::uint64_t pad1;
            std::uint64_t pad2;
            iovec iov[1];
        } req;
        struct {
            std::uint8_t scsi_status;
            std::uint8_t pad1;
            std::uint16_t pad2;
            std::uint32_t read_len;
            char sense_buffer[TCMU_SENSE_BUFFERSIZE];
        } rsp;
    };
};
// The header takes 8 bytes and the three counts 12. The inner struct is not packed itself, so 4
// bytes of padding bring cdb_off to 24, and iov follows the two pads at 48.
static_assert(offsetof(tcmu_cmd_entry, req.cdb_off) == 24 && offsetof(tcmu_cmd_entry, req.iov) == 48);
static_assert(offsetof(tcmu_cmd_entry, rsp.sense_buffer) == 16);

std::uint32_t tcmu_hdr_get_op(std::uint32_t len_op)
{
    return len_op & TCMU_OP_MASK;
}

std::uint32_t tcmu_hdr_get_len(std::uint32_t len_op)
{
    return len_op & ~TCMU_OP_MASK;
}

tcmu_mailbox* mailbox(std::uint8_t* map)
{
    return reinterpret_cast<tcmu_mailbox*>(map);
}

} // namespace

TcmuRing::TcmuRing(std::uint8_t* map, std::size_t size)
    : mMap(map)
    , mSize(size)
{
}

bool TcmuRing::valid() const
{
    if (!mMap || mSize < sizeof(tcmu_mailbox))
        return false;
    const tcmu_mailbox* box = mailbox(mMap);
    // A zero cmdr_size would make serve() divide by zero when it wraps the tail. The sum is made
    // in std::size_t so that two large 32-bit values do not wrap on a 64-bit system.
    return box->version == TCMU_MAILBOX_VERSION && box->cmdr_size != 0 &&
           std::size_t(box->cmdr_off) + box->cmdr_size <= mSize;
}

std::size_t TcmuRing::cdbLength(std::uint8_t opcode)
{
    // The top three bits of the opcode select the group: 0x12 gives group 0 and 6 bytes, 0x28
    // group 1 and 10 bytes, 0x88 group 4 and 16 bytes.
    static const std::size_t byGroup[8] = {6, 10, 10, 12, 16, 12, 10, 10};
    return byGroup[opcode >> 5];
}

std::size_t TcmuRing::serve(const Handler& handler)
{
    tcmu_mailbox* box = mailbox(mMap);
    std::uint8_t* ring = mMap + box->cmdr_off;
    std::size_t consumed = 0;
    std::uint32_t tail = box->cmd_tail;
    for (;;) {
        // Read again on each pass, so commands queued while the handler runs are served in the
        // same call. Acquire order makes the entry's contents visible once the new head is.
        const std::uint32_t head = __atomic_load_n(&box->cmd_head, __ATOMIC_ACQUIRE);
        if (tail == head)
            break;
        auto* entry = reinterpret_cast<tcmu_cmd_entry*>(ring + tail);
        const std::uint32_t length = tcmu_hdr_get_len(entry->hdr.len_op);
        if (tcmu_hdr_get_op(entry->hdr.len_op) == TCMU_OP_CMD) {
            // The request's fields share memory with the response: read them all first.
            TcmuRequest request;
            const std::uint8_t* cdb = mMap + entry->req.cdb_off;
            request.cdb.assign(cdb, cdb + cdbLength(cdb[0]));
            struct Piece
            {
                std::uint8_t* base;
                std::size_t length;
            };
            std::vector<Piece> pieces;
            const std::uint32_t count = entry->req.iov_cnt;
            std::size_t total = 0;
            for (std::uint32_t i = 0; i < count; ++i) {
                iovec vector;
                std::memcpy(&vector, reinterpret_cast<const std::uint8_t*>(entry->req.iov) + i * sizeof(iovec), sizeof vector);
                // iov_base carries an offset into the mapping here, not an address.
                const auto offset = reinterpret_cast<std::uintptr_t>(vector.iov_base);
                if (offset + vector.iov_len > mSize)
                    break; // never outside the mapping
                pieces.push_back({mMap + offset, vector.iov_len});
                total += vector.iov_len;
            }
            request.data.resize(total);
            std::size_t at = 0;
            for (const Piece& piece : pieces) {
                std::memcpy(request.data.data() + at, piece.base, piece.length);
                at += piece.length;
            }

            const TcmuResponse response = handler(request);

            // Copied back whichever way the data flows; data the handler left alone is rewritten
            // unchanged. The handler must not shrink request.data, since all the pieces are filled
            // from it.
            at = 0;
            for (const Piece& piece : pieces) {
                std::memcpy(piece.base, request.data.data() + at, piece.length);
                at += piece.length;
            }
            entry->rsp.scsi_status = response.status;
            // Tests whether a length was given, not its value: a length of 0 is reported too.
            if (response.dataLength && (box->flags & TCMU_MAILBOX_FLAG_CAP_READ_LEN)) {
                entry->hdr.uflags |= TCMU_UFLAG_READ_LEN;
                entry->rsp.read_len = std::min<std::uint32_t>(*response.dataLength, std::uint32_t(total));
            }
            // These bytes overlap the request's fields, so they are cleared even when there is no
            // sense data.
            std::memset(entry->rsp.sense_buffer, 0, sizeof entry->rsp.sense_buffer);
            if (!response.sense.empty())
                std::memcpy(entry->rsp.sense_buffer, response.sense.data(),
                            std::min(response.sense.size(), sizeof entry->rsp.sense_buffer));
        }
        // Padding and task management entries need no answer: the kernel passes over them.
        if (length == 0)
            break;
        // In a ring of 65536 bytes, a 64-byte entry at 65472 brings the tail back to 0.
        tail = (tail + length) % box->cmdr_size;
        // Release order publishes the response before the new tail; after this store the kernel
        // may reuse the entry, so nothing may touch it any more.
        __atomic_store_n(&box->cmd_tail, tail, __ATOMIC_RELEASE);
        ++consumed;
    }
    return consumed;
}

} // namespace KivaKernelTest
