/*
 * Goes through the chosen drives one by one and reports, for each, what an update would meet.
 * dryRun() first lets refuseOlder() judge the package against the recorded history, and only a
 * drive that passes goes on to preview(). There a shared serial number, a failed claim or the
 * finding of UpdatePreview::look() fills one UpdateOutcome, from which the exit code, the JSON
 * object and the sentence for people are all made.
 */
#include "DryRun.h"

#include "Options.h"
#include "Output.h"
#include "PackageGate.h"
#include "UpdateReport.h"

#include "UpdateOutcome.h"
#include "UpdatePreview.h"

#include "Backend.h"

#include <memory>
#include <string>

using namespace UpdateReport;

namespace Kivaupdate {

namespace {

// The drive, claimed as an update claims it; null, with why, when another holds it.
std::unique_ptr<KivaPlatform::DriveClaim> claimDrive(const KivaDeviceList::Item& item, std::string& why)
{
    return KivaPlatform::currentBackend()->driveClaims().claim(KivaDeviceList::claimKey(item.drive), why);
}

// One drive's look, said for people and, under --json, in one object; returns the exit code the
// update would give.
int preview(const KivaDeviceList::Item& item, unsigned long long imageSize, const Options& options,
            const Output& output)
{
    // The claim is declared out here so that it lasts through the look and the report; returning
    // releases it.
    UpdateOutcome outcome;
    std::string why;
    std::unique_ptr<KivaPlatform::DriveClaim> claim;
    UpdatePreview::Finding finding;
    // Tested before claiming, so a drive whose serial number is shared is neither claimed nor
    // looked at.
    if (item.sharedSerial) {
        outcome.reason = UpdateOutcome::Reason::SerialShared;
        outcome.detail = QStringLiteral("another attached drive reports the same serial number %1").arg(item.serial);
    } else if (!(claim = claimDrive(item, why))) {
        outcome.reason = UpdateOutcome::Reason::Claimed;
        outcome.detail = QString::fromStdString(why);
    } else {
        finding = UpdatePreview::look(item.drive, imageSize);
        outcome.reason = finding.refusal;
        outcome.detail = finding.detail;
        outcome.position = finding.firstBlock;
    }
    const int code = outcome.reason == UpdateOutcome::Reason::None ? kExitSuccess : exitCodeOf(-1, outcome);
    // Emitted before the refusal returns, so under --json a refused drive gets its object too.
    if (options.json)
        output.emitJson(dryRunJson(item, outcome, code, imageSize, finding.partitionSize, finding.notChecked));
    if (outcome.reason != UpdateOutcome::Reason::None) {
        output.error(QStringLiteral("%1: an update would stop: %2").arg(item.label(), outcome.reasonText()));
        return code;
    }
    output.say(QStringLiteral("Would eject the volumes of %1 and write %2 bytes onto its tool partition%3")
                   .arg(item.label())
                   .arg(imageSize)
                   .arg(finding.partitionSize ? QStringLiteral(" of %1 bytes").arg(finding.partitionSize) : QString()));
    for (const QString& what : finding.notChecked)
        output.say(QStringLiteral("  not checked: %1").arg(what));
    return kExitSuccess;
}

} // namespace

int dryRun(const QList<KivaDeviceList::Item>& chosen, Package& package, const Options& options, const Output& output)
{
    const PackageTrust::Verdict& trust = package.trust;
    const int version = package.package.GetVersion();
    // Only a signed package can be refused as older.
    const QList<UpdateJournal::Entry> history =
        trust.keysInstalled ? UpdateJournal().history() : QList<UpdateJournal::Entry>();
    int exitCode = kExitSuccess;
    for (const KivaDeviceList::Item& item : chosen) {
        if (output.stoppedEarly(exitCode))
            return exitCode;
        const bool older = refuseOlder(item, trust, version, history, options, output, true);
        // A refusal as older counts as kExitPackage and skips the preview, but the loop goes on;
        // worse() carries the gravest code so far to the end.
        exitCode = worse(exitCode, older ? kExitPackage : preview(item, output.imageBytes(), options, output));
    }
    return exitCode;
}

} // namespace Kivaupdate
