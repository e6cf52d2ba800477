// What the window's list says of a drive beside its identity: the outcome of its update in this
// run ("updated", "failed: ..."), or that its last update did not finish.
#pragma once

#include "UpdateOutcome.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QString>

#include <string>

class DriveStates
{
    Q_DECLARE_TR_FUNCTIONS(cKIVAUpdater)

public:
    // Reads again from the record of updates which drives' last update did not finish.
    void readUnfinished();
    // Keeps the outcome of the update of the drive with this unique id (none without one).
    void finished(const std::string& drive, int result, const UpdateOutcome& outcome);
    // The state of the drive with this serial (or other unique id); empty for none and for a drive
    // without one.
    QString of(const QString& drive) const;

private:
    QHash<QString, QString> mRunStates; // unique id -> "updated" or "failed: ..." in this run
    QSet<QString> mUnfinished;          // the drives whose last update did not finish
};
