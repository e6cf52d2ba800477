// kiva-usb-drive: serves one simulated KIVA drive to the kernel as a USB mass-storage device. The
// kernel's user-space USB function (FunctionFS) carries the function's two bulk endpoints; the
// gadget it belongs to, set up in configfs, is given the drive's USB ids and strings here. Every
// command that arrives (Bulk-Only Transport) is run by the simulator's drive firmware through the
// simulator's driver connection, as kiva-tcmu-drive does, so every command is checked and logged.
#include "BulkOnly.h"
#include "SimulatedDrive.h"

#include "DriverProtocol.h"

#include <endian.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <linux/usb/ch9.h>
#include <linux/usb/functionfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace P = KivaPlatform::Protocol;
using KivaKernelTest::BulkOnlyDevice;
using KivaKernelTest::CommandBlock;
using KivaKernelTest::ServerArguments;
using KivaKernelTest::SimulatedDrive;
using KivaKernelTest::parseServerArguments;

// Mass storage class, SCSI transparent command set, Bulk-Only Transport.
constexpr std::uint8_t kClassMassStorage = 0x08;
constexpr std::uint8_t kSubclassScsi = 0x06;
constexpr std::uint8_t kProtocolBulkOnly = 0x50;
constexpr std::uint8_t kRequestGetMaxLun = 0xFE;
constexpr std::uint8_t kRequestReset = 0xFF;
// The largest piece one endpoint read or write moves; the kernel copies each through a buffer of its own.
constexpr std::size_t kPiece = 64 * 1024;

struct __attribute__((packed)) InterfaceDescriptors
{
    usb_interface_descriptor interface;
    usb_endpoint_descriptor_no_audio bulkIn;
    usb_endpoint_descriptor_no_audio bulkOut;
};

struct __attribute__((packed)) Descriptors
{
    usb_functionfs_descs_head_v2 header;
    std::uint32_t fullSpeedCount;
    std::uint32_t highSpeedCount;
    InterfaceDescriptors fullSpeed;
    InterfaceDescriptors highSpeed;
};

InterfaceDescriptors interfaceDescriptors(std::uint16_t maxPacket)
{
    InterfaceDescriptors d{};
    d.interface.bLength = sizeof d.interface;
    d.interface.bDescriptorType = USB_DT_INTERFACE;
    d.interface.bNumEndpoints = 2;
    d.interface.bInterfaceClass = kClassMassStorage;
    d.interface.bInterfaceSubClass = kSubclassScsi;
    d.interface.bInterfaceProtocol = kProtocolBulkOnly;
    d.interface.iInterface = 1;
    for (auto* endpoint : {&d.bulkIn, &d.bulkOut}) {
        endpoint->bLength = sizeof *endpoint;
        endpoint->bDescriptorType = USB_DT_ENDPOINT;
        endpoint->bmAttributes = USB_ENDPOINT_XFER_BULK;
        endpoint->wMaxPacketSize = htole16(maxPacket);
    }
    d.bulkIn.bEndpointAddress = 1 | USB_DIR_IN;
    d.bulkOut.bEndpointAddress = 2 | USB_DIR_OUT;
    return d;
}

