/*
 * Turns the words after the program's name into an Options, or answers them on the spot.
 * parseOptions() has the words split by KivaTools::CommandLine according to kOptions, answers
 * --help and --version, lets wrongUsage() look for combinations the table cannot express, and only
 * then lets optionsOf() copy the values. That order matters, because optionsOf() reads values
 * without checking them again. On each path that returns false the exit code is set and the
 * caller's Options is left as it was.
 */
#include "Options.h"

#include "CommandLine.h"
#include "Output.h"
#include "ToolMessages.h"
#include "UpdateReport.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace UpdateReport;

namespace Kivaupdate {

namespace {

// --help prints this, then the text made from kOptions, then kClosing; the blank line that ends
// this part and the one that opens kClosing set the option list apart.
const char* const kSynopsis =
    "Usage: kivaupdate [--simulator DIR] --list [--json]\n"
    "       kivaupdate [--simulator DIR] [--package PATH] (--drive SERIAL|N ... | --all)\n"
    "                  [--jobs N] [--yes] [--no-verify] [--no-record] [--dry-run]\n"
    "                  [--allow-older] [--json]\n"
    "       kivaupdate --history [--json]\n"
    "\n"
    "Rewrites the hidden tool partition of KIVA drives from the updater package, as the\n"
    "KIVA updater window does, and reads it back to check it.\n"
    "\n";

// Written by hand, unlike the option list: when an exit code or the handling of a signal changes,
// this text has to be changed with it.
const char* const kClosing =
    "\n"
    "SIGINT, SIGTERM or SIGHUP during an update stop it after the chunk being written; before\n"
    "the volumes are ejected they stop it with nothing ejected, and before any drive is touched\n"
    "they end the run (exit 130). A closed standard output or error does not stop an update.\n"
    "\n"
    "Exit codes: 0 success (verified unless --no-verify); 1 usage error or not confirmed;\n"
    "2 the package cannot be loaded, is damaged, is not signed by a trusted key or is older than\n"
    "the drive's (nothing ejected); 3 the drive is not free:\n"
    "volumes not ejected or claimed by another process (nothing written); 4 writing failed after\n"
    "it began (the partition is incomplete); 5 no drive found, or no access to drives; 6 the\n"
    "drive refused before anything was written; 7 verification failed; 130 interrupted.\n"
    "With several drives, the worst outcome's code; a drive that is attached but does not\n"
    "answer counts as 5.\n";

// The options, as they are parsed and as --help shows them.
const std::vector<KivaTools::OptionSpec> kOptions = {
    {"list", 0, "", "list the KIVA drives (index, product, serial, capacity), then stop;\n"
                    "drives that do not answer are named on standard error"},
    {"drive", 0, "SERIAL|N", "update the drive with that serial number (scripts should use it), or\n"
                             "the drive listed as [N]; given again, several drives at the same time",
     true},
    {"all", 0, "", "update every listed drive at the same time, then print a summary that\n"
                   "names the drives not updated and the command that retries them"},
    {"jobs", 0, "N", "with several drives, update at most N at once (default: all of them);\n"
                     "the package is decoded once for each group of N"},
    {"yes", 0, "", "do not ask for confirmation"},
    {"no-verify", 0, "", "do not read the written image back"},
    {"no-record", 0, "", "do not record the update (an update whose record cannot be written\n"
                         "does not start otherwise); an interruption is then not named later"},
    {"dry-run", 0, "", "check the package (every chunk), claim the drive and ask it what it can\n"
                       "tell without changing it, say what an update would do and what was not\n"
                       "checked, and end with the exit code the update would give; nothing is\n"
                       "ejected or written"},
    {"allow-older", 0, "", "write a signed package older than the one this computer last\n"
                           "installed on the drive"},
    {"history", 0, "", "show the updates made on this computer, one line each"},
    {"json", 0, "", "print one JSON object per line on standard output (drives, outcomes,\n"
                    "history, or why the run ended); progress goes to standard error"},
    {"package", 0, "PATH", "the package to use (default: kivaupdate.cab, else .kivaupdate.cab,\n"
                           "in the current directory, then in the data folder installed with the\n"
                           "program, /usr/share/kiva-updater for /usr/bin/kivaupdate)"},
    {"simulator", 0, "DIR", "use the simulated drives kept in DIR instead of real ones"},
    {"version", 0, "", "print the program's version"},
    {"help", 'h', "", "show this help"},
};

// What is wrong with a command line that parsed, the first thing found; empty when nothing is.
QString wrongUsage(const KivaTools::CommandLine& line)
{
    if (!line.positional().empty())
        return QStringLiteral("unexpected argument '%1'").arg(QString::fromStdString(line.positional().front()));
    // Counts the modes given: --list with --all makes 2 and no mode makes 0, and both are refused.
    // --help and --version need no mode, since they are answered before this is called.
    if (int(line.has("list")) + int(line.has("drive")) + int(line.has("all")) + int(line.has("history")) != 1)
        return QStringLiteral("give exactly one of --list, --drive, --all and --history");
    for (const std::string& drive : line.values("drive")) {
        if (drive.empty())
            return QStringLiteral("--drive needs a serial number or a drive number as --list shows it");
    }
    // The range here must stay the one optionsOf() parses with, since that function takes the
    // number without testing for a failure. 0 is refused, which leaves it free to mean that --jobs
    // was not given.
    if (line.has("jobs") && !KivaTools::parseNumber(*line.value("jobs"), 1, 64))
        return QStringLiteral("--jobs must be a whole number from 1 to 64, not '%1'")
            .arg(QString::fromStdString(*line.value("jobs")));
    const bool updating = line.has("drive") || line.has("all");
    // These options would have no effect without an update, so they are refused rather than
    // ignored. --json and --simulator are not in the list and go with every mode. The first option
    // in this order is the one named, whatever the order on the command line.
    for (const char* option : {"yes", "no-verify", "no-record", "dry-run", "package", "allow-older", "jobs"}) {
        if (line.has(option) && !updating)
            return QStringLiteral("--%1 goes with --drive or --all").arg(QLatin1String(option));
    }
    return {};
}

// The options of a command line that is right.
Options optionsOf(const KivaTools::CommandLine& line)
{
    // An option that was not given becomes an empty string, so Options does not tell it from one
    // given with an empty value.
    const auto text = [&line](const char* name) {
        return QString::fromStdString(line.value(name).value_or(std::string()));
    };
    Options options;
    options.simulator = text("simulator");
    options.package = text("package");
    options.list = line.has("list");
    // The order of the command line is kept, and a drive named twice stays in the list twice;
    // nothing is merged here.
    for (const std::string& drive : line.values("drive"))
        options.drives.append(QString::fromStdString(drive));
    // Dereferenced without a test because wrongUsage() has already refused what does not parse
    // from 1 to 64. Without --jobs the value is 0, every chosen drive at once.
    options.jobs = line.has("jobs") ? int(*KivaTools::parseNumber(*line.value("jobs"), 1, 64)) : 0;
    options.all = line.has("all");
    options.history = line.has("history");
    options.yes = line.has("yes");
    // The command line names what to leave out, Options what to do: --no-verify makes verify
    // false, and without it verify is true. The same goes for record.
    options.verify = !line.has("no-verify");
    options.record = !line.has("no-record");
    options.dryRun = line.has("dry-run");
    options.allowOlder = line.has("allow-older");
    options.json = line.has("json");
    return options;
}

} // namespace

bool parseOptions(const QStringList& arguments, const Output& output, Options& options, int& exitCode)
{
    std::vector<std::string> words;
    for (const QString& argument : arguments)
        words.push_back(argument.toStdString());
    KivaTools::CommandLine line;
    std::string problem;
    // Parsing comes before --help is looked at, so a command line that does not parse ends as a
    // usage error even when it also asks for help.
    if (!line.parse(words, kOptions, problem)) {
        exitCode = output.usageError(QString::fromStdString(problem));
        return false;
    }
    // Answered before wrongUsage(), which would refuse a lone --help for lacking a mode. With both
    // options given, the help is printed and the version is not. False is returned although the
    // exit code is success, because there is nothing left to run.
    if (line.has("help") || line.has("version")) {
        const std::string text = line.has("help") ? kSynopsis + KivaTools::optionsHelp(kOptions) + kClosing
                                                  : KivaTools::versionLine("kivaupdate").toStdString() + "\n";
        std::fputs(text.c_str(), stdout);
        exitCode = kExitSuccess;
        return false;
    }
    if (const QString wrong = wrongUsage(line); !wrong.isEmpty()) {
        exitCode = output.usageError(wrong);
        return false;
    }
    // Reached only when no check objected, so the caller never sees options that are half filled
    // in.
    options = optionsOf(line);
    return true;
}

} // namespace Kivaupdate
