/*
 * Turns results into the exit codes, sentences and JSON objects that kivaupdate gives out.
 * exitCodeOf maps one drive's outcome to a code and worse merges codes over a run. The summary
 * functions come in pairs, a text line and a JSON entry for the same case, and summaryJson wraps
 * the entries with the retry command in both its forms. The functions keep no state between calls,
 * and line makes the final bytes of an object.
 */
#include "UpdateReport.h"

#include "PackageFormat.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace UpdateReport {
namespace {

using Reason = UpdateOutcome::Reason;
using PartitionState = UpdateOutcome::PartitionState;

// These words serve the JSON "partition" field and the end of summaryLine alike, so a change here
// reaches both. A value outside the three gives an empty string.
QString stateKey(PartitionState state)
{
    switch (state) {
    case PartitionState::Untouched: return QStringLiteral("untouched");
    case PartitionState::Incomplete: return QStringLiteral("incomplete");
    case PartitionState::Complete: return QStringLiteral("complete");
    }
    return {};
}

// Orders exit codes by severity, apart from their numeric values. A code not listed ranks 9, above
// all others, so it is not hidden by a known one; a new exit code needs its place here.
int rank(int exitCode)
{
    switch (exitCode) {
    case kExitSuccess: return 0;
    case kExitUsage: return 1;
    case kExitRefused: return 2;
    case kExitNotFree: return 3;
    case kExitNoDrive: return 4;
    case kExitPackage: return 5;
    case kExitVerifyFailed: return 6;
    case kExitWriteFailed: return 7;
    case kExitInterrupted: return 8;
    default: return 9;
    }
}

} // namespace

int exitCodeOf(int result, const UpdateOutcome& outcome)
{
    // The reason decides; result counts only when there is none, so a nonzero result without a
    // reason becomes kExitWriteFailed.
    switch (outcome.reason) {
    case Reason::None: return result == 0 ? kExitSuccess : kExitWriteFailed;
    case Reason::Interrupted: return kExitInterrupted;
    // Damage found before the first write is the package's fault alone; found later, it has left
    // the partition partly written, and that is the graver news.
    case Reason::PackageDamaged: return outcome.state == PartitionState::Untouched ? kExitPackage : kExitWriteFailed;
    case Reason::NoDrive: return kExitNoDrive;
    case Reason::Claimed:
    case Reason::SerialShared:
    case Reason::NotEjected: return kExitNotFree;
    case Reason::NotRecorded: return kExitRefused;
    case Reason::VerifyMismatch:
    case Reason::ReadBackFailed: return kExitVerifyFailed;
    case Reason::DriveNotReady:
    case Reason::VendorAccessRefused:
    case Reason::NoDescriptor:
    case Reason::PartitionOverMap:
    case Reason::ImageTooLarge:
    case Reason::DriveGone:
        // Gone while the written image was being read back: it could not be checked.
        if (outcome.state == PartitionState::Complete)
            return kExitVerifyFailed;
        // The other states are judged as a failed write: Untouched gives kExitRefused, Incomplete
        // gives kExitWriteFailed.
        [[fallthrough]];
    case Reason::WriteFailed:
        return outcome.state == PartitionState::Untouched ? kExitRefused : kExitWriteFailed;
    }
    // Reached only by a value that is none of the cases above.
    return kExitWriteFailed;
}

int worse(int a, int b)
{
    // On equal rank a stays, so the earlier code wins. With kExitNoDrive (4) and kExitPackage (5)
    // the result is kExitPackage, in either order.
    return rank(b) > rank(a) ? b : a;
}

QString outcomeSentence(const UpdateOutcome& outcome)
{
    if (outcome.reason == Reason::None)
        return outcome.stateText();
    if (outcome.reason == Reason::Interrupted) {
        if (outcome.state == PartitionState::Untouched)
            return QStringLiteral("interrupted before anything was written: the tool partition is untouched");
        if (outcome.state == PartitionState::Complete)
            return QStringLiteral("interrupted while reading back: the tool partition was written but not verified; "
                                  "update again");
        // Only Incomplete is left here, the one state in which the byte counts tell something.
        return QStringLiteral("interrupted after %1 of %2 bytes: the tool partition is incomplete; update again")
            .arg(outcome.written)
            .arg(outcome.total);
    }
    return QStringLiteral("%1; %2").arg(outcome.reasonText(), outcome.stateText());
}

QString summaryLine(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int result)
{
    // With a serial, only the first word of the text is kept: text "ABC 100 GB" and serial 42 give
    // "ABC serial 42". Without one the whole text has to identify the drive.
    const QString who = item.serial.isEmpty() ? item.text : QStringLiteral("%1 serial %2").arg(item.text.section(QLatin1Char(' '), 0, 0), item.serial);
    if (result == 0)
        return QStringLiteral("%1: %2").arg(who, outcome.verified ? QStringLiteral("complete, verified")
                                                                  : QStringLiteral("complete, not verified"));
    // Only an interruption before the first write reads as "not started"; a later one falls
    // through to "failed" with its partition state.
    if (outcome.reason == Reason::Interrupted && outcome.state == PartitionState::Untouched)
        return QStringLiteral("%1: not started (interrupted before anything was written), untouched").arg(who);
    return QStringLiteral("%1: failed (%2), %3").arg(who, outcome.reasonText(), stateKey(outcome.state));
}

