// How kivaupdate reports drives and updates: exit codes, summary lines and JSON objects.
#pragma once

#include "KivaDeviceList.h"
#include "UpdateJournal.h"
#include "UpdateOutcome.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace UpdateReport {

// The version of the JSON objects' shape, in each of them, so that scripts can tell versions apart.
inline constexpr int kJsonSchema = 1;

enum ExitCode {
    kExitSuccess = 0,
    kExitUsage = 1,          // usage error, or the update was not confirmed
    kExitPackage = 2,        // the package cannot be loaded or is damaged; nothing ejected
    kExitNotFree = 3,        // volumes not ejected, or the drive claimed elsewhere; nothing written
    kExitWriteFailed = 4,    // writing failed after it began: the partition is incomplete
    kExitNoDrive = 5,        // no drive, or no access to drives
    kExitRefused = 6,        // the drive refused before anything was written
    kExitVerifyFailed = 7,   // the partition does not read back as written
    kExitInterrupted = 130,  // stopped by a signal
};

// The exit code for an update that ended with this result code and outcome.
int exitCodeOf(int result, const UpdateOutcome& outcome);

// The worse of two exit codes: an incomplete partition counts worst, then an unverified one, then
// the failures that left the drive untouched.
int worse(int a, int b);

// "interrupted after N of M bytes: the tool partition is incomplete; update again" and the like:
// the reason and the partition's state in one sentence.
QString outcomeSentence(const UpdateOutcome& outcome);

// One line of the --all summary: "[0] serial 0123: complete, verified".
QString summaryLine(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int result);

// A summary line for a drive that is attached but does not answer, and so was not updated.
QString silentSummaryLine(const KivaDeviceList::SilentDrive& drive);
// A summary line for a drive named by --drive that is not attached.
QString absentSummaryLine(const QString& name);

// The command that updates just these drives again, with the options that shaped this run (each
// word quoted for a POSIX shell where it needs it): "kivaupdate --drive KIVA1 --yes"; its words
// unquoted, as a program would pass them.
QString retryCommand(const QStringList& serials, const QStringList& options);
QStringList retryArguments(const QStringList& serials, const QStringList& options);

// One drive's entry in the summary object: an update's end; a package refused for being older
// (outcome "older"); a drive that does not answer (outcome "not-answering").
QJsonObject summaryEntry(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int exitCode);
QJsonObject olderSummaryEntry(const KivaDeviceList::Item& item);
QJsonObject silentSummaryEntry(const KivaDeviceList::SilentDrive& drive);
// A drive named by --drive that is not attached (outcome "not-attached").
QJsonObject absentSummaryEntry(const QString& name);
// The end of an update of several drives: every drive's entry, the exit code and the command
// that retries those not updated, as a shell line and as its words (null when there are none).
QJsonObject summaryJson(const QJsonArray& drives, int exitCode, const QString& retry,
                        const QStringList& retryArguments);

QJsonObject itemJson(const KivaDeviceList::Item& item, int index, bool unfinished);
QJsonObject silentJson(const KivaDeviceList::SilentDrive& drive);
// An update's end; bytesTotal is the image's size, known from the package whatever the outcome.
QJsonObject outcomeJson(const KivaDeviceList::Item& item, int result, const UpdateOutcome& outcome, int exitCode,
                        qint64 durationMs, unsigned long long imageSize);
// A dry run's finding for one drive: the outcome the update would have, and what was not checked.
QJsonObject dryRunJson(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int exitCode,
                       unsigned long long imageSize, unsigned long long partitionSize, const QStringList& notChecked);
// A run that ended before any drive was updated: usage, package, drives, confirmation.
QJsonObject endJson(const QString& outcome, const QString& reason, int exitCode,
                    std::optional<unsigned long long> imageSize);
QJsonObject historyJson(const UpdateJournal::Entry& entry);

// "1.2.3.4"
QString versionText(int version);
QString versionForPeople(int version);

// One JSON object on one line.
QByteArray line(const QJsonObject& object);

} // namespace UpdateReport
