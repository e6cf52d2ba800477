// Output targets of kivapkg.
#include "OutputFile.h"

#include "PosixFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace kivapkg {
namespace {

namespace fs = std::filesystem;

fs::path fsPath(const QString& path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

QString qtPath(const fs::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

QString reasonOf(const std::error_code& error)
{
    return QString::fromLocal8Bit(error.message().c_str());
}

// The path with its folders' links, "." and ".." resolved, as far as it exists.
fs::path settled(const QString& path)
{
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(fsPath(path), error);
    // When the path cannot be resolved, "." and ".." are still removed by text alone, so there is
    // something to compare.
    return error ? fsPath(path).lexically_normal() : resolved;
}

// A temporary file written without Qt's buffer, so that a secret passes through no buffer that
// is freed unwiped. It is created readable by its owner alone.
class DirectTemporaryFile : public QTemporaryFile
{
public:
    using QTemporaryFile::QTemporaryFile;
    // QTemporaryFile keeps the open() that takes a mode protected, so a subclass is needed to ask
    // for Unbuffered.
    bool openDirect() { return open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

// For devices and pipes, where a rename would put a plain file in place of the device. What was
// written before a failure cannot be taken back.
bool writeInPlace(const QString& path, QByteArrayView data, QString& reason)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || !WriteWhole(file, data)) {
        reason = file.errorString();
        return false;
    }
    return true;
}

bool replaceWhole(const OutputTarget& target, QByteArrayView data, Secrecy secrecy, QString& reason)
{
    // Placed in the target's own folder because a rename cannot cross file systems. Until that
    // rename, the old target stays whole.
    DirectTemporaryFile temporary(QFileInfo(target.path).absolutePath() + QStringLiteral("/.kivapkg-XXXXXX.part"));
    if (!temporary.openDirect()) {
        reason = temporary.errorString();
        return false;
    }
    // Permissions are settled while the file is still empty, so the data is never in it under a
    // mode meant for something else.
    if (secrecy == Secrecy::OwnerOnly)
        temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    else
        CopyPermissionsForReplacement(temporary.fileName(), target);
    if (!WriteWhole(temporary, data)) {
        reason = temporary.errorString();
        return false;
    }
    temporary.close();
    if (!ReplaceWith(temporary.fileName(), target, reason))
        return false;
    // Only after the rename: on every earlier return the destructor still deletes the partial
    // file. From here on the temporary name no longer belongs to this object.
    temporary.setAutoRemove(false);
    return true;
}

} // namespace

// Follows symbolic links one at a time to the path that will really be written, so that a later
// rename replaces the file and not the link to it. `target` is set only on success, `reason` only
// on failure.
bool ResolveOutput(const QString& path, OutputTarget& target, QString& reason)
{
    std::error_code error;
    fs::path current = fs::absolute(fsPath(path), error);
    if (error) {
        reason = reasonOf(error);
        return false;
    }
    for (int links = 0;; ++links) {
        const fs::file_status status = fs::symlink_status(current, error);
        // A missing file may come with `error` set; that is a valid answer here and is handled
        // next.
        if (error && status.type() != fs::file_type::not_found) {
            reason = reasonOf(error);
            return false;
        }
        // Also reached through a dangling link, in which case the file is to be created where the
        // link points.
        if (status.type() == fs::file_type::not_found) {
            target = {qtPath(current), OutputTarget::Kind::Missing};
            return true;
        }
        if (status.type() != fs::file_type::symlink) {
            if (status.type() == fs::file_type::directory) {
                reason = QStringLiteral("is a directory");
                return false;
            }
            target = {qtPath(current), status.type() == fs::file_type::regular ? OutputTarget::Kind::Regular
                                                                            : OutputTarget::Kind::Special};
            return true;
        }
        // Ends link cycles such as a to b to a: 40 links are followed and the 41st is refused.
        if (links >= 40) {
            reason = QStringLiteral("too many levels of symbolic links");
            return false;
        }
        const fs::path next = fs::read_symlink(current, error);
        if (error) {
            reason = reasonOf(error);
            return false;
        }
        // A relative link counts from the folder that holds it: /a/out pointing to b/c leads to
        // /a/b/c.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
}

bool SameFile(const QString& first, const QString& second)
{
    std::error_code error;
    // Compares the files themselves, so two hard links to one file match. A missing file or an
    // error gives false.
    return fs::equivalent(fsPath(first), fsPath(second), error) && !error;
}

bool SameOutput(const OutputTarget& first, const OutputTarget& second)
{
    // The path comparison catches two names for a file that does not exist yet, where SameFile()
    // has nothing to compare; SameFile() adds hard links.
    return settled(first.path) == settled(second.path) || SameFile(first.path, second.path);
}

void CopyPermissionsForReplacement(const QString& temporary, const OutputTarget& target)
{
    if (target.kind == OutputTarget::Kind::Regular) {
        QFile::setPermissions(temporary, QFileInfo(target.path).permissions());
        return;
    }
    // A target that is not a regular file gives no mode to copy, so the temporary gets that of a
    // newly created file: a mask of 022 gives 0644. If setting it fails, the temporary keeps the
    // mode it had.
    const fs::perms wanted = fs::perms(0666 & ~KivaPlatform::PosixFile::creationMask());
    std::error_code ignored;
    fs::permissions(fsPath(temporary), wanted, fs::perm_options::replace, ignored);
}

bool ReplaceWith(const QString& temporary, const OutputTarget& target, QString& reason)
{
    std::error_code error;
    // On POSIX systems this replaces an existing target in one step. The target's path must
    // already be resolved, because renaming onto a link replaces the link.
    fs::rename(fsPath(temporary), fsPath(target.path), error);
    if (error)
        reason = reasonOf(error);
    return !error;
}

bool WriteWhole(QFileDevice& file, QByteArrayView data)
{
    while (!data.isEmpty()) {
        const qint64 written = file.write(data.data(), data.size());
        // Zero counts as failure, or a device that accepts nothing would keep the loop running
        // forever. A short write just continues: 4 of 10 bytes written leaves 6. Empty data
        // succeeds without a write.
        if (written <= 0)
            return false;
        data = data.sliced(written);
    }
    return true;
}

bool WriteSmallOutput(const QString& path, QByteArrayView data, Secrecy secrecy, QString& reason)
{
    OutputTarget target;
    if (!ResolveOutput(path, target, reason))
        return false;
    if (target.kind != OutputTarget::Kind::Special)
        return replaceWhole(target, data, secrecy, reason);
    // Refused before the target is opened, so no byte of a secret reaches it.
    if (secrecy == Secrecy::OwnerOnly) {
        reason = QStringLiteral("is a device or pipe, which cannot be kept readable by its owner alone");
        return false;
    }
    return writeInPlace(target.path, data, reason);
}

bool WritebackPacer::wrote()
{
    constexpr long long kStep = 8 * 1024 * 1024;
    const long long position = mFile.pos();
    // Acts only once 8 MiB have gathered since mStarted: from 0, a position of 8388607 does
    // nothing, while 9000000 starts writeback of 9000000 bytes and moves mStarted there.
    if (position - mStarted < kStep)
        return true;
    // Bytes still in the file object's buffer are unknown to the descriptor used below, so they
    // are pushed out first. A failed flush is the only case that returns false, and it leaves
    // mStarted where it was.
    if (!mFile.flush())
        return false;
    KivaPlatform::PosixFile::startWriteback(mFile.handle(), static_cast<unsigned long long>(mStarted),
                                            static_cast<unsigned long long>(position - mStarted));
    mStarted = position;
    return true;
}

} // namespace kivapkg