std::vector<std::uint8_t> functionDescriptors()
{
    Descriptors d{};
    d.header.magic = htole32(FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    d.header.length = htole32(sizeof d);
    d.header.flags = htole32(FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    d.fullSpeedCount = htole32(3);
    d.highSpeedCount = htole32(3);
    d.fullSpeed = interfaceDescriptors(64);
    d.highSpeed = interfaceDescriptors(512);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&d);
    return {bytes, bytes + sizeof d};
}

std::vector<std::uint8_t> functionStrings()
{
    const char name[] = "KIVA mass storage";
    std::vector<std::uint8_t> data(sizeof(usb_functionfs_strings_head));
    data.insert(data.end(), {0x09, 0x04}); // English (United States)
    data.insert(data.end(), name, name + sizeof name);
    usb_functionfs_strings_head head{};
    head.magic = htole32(FUNCTIONFS_STRINGS_MAGIC);
    head.length = htole32(std::uint32_t(data.size()));
    head.str_count = htole32(1);
    head.lang_count = htole32(1);
    std::memcpy(data.data(), &head, sizeof head);
    return data;
}

bool writeFile(const std::string& path, const std::string& text, std::string& error)
{
    std::ofstream out(path);
    out << text;
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The gadget's device identity: the drive's ids and strings.
bool describeGadget(const std::string& gadget, const SimulatedDrive& drive, std::string& error)
{
    const auto& identity = drive.identity();
    char vendorId[8], productId[8];
    std::snprintf(vendorId, sizeof vendorId, "0x%04x", identity.usbVendorId);
    std::snprintf(productId, sizeof productId, "0x%04x", identity.usbProductId);
    const std::string strings = gadget + "/strings/0x409";
    ::mkdir(strings.c_str(), 0755);
    return writeFile(gadget + "/idVendor", vendorId, error) && writeFile(gadget + "/idProduct", productId, error)
        && writeFile(gadget + "/bcdUSB", "0x0200", error)
        && writeFile(strings + "/manufacturer", identity.vendor, error)
        && writeFile(strings + "/product", identity.product, error)
        && writeFile(strings + "/serialnumber", identity.serial, error);
}

bool writeAll(int fd, const std::vector<std::uint8_t>& data)
{
    return ::write(fd, data.data(), data.size()) == ssize_t(data.size());
}

const char* eventName(std::uint8_t type)
{
    static const char* const names[] = {"bound", "unbound", "enabled", "disabled", "setup", "suspended", "resumed"};
    return type < std::size(names) ? names[type] : "unknown event";
}

// The control endpoint: the class's two requests are answered, anything else is stalled; the
// function's state changes are logged.
void serveControl(int ep0)
{
    for (;;) {
        usb_functionfs_event event{};
        const ssize_t got = ::read(ep0, &event, sizeof event);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != sizeof event)
            return;
        if (event.type != FUNCTIONFS_SETUP) {
            std::fprintf(stderr, "kiva-usb-drive: %s\n", eventName(event.type));
            continue;
        }
        const usb_ctrlrequest& request = event.u.setup;
        const bool in = request.bRequestType & USB_DIR_IN;
        const bool isClass = (request.bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS;
        std::uint8_t none = 0;
        if (isClass && in && request.bRequest == kRequestGetMaxLun) {
            const std::uint8_t maxLun = 0; // one logical unit
            (void)!::write(ep0, &maxLun, 1);
        } else if (isClass && !in && request.bRequest == kRequestReset) {
            std::fprintf(stderr, "kiva-usb-drive: mass storage reset\n");
            (void)!::read(ep0, &none, 0);
        } else if (in) {
            (void)!::read(ep0, &none, 0); // a transfer the wrong way stalls the request
        } else {
            (void)!::write(ep0, &none, 0);
        }
    }
}

void printUsage(std::FILE* out)
{
    std::fprintf(out, "Usage: kiva-usb-drive STATE_DIR DRIVE FUNCTIONFS_DIR GADGET_DIR [--ready FILE]\n\n"
                      "Serves drive DRIVE (0, 1, ...) of the simulator state directory STATE_DIR as a USB\n"
                      "mass-storage function through the FunctionFS instance mounted at FUNCTIONFS_DIR, and\n"
                      "gives the gadget at GADGET_DIR (its configfs directory) the drive's USB ids and strings.\n"
                      "Runs until killed; --ready FILE is created once the function can be bound. Every\n"
                      "command goes to the drive's firmware and into its log.\n"
                      "Exit codes: 1 cannot start, 2 wrong usage.\n");
}

} // namespace

int main(int argc, char** argv)
{
    ServerArguments arguments;
    if (const int ended = parseServerArguments(argc, argv, 4, "kiva-usb-drive", printUsage, arguments); ended >= 0)
        return ended;
    const std::vector<std::string>& args = arguments.words;
    const std::string& readyFile = arguments.readyFile;
    const std::string& functionFs = args[2];

    SimulatedDrive drive;
    std::string error;
    if (!drive.open(args[0], arguments.drive, error) || !describeGadget(args[3], drive, error)) {
        std::fprintf(stderr, "kiva-usb-drive: %s\n", error.c_str());
        return 1;
    }
    const int ep0 = ::open((functionFs + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0 < 0 || !writeAll(ep0, functionDescriptors()) || !writeAll(ep0, functionStrings())) {
        std::fprintf(stderr, "kiva-usb-drive: cannot describe the function in %s/ep0: %s\n", functionFs.c_str(),
                     std::strerror(errno));
        return 1;
    }
    // The endpoints' files appear in the order of their descriptors.
    const int bulkIn = ::open((functionFs + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    const int bulkOut = ::open((functionFs + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (bulkIn < 0 || bulkOut < 0) {
        std::fprintf(stderr, "kiva-usb-drive: cannot open the bulk endpoints in %s: %s\n", functionFs.c_str(),
                     std::strerror(errno));
        return 1;
    }
    std::thread control(serveControl, ep0);
    control.detach();
    if (!readyFile.empty())
        std::ofstream(readyFile) << "ready\n";

    const auto receive = [bulkOut](std::uint8_t* data, std::size_t size) -> long {
        return ::read(bulkOut, data, std::min(size, kPiece));
    };
    const auto send = [bulkIn](const std::uint8_t* data, std::size_t size) -> long {
        return ::write(bulkIn, data, std::min(size, kPiece));
    };
    const auto run = [&drive](const CommandBlock& block, std::vector<std::uint8_t>& data) {
        const std::uint8_t direction = block.toHost ? P::kDirectionFromDrive : P::kDirectionToDrive;
        const auto outcome = drive.run(block.cdb.data(), block.cdb.size(), direction, data.data(),
                                       std::uint32_t(data.size()));
        return BulkOnlyDevice::Outcome{outcome.status == P::kStatusGood, outcome.transferred};
    };
    BulkOnlyDevice device(receive, send, run);
    for (;;) {
        // An endpoint fails when the host goes away (the cable is pulled) or resets the device;
        // the next command block comes once the function is enabled again.
        if (!device.serveOne())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
