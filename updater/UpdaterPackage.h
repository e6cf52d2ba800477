// The updater's package: its tag, name and file names, and the window title it gives (PackageTrust
// opens it).
#pragma once

#include "cQCompressedStream.h"
#include "cQPackage.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace UpdaterPackage {

inline constexpr int kTag = cQPackage::MakeTag("KIVA");
inline constexpr const char* kName = "KIVAUpdater";
// Looked for in the current directory, in this order.
inline constexpr const char* kFileName = "kivaupdate.cab";
inline constexpr const char* kHiddenFileName = ".kivaupdate.cab";
// The entry that holds the image of the drive's tool partition.
inline constexpr const char* kToolPartTag = "ToolPart";
// The title format of an OEM package may come from this attribute.
inline constexpr const char* kOemTitleAttribute = "OEMPkgTitle";

// The files a package is looked for in without a path: the two names in the current directory,
// then the two names in each of the folders, in order.
QStringList defaultPaths(const QStringList& folders = {});

// The data folder installed with the programs, found from the program's own folder
// (/usr/share/kiva-updater for a program in /usr/bin). Needs the application object.
QString installedDataFolder();

// Why a file gives no package the updater can use.
enum class FileProblem { None, Missing, Folder, Unreadable, Empty, NotAPackage, NoVersion };
// Looks at the file once (only to explain why it cannot be used); why says it in words ("is an
// empty file").
FileProblem fileProblem(const QString& path, QString& why);

// For the alert when no package opens: the places searched (the files given, or the two names in
// the current directory and then in each folder) and, for each file, why it was not used.
QString searchReport(const QStringList& paths);

// The window-title format for an open package, with the placeholders %1 to %4 for the version's
// four bytes.
QString titleFormat(cQPackage& package);

// The format filled with the version's bytes, most significant first.
QString formatTitle(const QString& format, int version);

// Reads an open stream once through: every chunk must decode and the chunks must add up to the
// stream's declared size. Leaves the stream at its first chunk. On failure, goodChunks tells how
// many chunks decoded before the damaged one. `stopped`, when given, is asked before each chunk:
// true ends the check there, as a failure.
bool checkStream(cQCompressedStream& stream, unsigned long long& goodChunks,
                 const std::function<bool()>& stopped = {});

} // namespace UpdaterPackage
