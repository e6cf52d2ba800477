// The command ring a SCSI device served from user space shares with the kernel's target core: a
// mailbox, a circular list of command entries and a data area, all in one mapping of the device's
// UIO node. TcmuRing walks the entries the kernel queued and writes each one's answer back; it
// knows nothing of files or descriptors, so a test can hand it memory laid out as the kernel does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace KivaKernelTest {

// The ring does not say which way data flows: the handler knows it from the command. data holds
// what the data area holds when the command arrives and is copied back when it is answered, so
// a handler writes into it for data the device sends and reads it for data the device receives.
struct TcmuRequest
{
    std::vector<std::uint8_t> cdb;
    std::vector<std::uint8_t> data; // the whole transfer
};

struct TcmuResponse
{
    std::uint8_t status = 0;
    std::vector<std::uint8_t> sense; // given with CHECK CONDITION
    // For data the device sends: how many bytes of it are real (the rest is a residual), where
    // the kernel lets the ring say so.
    std::optional<std::uint32_t> dataLength;
};

class TcmuRing
{
public:
    using Handler = std::function<TcmuResponse(TcmuRequest&)>;

    // map: the mapping of the UIO node, size bytes long, the mailbox at its start.
    TcmuRing(std::uint8_t* map, std::size_t size);

    // False when the mailbox is not one this program understands.
    bool valid() const;

    // Answers every command queued since the last call; returns how many entries were consumed.
    // Entries the program does not serve (task management) are passed over.
    std::size_t serve(const Handler& handler);

    // The SCSI command length implied by an opcode's group.
    static std::size_t cdbLength(std::uint8_t opcode);

private:
    std::uint8_t* mMap;
    std::size_t mSize;
};

} // namespace KivaKernelTest
