// The four kivapkg commands. Each returns the process exit code (see ExitCode) and writes its
// report to `out` and its errors, prefixed "kivapkg: ", to `err`.
#pragma once

#include "PackageValues.h"
#include "cQPackage.h"

#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QTextStream>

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

struct CreateOptions
{
    QString package;
    PackageIdentity identity;
    int version = 0;
    int flags = 0;
    QList<QPair<QString, QString>> attributes;
    QList<FileSpec> files;
    int threads = 0; // compressing threads; 0: one per core
};

struct Console
{
    QTextStream& out;
    QTextStream& err;
    bool progress = true;  // show progress of long work on `err`
    bool terminal = false; // `err` is a terminal: progress redraws one line
    bool json = false;     // info and verify: one JSON document on `out` instead of text
};

int RunCreate(const CreateOptions& options, Console& console);
int RunInfo(const QString& package, const PackageIdentity& identity, Console& console);
// `output` "-" writes to standard output.
int RunExtract(const QString& package, const QString& tag, const QString& output,
               const PackageIdentity& identity, Console& console);
int RunVerify(const QString& package, const PackageIdentity& identity, Console& console);

// Under --json, the document of a failed info or verify: the outcome's word for scripts
// ("unreadable", "not-a-package", "damaged", "bad-signature"), the sentence for people, the exit
// code, and the entries checked so far. Prints nothing without --json.
void PrintFailureJson(Console& console, const QString& package, const QString& outcome, const QString& reason,
                      int exitCode, const QJsonArray& entries = {});

} // namespace kivapkg
