// kivasim's commands on one drive: read-partition, fault, mount and unmount, log, plug and unplug.
#include "DriveText.h"
#include "Invocation.h"
#include "KivasimCommands.h"
#include "SimLogEntry.h"

#include <QFile>

#include <algorithm>
#include <cstdio>

namespace Kivasim {

using namespace KivaPlatform::Sim;

namespace {

constexpr std::uint32_t kCopyBlocks = 2048; // 1 MiB of 512-byte blocks per read

} // namespace

// Hands the blocks from first to last, both included, to the sink in pieces of at most
// kCopyBlocks. Blocks 0 to 4999 arrive as 2048, 2048 and 904. The sink returns false to stop and
// then has to set the error itself, as nothing is filled in here. If first is above last, the sink
// is never called and the result is true.
bool readPartition(const SimStateStore& store, const SimDrive& drive, std::uint32_t first, std::uint32_t last,
                   const std::function<bool(const QByteArray&)>& sink, std::string& error)
{
    QByteArray chunk;
    // Counted in 64 bits: with last near 0xFFFFFFFF, a 32-bit block would wrap round on the final
    // step and the loop would not end.
    for (std::uint64_t block = first; block <= last; block += kCopyBlocks) {
        const std::uint64_t count = std::min<std::uint64_t>(kCopyBlocks, std::uint64_t(last) - block + 1);
        chunk.resize(qsizetype(count * drive.vendorBlockSize));
        if (!store.readImage(drive.id, SimImage::Vendor, block * drive.vendorBlockSize,
                             reinterpret_cast<std::uint8_t*>(chunk.data()), std::size_t(chunk.size()), error))
            return false;
        if (!sink(chunk))
            return false;
    }
    return true;
}

// The partition is looked up before the output is opened, since opening truncates: a drive without
// one leaves an existing file untouched.
int runReadPartition(Invocation& invocation)
{
    const KivaTools::CommandLine& args = invocation.args;
    SimStateStore* store = invocation.store.get();
    const SimDrive* drive = invocation.drive;
    std::string error;
    std::uint32_t first = 0, last = 0;
    if (!store->hiddenPartition(drive->id, first, last, error))
        return fail("%s", error.c_str());
    const std::string output = args.positional()[2];
    // "-" is standard output, as for kivapkg extract; it is written in place and never removed.
    const bool toStandardOutput = output == "-";
    QFile file(QString::fromStdString(output));
    const bool opened = toStandardOutput ? file.open(stdout, QIODevice::WriteOnly)
                                         : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    if (!opened)
        return fail("%s: %s", output.c_str(), file.errorString().toLocal8Bit().constData());
    // The lambda and readPartition share `error`, so a failed write and a failed read are reported
    // by the same line below.
    const bool copied = readPartition(*store, *drive, first, last,
                                      [&](const QByteArray& chunk) {
                                          if (file.write(chunk) == chunk.size())
                                              return true;
                                          error = output + ": " + file.errorString().toStdString();
                                          return false;
                                      },
                                      error);
    // QFile buffers its writes, so a full disk may show only at the flush. In that case `error` is
    // still empty and the fallback text is used.
    if (!copied || !file.flush()) {
        if (!toStandardOutput)
            file.remove();
        // The temporary string lives until the end of this whole expression, so its c_str() is
        // still valid inside fail().
        return fail("%s", error.empty() ? (output + ": cannot write").c_str() : error.c_str());
    }
    // Widened before the subtraction so that the product cannot wrap at 32 bits: blocks 0 to 4999
    // of 512 bytes make 2560000.
    const unsigned long long bytes = (static_cast<unsigned long long>(last) - first + 1) * drive->vendorBlockSize;
    // When the data itself goes to standard output, this message must go to standard error or it
    // would end up in the copy.
    std::fprintf(toStandardOutput ? stderr : stdout,
                 "Wrote blocks %u to %u of drive %d's vendor area (%llu bytes) to %s.\n", first, last, drive->id,
                 bytes, toStandardOutput ? "standard output" : output.c_str());
    return kExitOk;
}

// An empty string means there is no complaint.
std::string checkFault(const KivaTools::CommandLine& args)
{
    return args.order().empty() ? "give a fault to set, or --clear" : std::string();
}

// Numbers are parsed and range-checked before the store is touched, so a bad option changes
// nothing. The update then merges the given faults into those already set, and the line printed
// shows the merged result, not just this call's options.
int runFault(Invocation& invocation)
{
    const KivaTools::CommandLine& args = invocation.args;
    const SimDrive* found = invocation.drive;
    const int id = found->id;
    const std::optional<std::uint64_t>& writeRate = invocation.writeRate;
    const std::optional<std::uint64_t>& readRate = invocation.readRate;

    std::optional<std::uint32_t> writeErrorAt, corruptWriteAt, vanishAfter;
    // Each option name is paired with the variable it fills. The parser's upper bound is the
    // largest 32-bit value, so the cast that follows loses nothing.
    for (const auto& [name, target] : {std::pair{"write-error-at", &writeErrorAt},
                                       std::pair{"corrupt-write-at", &corruptWriteAt},
                                       std::pair{"vanish-after", &vanishAfter}}) {
        if (const auto text = args.value(name)) {
            const auto number = KivaTools::parseNumber(*text, 0, 0xFFFFFFFFLL);
            if (!number)
                return usage(invocation, "--" + std::string(name) + " needs a whole number, not '" + *text + "'");
            *target = std::uint32_t(*number);
        }
    }
    // Block numbers start at 0, so with 1000 vendor blocks 999 is accepted and 1000 refused.
    // vanish-after is left out and may be any 32-bit number.
    for (const auto& [name, block] : {std::pair{"write-error-at", &writeErrorAt},
                                      std::pair{"corrupt-write-at", &corruptWriteAt}}) {
        if (*block && **block >= found->vendorBlocks)
            return usage(invocation, "--" + std::string(name) + " " + std::to_string(**block) + " lies beyond the "
                                      + std::to_string(found->vendorBlocks) + " vendor blocks");
    }

    SimDescription result;
    std::string error;
    const bool stored = invocation.store->update(
        [&](SimDescription& d) {
            // Looked up again by id, because the change has to be made in the description passed
            // to this callback, not in the drive the invocation holds.
            SimDrive& drive = *d.drive(id);
            // Comes first so that it can be combined: "--clear --not-ready" leaves not-ready as
            // the only fault.
            if (args.has("clear")) {
                drive.faults = {};
                drive.present = true; // a vanished drive is attached again
            }
            // With |= an option that is not given leaves its flag as it was; only --clear switches
            // one off. The optional values below follow the same rule.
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

// Mounting and unmounting act on the whole drive through one setMounted call; the loop afterwards
// only prints a line for each partition.
int runMount(Invocation& invocation, bool mount)
{
    SimStateStore* store = invocation.store.get();
    const SimDrive* drive = invocation.drive;
    std::string error;
    // Applies to unmounting too: a vanished drive is refused in both directions.
    if (!drive->present)
        return fail("drive %d has vanished; 'kivasim fault DIR %d --clear' attaches it again", drive->id, drive->id);
    if (drive->partitions.empty())
        return fail("drive %d has no volumes", drive->id);
    if (!store->setMounted(drive->id, mount, error))
        return fail("%s", error.c_str());
    for (std::size_t i = 0; i < drive->partitions.size(); ++i) {
        const std::string bsd = drive->partitionBsdName(i);
        if (mount)
            std::printf("/dev/%s mounted at %s\n", bsd.c_str(), store->mountFolder(bsd).c_str());
        else
            std::printf("/dev/%s unmounted\n", bsd.c_str());
    }
    return kExitOk;
}

// Lists the log with entries numbered from 1, or empties it with --clear; an empty log prints
// nothing and still succeeds.
int runLog(Invocation& invocation)
{
    SimStateStore* store = invocation.store.get();
    const SimDrive* drive = invocation.drive;
    if (invocation.args.has("clear")) {
        if (!store->clearLog(drive->id))
            return fail("%s: cannot clear", store->logPath(drive->id).c_str());
        std::printf("Cleared the log of drive %d.\n", drive->id);
        return kExitOk;
    }
    int number = 0;
    for (const SimLogEntry& entry : store->log(drive->id))
        std::printf("%d %s\n", ++number, entry.describe().c_str());
    return kExitOk;
}

// One function for both directions, with `attach` as the state wanted.
int runPlug(Invocation& invocation, bool attach)
{
    const int id = invocation.drive->id;
    std::string error;
    const bool stored = invocation.store->update(
        [&](SimDescription& d) {
            SimDrive& changed = *d.drive(id);
            // The drive is already in the state asked for, so the callback returns false before
            // changing anything.
            if (changed.present == attach)
                return false;
            changed.present = attach;
            // Only the vanishing is cancelled; the drive's other faults stay set across unplugging
            // and plugging in.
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

} // namespace Kivasim
