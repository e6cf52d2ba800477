// kivapkg create: a package built from files, checked whole before the output is touched.
#pragma once

#include "KivapkgConsole.h"
#include "PackageValues.h"

#include <QList>
#include <QPair>

namespace kivapkg {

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

Command createCommand();

int RunCreate(const CreateOptions& options, Console& console);

} // namespace kivapkg
