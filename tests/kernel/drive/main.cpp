// kiva-tcmu-drive: serves one simulated KIVA drive to the kernel as a SCSI device. The kernel's
// target core queues the commands an initiator (such as the loopback SCSI host) sends to the
// device on a ring in the device's UIO node; each one is run by the simulator's drive firmware
// through the simulator's driver connection, so every command is checked and logged as the
// simulator does. Commands the drives do not know are refused as a drive refuses them.
#include "TcmuRing.h"

#include "Backend.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"
#include "SimBackend.h"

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
using KivaKernelTest::TcmuRequest;
using KivaKernelTest::TcmuResponse;
using KivaKernelTest::TcmuRing;

const std::vector<std::uint8_t> kDriveOpcodes = {
    P::kTestUnitReady, P::kInquiry,       P::kStartStopUnit,  P::kPreventAllowMediumRemoval, P::kReadCapacity10,
    P::kRead10,        P::kWrite10,       P::kSwapCartridge,  P::kQueryVolumeInfo,           P::kVendorCapacity,
    P::kVendorRead,    P::kVendorWrite,   P::kEnableRaw,
};

TcmuResponse checkCondition(std::uint8_t key, std::uint8_t asc)
{
    TcmuResponse response;
    response.status = P::kStatusCheckCondition;
    response.sense.assign(18, 0);
    response.sense[0] = 0x70;
    response.sense[2] = key;
    response.sense[7] = 10;
    response.sense[12] = asc;
    return response;
}

// One connection to one simulated drive, registered for every command the drives answer.
class SimulatedDrive
{
public:
    bool open(const std::string& directory, std::size_t index, std::string& error)
    {
        auto backend = KivaPlatform::Sim::SimBackend::open(directory, KivaPlatform::Sim::SimClock::Real, error);
        if (!backend)
            return false;
        mBackend = backend;
        std::vector<KivaPlatform::RegistryHandle> services;
        mBackend->registry().matchingServices(P::kDriverClass, services);
        if (index >= services.size()) {
            error = "the state directory " + directory + " has no drive " + std::to_string(index);
            return false;
        }
        const auto serial = mBackend->registry().searchProperty(services[index], "USB Serial Number",
                                                                KivaPlatform::SearchScope::Ancestors);
        if (serial.kind == KivaPlatform::RegistryProperty::Kind::Text)
            mSerial = serial.text;
        const int opened = mBackend->userClient().open(services[index], P::kConnectionType, mConnection);
        for (const auto service : services)
            mBackend->registry().release(service);
        if (opened != KivaPlatform::kSuccess) {
            error = "cannot connect to drive " + std::to_string(index) + " (" + std::to_string(opened) + ")";
            return false;
        }
        const std::uint8_t key = 0x2B;
        std::array<std::uint8_t, P::kRegistrationSize> record{};
        record[0] = std::uint8_t(kDriveOpcodes.size());
        record[2] = key;
        for (std::size_t i = 0; i < kDriveOpcodes.size(); ++i)
            record[3 + i] = kDriveOpcodes[i] ^ key;
        for (auto& byte : record)
            byte ^= P::kRegistrationMask;
        if (mBackend->userClient().callScalarIStructureI(mConnection, P::kSelectorRegister, record.data(),
                                                         record.size()) != KivaPlatform::kSuccess) {
            error = "the simulated driver refused the command registration";
            return false;
        }
        return true;
    }

    TcmuResponse run(TcmuRequest& request)
    {
        const std::uint8_t opcode = request.cdb[0];
        if (opcode == P::kInquiry && (request.cdb[1] & 0x01))
            return vitalProductData(request);
        bool known = false;
        for (const std::uint8_t code : kDriveOpcodes)
            known = known || code == opcode;
        if (!known)
            return checkCondition(P::kSenseIllegalRequest, P::kAscInvalidOpcode);

        std::uint8_t direction = P::kDirectionNone;
        if (!request.data.empty())
            direction = opcode == P::kWrite10 || opcode == P::kVendorWrite ? P::kDirectionToDrive
                                                                           : P::kDirectionFromDrive;
        std::array<std::uint8_t, P::kCommandRecordSize> record{};
        std::memcpy(record.data() + P::kCommandCdbOffset, request.cdb.data(), std::min<std::size_t>(request.cdb.size(), 16));
        record[P::kCommandCdbLengthOffset] = std::uint8_t(std::min<std::size_t>(request.cdb.size(), 16));
        record[P::kCommandDirectionOffset] = direction;
        const std::uint64_t address = request.data.empty() ? 0 : reinterpret_cast<std::uintptr_t>(request.data.data());
        const auto length = std::uint32_t(request.data.size());
        std::memcpy(record.data() + P::kCommandAddressOffset, &address, sizeof address);
        std::memcpy(record.data() + P::kCommandLengthOffset, &length, sizeof length);

        std::array<std::uint8_t, P::kResultSize> result{};
        std::size_t resultSize = result.size();
        const int answered = mBackend->userClient().callStructureIStructureO(
            mConnection, P::kSelectorExecute, record.data(), record.size(), result.data(), resultSize);
        if (answered != KivaPlatform::kSuccess) // the drive is gone or did not answer
            return checkCondition(P::kSenseHardwareError, P::kAscInternalTargetFailure);
        TcmuResponse response;
        response.status = result[P::kResultStatusOffset];
        if (response.status != P::kStatusGood)
            response.sense.assign(result.begin() + P::kResultSenseOffset,
                                  result.begin() + P::kResultSenseOffset + P::kSenseSize);
        return response;
    }

private:
    // The drive offers no vital product data; the serial number pages are answered here, as a
    // USB bridge answers them with its serial number, so the kernel can name the drive.
    TcmuResponse vitalProductData(TcmuRequest& request) const
    {
        std::vector<std::uint8_t> page{0x00, request.cdb[2], 0x00, 0x00};
        if (request.cdb[2] == 0x00)
            page.insert(page.end(), {0x00, 0x80});
        else if (request.cdb[2] == 0x80 && !mSerial.empty())
            page.insert(page.end(), mSerial.begin(), mSerial.end());
        else
            return checkCondition(P::kSenseIllegalRequest, P::kAscInvalidFieldInCdb);
        page[3] = std::uint8_t(page.size() - 4);
        std::copy_n(page.begin(), std::min(page.size(), request.data.size()), request.data.begin());
        return {};
    }

    std::string mSerial;
    std::shared_ptr<KivaPlatform::Sim::SimBackend> mBackend;
    KivaPlatform::ConnectionHandle mConnection = 0;
};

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
                      "killed. --ready FILE is created once the ring is mapped.\n"
                      "Exit codes: 1 cannot start, 2 wrong usage.\n");
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        printUsage(stdout);
        return 0;
    }
    std::string readyFile;
    if (args.size() == 5 && args[3] == "--ready") {
        readyFile = args[4];
        args.resize(3);
    }
    if (args.size() != 3) {
        printUsage(stderr);
        return 2;
    }
    std::size_t index = 0;
    try {
        index = std::stoul(args[1]);
    } catch (...) {
        std::fprintf(stderr, "kiva-tcmu-drive: '%s' is not a drive number\n", args[1].c_str());
        return 2;
    }

    SimulatedDrive drive;
    std::string error;
    if (!drive.open(args[0], index, error)) {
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

    const auto handler = [&drive](TcmuRequest& request) { return drive.run(request); };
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
