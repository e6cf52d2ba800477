// kivasim's commands: the table of what each takes, and the prologue every command's words pass
// through before it runs.
#include "KivasimCommands.h"

#include "Invocation.h"

#include <QDateTime>
#include <QFileInfo>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace Kivasim {
namespace {

using namespace KivaPlatform::Sim;

std::int64_t wallClockMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Opens an existing state directory with its description; background ejections that are due
// complete first, as they would for any program using the simulator.
bool openState(const std::string& directory, std::unique_ptr<SimStateStore>& store, SimDescription& description,
               std::string& error)
{
    const QFileInfo info(QString::fromStdString(directory));
    if (!info.exists()) {
        error = directory + ": no such state directory";
        return false;
    }
    if (!info.isDir()) {
        error = directory + ": is a file, not a state directory";
        return false;
    }
    store = std::make_unique<SimStateStore>(info.canonicalFilePath().toStdString());
    if (!store->load(description, error))
        return false;
    std::string ignored;
    if (store->settleEjections(wallClockMs(), ignored))
        return store->load(description, error);
    return true;
}

std::string notADriveNumber(const std::string& word)
{
    return "DRIVE must be a drive number, not '" + word + "'";
}

// The drive a DRIVE argument names: its number, as `show` lists it.
const SimDrive* findDrive(const SimDescription& description, const std::string& word, std::string& error)
{
    const auto number = KivaTools::parseNumber(word, 0, 9999);
    if (!number) {
        error = notADriveNumber(word);
        return nullptr;
    }
    const SimDrive* drive = description.drive(int(*number));
    if (!drive) {
        error = "no drive " + word + " (the state has "
            + (description.drives.empty() ? std::string("no drives")
                                          : "drives 0 to " + std::to_string(description.drives.size() - 1))
            + ")";
        return nullptr;
    }
    return drive;
}

// A speed in MB/s ("30", "0.5"; 0: as fast as the machine) as bytes per second.
std::optional<std::uint64_t> parseRate(const std::string& text)
{
    char* end = nullptr;
    const double megabytes = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !(megabytes >= 0 && megabytes <= 1e6))
        return std::nullopt;
    return std::uint64_t(megabytes * 1e6 + 0.5);
}

// The --write-rate and --read-rate of `create` and `fault`; false with a usage error.
bool readRates(Invocation& invocation, std::string& error)
{
    for (const auto& [name, target] :
         {std::pair{"write-rate", &invocation.writeRate}, std::pair{"read-rate", &invocation.readRate}}) {
        if (const auto text = invocation.args.value(name)) {
            *target = parseRate(*text);
            if (!*target) {
                error = "--" + std::string(name) + " must be a speed in MB/s from 0 (as fast as the machine) to "
                                                   "1000000, not '" + *text + "'";
                return false;
            }
        }
    }
    return true;
}

std::size_t wordCount(Command::Words words)
{
    switch (words) {
    case Command::Words::NewState:
    case Command::Words::State: return 1;
    case Command::Words::Drive: return 2;
    case Command::Words::DriveAndOutput: return 3;
    }
    return 0;
}

const char* wrongWordCount(Command::Words words)
{
    switch (words) {
    case Command::Words::NewState:
    case Command::Words::State: return "give exactly one state directory";
    case Command::Words::Drive: return "give the state directory and the drive number";
    case Command::Words::DriveAndOutput: return "give the state directory, the drive number and the output file";
    }
    return "";
}

} // namespace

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

int usage(const Invocation& invocation, const std::string& problem)
{
    return KivaTools::usageError("kivasim", problem, invocation.name);
}

int run(const Command& command, const std::vector<std::string>& words)
{
    Invocation invocation{command.name};
    std::string error;
    if (!invocation.args.parse(words, command.options, error) || !readRates(invocation, error))
        return usage(invocation, error);
    const std::vector<std::string>& positional = invocation.args.positional();
    if (positional.size() != wordCount(command.words))
        return usage(invocation, wrongWordCount(command.words));
    const bool driveCommand = command.words == Command::Words::Drive || command.words == Command::Words::DriveAndOutput;
    if (driveCommand && !KivaTools::parseNumber(positional[1], 0, 9999))
        return usage(invocation, notADriveNumber(positional[1]));
    if (command.check) {
        const std::string problem = command.check(invocation.args);
        if (!problem.empty())
            return usage(invocation, problem);
    }
    if (command.words != Command::Words::NewState
        && !openState(positional[0], invocation.store, invocation.description, error))
        return fail("%s", error.c_str());
    if (driveCommand) {
        invocation.drive = findDrive(invocation.description, positional[1], error);
        if (!invocation.drive)
            return fail("%s", error.c_str());
    }
    return command.run(invocation);
}

