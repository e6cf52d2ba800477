// What an update of several drives prints at its end, and its exit code: the worst outcome.
#pragma once

#include "KivaDeviceList.h"
#include "UpdateOutcome.h"
#include "UpdateReport.h"

#include <QJsonArray>
#include <QString>
#include <QStringList>

namespace Kivaupdate {

struct Options;
struct Output;

struct RunSummary
{
    void retryOnce(const QString& serial);

    QStringList lines;
    QJsonArray entries;
    QStringList retry; // serial numbers of the drives to update again
    int exitCode = UpdateReport::kExitSuccess;

    void add(const KivaDeviceList::Item& item, const UpdateOutcome& outcome, int result, int code);
    // Not retried: writing an older package is a choice (--allow-older), not a failure.
    void addOlder(const KivaDeviceList::Item& item);
    void addSilent(const KivaDeviceList::SilentDrive& drive);
    // A drive named by --drive that is not attached.
    void addAbsent(const QString& name);

    // The lines, the command that updates the drives not updated (with the options of this run and
    // the package it used, by absolute paths) and, under --json, the summary object.
    void print(const Options& options, const QString& packagePath, const Output& output) const;
};

} // namespace Kivaupdate
