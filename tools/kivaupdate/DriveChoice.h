// The drives a run sees and the ones it works on: the list (--list), the drives named by --drive
// or every drive (--all), and what is said of drives that are attached but do not answer.
#pragma once

#include "DriveInfo.h"
#include "KivaDeviceList.h"
#include "ScsiDrivesManager.h"

#include <QList>
#include <QStringList>

#include <list>

namespace Kivaupdate {

struct Options;
struct Output;

// The drives found when it was made: those that answer, numbered as the window lists them, and
// those attached that do not. They stay open while it lives.
struct FoundDrives
{
    FoundDrives();
    FoundDrives(const FoundDrives&) = delete;
    FoundDrives& operator=(const FoundDrives&) = delete;

    TavexScsiLib::ScsiDrivesManager manager;
    std::list<TavexScsiLib::spDriveInfo> drives;
    QList<KivaDeviceList::SilentDrive> silent;
    QList<KivaDeviceList::Item> items;
};

// Names the drives that are attached but do not answer (JSON objects too under json), but for one
// that the command line names, which gets a sentence of its own.
void reportSilent(const FoundDrives& found, bool json, const QStringList& named, const Output& output);

// Lists the drives, marking those whose last update (of `unfinished`) did not finish; returns the
// exit code.
int listDrives(const FoundDrives& found, const QStringList& unfinished, const Options& options, const Output& output);

// The drives to update: every one with --all, else those named by --drive in the order given;
// absent: the names, among several, of drives not attached (each once), which the others do not
// wait for. False, with the exit code given, when there is none, or a drive named is silent,
// unknown (the only one named, or none named is attached), named twice, or named by a number that
// may be another drive's.
bool chooseDrives(const FoundDrives& found, const Options& options, const Output& output,
                  QList<KivaDeviceList::Item>& chosen, QStringList& absent, int& exitCode);

} // namespace Kivaupdate
