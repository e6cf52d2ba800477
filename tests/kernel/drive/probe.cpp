// kiva-kernel-probe: checks of the Linux backend that need a real kernel and that the programs
// do not show on their own. Each check prints PASS or FAIL lines; the exit code is the number
// of failed checks.
//
//   kiva-kernel-probe long-read EXPECTED_FILE FIRST_BLOCK
//       reads the file's length from the KIVA drive's vendor area at FIRST_BLOCK in one command
//       and compares it with the file (the backend must cut it to the queue's limit)
//   kiva-kernel-probe busy-then-free MOUNT_POINT
//       ejects the volume mounted there while a file on it is open (refused, explained), then
//       after closing it (done, and the explanation is gone)
//   kiva-kernel-probe command-cost COUNT
//       times COUNT connections opened and closed against COUNT INQUIRY commands on one
//       connection: what the connection around every command adds to the command
//   kiva-kernel-probe watch-drives SECONDS READY_FILE
//       follows the drives with the backend's drive monitor (the window's) and waits up to
//       SECONDS for one of the maker's drives to go and to come back; READY_FILE is created once
//       the monitor listens
#include "Backend.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"
#include "crc8.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace P = KivaPlatform::Protocol;

// Each check function returns this total, which main() passes on as the exit code.
int failures = 0;

