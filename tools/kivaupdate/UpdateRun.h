// The update itself: the confirmation, then one drive through the worker or several at the same
// time, and for several (or --all) the summary.
#pragma once

#include "KivaDeviceList.h"

#include <QList>
#include <QStringList>

namespace Kivaupdate {

struct Options;
struct Output;
struct Package;

// Asks on the terminal before the drives are rewritten; false, with the exit code given, when the
// update is not confirmed or a stop was asked for at the question.
bool confirmUpdate(const QList<KivaDeviceList::Item>& chosen, const Output& output, int& exitCode);

// Updates the chosen drives; drives that are attached but do not answer count as not updated
// under --all, and so do the drives named that are not attached (absent). Returns the exit code:
// the worst outcome's.
int update(const QList<KivaDeviceList::Item>& chosen, const QList<KivaDeviceList::SilentDrive>& silent,
           const QStringList& absent, Package& package, const Options& options, const Output& output);

} // namespace Kivaupdate