QString silentSummaryLine(const KivaDeviceList::SilentDrive& drive)
{
    const QString who = drive.serial.isEmpty() ? QStringLiteral("%1 (no serial)").arg(drive.device)
                                               : QStringLiteral("serial %1").arg(drive.serial);
    return QStringLiteral("%1: not updated, the drive is attached but %2").arg(who, drive.reason);
}

QString absentSummaryLine(const QString& name)
{
    return QStringLiteral("%1: not updated, the drive is not attached").arg(name);
}

namespace {

// A word as a POSIX shell reads it back unchanged.
QString shellWord(const QString& word)
{
    // The + refuses an empty word, which then goes on to be quoted as '' and so remains an
    // argument of its own.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped one and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QStringLiteral("'%1'").arg(quoted);
}

} // namespace

QStringList retryArguments(const QStringList& serials, const QStringList& options)
{
    // The program's name comes first, so the list is a whole command. Options --yes with serials A
    // and B give: kivaupdate --yes --drive A --drive B.
    QStringList words = QStringList{QStringLiteral("kivaupdate")} + options;
    for (const QString& serial : serials)
        words << QStringLiteral("--drive") << serial;
    return words;
}

QString retryCommand(const QStringList& serials, const QStringList& options)
{
    QStringList words;
    // Built from the same list as the JSON's retryArguments, so both forms describe one run; only
    // this one is quoted, since a shell will split it.
    for (const QString& word : retryArguments(serials, options))
        words << shellWord(word);
    return words.join(QLatin1Char(' '));
}

namespace {

// The one shape of a drive in the summary, whatever happened to it, so that scripts find the same
// five keys in each entry.
QJsonObject entry(const QString& drive, const QString& serial, const QString& outcome, PartitionState state,
                  int exitCode)
{
    QJsonObject object;
    object[QStringLiteral("drive")] = drive;
    object[QStringLiteral("serial")] = serial;
    object[QStringLiteral("outcome")] = outcome;
    object[QStringLiteral("partition")] = stateKey(state);
    object[QStringLiteral("exitCode")] = exitCode;
    return object;
}

} // namespace

QJsonObject summaryEntry(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int exitCode)
{
    // The code is the caller's, not worked out again, so the entry agrees with what was folded
    // into the run's exit code.
    return entry(item.text.trimmed(), item.serial, outcome.reasonKey(), outcome.state, exitCode);
}

QJsonObject olderSummaryEntry(const KivaDeviceList::Item& item)
{
    return entry(item.text.trimmed(), item.serial, QStringLiteral("older"), PartitionState::Untouched, kExitPackage);
}

QJsonObject silentSummaryEntry(const KivaDeviceList::SilentDrive& drive)
{
    return entry(drive.device, drive.serial, QStringLiteral("not-answering"), PartitionState::Untouched, kExitNoDrive);
}

QJsonObject absentSummaryEntry(const QString& name)
{
    // No device was found, so the drive text is empty and the name that was asked for stands in
    // the serial field.
    return entry(QString(), name, QStringLiteral("not-attached"), PartitionState::Untouched, kExitNoDrive);
}

QJsonObject summaryJson(const QJsonArray& drives, int exitCode, const QString& retry,
                        const QStringList& retryArguments)
{
    QJsonObject object;
    object[QStringLiteral("schema")] = kJsonSchema;
    object[QStringLiteral("outcome")] = QStringLiteral("summary");
    object[QStringLiteral("drives")] = drives;
    // Nothing to retry is written as null here and below; the keys themselves stay present.
    object[QStringLiteral("retry")] = retry.isEmpty() ? QJsonValue() : QJsonValue(retry);
    object[QStringLiteral("retryArguments")] =
        retryArguments.isEmpty() ? QJsonValue() : QJsonValue(QJsonArray::fromStringList(retryArguments));
    object[QStringLiteral("exitCode")] = exitCode;
    return object;
}

QJsonObject itemJson(const KivaDeviceList::Item& item, int index, bool unfinished)
{
    QJsonObject object;
    object[QStringLiteral("schema")] = kJsonSchema;
    object[QStringLiteral("index")] = index;
    object[QStringLiteral("product")] = item.product;
    object[QStringLiteral("serial")] = item.serial;
    // JSON numbers in Qt are doubles, exact for whole numbers up to 2^53, about 9 million GB; the
    // byte counts below are converted the same way.
    object[QStringLiteral("capacity")] = double(item.capacity);
    object[QStringLiteral("answering")] = true;
    object[QStringLiteral("unfinishedUpdate")] = unfinished;
    return object;
}