const std::vector<Command>& commands()
{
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
         {{"drives", 0, "VALUE"}, {"vendor-blocks", 0, "VALUE"}, {"storage-blocks", 0, "VALUE"},
          {"partition", 0, "VALUE"}, {"volumes", 0, "VALUE"}, {"unmounted"}, {"product", 0, "VALUE"},
          {"serial", 0, "VALUE"}, {"guid", 0, "VALUE"}, {"system-version", 0, "VALUE"}, {"eject-delay", 0, "VALUE"},
          {"write-rate", 0, "VALUE"}, {"read-rate", 0, "VALUE"}},
         Command::Words::NewState, nullptr, runCreate},
        {"show", "show DIR",
         "Lists the drives: identity, serial number, storage and volumes with their mounts, vendor access,\n"
         "cartridge, the hidden partition's geometry and SHA-256, and the faults set.\n",
         {}, Command::Words::State, nullptr, runShow},
        {"read-partition", "read-partition DIR DRIVE OUTPUT",
         "Copies the whole hidden partition of DRIVE, as block 1 of its vendor area describes it, into the\n"
         "file OUTPUT (replaced if it exists).\n",
         {}, Command::Words::DriveAndOutput, nullptr, runReadPartition},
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
         {{"eject-refused"}, {"write-error-at", 0, "VALUE"}, {"corrupt-write-at", 0, "VALUE"},
          {"vanish-after", 0, "VALUE"}, {"not-ready"}, {"raw-refused"}, {"inquiry-fails"}, {"clear"},
          {"write-rate", 0, "VALUE"}, {"read-rate", 0, "VALUE"}},
         Command::Words::Drive, checkFault, runFault},
        {"mount", "mount DIR DRIVE", "Mounts every volume of DRIVE in DIR/volumes/.\n",
         {}, Command::Words::Drive, nullptr, [](Invocation& invocation) { return runMount(invocation, true); }},
        {"unmount", "unmount DIR DRIVE", "Unmounts every volume of DRIVE.\n",
         {}, Command::Words::Drive, nullptr, [](Invocation& invocation) { return runMount(invocation, false); }},
        {"driver",
         "driver DIR [--installed VERSION | --not-installed] [--installer VERSION | --no-installer] [--install] "
         "[--opener-fails | --opener-works] [--clear-requests]",
         "Shows or changes the driver installation the programs see: the installed driver and its\n"
         "version, the installer package and its version, and whether the document opener starts.\n"
         "--install does what running the installer would (installs the installer's version).\n"
         "Lists the documents the programs asked to open.\n",
         {{"installed", 0, "VALUE"}, {"not-installed"}, {"installer", 0, "VALUE"}, {"no-installer"}, {"install"},
          {"opener-fails"}, {"opener-works"}, {"clear-requests"}},
         Command::Words::State, checkDriver, runDriver},
        {"log", "log DIR DRIVE [--clear]",
         "Prints DRIVE's log: connections, registrations, every command with its CDB bytes, data\n"
         "direction and length, status and sense, ejections and re-probes. --clear empties it.\n",
         {{"clear"}}, Command::Words::Drive, nullptr, runLog},
        {"plug", "plug DIR DRIVE",
         "Attaches DRIVE again after 'unplug' (or after it vanished); programs watching the drives see it\n"
         "appear.\n",
         {}, Command::Words::Drive, nullptr, [](Invocation& invocation) { return runPlug(invocation, true); }},
        {"unplug", "unplug DIR DRIVE",
         "Removes DRIVE as pulling its plug would; its images and state stay for 'plug'.\n",
         {}, Command::Words::Drive, nullptr, [](Invocation& invocation) { return runPlug(invocation, false); }},
    };
    return list;
}

} // namespace Kivasim
