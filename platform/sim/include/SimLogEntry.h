// One event in a simulated drive's log: a connection opened or closed, a registration, a command
// with its full descriptor block and outcome, an ejection or a re-probe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class QByteArray;

namespace KivaPlatform::Sim {

struct SimLogEntry
{
    enum class Kind { Open, Register, Command, Release, Close, Eject, Probe, Vanish };

    Kind kind = Kind::Command;
    std::uint32_t connection = 0; // 0 when not on a connection
    int result = 0;               // what the call returned to its caller (a PlatformResult code)

    // Command: the 16 CDB bytes of the record as sent, the CDB length, direction, attribute
    // and transfer length, and the drive's answer. A command refused by the driver (opcode not
    // registered, malformed record, drive gone) has a non-zero result and no answer.
    std::array<std::uint8_t, 16> cdb{};
    std::uint8_t cdbLength = 0;
    std::uint8_t direction = 0;
    std::uint8_t attribute = 0;
    std::uint32_t length = 0;
    std::uint32_t transferred = 0; // bytes moved to or from the caller's buffer
    std::uint8_t status = 0;
    std::array<std::uint8_t, 18> sense{};

    // Register: the record as received, and what it decoded to when it could be decoded.
    std::vector<std::uint8_t> record;
    std::uint8_t key = 0;
    std::vector<std::uint8_t> opcodes;

    // Eject, Probe and Vanish: what happened, in words ("eject disk3s1: done", ...).
    std::string detail;

    std::uint8_t opcode() const { return cdb[0]; }
    // The CDB bytes the host sent, without the record's unused tail.
    std::vector<std::uint8_t> sentCdb() const { return {cdb.begin(), cdb.begin() + cdbLength}; }
    // Block address and block count of a 10-byte read or write (bytes 2-5 and 7-8, big-endian).
    std::uint32_t block() const;
    std::uint32_t count() const;
    std::uint8_t senseKey() const { return sense[2] & 0x0F; }
    std::uint8_t asc() const { return sense[12]; }
    std::uint8_t ascq() const { return sense[13]; }

    // One line of JSON, and back. nullopt when the line is not an entry, with "damaged state:
    // FIELD" in *error when one is given.
    QByteArray toJsonLine() const;
    static std::optional<SimLogEntry> fromJsonLine(const QByteArray& line, std::string* error = nullptr);

    // A line for people: "#3 conn 2 READ(10) 28 00 ... block 0 count 1 in 512 -> GOOD".
    std::string describe() const;
};

const char* kindName(SimLogEntry::Kind kind);

} // namespace KivaPlatform::Sim