QJsonObject silentJson(const KivaDeviceList::SilentDrive& drive)
{
    QJsonObject object;
    object[QStringLiteral("schema")] = kJsonSchema;
    // A silent drive has no place in the numbered list; null keeps the key that itemJson also
    // writes, and "answering" tells the two kinds apart.
    object[QStringLiteral("index")] = QJsonValue();
    object[QStringLiteral("serial")] = drive.serial;
    object[QStringLiteral("device")] = drive.device;
    object[QStringLiteral("answering")] = false;
    object[QStringLiteral("reason")] = drive.reason;
    return object;
}

QJsonObject outcomeJson(const KivaDeviceList::Item& item, int result, const UpdateOutcome& outcome, int exitCode,
                        qint64 durationMs, unsigned long long imageSize)
{
    QJsonObject object;
    object[QStringLiteral("schema")] = kJsonSchema;
    object[QStringLiteral("drive")] = item.text.trimmed();
    object[QStringLiteral("serial")] = item.serial;
    object[QStringLiteral("result")] = result;
    object[QStringLiteral("outcome")] = outcome.reasonKey();
    object[QStringLiteral("reason")] = outcome.reasonText();
    object[QStringLiteral("partition")] = stateKey(outcome.state);
    object[QStringLiteral("bytesWritten")] = double(outcome.written);
    // Taken from the package's image size, not from outcome.total.
    object[QStringLiteral("bytesTotal")] = double(imageSize);
    object[QStringLiteral("verified")] = outcome.verified;
    object[QStringLiteral("durationMs")] = double(durationMs);
    object[QStringLiteral("exitCode")] = exitCode;
    return object;
}

QJsonObject dryRunJson(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int exitCode,
                       unsigned long long imageSize, unsigned long long partitionSize, const QStringList& notChecked)
{
    QJsonObject object;
    object[QStringLiteral("schema")] = kJsonSchema;
    object[QStringLiteral("dryRun")] = true;
    object[QStringLiteral("drive")] = item.text.trimmed();
    object[QStringLiteral("serial")] = item.serial;
    // A dry run without objections gets its own word, so that it cannot be mistaken for a finished
    // update.
    object[QStringLiteral("outcome")] = outcome.reason == Reason::None ? QStringLiteral("would-update") : outcome.reasonKey();
    object[QStringLiteral("reason")] = outcome.reasonText();
    object[QStringLiteral("partition")] = stateKey(PartitionState::Untouched);
    object[QStringLiteral("bytesTotal")] = double(imageSize);
    // A size of 0 is written as null, not as a partition of no bytes.
    object[QStringLiteral("partitionBytes")] = partitionSize ? QJsonValue(double(partitionSize)) : QJsonValue();
    object[QStringLiteral("notChecked")] = QJsonArray::fromStringList(notChecked);
    object[QStringLiteral("exitCode")] = exitCode;
    return object;
}

QJsonObject endJson(const QString& outcome, const QString& reason, int exitCode, std::optional<unsigned long long> imageSize)
{
    QJsonObject object;
    object[QStringLiteral("schema")] = kJsonSchema;
    object[QStringLiteral("outcome")] = outcome;
    object[QStringLiteral("reason")] = reason;
    object[QStringLiteral("exitCode")] = exitCode;
    // The test is for presence, not for zero: a known size of 0 is written as 0, an unknown one as
    // null.
    object[QStringLiteral("bytesTotal")] = imageSize ? QJsonValue(double(*imageSize)) : QJsonValue();
    return object;
}

QJsonObject historyJson(const UpdateJournal::Entry& entry)
{
    // The stored line, with the version as people read it and the state named as in outcomes.
    QJsonObject object = UpdateJournal::toJson(entry);
    object[QStringLiteral("schema")] = kJsonSchema;
    object[QStringLiteral("time")] = entry.time.toUTC().toString(Qt::ISODate);
    object[QStringLiteral("packageVersion")] = versionText(entry.packageVersion);
    // take removes "state" and returns its value, so the key is renamed, not doubled. The right
    // side runs first under C++17, before the new key is inserted.
    object[QStringLiteral("partition")] = object.take(QStringLiteral("state"));
    return object;
}

QString versionText(int version)
{
    // The cast keeps the bits, so a version with its top bit set, negative as an int, comes out as
    // the large unsigned number it was: -1 becomes 4294967295.
    return PackageFormat::VersionText(static_cast<quint32>(version));
}

QString versionForPeople(int version)
{
    return PackageFormat::VersionForPeople(static_cast<quint32>(version));
}

QByteArray line(const QJsonObject& object)
{
    // Compact output has no line breaks, and those inside strings are escaped, so a reader can
    // take one line as one object.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace UpdateReport
