// What every kivapkg command shares: its exit codes, the console it writes to, its entry in the
// command table and the options several commands take, and how it writes paths, values, packages
// that do not open, damaged streams and progress.
#pragma once

#include "CommandLine.h"
#include "OutputFile.h"
#include "ParallelChunkReader.h"
#include "ToolProgress.h"
#include "cQCompressedStream.h"
#include "cQPackage.h"
#include "statusobject.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <optional>
#include <string>
#include <vector>

namespace kivapkg {

// Exit codes scripts can rely on.
enum ExitCode {
    ExitSuccess = 0,
    ExitUsage = 1,    // bad command line
    ExitDamaged = 2,  // the package cannot be opened, is damaged, or lacks the entry asked for
    ExitFileError = 3, // an input or output file cannot be read or written
    ExitInterrupted = 130 // stopped by SIGINT, SIGTERM or SIGHUP
};

// The version of the JSON documents' shape, in each of them, so that scripts can tell versions apart.
inline constexpr int kJsonSchema = 1;

// What a package is recognised by: its tag and its name.
struct PackageIdentity
{
    int tag = cQPackage::MakeTag("KIVA");
    QString name = QStringLiteral("KIVAUpdater");
};

// Where a command writes: its report to `out`, its errors, prefixed "kivapkg: ", to `err`.
struct Console
{
    QTextStream& out;
    QTextStream& err;
    bool progress = true;  // show progress of long work on `err`
    bool terminal = false; // `err` is a terminal: progress redraws one line
    bool json = false;     // info and verify: one JSON document on `out` instead of text
};

// One command as the command line knows it: its synopsis, what it does, the words it takes and its
// options, from which the words are parsed and its --help is written.
struct Command
{
    const char* name;
    const char* synopsis;
    const char* help;      // what the command does
    const char* arguments; // its positional words ("PACKAGE TAG OUTPUT"); empty for none
    std::vector<KivaTools::OptionSpec> options; // its own options; the common ones come on top
    // Checks the option values (usage errors go through usageError) and runs the command; returns
    // the process exit code.
    int (*run)(const KivaTools::CommandLine& line, const QStringList& arguments, const PackageIdentity& identity,
               Console& console);
};

// The options several commands take.
inline const KivaTools::OptionSpec kQuietOption{"quiet", 'q', "", "no progress on standard error"};
inline const KivaTools::OptionSpec kJsonOption{"json", 0, "", "one JSON document on standard output instead of the text"};

// "kivapkg: MESSAGE" and "Try 'kivapkg COMMAND --help'." on standard error; returns ExitUsage.
int usageError(const std::string& command, const QString& message);

// The value an option was given, empty when it was not.
QString optionText(const KivaTools::CommandLine& line, const char* name);

QByteArray nativePath(const QString& path);
QString quoted(const QString& text);
QString hex32(int value);
QString tagText(int tag);

// Opens the package for reading; on failure reports why (under --json in a document as well)
// and returns false.
bool openPackage(cQPackage& package, const QString& path, Console& console);

// Why an entry's stream did not open.
QString entryStreamProblem(const cQPackage::Entry& entry, const cQCompressedStream& stream);

// What is wrong with a stream read through whole: a damaged chunk ("chunk 3: ...") or chunks that
// do not add up to the size its header announces; empty when nothing is.
QString decodingProblem(const ChunkDecoding& decoding, unsigned long long decoded, unsigned long long total);

// The document on standard output, with the schema's version.
void printJson(Console& console, QJsonObject object);

// Under --json, the document of a failed info or verify: the outcome's word for scripts
// ("unreadable", "not-a-package", "damaged", "bad-signature"), the sentence for people, the exit
// code, and the entries checked so far. Prints nothing without --json.
void PrintFailureJson(Console& console, const QString& package, const QString& outcome, const QString& reason,
                      int exitCode, const QJsonArray& entries = {});

// Reads a key or signature file; says why on standard error when it cannot.
bool readSmall(const QString& path, QByteArray& text, Console& console);

// Writes a small file as every output is written (OutputFile.h); says why on standard error when
// it cannot.
bool writeSmall(const QString& path, const QByteArray& text, Secrecy secrecy, Console& console);

// Progress of one stream on the error stream, for sources large enough to take a while.
class ProgressLine : public TavexSDK::statusObject
{
public:
    ProgressLine(Console& console, QString label) : mConsole(console), mLabel(std::move(label)) {}
    ~ProgressLine() override { finish(); }

    void reportProgress(unsigned long long done, unsigned long long total) override;
    void finish();

private:
    Console& mConsole;
    QString mLabel;
    std::optional<KivaTools::ToolProgress> mProgress;
};

} // namespace kivapkg
