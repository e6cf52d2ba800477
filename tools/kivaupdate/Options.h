// kivaupdate's command line: what it asks for, parsed from the option table that --help shows.
#pragma once

#include <QString>
#include <QStringList>

namespace Kivaupdate {

struct Output;

struct Options
{
    QString simulator;
    QString package;
    bool list = false;
    QStringList drives;
    int jobs = 0; // 0: every chosen drive at once
    bool all = false;
    bool history = false;
    bool yes = false;
    bool verify = true;
    bool record = true;
    bool dryRun = false;
    bool allowOlder = false;
    bool json = false;
};

// The parsed command line (the words after the program's name); false, with the exit code given,
// when it is wrong or was answered already (--help, --version).
bool parseOptions(const QStringList& arguments, const Output& output, Options& options, int& exitCode);

} // namespace Kivaupdate
