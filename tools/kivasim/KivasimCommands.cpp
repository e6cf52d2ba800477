/*
 * Carries out the kivasim subcommands on a simulator state directory and holds the table that ties
 * each subcommand's name and help to its function. A handler parses its own words, makes the usage
 * checks that need no state, and then, except for `create`, opens the directory through openState,
 * which hands back a store and the description loaded from it. Commands that change faults, driver
 * or presence do so in a callback given to the store's update, and the other commands go through
 * the store's own calls. Bad usage and failed work end in different exit codes, through usage and
 * fail. Nothing is kept between calls but the constant table.
 */
#include "KivasimCommands.h"

#include "SimDescription.h"
#include "SimLogEntry.h"
#include "SimStateStore.h"
#include "CommandLine.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace Kivasim {
namespace {

using namespace KivaPlatform::Sim;

// Fixes the piece size in blocks, not bytes: readPartition multiplies it by the drive's
// vendorBlockSize, so the 1 MiB holds for 512-byte blocks and grows with larger ones.
constexpr std::uint32_t kCopyBlocks = 2048; // 1 MiB of 512-byte blocks per read

// Returns the exit code so that a handler can report and leave in one statement. The first
// argument is a printf format, which is why callers with a ready message pass it through "%s": a
// percent sign in a path or an error text would otherwise be read as a conversion.
int fail(const char* format, ...)
{
    std::fprintf(stderr, "kivasim: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fprintf(stderr, "\n");
    return kExitFailed;
}

// Takes the command first and the problem second, while usageError wants them the other way round;
// both are strings, so the compiler would not notice a swap.
int usage(const std::string& command, const std::string& problem)
{
    return KivaTools::usageError("kivasim", problem, command);
}

// Milliseconds since the Unix epoch. openState hands this to the store as the present moment when
// it asks for due ejections to be completed.
std::int64_t wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Opens an existing state directory with its description; background ejections that are due
// complete first, as they would for any program using the simulator.
bool openState(const std::string& directory, std::unique_ptr<SimStateStore>& store, SimDescription& description,
               std::string& error)
{
    // The two checks come before the store is made because canonicalFilePath gives an empty string
    // for a path that does not exist. They also give a plain message for a mistyped directory or
    // an image file named by mistake.
    const QFileInfo info(QString::fromStdString(directory));
    if (!info.exists()) {
        error = directory + ": no such state directory";
        return false;
    }
    if (!info.isDir()) {
        error = directory + ": is a file, not a state directory";
        return false;
    }
    // The canonical path has symbolic links and relative parts resolved, so the store works from
    // one absolute path however the user wrote the directory.
    store = std::make_unique<SimStateStore>(info.canonicalFilePath().toStdString());
    if (!store->load(description, error))
        return false;
    // Trouble while settling does not stop the command: its message goes into a separate string,
    // and the description loaded above stays in use.
    std::string ignored;
    // A true result means the stored state has moved on, so the description just loaded is out of
    // date and is read again before the caller sees it.
    if (store->settleEjections(wallClockMs(), ignored))
        return store->load(description, error);
    return true;
}

// Whether a DRIVE argument is a drive number at all: checked with the rest of the command line,
// before the state is opened.
bool isDriveNumber(const std::string& word)
{
    // The upper limit only tells a number from other text; it says nothing about how many drives
    // the state has. With two drives, "7" passes here and is turned down later by findDrive, so it
    // ends as a failure and not as a usage error.
    return KivaTools::parseNumber(word, 0, 9999).has_value();
}

std::string notADriveNumber(const std::string& word)
{
    return "DRIVE must be a drive number, not '" + word + "'";
}

// The drive a DRIVE argument names: its number, as `show` lists it.
const SimDrive* findDrive(const SimDescription& description, const std::string& word, std::string& error)
{
    // The handlers have already tested the word with isDriveNumber over the same range. The check
    // is repeated so that the dereference below does not depend on the caller; keep both ranges
    // equal, or the early usage check and this one will disagree.
    const auto number = KivaTools::parseNumber(word, 0, 9999);
    if (!number) {
        error = notADriveNumber(word);
        return nullptr;
    }
    const SimDrive* drive = description.drive(int(*number));
    if (!drive) {
        // Drive numbers count from 0, so a state with three drives reads "drives 0 to 2". The
        // empty case has its own text because size() - 1 is unsigned and would wrap to a huge
        // number. The drive returned belongs to description, which the caller must keep alive and
        // unchanged while using it.
        error = "no drive " + word + " (the state has "
            + (description.drives.empty() ? std::string("no drives")
                                          : "drives 0 to " + std::to_string(description.drives.size() - 1))
            + ")";
        return nullptr;
    }
    return drive;
}

std::string mebibytes(std::uint64_t bytes)
{
    // One decimal place with binary units: 67108864 bytes divided by 1048576 gives "64.0 MiB".
    // Rates are shown in decimal MB instead, see rateText.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string versionText(std::uint32_t packed)
{
    char text[32];
    // The lowest two hex digits are the second and third parts, and everything above them is the
    // first. 0x1020 splits into 0x10, 2 and 0 and prints as "10.2.0 (0x1020)"; decimal conversion
    // would turn the first part into 16.
    std::snprintf(text, sizeof text, "%X.%X.%X (0x%X)", packed >> 8, (packed >> 4) & 0xF, packed & 0xF, packed);
    return text;
}

std::string quoted(const std::string& text)
{
    std::string result = "\"";
    for (const char c : text) {
        // The range leaves out control characters and DEL (0x7F), so an identity string cannot
        // disturb the terminal or break the line it is listed on. A quote or backslash is
        // printable and passes through unescaped, so the result is meant for reading and not for
        // parsing back.
        if (c >= 0x20 && c < 0x7F) {
            result += c;
        } else {
            char escape[8];
            // The cast to an unsigned byte keeps the escape at four characters plus the
            // terminator, well within the buffer. A negative char passed directly would print as
            // eight hex digits.
            std::snprintf(escape, sizeof escape, "\\x%02X", std::uint8_t(c));
            result += escape;
        }
    }
    return result + "\"";
}

// A speed in MB/s ("30", "0.5"; 0: as fast as the machine) as bytes per second.
std::optional<std::uint64_t> parseRate(const std::string& text)
{
    char* end = nullptr;
    // strtod stops at the first character it cannot use, so end must reach the end of the text:
    // "30x" is refused. Empty text needs its own test because there end already equals the end of
    // the string.
    const double megabytes = std::strtod(text.c_str(), &end);
    // The range is written as a negated "inside" test because strtod accepts "nan", and every
    // comparison with NaN is false; testing for "below 0 or above 1e6" would let it through.
    // Infinity fails the upper limit.
    if (text.empty() || end != text.c_str() + text.size() || !(megabytes >= 0 && megabytes <= 1e6))
        return std::nullopt;
    // Adding 0.5 before the conversion rounds to the nearest byte instead of cutting off: "0.5"
    // becomes 500000 and "30" becomes 30000000, even if the product falls a hair below the whole
    // number.
    return std::uint64_t(megabytes * 1e6 + 0.5);
}

// The --write-rate and --read-rate given to `create` or `fault`; false with a usage error.
bool readRates(const KivaTools::CommandLine& args, std::optional<std::uint64_t>& writeRate,
               std::optional<std::uint64_t>& readRate, std::string& error)
{
    // The pairs hold the addresses of the caller's optionals, so the loop body fills them
    // directly. An option that was not given leaves its optional as it was, and `fault` relies on
    // this to tell "leave the rate alone" from "set it to 0".
    for (const auto& [name, target] : {std::pair{"write-rate", &writeRate}, std::pair{"read-rate", &readRate}}) {
        if (const auto text = args.value(name)) {
            *target = parseRate(*text);
            // This tests whether the optional holds a value, not whether the rate is nonzero; a
            // rate of 0 is accepted.
            if (!*target) {
                error = "--" + std::string(name) + " must be a speed in MB/s from 0 (as fast as the machine) to "
                                                   "1000000, not '" + *text + "'";
                return false;
            }
        }
    }
    return true;
}

std::string rateText(std::uint64_t bytesPerSecond)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g MB/s", double(bytesPerSecond) / 1e6);
    return text;
}

std::string faultText(const SimFaults& faults)
{
    // Collects the parts first and joins them afterwards, so a new fault needs only its own test
    // here and no thought about separators.
    std::vector<std::string> parts;
    if (faults.ejectRefused)
        parts.push_back("ejection refused");
    // The block and countdown faults are optionals, so a fault at block 0 or a countdown of 0
    // counts as set and is listed.
    if (faults.writeErrorAt)
        parts.push_back("write error at vendor block " + std::to_string(*faults.writeErrorAt));
    if (faults.corruptWriteAt)
        parts.push_back("stores other bytes at vendor block " + std::to_string(*faults.corruptWriteAt));
    if (faults.vanishAfter)
        parts.push_back("vanishes after " + std::to_string(*faults.vanishAfter) + " more commands");
    if (faults.notReady)
        parts.push_back("not ready");
    if (faults.rawRefused)
        parts.push_back("vendor access refused");
    if (faults.inquiryFails)
        parts.push_back("INQUIRY fails");
    // Rates are plain numbers in which 0 stands for no limit, so a rate of 0 adds nothing to the
    // list.
    if (faults.writeRate)
        parts.push_back("writes at " + rateText(faults.writeRate));
    if (faults.readRate)
        parts.push_back("reads at " + rateText(faults.readRate));
    std::string text;
    // The separator is chosen by whether text is still empty, which works because none of the
    // parts is an empty string.
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? "none" : text;
}

// Reads the hidden partition in 1 MiB pieces, handing each to sink; false with error on failure.
template <typename Sink>
bool readPartition(const SimStateStore& store, const SimDrive& drive, std::uint32_t first, std::uint32_t last,
                   Sink sink, std::string& error)
{
    QByteArray chunk;
    // Both ends are included. The counter has 64 bits because last may be 0xFFFFFFFF: a 32-bit
    // counter would wrap past it and the loop would not end. If first is above last, the sink is
    // not called and the result is true.
    for (std::uint64_t block = first; block <= last; block += kCopyBlocks) {
        // The final piece is cut to what is left. Blocks 0 to 2999 give one piece of 2048 blocks
        // and one of 2999 - 2048 + 1 = 952; the default 2048 to 133119 gives 64 full pieces.
        const std::uint64_t count = std::min<std::uint64_t>(kCopyBlocks, std::uint64_t(last) - block + 1);
        // The buffer is sized anew for each piece, so chunk.size() is exactly the number of bytes
        // read and the sink can rely on it, also for the short last piece.
        chunk.resize(qsizetype(count * drive.vendorBlockSize));
        if (!store.readImage(drive.id, SimImage::Vendor, block * drive.vendorBlockSize,
                             reinterpret_cast<std::uint8_t*>(chunk.data()), std::size_t(chunk.size()), error))
            return false;
        // A refusal ends the copy without a message from here, so a sink that returns false has to
        // set the error itself.
        if (!sink(chunk))
            return false;
    }
    return true;
}

int runCreate(const std::vector<std::string>& words)
{
    KivaTools::CommandLine args;
    std::string error;
    if (!args.parse(words,
                    {{"drives", 0, "VALUE"}, {"vendor-blocks", 0, "VALUE"}, {"storage-blocks", 0, "VALUE"}, {"partition", 0, "VALUE"},
                     {"volumes", 0, "VALUE"}, {"unmounted"}, {"product", 0, "VALUE"}, {"serial", 0, "VALUE"}, {"guid", 0, "VALUE"},
                     {"system-version", 0, "VALUE"}, {"eject-delay", 0, "VALUE"}, {"write-rate", 0, "VALUE"},
                     {"read-rate", 0, "VALUE"}},
                    error))
        return usage("create", error);
    // These stay empty unless the options are given. They cannot go straight into the faults yet,
    // since the drives exist only after describeDrives has run.
    std::optional<std::uint64_t> writeRate, readRate;
    if (!readRates(args, writeRate, readRate, error))
        return usage("create", error);
    if (args.positional().size() != 1)
        return usage("create", "give exactly one state directory");
    const std::string directory = args.positional()[0];

    SimDriveSetup setup;
    int drives = 1;
    SimDescription description;
    // One row per whole-number option: the accepted range, both ends included, and the action that
    // stores the value. Keeping the range beside the action lets the loop below do the parsing and
    // word the error for all rows alike.
    struct NumberOption
    {
        const char* name;
        long long low, high;
        std::function<void(long long)> apply;
    };
    // The casts in the actions rely on the ranges in the same row, so widening a range means
    // checking the target type too. The guid limit leaves room for counting up: 16 drives need at
    // most N + 15, which stays below INT64_MAX. The lambdas capture by reference and must not
    // outlive this function.
    const NumberOption numbers[] = {
        {"drives", 0, 16, [&](long long v) { drives = int(v); }},
        {"vendor-blocks", 3, 0xFFFFFFFFLL, [&](long long v) { setup.vendorBlocks = std::uint32_t(v); }},
        {"storage-blocks", 64, 0xFFFFFFFFLL, [&](long long v) { setup.storageBlocks = std::uint32_t(v); }},
        {"volumes", 0, 64, [&](long long v) { setup.volumes = std::uint32_t(v); }},
        {"guid", INT64_MIN + 16, INT64_MAX - 16, [&](long long v) { setup.guid = v; }},
        {"eject-delay", 0, 3600000, [&](long long v) { description.ejectDelayMs = int(v); }},
        {"system-version", 0, 0xFFFF, [&](long long v) { description.systemVersion = std::uint32_t(v); }},
    };
    // Stops at the first bad value, before anything has been written to disk. Options that are
    // absent do not touch setup or description, so the defaults there remain.
    for (const NumberOption& option : numbers) {
        if (const auto text = args.value(option.name)) {
            const auto number = KivaTools::parseNumber(*text, option.low, option.high);
            if (!number)
                return usage("create", "--" + std::string(option.name) + " must be a whole number from "
                                           + std::to_string(option.low) + " to " + std::to_string(option.high)
                                           + ", not '" + *text + "'");
            option.apply(*number);
        }
    }
    if (const auto partition = args.value("partition")) {
        const auto colon = partition->find(':');
        // Without a colon both halves are left empty, which leads to the same usage error as a bad
        // number. "2048:133119" splits into 2048 and 133119; in "2048:" the second half is empty
        // text. What is checked here is the form and the 32-bit range of each number, not how the
        // two relate to each other.
        const auto first = colon == std::string::npos ? std::nullopt : KivaTools::parseNumber(partition->substr(0, colon), 0, 0xFFFFFFFFLL);
        const auto last = colon == std::string::npos ? std::nullopt : KivaTools::parseNumber(partition->substr(colon + 1), 0, 0xFFFFFFFFLL);
        if (!first || !last)
            return usage("create", "--partition must be FIRST:LAST in vendor blocks, not '" + *partition + "'");
        setup.partitionFirst = std::uint32_t(*first);
        setup.partitionLast = std::uint32_t(*last);
    }
    if (const auto product = args.value("product")) {
        // size() counts bytes, which is the right measure for the 16-byte product field of a SCSI
        // INQUIRY reply; text outside ASCII reaches the limit with fewer visible characters.
        if (product->size() > 16)
            return usage("create", "--product takes at most 16 characters");
        setup.product = *product;
    }
    if (const auto serial = args.value("serial"))
        setup.serial = *serial;
    setup.mounted = !args.has("unmounted");

    // From here on a problem is a failure and no longer a usage error, although the values came
    // from the command line. The system version and ejection delay were already put into
    // description by the table above.
    if (!describeDrives(drives, setup, description, error))
        return fail("%s", error.c_str());
    // The rates apply to all drives alike. This has to stand between describeDrives, which
    // supplies the drives, and create, which is given the finished description. An option not
    // given becomes 0, meaning no limit.
    for (SimDrive& drive : description.drives) {
        drive.faults.writeRate = writeRate.value_or(0);
        drive.faults.readRate = readRate.value_or(0);
    }
    if (!SimStateStore::create(directory, description, setup, error))
        return fail("%s", error.c_str());
    std::printf("Created %s with %d drive%s.\n", directory.c_str(), drives, drives == 1 ? "" : "s");
    return kExitOk;
}

int runShow(const std::vector<std::string>& words)
{
    KivaTools::CommandLine args;
    std::string error;
    if (!args.parse(words, {}, error))
        return usage("show", error);
    if (args.positional().size() != 1)
        return usage("show", "give exactly one state directory");
    // Even a listing goes through openState, so background ejections that are due are completed
    // before anything is printed.
    std::unique_ptr<SimStateStore> store;
    SimDescription description;
    if (!openState(args.positional()[0], store, description, error))
        return fail("%s", error.c_str());

    std::printf("State directory: %s\n", store->directory().c_str());
    std::printf("System version: %s; a background ejection takes %d ms\n", versionText(description.systemVersion).c_str(),
                description.ejectDelayMs);
    const SimDriverState& driver = description.driver;
    // The strings built inside the argument list live until the whole printf call has ended, so
    // their c_str() pointers are good here. Moving one of them into a const char* variable
    // beforehand would leave it dangling.
    std::printf("Driver: %s; installer %s; opener %s; %zu open request%s\n",
                driver.installed ? ("installed, version " + quoted(driver.installedVersion)).c_str() : "not installed",
                driver.installerPresent ? ("version " + quoted(driver.installerVersion)).c_str() : "absent",
                driver.openerFails ? "fails" : "works", driver.openRequests.size(),
                driver.openRequests.size() == 1 ? "" : "s");
    for (const SimDrive& drive : description.drives) {
        std::printf("\nDrive %d: %s%s\n", drive.id, drive.bsdName.c_str(), drive.present ? "" : " (vanished)");
        std::printf("  identity: vendor %s, product %s, revision %s, vendor-specific", quoted(drive.vendor).c_str(),
                    quoted(drive.product).c_str(), quoted(drive.revision).c_str());
        // These bytes are shown in hex, not as text, because nothing says they are printable.
        for (const std::uint8_t byte : drive.vendorSpecific)
            std::printf(" %02x", byte);
        std::printf(", %s\n", drive.removable ? "removable" : "fixed");
        // The serial number and the GUID are independent here: either, both or neither may appear
        // on the line. The GUID is an optional, so a value of 0 is still shown.
        std::printf("  serial number: %s%s\n", drive.serial.empty() ? "none" : quoted(drive.serial).c_str(),
                    drive.guid ? (", GUID " + std::to_string(*drive.guid)).c_str() : "");
        std::printf("  storage: %u blocks of %u bytes (%s)\n", drive.storageBlocks, drive.blockSize,
                    mebibytes(drive.storageBytes()).c_str());
        for (std::size_t i = 0; i < drive.partitions.size(); ++i) {
            const SimPartition& partition = drive.partitions[i];
            const std::string name = drive.partitionBsdName(i);
            // The last block is included, hence the - 1: a volume starting at block 64 with 1000
            // blocks reads "64 to 1063". The mounted flag alone is not enough to call it mounted,
            // since a drive that has vanished may still carry the flag.
            std::printf("  volume %s: blocks %u to %u, %s\n", name.c_str(), partition.first,
                        partition.first + partition.blocks - 1,
                        partition.mounted && drive.present ? ("mounted at " + store->mountFolder(name)).c_str()
                                                           : "not mounted");
        }
        // openState has already asked for due ejections to be completed, so this normally shows
        // one whose time has not yet come.
        if (drive.ejectDueMs)
            std::printf("  background ejection under way\n");
        std::printf("  vendor area: %u blocks of %u bytes (%s); vendor access %s; cartridge %u%s\n", drive.vendorBlocks,
                    drive.vendorBlockSize, mebibytes(drive.vendorBytes()).c_str(), drive.vendorAccess ? "on" : "off",
                    drive.cartridge, drive.secondFlag ? " (second flag set)" : "");
        std::uint32_t first = 0, last = 0;
        // A drive without a readable description of its hidden partition is a normal thing to
        // list: the reason is printed in place of the geometry, and the listing goes on with the
        // faults and the next drive.
        if (!store->hiddenPartition(drive.id, first, last, error)) {
            std::printf("  hidden partition: none (%s)\n", error.c_str());
        } else {
            // Hashes piece by piece, so even a large partition needs only one piece in memory at a
            // time.
            QCryptographicHash hash(QCryptographicHash::Sha256);
            // The sink does not refuse anything, so a false result can only come from reading the
            // image. It is printed in place of the hash and does not change the exit code.
            const bool read = readPartition(*store, drive, first, last,
                                            [&](const QByteArray& chunk) { hash.addData(chunk); return true; }, error);
            // The size is multiplied in 64 bits. For blocks 2048 to 133119 it is 131072 * 512 =
            // 67108864 bytes, shown as 64.0 MiB.
            std::printf("  hidden partition: blocks %u to %u (%s), SHA-256 %s\n", first, last,
                        mebibytes(std::uint64_t(last - first + 1) * drive.vendorBlockSize).c_str(),
                        read ? hash.result().toHex().constData() : ("unreadable: " + error).c_str());
        }
        std::printf("  faults: %s\n", faultText(drive.faults).c_str());
    }
    return kExitOk;
}

int runReadPartition(const std::vector<std::string>& words)
{
    KivaTools::CommandLine args;
    std::string error;
    if (!args.parse(words, {}, error))
        return usage("read-partition", error);
    if (args.positional().size() != 3)
        return usage("read-partition", "give the state directory, the drive number and the output file");
    // Comes before openState so that a mistyped word is reported as bad usage even when the
    // directory is wrong as well, and before settling ejections can change the state.
    if (!isDriveNumber(args.positional()[1]))
        return usage("read-partition", notADriveNumber(args.positional()[1]));
    std::unique_ptr<SimStateStore> store;
    SimDescription description;
    if (!openState(args.positional()[0], store, description, error))
        return fail("%s", error.c_str());
    const SimDrive* drive = findDrive(description, args.positional()[1], error);
    if (!drive)
        return fail("%s", error.c_str());
    std::uint32_t first = 0, last = 0;
    // Must come before the output is opened: opening truncates, so a drive without a hidden
    // partition would otherwise cost the user the old contents of the file.
    if (!store->hiddenPartition(drive->id, first, last, error))
        return fail("%s", error.c_str());
    const std::string output = args.positional()[2];
    // "-" is standard output, as for kivapkg extract; it is written in place and never removed.
    const bool toStandardOutput = output == "-";
    QFile file(QString::fromStdString(output));
    // For "-" the already open stdout stream is wrapped, and QFile does not close it when it goes
    // out of scope. A file named on the command line is emptied as soon as it is opened.
    const bool opened = toStandardOutput ? file.open(stdout, QIODevice::WriteOnly)
                                         : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened)
        return fail("%s: %s", output.c_str(), file.errorString().toLocal8Bit().constData());
    const bool copied = readPartition(*store, *drive, first, last,
                                      [&](const QByteArray& chunk) {
                                          // write may take fewer bytes than asked or return -1, so
                                          // anything but the full size counts as a failure. The
                                          // sink sets error itself because readPartition adds no
                                          // message of its own when a sink refuses.
                                          if (file.write(chunk) == chunk.size())
                                              return true;
                                          error = output + ": " + file.errorString().toStdString();
                                          return false;
                                      },
                                      error);
    // QFile buffers, so a full disk may show only at the flush; without it the command could
    // report success for an incomplete file. When the copy has already failed, the flush is
    // skipped.
    if (!copied || !file.flush()) {
        // Removes the partial file so that it cannot be taken for a whole partition. Output
        // already sent to a pipe or terminal cannot be taken back.
        if (!toStandardOutput)
            file.remove();
        // The flush does not fill in error, so the fallback text covers the case where the copy
        // went well and only the flush failed.
        return fail("%s", error.empty() ? (output + ": cannot write").c_str() : error.c_str());
    }
    // Widening last before the subtraction keeps the count right for the full range 0 to
    // 0xFFFFFFFF, where last - first + 1 would wrap to 0 in 32 bits.
    const unsigned long long bytes = (static_cast<unsigned long long>(last) - first + 1) * drive->vendorBlockSize;
    // When the data goes to standard output, the message goes to standard error, or it would end
    // up inside the copied bytes.
    std::fprintf(toStandardOutput ? stderr : stdout, "Wrote blocks %u to %u of drive %d's vendor area (%llu bytes) to %s.\n",
                 first, last, drive->id, bytes, toStandardOutput ? "standard output" : output.c_str());
    return kExitOk;
}

int runFault(const std::vector<std::string>& words)
{
    KivaTools::CommandLine args;
    std::string error;
    if (!args.parse(words,
                    {{"eject-refused"}, {"write-error-at", 0, "VALUE"}, {"corrupt-write-at", 0, "VALUE"}, {"vanish-after", 0, "VALUE"}, {"not-ready"},
                     {"raw-refused"}, {"inquiry-fails"}, {"clear"}, {"write-rate", 0, "VALUE"}, {"read-rate", 0, "VALUE"}},
                    error))
        return usage("fault", error);
    std::optional<std::uint64_t> writeRate, readRate;
    if (!readRates(args, writeRate, readRate, error))
        return usage("fault", error);
    if (args.positional().size() != 2)
        return usage("fault", "give the state directory and the drive number");
    if (!isDriveNumber(args.positional()[1]))
        return usage("fault", notADriveNumber(args.positional()[1]));
    // order() is empty when no option was given. Without this check `fault DIR DRIVE` would
    // succeed without having changed a fault.
    if (args.order().empty())
        return usage("fault", "give a fault to set, or --clear");
    std::unique_ptr<SimStateStore> store;
    SimDescription description;
    if (!openState(args.positional()[0], store, description, error))
        return fail("%s", error.c_str());
    const SimDrive* found = findDrive(description, args.positional()[1], error);
    if (!found)
        return fail("%s", error.c_str());
    // The number is copied because the update below works on a description of its own, d, in which
    // the drive has to be looked up again; found belongs to the one loaded here.
    const int id = found->id;

    // Kept apart from the drive until all numbers have been checked, so a bad value in one option
    // does not leave the others half applied.
    std::optional<std::uint32_t> writeErrorAt, corruptWriteAt, vanishAfter;
    for (const auto& [name, target] : {std::pair{"write-error-at", &writeErrorAt},
                                       std::pair{"corrupt-write-at", &corruptWriteAt},
                                       std::pair{"vanish-after", &vanishAfter}}) {
        if (const auto text = args.value(name)) {
            const auto number = KivaTools::parseNumber(*text, 0, 0xFFFFFFFFLL);
            if (!number)
                return usage("fault", "--" + std::string(name) + " needs a whole number, not '" + *text + "'");
            *target = std::uint32_t(*number);
        }
    }
    // This check needs the drive's vendor block count, so it can only run once the state is open.
    // Blocks count from 0: with 262144 blocks, 262143 is the last one accepted. vanishAfter counts
    // commands and not blocks, so it is not checked here.
    for (const auto& [name, block] : {std::pair{"write-error-at", &writeErrorAt},
                                      std::pair{"corrupt-write-at", &corruptWriteAt}}) {
        // The first star reaches the optional and asks whether it holds a value; the second pair
        // reaches the block number itself.
        if (*block && **block >= found->vendorBlocks)
            return usage("fault", "--" + std::string(name) + " " + std::to_string(**block) + " lies beyond the "
                                      + std::to_string(found->vendorBlocks) + " vendor blocks");
    }

    // Receives the description as it stands after the update, so the faults printed at the end
    // include those set by earlier commands.
    SimDescription result;
    const bool stored = store->update(
        [&](SimDescription& d) {
            SimDrive& drive = *d.drive(id);
            // Clearing comes first whatever the order of the options, so faults given along with
            // it survive: `--clear --not-ready` leaves "not ready" as the only fault.
            if (args.has("clear")) {
                drive.faults = {};
                drive.present = true; // a vanished drive is attached again
            }
            // The flags are only ever added to: |= keeps a flag set earlier when its option is
            // absent now. The way to take one back is --clear.
            drive.faults.ejectRefused |= args.has("eject-refused");
            drive.faults.notReady |= args.has("not-ready");
            drive.faults.rawRefused |= args.has("raw-refused");
            drive.faults.inquiryFails |= args.has("inquiry-fails");
            if (writeErrorAt)
                drive.faults.writeErrorAt = writeErrorAt;
            if (corruptWriteAt)
                drive.faults.corruptWriteAt = corruptWriteAt;
            if (vanishAfter)
                drive.faults.vanishAfter = vanishAfter;
            // The test is for an option that was given, not for a nonzero rate, so `--write-rate
            // 0` lifts an earlier limit while leaving the option out keeps it.
            if (writeRate)
                drive.faults.writeRate = *writeRate;
            if (readRate)
                drive.faults.readRate = *readRate;
            return true;
        },
        result, error);
    if (!stored)
        return fail("%s", error.c_str());
    std::printf("Drive %d faults: %s\n", id, faultText(result.drive(id)->faults).c_str());
    return kExitOk;
}

int runMount(const std::vector<std::string>& words, bool mount)
{
    // One function serves both directions; the name makes the usage errors speak of the command
    // the user typed.
    const char* name = mount ? "mount" : "unmount";
    KivaTools::CommandLine args;
    std::string error;
    if (!args.parse(words, {}, error))
        return usage(name, error);
    if (args.positional().size() != 2)
        return usage(name, "give the state directory and the drive number");
    if (!isDriveNumber(args.positional()[1]))
        return usage(name, notADriveNumber(args.positional()[1]));
    std::unique_ptr<SimStateStore> store;
    SimDescription description;
    if (!openState(args.positional()[0], store, description, error))
        return fail("%s", error.c_str());
    const SimDrive* drive = findDrive(description, args.positional()[1], error);
    if (!drive)
        return fail("%s", error.c_str());
    // Stops before the store is touched and names the command that brings the drive back. That
    // command also removes the drive's faults, while `plug` attaches it and drops only the
    // countdown to vanishing.
    if (!drive->present)
        return fail("drive %d has vanished; 'kivasim fault DIR %d --clear' attaches it again", drive->id, drive->id);
    if (drive->partitions.empty())
        return fail("drive %d has no volumes", drive->id);
    // Takes no volume number: the change is asked for the drive as a whole, and the loop below
    // reports it volume by volume.
    if (!store->setMounted(drive->id, mount, error))
        return fail("%s", error.c_str());
    // drive still comes from the description loaded before the change. That is fine here because
    // only the volume names and mount folders are printed, and not the mounted flags.
    for (std::size_t i = 0; i < drive->partitions.size(); ++i) {
        const std::string bsd = drive->partitionBsdName(i);
        if (mount)
            std::printf("/dev/%s mounted at %s\n", bsd.c_str(), store->mountFolder(bsd).c_str());
        else
            std::printf("/dev/%s unmounted\n", bsd.c_str());
    }
    return kExitOk;
}

int runDriver(const std::vector<std::string>& words)
{
    KivaTools::CommandLine args;
    std::string error;
    if (!args.parse(words,
                    {{"installed", 0, "VALUE"}, {"not-installed"}, {"installer", 0, "VALUE"}, {"no-installer"},
                     {"install"}, {"opener-fails"}, {"opener-works"}, {"clear-requests"}},
                    error))
        return usage("driver", error);
    if (args.positional().size() != 1)
        return usage("driver", "give exactly one state directory");
    // Options that exclude each other are refused, because the update below applies its steps in a
    // fixed order and the later one would win without a word, whichever the user wrote last.
    if ((args.has("installed") && args.has("not-installed")) || (args.has("installer") && args.has("no-installer"))
        || (args.has("opener-fails") && args.has("opener-works")))
        return usage("driver", "contradicting options");
    // Catches `--installed ""`, where the option is there but its value is empty. An absent option
    // gives no value and passes.
    for (const char* option : {"installed", "installer"}) {
        if (args.value(option) && args.value(option)->empty())
            return usage("driver", std::string("--") + option + " needs a version");
    }
    std::unique_ptr<SimStateStore> store;
    SimDescription description;
    if (!openState(args.positional()[0], store, description, error))
        return fail("%s", error.c_str());
    const bool stored = store->update(
        [&](SimDescription& d) {
            SimDriverState& driver = d.driver;
            // Only the flag is cleared; the version text stays in the state but is not shown while
            // the driver counts as not installed. --no-installer treats the installer's version
            // the same way.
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
            // Stands after the installer options on purpose: `--installer 2.0 --install` first
            // sets the installer's version to 2.0 and then installs 2.0. Coming last, it also
            // overrides --installed and --not-installed given in the same command.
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
            // Reports a change only when an option was given. With none, the steps above all pass
            // by and the command serves to show the driver state.
            return !args.order().empty();
        },
        description, error);
    if (!stored)
        return fail("%s", error.c_str());
    // description was handed to update as its result, so what is printed is the state after the
    // options took effect; after --clear-requests no requests are listed.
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

int runLog(const std::vector<std::string>& words)
{
    KivaTools::CommandLine args;
    std::string error;
    if (!args.parse(words, {{"clear"}}, error))
        return usage("log", error);
    if (args.positional().size() != 2)
        return usage("log", "give the state directory and the drive number");
    if (!isDriveNumber(args.positional()[1]))
        return usage("log", notADriveNumber(args.positional()[1]));
    std::unique_ptr<SimStateStore> store;
    SimDescription description;
    if (!openState(args.positional()[0], store, description, error))
        return fail("%s", error.c_str());
    const SimDrive* drive = findDrive(description, args.positional()[1], error);
    if (!drive)
        return fail("%s", error.c_str());
    if (args.has("clear")) {
        // clearLog reports only success or failure, so the message names the log file instead of
        // giving a reason.
        if (!store->clearLog(drive->id))
            return fail("%s: cannot clear", store->logPath(drive->id).c_str());
        std::printf("Cleared the log of drive %d.\n", drive->id);
        return kExitOk;
    }
    int number = 0;
    // Entries are numbered from 1 in the order the store returns them. An empty log prints nothing
    // and still counts as success.
    for (const SimLogEntry& entry : store->log(drive->id))
        std::printf("%d %s\n", ++number, entry.describe().c_str());
    return kExitOk;
}

int runPlug(const std::vector<std::string>& words, bool attach)
{
    const char* name = attach ? "plug" : "unplug";
    KivaTools::CommandLine args;
    std::string error;
    if (!args.parse(words, {}, error))
        return usage(name, error);
    if (args.positional().size() != 2)
        return usage(name, "give the state directory and the drive number");
    if (!isDriveNumber(args.positional()[1]))
        return usage(name, notADriveNumber(args.positional()[1]));
    std::unique_ptr<SimStateStore> store;
    SimDescription description;
    if (!openState(args.positional()[0], store, description, error))
        return fail("%s", error.c_str());
    const SimDrive* drive = findDrive(description, args.positional()[1], error);
    if (!drive)
        return fail("%s", error.c_str());
    // Copied for the callback, which finds the drive again in the description it is given.
    const int id = drive->id;
    const bool stored = store->update(
        [&](SimDescription& d) {
            SimDrive& changed = *d.drive(id);
            // The drive is already as wanted, so the callback reports no change and leaves the
            // vanish countdown alone as well.
            if (changed.present == attach)
                return false;
            changed.present = attach;
            // Only the countdown is dropped, and only when attaching. The other faults stay as
            // they were set, so a drive that refused ejection before it was unplugged still
            // refuses it afterwards.
            if (attach)
                changed.faults.vanishAfter.reset(); // else it would go again at once
            return true;
        },
        error);
    if (!stored)
        return fail("%s", error.c_str());
    std::printf("Drive %d %s.\n", id, attach ? "attached" : "removed");
    return kExitOk;
}

} // namespace

// The list is built on the first call and the same one is returned from then on, so references
// into it stay good for the rest of the run.
const std::vector<Command>& commands()
{
    // An entry holds the name, the synopsis, the help text and the function to run. The handlers
    // repeat the name as a literal when they call usage, and the help repeats defaults and limits
    // set in the code, such as one drive and 16 characters for the product; change them together.
    // runMount and runPlug need a direction besides the words, so small lambdas supply it.
    static const std::vector<Command> list = {
        {"create",
         "create DIR [--drives N] [--vendor-blocks N] [--partition FIRST:LAST] [--volumes N] [--unmounted] "
         "[--product TEXT] [--serial TEXT] [--guid N] [--storage-blocks N] [--system-version V] [--eject-delay MS] "
         "[--write-rate MB/S] [--read-rate MB/S]",
         "Makes a new state directory (DIR must not exist or be empty) with N drives (default 1).\n"
         "Each drive has 64 MiB of ordinary storage split into --volumes partitions (default 2), mounted\n"
         "unless --unmounted, and a vendor area of --vendor-blocks 512-byte blocks (default 262144, 128 MiB)\n"
         "whose block 1 describes the hidden partition FIRST:LAST (default 2048:133119, 64 MiB).\n"
         "Image files are sparse. The driver is installed at the installer's version.\n\n"
         "  --product TEXT         INQUIRY product, at most 16 characters (default \"KIVA drive\")\n"
         "  --serial TEXT          USB serial number; with several drives the drive number is appended\n"
         "  --guid N               publish a GUID (N, N+1, ...) instead of a serial number\n"
         "  --storage-blocks N     ordinary storage in 512-byte blocks (default 131072)\n"
         "  --system-version V     system version as packed digits, such as 0x1040 (the default) or\n"
         "                         0x1020 for the polled background ejection\n"
         "  --eject-delay MS       how long a background ejection takes (default 1000)\n"
         "  --write-rate MB/S      every drive takes as long for a vendor write as a drive writing\n"
         "                         this many MB/s would (default 0: as fast as the machine)\n"
         "  --read-rate MB/S       the same for vendor reads\n",
         runCreate},
        {"show", "show DIR",
         "Lists the drives: identity, serial number, storage and volumes with their mounts, vendor access,\n"
         "cartridge, the hidden partition's geometry and SHA-256, and the faults set.\n",
         runShow},
        {"read-partition", "read-partition DIR DRIVE OUTPUT",
         "Copies the whole hidden partition of DRIVE, as block 1 of its vendor area describes it, into the\n"
         "file OUTPUT (replaced if it exists).\n",
         runReadPartition},
        {"fault",
         "fault DIR DRIVE (--eject-refused | --write-error-at BLOCK | --corrupt-write-at BLOCK | "
         "--vanish-after N | --not-ready | --raw-refused | --inquiry-fails | --write-rate MB/S | --read-rate MB/S | "
         "--clear)",
         "Makes DRIVE fail; several faults may be given at once and add to those set before.\n\n"
         "  --eject-refused        ejecting its volumes is refused (in the background: never completes)\n"
         "  --write-error-at BLOCK a vendor write covering BLOCK writes the blocks before it, then\n"
         "                         ends with MEDIUM ERROR / WRITE ERROR\n"
         "  --corrupt-write-at BLOCK a vendor write covering BLOCK answers GOOD but stores other\n"
         "                         bytes in BLOCK (a lying drive)\n"
         "  --vanish-after N       the drive answers N more commands, then is gone\n"
         "  --not-ready            medium access answers NOT READY\n"
         "  --raw-refused          switching vendor access on is refused\n"
         "  --inquiry-fails        INQUIRY ends with CHECK CONDITION (HARDWARE ERROR)\n"
         "  --write-rate MB/S      vendor writes take as long as on a drive of this speed (0: as fast\n"
         "                         as the machine); the time is spent in the program that sends them\n"
         "  --read-rate MB/S       the same for vendor reads\n"
         "  --clear                removes every fault and speed limit and attaches a vanished drive\n"
         "                         again\n",
         runFault},
        {"mount", "mount DIR DRIVE", "Mounts every volume of DRIVE in DIR/volumes/.\n",
         [](const std::vector<std::string>& w) { return runMount(w, true); }},
        {"unmount", "unmount DIR DRIVE", "Unmounts every volume of DRIVE.\n",
         [](const std::vector<std::string>& w) { return runMount(w, false); }},
        {"driver",
         "driver DIR [--installed VERSION | --not-installed] [--installer VERSION | --no-installer] [--install] "
         "[--opener-fails | --opener-works] [--clear-requests]",
         "Shows or changes the driver installation the programs see: the installed driver and its\n"
         "version, the installer package and its version, and whether the document opener starts.\n"
         "--install does what running the installer would (installs the installer's version).\n"
         "Lists the documents the programs asked to open.\n",
         runDriver},
        {"log", "log DIR DRIVE [--clear]",
         "Prints DRIVE's log: connections, registrations, every command with its CDB bytes, data\n"
         "direction and length, status and sense, ejections and re-probes. --clear empties it.\n",
         runLog},
        {"plug", "plug DIR DRIVE",
         "Attaches DRIVE again after 'unplug' (or after it vanished); programs watching the drives see it\n"
         "appear.\n",
         [](const std::vector<std::string>& w) { return runPlug(w, true); }},
        {"unplug", "unplug DIR DRIVE",
         "Removes DRIVE as pulling its plug would; its images and state stay for 'plug'.\n",
         [](const std::vector<std::string>& w) { return runPlug(w, false); }},
    };
    return list;
}

} // namespace Kivasim