// The detail is printed after PASS as well as FAIL, so callers pass an empty one where it would
// only make sense for a failure.
void check(bool condition, const std::string& what, const std::string& detail = {})
{
    std::printf("%s %s%s%s\n", condition ? "PASS" : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    failures += condition ? 0 : 1;
}

// One open connection to a KIVA drive, with the registry handle it was opened from. The destructor
// gives both back, so the backend must outlive this object.
struct Drive
{
    KivaPlatform::Backend& backend;
    KivaPlatform::ConnectionHandle connection = 0;
    KivaPlatform::RegistryHandle service = 0; // the KIVA drive's, held while the drive is open
    // Sense data of the last command that got an answer; a run() that returns -1 leaves the
    // earlier values in place.
    int senseKey = 0;
    int senseCode = 0;

    // Connects to the first drive of the maker whose INQUIRY product is the KIVA drive's (other
    // disks of the maker are listed by the backend too).
    bool open(std::string& error)
    {
        std::vector<KivaPlatform::RegistryHandle> services;
        backend.registry().matchingServices(P::kDriverClass, services);
        // Each handle in the list has to be given back: one is kept in service for the destructor,
        // the others are released in the loop, including those that come after the match.
        for (const auto candidate : services) {
            // The order of the tests matters: nothing more is opened once a drive is found, and
            // isKiva() needs the connection that open() has just filled in.
            if (!connection && backend.userClient().open(candidate, P::kConnectionType, connection) == KivaPlatform::kSuccess
                && !isKiva()) {
                // Back to 0, so that the next candidate is tried and the destructor does not close
                // this connection a second time.
                backend.userClient().close(connection);
                connection = 0;
            }
            if (connection && !service)
                service = candidate;
            else
                backend.registry().release(candidate);
        }
        if (!connection)
            error = "no KIVA drive could be opened: " + backend.lastFailureText();
        return connection != 0;
    }

    // Registers the opcodes this program sends, then compares the INQUIRY product. The list
    // includes the two vendor opcodes because longRead() later sends them over this same
    // connection.
    bool isKiva()
    {
        const std::vector<std::uint8_t> opcodes{P::kInquiry, P::kVendorRead, P::kEnableRaw};
        const std::uint8_t key = 0x15;
        std::array<std::uint8_t, P::kRegistrationSize> record{};
        // Byte 0 is the count, byte 2 the key, and the opcodes follow from byte 3, each XORed with
        // the key: INQUIRY, 0x12, is stored as 0x12 ^ 0x15 = 0x07.
        record[0] = std::uint8_t(opcodes.size());
        record[2] = key;
        for (std::size_t i = 0; i < opcodes.size(); ++i)
            record[3 + i] = opcodes[i] ^ key;
        // The mask covers the whole record, unused bytes included, so it goes on last, once every
        // field is filled in.
        for (auto& byte : record)
            byte ^= P::kRegistrationMask;
        if (backend.userClient().callScalarIStructureI(connection, P::kSelectorRegister, record.data(), record.size()) !=
            KivaPlatform::kSuccess)
            return false;
        // Standard INQUIRY data is 36 bytes long, with the product name at bytes 16 to 31, padded
        // with spaces. The comparison therefore needs the six spaces after the name's ten
        // characters.
        std::array<std::uint8_t, 36> inquiry{};
        return run({P::kInquiry, 0, 0, 0, 36, 0}, P::kDirectionFromDrive, inquiry.data(), 36) == P::kStatusGood &&
               std::string(reinterpret_cast<const char*>(inquiry.data()) + 16, 16) == "KIVA drive      ";
    }

    // Runs one command; the status byte, or -1 when the call itself failed.
    int run(const std::vector<std::uint8_t>& cdb, std::uint8_t direction, std::uint8_t* buffer, std::uint32_t length)
    {
        // Fields that are not set stay zero. The command must fit the record's CDB field, as its
        // size is not checked here.
        std::array<std::uint8_t, P::kCommandRecordSize> record{};
        std::memcpy(record.data() + P::kCommandCdbOffset, cdb.data(), cdb.size());
        record[P::kCommandCdbLengthOffset] = std::uint8_t(cdb.size());
        record[P::kCommandDirectionOffset] = direction;
        // The record carries the buffer's address as a 64-bit number, so the buffer must stay
        // alive, with room for length bytes, until the call returns. memcpy lets the fields sit at
        // offsets of any alignment.
        const std::uint64_t address = reinterpret_cast<std::uintptr_t>(buffer);
        std::memcpy(record.data() + P::kCommandAddressOffset, &address, sizeof address);
        std::memcpy(record.data() + P::kCommandLengthOffset, &length, sizeof length);
        std::array<std::uint8_t, P::kResultSize> result{};
        std::size_t size = result.size();
        // -1 cannot be mistaken for a SCSI status, which is a byte from 0 to 255.
        if (backend.userClient().callStructureIStructureO(connection, P::kSelectorExecute, record.data(), record.size(),
                                                          result.data(), size) != KivaPlatform::kSuccess)
            return -1;
        // In fixed-format sense data the key is the low half of byte 2, with flags above it (0x25
        // gives key 5), and byte 12 is the additional sense code.
        senseKey = result[P::kResultSenseOffset + 2] & 0x0F;
        senseCode = result[P::kResultSenseOffset + 12];
        return result[P::kResultStatusOffset];
    }

    ~Drive()
    {
        // The connection is closed before the service it was opened from is released.
        if (connection)
            backend.userClient().close(connection);
        if (service)
            backend.registry().release(service);
    }
};

// The expected file sets the size of the read: its length gives the block count, and its contents
// must come back from block first onwards.
int longRead(KivaPlatform::Backend& backend, const std::string& expectedPath, std::uint32_t first)
{
    std::ifstream in(expectedPath, std::ios::binary);
    const std::vector<std::uint8_t> expected{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::uint32_t blocks = std::uint32_t(expected.size() / 512);
    // The command has 16 bits for the count, so the largest file is 65535 * 512 = 33553920 bytes.
    // A partial last block could not be compared, and an empty file would prove nothing.
    if (expected.empty() || expected.size() % 512 != 0 || blocks > 0xFFFF) {
        check(false, "long read", expectedPath + " is no whole number of blocks up to 65535");
        return failures;
    }
    Drive drive{backend};
    std::string error;
    if (!drive.open(error)) {
        check(false, "long read", error);
        return failures;
    }
    std::vector<std::uint8_t> enable{P::kEnableRaw, 0x17, P::kGuardByte, std::uint8_t(0x17 ^ P::kEnableRawMask), 0, 0};
    // Computed over the first four bytes, which must have their final values by now.
    enable[4] = evalCRC(enable.data(), 4);
    const int enabled = drive.run(enable, P::kDirectionNone, nullptr, 0);
    std::vector<std::uint8_t> data(expected.size());
    // Block address and count are big-endian: block 0x12345 fills bytes 2 to 5 with 00 01 23 45,
    // and 300 blocks fill bytes 7 and 8 with 01 2C.
    const std::vector<std::uint8_t> read{P::kVendorRead, 0, std::uint8_t(first >> 24), std::uint8_t(first >> 16),
                                         std::uint8_t(first >> 8), std::uint8_t(first), 0, std::uint8_t(blocks >> 8),
                                         std::uint8_t(blocks), 0};
    // When vendor access is refused the read is not sent, and that command's status stands in for
    // the read's. The message below then says which of the two failed.
    const int status = enabled == P::kStatusGood ? drive.run(read, P::kDirectionFromDrive, data.data(), std::uint32_t(data.size())) : enabled;
    check(status == P::kStatusGood && data == expected,
          "one vendor read of " + std::to_string(blocks) + " blocks through SG_IO returns the partition",
          status == P::kStatusGood ? (data == expected ? "" : "the data differs") : "status " + std::to_string(status) + (enabled == P::kStatusGood ? " to the read" : " to vendor access") +
                                           ", sense key " + std::to_string(drive.senseKey) + " code " +
                                           std::to_string(drive.senseCode) + " " + backend.lastFailureText());
    return failures;
}

int busyThenFree(KivaPlatform::Backend& backend, const std::string& mountPoint)
{
    KivaPlatform::FileSystems& fileSystems = backend.fileSystems();
    std::string reference;
    KivaPlatform::VolumeId volume = 0;
    // The second call needs the reference the first one fills in, so the order must stay.
    if (fileSystems.makePathRef(mountPoint, reference) != 0 || fileSystems.volumeOfPath(reference, volume) != 0) {
        check(false, "the volume of " + mountPoint, backend.lastFailureText());
        return failures;
    }
    const std::string held = mountPoint + "/held-open";
    // The open descriptor is what keeps the volume busy. If the file could not be created, the
    // first check fails, because a refusal would then have another cause.
    const int fd = ::open(held.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    const int busy = fileSystems.ejectVolume(volume);
    // Copied before the next ejection, so that it is the text of this attempt. The check wants the
    // mount point named in it, not just any message.
    const std::string explanation = backend.lastFailureText();
    check(fd >= 0 && busy != KivaPlatform::kSuccess && explanation.find(mountPoint) != std::string::npos,
          "ejecting while a file is open on " + mountPoint + " is refused and explained", explanation);
    // Both steps come before the second ejection: the descriptor would still block it, and the
    // path is gone once the volume is unmounted.
    if (fd >= 0) {
        ::close(fd);
        ::unlink(held.c_str());
    }
    const int freed = fileSystems.ejectVolume(volume);
    const std::string after = backend.lastFailureText();
    // Success alone is not enough: the text of the earlier refusal must have been cleared as well.
    check(freed == KivaPlatform::kSuccess && after.empty(),
          "once the file is closed the ejection succeeds and the explanation is gone",
          "result " + std::to_string(freed) + (after.empty() ? "" : ", still explaining: " + after));
    return failures;
}

int commandCost(KivaPlatform::Backend& backend, int count)
{
    Drive drive{backend};
    std::string error;
    // The count is tested first, so a bad one opens no drive; a zero would also end up as the
    // divisor of the averages below.
    if (count < 1 || !drive.open(error)) {
        check(false, "command cost", count < 1 ? "COUNT must be at least 1" : error);
        return failures;
    }
    using Clock = std::chrono::steady_clock;
    // The clock starts after the drive is open, so finding and registering it is not part of
    // either figure.
    const auto start = Clock::now();
    int connections = 0;
    for (int i = 0; i < count; ++i) {
        KivaPlatform::ConnectionHandle extra = 0;
        // The extra connections are opened beside the drive's own, from the service handle it
        // still holds. One counts only if its close succeeds too.
        if (backend.userClient().open(drive.service, P::kConnectionType, extra) == KivaPlatform::kSuccess
            && backend.userClient().close(extra) == KivaPlatform::kSuccess)
            ++connections;
    }
    const auto opened = Clock::now();
    int commands = 0;
    std::array<std::uint8_t, 36> inquiry{};
    for (int i = 0; i < count; ++i)
        commands += drive.run({P::kInquiry, 0, 0, 0, 36, 0}, P::kDirectionFromDrive, inquiry.data(), 36) == P::kStatusGood;
    const auto ran = Clock::now();
    const bool all = connections == count && commands == count;
    check(all, "command cost: " + std::to_string(count) + " connections and " + std::to_string(count) + " INQUIRY commands",
          all ? "" : std::to_string(connections) + " connections and " + std::to_string(commands) + " commands succeeded; " +
                     backend.lastFailureText());
    // Average per round: 12345 us over 100 rounds is 123.45, printed as 123.
    const auto micros = [count](Clock::duration span) {
        return double(std::chrono::duration_cast<std::chrono::microseconds>(span).count()) / count;
    };
    // Printed even after a failed check. The times are for reading only; no limit is applied to
    // them.
    std::printf("TIMING connection %.0f us to open and close, %.0f us an INQUIRY on an open one\n",
                micros(opened - start), micros(ran - opened));
    return failures;
}

// Counts the services without opening them, so the maker's other disks are included. The handles
// are released at once; only their number is used.
std::size_t makersDrives(KivaPlatform::Backend& backend)
{
    std::vector<KivaPlatform::RegistryHandle> services;
    backend.registry().matchingServices(P::kDriverClass, services);
    for (const auto service : services)
        backend.registry().release(service);
    return services.size();
}

int watchDrives(KivaPlatform::Backend& backend, int seconds, const std::string& readyFile)
{
    // The monitor exists before the drives are counted and before the ready file appears, so a
    // drive unplugged on that signal is not missed.
    const auto monitor = backend.createDriveMonitor();
    if (!monitor || monitor->eventDescriptor() < 0) {
        check(false, "the drive monitor listens for the system's device events");
        return failures;
    }
    const std::size_t before = makersDrives(backend);
    std::ofstream(readyFile) << "ready\n";
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    bool gone = false, back = false;
    while (!back && Clock::now() < end) {
        pollfd waiting{monitor->eventDescriptor(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // The wait is limited to the time left, and never below 0, because a negative timeout
        // would make poll() wait without end. On a timeout, an interruption or an event that
        // changes no drive, the loop condition decides whether to go on.
        if (::poll(&waiting, 1, int(std::max<long long>(left, 0))) <= 0 || !monitor->drivesChanged())
            continue;
        const std::size_t now = makersDrives(backend);
        std::printf("    monitor| drives may have changed: %zu of the maker's drives (%zu at the start)\n", now, before);
        // gone stays set once the count has dropped, and back needs it. Starting from 2, counts of
        // 2, 1, 2 set gone at the second and back at the third; the first 2 alone does not pass
        // for a return.
        gone = gone || now < before;
        back = gone && now >= before;
    }
    // Both are checked whatever ended the loop, so a drive that never left counts as two failures.
    check(gone, "the drive monitor reported the drive unplugged");
    check(back, "the drive monitor reported the drive plugged in again");
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto backend = KivaPlatform::createNativeBackend("/nonexistent", error);
    if (!backend) {
        std::fprintf(stderr, "kiva-kernel-probe: %s\n", error.c_str());
        // 100 marks a run that made no check; it is far above the number of failures a command
        // here can count.
        return 100;
    }
    if (args.size() == 3 && args[0] == "long-read")
        return longRead(*backend, args[1], std::uint32_t(std::stoul(args[2])));
    if (args.size() == 2 && args[0] == "busy-then-free")
        return busyThenFree(*backend, args[1]);
    // Text that is no number becomes 0 here, which commandCost() reports as a failed check.
    if (args.size() == 2 && args[0] == "command-cost")
        return commandCost(*backend, std::atoi(args[1].c_str()));
    // With 0 seconds the wait loop does not run, and both checks fail.
    if (args.size() == 3 && args[0] == "watch-drives")
        return watchDrives(*backend, std::atoi(args[1].c_str()), args[2]);
    std::fprintf(stderr, "Usage: kiva-kernel-probe long-read EXPECTED_FILE FIRST_BLOCK\n"
                         "       kiva-kernel-probe busy-then-free MOUNT_POINT\n"
                         "       kiva-kernel-probe command-cost COUNT\n"
                         "       kiva-kernel-probe watch-drives SECONDS READY_FILE\n");
    return 100;
}
