// Where kivapkg's outputs go, and how they replace what was there: a regular file is replaced
// whole or not at all, through a temporary file in its own folder; a symbolic link is followed to
// the file it names; device nodes, pipes and standard output are written in place and never
// removed.
#pragma once

#include <QByteArrayView>
#include <QString>

class QFileDevice;

namespace kivapkg {

struct OutputTarget
{
    enum class Kind { Missing, Regular, Special };

    QString path; // the file that will be written: symbolic links followed, absolute
    Kind kind = Kind::Missing;
};

// Follows `path` through symbolic links (at most 40) to the file that will be written. False with
// a reason when that is a folder, the links loop or the file cannot be examined.
bool ResolveOutput(const QString& path, OutputTarget& target, QString& reason);

// Whether both paths name one existing file (same device and inode), whatever the path.
bool SameFile(const QString& first, const QString& second);

// Whether two resolved outputs land on one file: one path once the folders' links, "." and ".."
// are resolved (the file need not exist yet), or two names of one existing file.
bool SameOutput(const OutputTarget& first, const OutputTarget& second);

// Writes a small output whole, as the large ones are written: a regular file (or the file a link
// names) is replaced or left as it was, a device node or pipe is written in place. A secret file
// is readable by its owner alone from the moment it exists, and is refused where that cannot hold
// (a device or pipe). False with the reason.
enum class Secrecy { Public, OwnerOnly };
bool WriteSmallOutput(const QString& path, QByteArrayView data, Secrecy secrecy, QString& reason);

// The permissions a replaced file keeps, or those a new file would get (0666 less the umask).
void CopyPermissionsForReplacement(const QString& temporary, const OutputTarget& target);

// Renames `temporary` over the target in one step; false with the system's reason.
bool ReplaceWith(const QString& temporary, const OutputTarget& target, QString& reason);

// Writes all of `data`. The file reports a write the system cut short (a disk that fills up
// midway) as a short count without a reason; the rest is written again, so that a refusal leaves
// the system's reason ("No space left on device") in errorString().
bool WriteWhole(QFileDevice& file, QByteArrayView data);

// Has the system write a growing file to disk every few MiB while it is being written, so that
// the disk works while the next data is made and the final sync finds little left to do.
class WritebackPacer
{
public:
    explicit WritebackPacer(QFileDevice& file) : mFile(file) {}
    // Call after each write; false when the file's buffer could not be handed to the system.
    bool wrote();

private:
    QFileDevice& mFile;
    long long mStarted = 0; // where the range not yet handed to the disk begins
};

} // namespace kivapkg
