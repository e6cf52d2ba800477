// Output targets of kivapkg.
#include "OutputFile.h"

#include "PosixFile.h"

#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace kivapkg {
namespace {

namespace fs = std::filesystem;

// encodeName() gives the bytes the system itself uses for the name, and qtPath() is its
// counterpart; a path crossing between Qt and std::filesystem should go through this pair.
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

} // namespace

// Resolves one link per turn by hand, because the final name is needed even when nothing exists
// there: a dangling link yields its destination as Missing, and the file is then created there
// while the link stays.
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
        // A missing file can come with the error set as well, so the type is asked too; that case
        // is a valid new output.
        if (error && status.type() != fs::file_type::not_found) {
            reason = reasonOf(error);
            return false;
        }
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
        // Forty links are followed; a forty-first ends the search, which is how a loop is noticed.
        if (links >= 40) {
            reason = QStringLiteral("too many levels of symbolic links");
            return false;
        }
        const fs::path next = fs::read_symlink(current, error);
        if (error) {
            reason = reasonOf(error);
            return false;
        }
        // A relative link counts from the folder holding it, not from the working directory:
        // /a/link naming b/c leads to /a/b/c.
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
}

bool SameFile(const QString& first, const QString& second)
{
    // If a path does not exist the answer is false, so an output yet to be created matches
    // nothing.
    std::error_code error;
    return fs::equivalent(fsPath(first), fsPath(second), error) && !error;
}

void CopyPermissionsForReplacement(const QString& temporary, const OutputTarget& target)
{
    if (target.kind == OutputTarget::Kind::Regular) {
        QFile::setPermissions(temporary, QFileInfo(target.path).permissions());
        return;
    }
    // With a umask of 022 this gives 0644. The temporary file starts out readable by its owner
    // alone, and the rename would carry that over.
    const fs::perms wanted = fs::perms(0666 & ~KivaPlatform::PosixFile::creationMask());
    std::error_code ignored;
    fs::permissions(fsPath(temporary), wanted, fs::perm_options::replace, ignored);
}

bool ReplaceWith(const QString& temporary, const OutputTarget& target, QString& reason)
{
    std::error_code error;
    // A rename cannot cross file systems, hence a temporary in the target's own folder.
    fs::rename(fsPath(temporary), fsPath(target.path), error);
    if (error)
        reason = reasonOf(error);
    return !error;
}

bool WriteWhole(QFileDevice& file, QByteArrayView data)
{
    while (!data.isEmpty()) {
        const qint64 written = file.write(data.data(), data.size());
        // Zero counts as failure too; otherwise a device that accepts nothing would keep this loop
        // running forever.
        if (written <= 0)
            return false;
        data = data.sliced(written);
    }
    return true;
}

bool WritebackPacer::wrote()
{
    constexpr long long kStep = 8 * 1024 * 1024;
    const long long position = mFile.pos();
    // With writes of 1 MiB, the first seven return here and the eighth hands over bytes 0 to 8
    // MiB.
    if (position - mStarted < kStep)
        return true;
    // Data still in Qt's buffer is unknown to the system, so it must go out before writeback of
    // the range starts.
    if (!mFile.flush())
        return false;
    KivaPlatform::PosixFile::startWriteback(mFile.handle(), static_cast<unsigned long long>(mStarted),
                                            static_cast<unsigned long long>(position - mStarted));
    mStarted = position;
    return true;
}

} // namespace kivapkg
