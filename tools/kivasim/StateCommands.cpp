// kivasim's commands on a whole state directory: create, show, driver.
#include "DriveText.h"
#include "Invocation.h"
#include "KivasimCommands.h"

#include <QCryptographicHash>

#include <cstdio>
#include <functional>

namespace Kivasim {

using namespace KivaPlatform::Sim;

// Collects the options into two structures: setup, the template that describeDrives expands into
// drives, and description, the state that is stored. Options that are not given leave the initial
// values of those structures alone. A malformed option returns through usage() and a failing
// library call through fail(), and either way SimStateStore::create is not reached after the first
// problem.
int runCreate(Invocation& invocation)
{
    const KivaTools::CommandLine& args = invocation.args;
    const std::string directory = args.positional()[0];
    std::string error;

    SimDriveSetup setup;
    int drives = 1;
    SimDescription description;
    // One row per numeric option. The bounds are inclusive, and they are what makes the narrowing
    // casts in the lambdas lossless: 0xFFFFFFFF is the largest value a std::uint32_t holds, so
    // raising a bound means checking the cast beside it. The lambdas capture the locals above by
    // reference and so must not outlive this call.
    struct NumberOption
    {
        const char* name;
        long long low, high;
        std::function<void(long long)> apply;
    };
    const NumberOption numbers[] = {
        {"drives", 0, 16, [&](long long v) { drives = int(v); }},
        {"vendor-blocks", 3, 0xFFFFFFFFLL, [&](long long v) { setup.vendorBlocks = std::uint32_t(v); }},
        {"storage-blocks", 64, 0xFFFFFFFFLL, [&](long long v) { setup.storageBlocks = std::uint32_t(v); }},
        {"volumes", 0, 64, [&](long long v) { setup.volumes = std::uint32_t(v); }},
        {"guid", INT64_MIN + 16, INT64_MAX - 16, [&](long long v) { setup.guid = v; }},
        {"eject-delay", 0, 3600000, [&](long long v) { description.ejectDelayMs = int(v); }},
        {"system-version", 0, 0xFFFF, [&](long long v) { description.systemVersion = std::uint32_t(v); }},
    };
    // Walks the table, not the command line, so with several bad numbers the one earliest in the
    // table is reported. With --drives 17, parseNumber gives nullopt and the message reads
    // "--drives must be a whole number from 0 to 16, not '17'".
    for (const NumberOption& option : numbers) {
        if (const auto text = args.value(option.name)) {
            const auto number = KivaTools::parseNumber(*text, option.low, option.high);
            if (!number)
                return usage(invocation, "--" + std::string(option.name) + " must be a whole number from "
                                           + std::to_string(option.low) + " to " + std::to_string(option.high)
                                           + ", not '" + *text + "'");
            option.apply(*number);
        }
    }
    // Splits at the first colon: "8:99" gives 8 and 99. Without a colon both halves become
    // nullopt. With "1:2:3" the second half is "2:3", which is not a number, so this ends in the
    // same usage error. Only the form and the 32-bit range are checked here.
    if (const auto partition = args.value("partition")) {
        const auto colon = partition->find(':');
        const auto first = colon == std::string::npos ? std::nullopt : KivaTools::parseNumber(partition->substr(0, colon), 0, 0xFFFFFFFFLL);
        const auto last = colon == std::string::npos ? std::nullopt : KivaTools::parseNumber(partition->substr(colon + 1), 0, 0xFFFFFFFFLL);
        if (!first || !last)
            return usage(invocation, "--partition must be FIRST:LAST in vendor blocks, not '" + *partition + "'");
        setup.partitionFirst = std::uint32_t(*first);
        setup.partitionLast = std::uint32_t(*last);
    }
    // Exactly 16 still passes; a longer name is refused, not shortened.
    if (const auto product = args.value("product")) {
        if (product->size() > 16)
            return usage(invocation, "--product takes at most 16 characters");
        setup.product = *product;
    }
    if (const auto serial = args.value("serial"))
        setup.serial = *serial;
    setup.mounted = !args.has("unmounted");

    if (!describeDrives(drives, setup, description, error))
        return fail("%s", error.c_str());
    // Must follow describeDrives, because the drives walked here are the ones that call puts into
    // description. Every drive gets the same rates, and a rate that was not given counts as 0.
    for (SimDrive& drive : description.drives) {
        drive.faults.writeRate = invocation.writeRate.value_or(0);
        drive.faults.readRate = invocation.readRate.value_or(0);
    }
    if (!SimStateStore::create(directory, description, setup, error))
        return fail("%s", error.c_str());
    std::printf("Created %s with %d drive%s.\n", directory.c_str(), drives, drives == 1 ? "" : "s");
    return kExitOk;
}

// Prints the description that the prologue loaded and makes no update. Several printf arguments
// take c_str() of a temporary string inside a conditional; the temporary lives until the end of
// the whole printf statement, so such a pointer must not be moved into a variable of its own.
int runShow(Invocation& invocation)
{
    SimStateStore* store = invocation.store.get();
    const SimDescription& description = invocation.description;
    std::string error;
    std::printf("State directory: %s\n", store->directory().c_str());
    std::printf("System version: %s; a background ejection takes %d ms\n", versionText(description.systemVersion).c_str(),
                description.ejectDelayMs);
    const SimDriverState& driver = description.driver;
    std::printf("Driver: %s; installer %s; opener %s; %zu open request%s\n",
                driver.installed ? ("installed, version " + quoted(driver.installedVersion)).c_str() : "not installed",
                driver.installerPresent ? ("version " + quoted(driver.installerVersion)).c_str() : "absent",
                driver.openerFails ? "fails" : "works", driver.openRequests.size(),
                driver.openRequests.size() == 1 ? "" : "s");
    for (const SimDrive& drive : description.drives) {
        std::printf("\nDrive %d: %s%s\n", drive.id, drive.bsdName.c_str(), drive.present ? "" : " (vanished)");
        std::printf("  identity: vendor %s, product %s, revision %s, vendor-specific", quoted(drive.vendor).c_str(),
                    quoted(drive.product).c_str(), quoted(drive.revision).c_str());
        for (const std::uint8_t byte : drive.vendorSpecific)
            std::printf(" %02x", byte);
        std::printf(", %s\n", drive.removable ? "removable" : "fixed");
        std::printf("  serial number: %s%s\n", drive.serial.empty() ? "none" : quoted(drive.serial).c_str(),
                    drive.guid ? (", GUID " + std::to_string(*drive.guid)).c_str() : "");
        std::printf("  storage: %u blocks of %u bytes (%s)\n", drive.storageBlocks, drive.blockSize,
                    mebibytes(drive.storageBytes()).c_str());
        // The index is needed as well as the partition, because partitionBsdName derives the
        // volume's name from it. The last block is inclusive: a partition with first 100 and
        // blocks 50 prints "blocks 100 to 149". A volume of a vanished drive is shown as not
        // mounted even if its mounted flag is still set.
        for (std::size_t i = 0; i < drive.partitions.size(); ++i) {
            const SimPartition& partition = drive.partitions[i];
            const std::string name = drive.partitionBsdName(i);
            std::printf("  volume %s: blocks %u to %u, %s\n", name.c_str(), partition.first,
                        partition.first + partition.blocks - 1,
                        partition.mounted && drive.present ? ("mounted at " + store->mountFolder(name)).c_str()
                                                           : "not mounted");
        }
        if (drive.ejectDueMs)
            std::printf("  background ejection under way\n");
        std::printf("  vendor area: %u blocks of %u bytes (%s); vendor access %s; cartridge %u%s\n", drive.vendorBlocks,
                    drive.vendorBlockSize, mebibytes(drive.vendorBytes()).c_str(), drive.vendorAccess ? "on" : "off",
                    drive.cartridge, drive.secondFlag ? " (second flag set)" : "");
        // A drive without a hidden partition is a normal result here: the reason goes into the
        // line and the command still ends with kExitOk.
        std::uint32_t first = 0, last = 0;
        if (!store->hiddenPartition(drive.id, first, last, error)) {
            std::printf("  hidden partition: none (%s)\n", error.c_str());
        } else {
            // The contents are hashed chunk by chunk as readPartition delivers them, so they need
            // not be gathered in one buffer. The callback returns true each time to keep the
            // reading going. The read has its own statement before the printf because both the
            // digest and the error text are final only once it has returned. A failed read prints
            // "unreadable" with the reason in place of a digest, so a hash of partial data is not
            // shown.
            QCryptographicHash hash(QCryptographicHash::Sha256);
            const bool read = readPartition(*store, drive, first, last,
                                            [&](const QByteArray& chunk) { hash.addData(chunk); return true; }, error);
            std::printf("  hidden partition: blocks %u to %u (%s), SHA-256 %s\n", first, last,
                        mebibytes(std::uint64_t(last - first + 1) * drive.vendorBlockSize).c_str(),
                        read ? hash.result().toHex().constData() : ("unreadable: " + error).c_str());
        }
        std::printf("  faults: %s\n", faultText(drive.faults).c_str());
    }
    return kExitOk;
}

// The usage check for runDriver, returning an empty string when the options agree. It refuses the
// pairs that would set the same flag both ways, since runDriver applies options in a fixed order
// and would silently let one of them win.
std::string checkDriver(const KivaTools::CommandLine& args)
{
    if ((args.has("installed") && args.has("not-installed")) || (args.has("installer") && args.has("no-installer"))
        || (args.has("opener-fails") && args.has("opener-works")))
        return "contradicting options";
    // value() tells an option that is absent (nullopt) from one given with empty text; only the
    // latter is an error.
    for (const char* option : {"installed", "installer"}) {
        if (args.value(option) && args.value(option)->empty())
            return std::string("--") + option + " needs a version";
    }
    return {};
}

// Applies the options inside the store's update callback, then prints the resulting driver state.
// Without options it serves as a plain query, as the callback then changes nothing.
int runDriver(Invocation& invocation)
{
    const KivaTools::CommandLine& args = invocation.args;
    SimStateStore* store = invocation.store.get();
    SimDescription& description = invocation.description;
    std::string error;
    // The edits go to the description that update passes to the callback, while the report below
    // reads the one given to update as its second argument.
    const bool stored = store->update(
        [&](SimDescription& d) {
            SimDriverState& driver = d.driver;
            // Only the flag is cleared; installedVersion keeps its text, which the report does not
            // print while installed is false.
            if (args.has("not-installed"))
                driver.installed = false;
            if (const auto version = args.value("installed")) {
                driver.installed = true;
                driver.installedVersion = *version;
            }
            if (args.has("no-installer"))
                driver.installerPresent = false;
            if (const auto version = args.value("installer")) {
                driver.installerPresent = true;
                driver.installerVersion = *version;
            }
            // Has to come after --installer, so that both can be given together: "--installer 2.0
            // --install" first sets installerVersion to 2.0 and then copies it into
            // installedVersion. It also comes after --installed, whose version it overwrites.
            if (args.has("install")) { // what running the installer does
                driver.installed = true;
                driver.installedVersion = driver.installerVersion;
            }
            if (args.has("opener-fails"))
                driver.openerFails = true;
            if (args.has("opener-works"))
                driver.openerFails = false;
            if (args.has("clear-requests"))
                driver.openRequests.clear();
            // True as soon as one option was given, even if it set a value that was already there.
            return !args.order().empty();
        },
        description, error);
    if (!stored)
        return fail("%s", error.c_str());
    const SimDriverState& driver = description.driver;
    std::printf("Installed driver: %s\n", driver.installed ? quoted(driver.installedVersion).c_str() : "none");
    std::printf("Installer package: %s\n",
                driver.installerPresent ? (quoted(driver.installerVersion) + " at " + store->installerPath()).c_str()
                                        : "none");
    std::printf("Document opener: %s\n", driver.openerFails ? "fails" : "works");
    for (const std::string& request : driver.openRequests)
        std::printf("Asked to open: %s\n", request.c_str());
    return kExitOk;
}

} // namespace Kivasim
