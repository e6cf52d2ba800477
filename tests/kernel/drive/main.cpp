// kiva-tcmu-drive: serves one simulated KIVA drive to the kernel as a SCSI device. The kernel's
// target core queues the commands an initiator (such as the loopback SCSI host) sends to the
// device on a ring in the device's UIO node; each one is run by the simulator's drive firmware
// through the simulator's driver connection, so every command is checked and logged as the
// simulator does. Commands the drives do not know are refused as a drive refuses them, and the
// data a command sends is reported with its true length.
#include "SimulatedDrive.h"
#include "TcmuRing.h"

#include "DriverProtocol.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace P = KivaPlatform::Protocol;
using KivaKernelTest::ScsiOutcome;
using KivaKernelTest::ServerArguments;
using KivaKernelTest::SimulatedDrive;
using KivaKernelTest::parseServerArguments;
using KivaKernelTest::TcmuRequest;
using KivaKernelTest::TcmuResponse;
using KivaKernelTest::TcmuRing;

TcmuResponse serve(SimulatedDrive& drive, TcmuRequest& request)
{
    const std::uint8_t direction = SimulatedDrive::dataDirection(request.cdb[0]);
    const ScsiOutcome outcome = drive.run(request.cdb.data(), request.cdb.size(), direction, request.data.data(),
                                          std::uint32_t(request.data.size()));
    TcmuResponse response;
    response.status = outcome.status;
    if (outcome.status != P::kStatusGood)
        response.sense.assign(outcome.sense.begin(), outcome.sense.end());
    if (direction == P::kDirectionFromDrive)
        response.dataLength = outcome.transferred;
    return response;
}

// The size of the UIO node's one mapping, from sysfs ("0x..." text).
std::size_t mapSize(const std::string& uioName)
{
    std::ifstream in("/sys/class/uio/" + uioName + "/maps/map0/size");
    std::string text;
    in >> text;
    return text.empty() ? 0 : std::size_t(std::stoull(text, nullptr, 0));
}

void printUsage(std::FILE* out)
{
    std::fprintf(out, "Usage: kiva-tcmu-drive STATE_DIR DRIVE UIO_NAME [--ready FILE]\n\n"
                      "Serves drive DRIVE (0, 1, ...) of the simulator state directory STATE_DIR as the SCSI\n"
                      "device behind the user-space target node /dev/UIO_NAME (such as uio0) and runs until\n"
                      "killed. --ready FILE is created once the ring is mapped. Every command goes to the drive's\n"
                      "firmware and into its log.\n"
                      "Exit codes: 1 cannot start, 2 wrong usage.\n");
}

} // namespace

int main(int argc, char** argv)
{
    ServerArguments arguments;
    if (const int ended = parseServerArguments(argc, argv, 3, "kiva-tcmu-drive", printUsage, arguments); ended >= 0)
        return ended;
    const std::vector<std::string>& args = arguments.words;
    const std::string& readyFile = arguments.readyFile;

    SimulatedDrive drive;
    std::string error;
    if (!drive.open(args[0], arguments.drive, error)) {
        std::fprintf(stderr, "kiva-tcmu-drive: %s\n", error.c_str());
        return 1;
    }

    const std::string node = "/dev/" + args[2];
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "kiva-tcmu-drive: cannot open %s: %s\n", node.c_str(), std::strerror(errno));
        return 1;
    }
    const std::size_t size = mapSize(args[2]);
    void* map = size ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (map == MAP_FAILED) {
        std::fprintf(stderr, "kiva-tcmu-drive: cannot map the ring of %s (%zu bytes): %s\n", node.c_str(), size,
                     std::strerror(errno));
        return 1;
    }
    TcmuRing ring(static_cast<std::uint8_t*>(map), size);
    if (!ring.valid()) {
        std::fprintf(stderr, "kiva-tcmu-drive: %s does not hold a command ring this program knows\n", node.c_str());
        return 1;
    }
    if (!readyFile.empty())
        std::ofstream(readyFile) << "ready\n";

    const auto handler = [&drive](TcmuRequest& request) { return serve(drive, request); };
    for (;;) {
        if (ring.serve(handler) > 0) {
            const std::uint32_t kick = 0;
            if (::write(fd, &kick, sizeof kick) != sizeof kick) {
                std::fprintf(stderr, "kiva-tcmu-drive: cannot signal %s: %s\n", node.c_str(), std::strerror(errno));
                return 1;
            }
        }
        std::uint32_t events = 0;
        if (::read(fd, &events, sizeof events) != sizeof events && errno != EINTR) {
            std::fprintf(stderr, "kiva-tcmu-drive: waiting on %s failed: %s\n", node.c_str(), std::strerror(errno));
            return 1;
        }
    }
}
