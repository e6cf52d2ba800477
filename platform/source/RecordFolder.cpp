/*
 * Works on the files of one folder through a descriptor held open for the object's life, so
 * operations stay with that folder even if its path later leads elsewhere. open() starts from a
 * path and folder() goes down from an open one; both rely on openFolderAt to refuse links, other
 * users' folders and folders that others may write. read() and appendLine() get their file from
 * openFile(), which applies the same rules to the file, while check() applies them to a name
 * without opening it. replace() never writes into the existing file but renames a finished one
 * over it. Failures are told as a sentence in error.
 */
#include "RecordFolder.h"

#include "FileStatus.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivaPlatform {
namespace {

using Status = RecordFolder::Status;

// The error number is an argument, so a caller can save errno before further calls overwrite it.
std::string failure(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

const char* kindOf(mode_t mode)
{
    return FileStatus::kindName(FileStatus::kindOfMode(mode));
}

// The mask drops the file type bits and leaves at most four octal digits: a regular file of mode
// 0100664 gives "0664".
std::string modeText(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether what status describes may hold owner's records: of the kind wanted, owner's, and not
// writable by group or others. False with the sentence in error.
bool belongsTo(const struct stat& status, bool folder, std::uint32_t owner, const std::string& path, std::string& error)
{
    const bool rightKind = folder ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
    if (!rightKind) {
        error = path + " is " + kindOf(status.st_mode) + (folder ? ", not a folder of records" : ", not a file of records");
    } else if (status.st_uid != owner) {
        error = path + " belongs to another user (uid " + std::to_string(status.st_uid) + "), not to the user (uid "
                + std::to_string(owner) + ") whose records it would hold";
    } else if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        // Being readable by others is no reason to refuse: 0644 passes here and 0664 does not.
        error = path + " may be changed by other users (mode " + modeText(status.st_mode)
                + "): records are not kept there; remove their write permission (chmod go-w)";
    } else {
        return true;
    }
    return false;
}

// Opens and checks the folder name in dir (AT_FDCWD for a path), making it first with create.
int openFolderAt(int dir, const std::string& name, const std::string& path, std::uint32_t owner, bool create,
                 Status& status, std::string& error)
{
    // An existing name is no failure here, because whatever is there is opened and judged below
    // like any other.
    if (create && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
        status = Status::Failed;
        error = failure("cannot make the folder", path, errno);
        return -1;
    }
    // O_NOFOLLOW covers the last component only; links higher up in a path are still followed.
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved first, because the fstatat below may change errno.
        const int why = errno;
        struct stat there {};
        const bool link = ::fstatat(dir, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode);
        // A link may be reported as ELOOP or as ENOTDIR, so both mean Refused, and the separate
        // look at the name decides which sentence is given.
        status = why == ENOENT ? Status::Missing : why == ELOOP || why == ENOTDIR ? Status::Refused : Status::Failed;
        error = link             ? path + " is a symbolic link: records are never kept through a link"
                : why == ENOTDIR ? path + " is not a folder"
                                 : failure("cannot open the folder", path, why);
        return -1;
    }
    struct stat opened {};
    // Examines the descriptor and not the name, so the folder judged is the very one that will be
    // used.
    if (::fstat(fd, &opened) != 0) {
        status = Status::Failed;
        error = failure("cannot examine the folder", path, errno);
    } else if (!belongsTo(opened, true, owner, path, error)) {
        status = Status::Refused;
    } else {
        // What others could read of an older folder (serials, times) becomes the user's alone.
        if (create && (opened.st_mode & 077))
            ::fchmod(fd, 0700);
        status = Status::Done;
        // The one path that keeps the descriptor, which now belongs to the caller; the refusals
        // above fall through to the close below.
        return fd;
    }
    ::close(fd);
    return -1;
}

// Makes the missing folders above path, each for the user alone.
bool makeParents(const std::string& path, std::string& error)
{
    // For "/a/b/c" this tries "/", "/a" and "/a/b", and leaves "c" to openFolderAt. Folders
    // already there are accepted as they are, and a bare name has no parents to make.
    std::filesystem::path made;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    for (const auto& part : parent) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
            error = failure("cannot make the folder", made.string(), errno);
            return false;
        }
    }
    return true;
}

// One write may take only part of the data, so it goes on from where the last one stopped. On
// false, errno still tells why and part of the data may have been written.
bool writeAll(int fd, const char* data, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

// Takes over fd, which the destructor closes.
RecordFolder::RecordFolder(int fd, std::string path, std::uint32_t owner)
    : mFd(fd), mPath(std::move(path)), mOwner(owner)
{
}

RecordFolder::~RecordFolder()
{
    ::close(mFd);
}

// The effective user, since that is normally the one to whom newly made files belong.
std::uint32_t RecordFolder::currentUser()
{
    return ::geteuid();
}

// Parents are made only with create; without it a missing folder comes back as null with
// Status::Missing.
std::unique_ptr<RecordFolder> RecordFolder::open(const std::string& path, std::uint32_t owner, bool create,
                                                 Status& status, std::string& error)
{
    if (create && !makeParents(path, error)) {
        status = Status::Failed;
        return nullptr;
    }
    const int fd = openFolderAt(AT_FDCWD, path, path, owner, create, status, error);
    return fd < 0 ? nullptr : std::unique_ptr<RecordFolder>(new RecordFolder(fd, path, owner));
}

// The name is looked up from mFd, not from the path, and the new object inherits the owner its own
// files are checked against.
std::unique_ptr<RecordFolder> RecordFolder::folder(const std::string& name, bool create, Status& status,
                                                   std::string& error) const
{
    const int fd = openFolderAt(mFd, name, pathOf(name), mOwner, create, status, error);
    return fd < 0 ? nullptr : std::unique_ptr<RecordFolder>(new RecordFolder(fd, pathOf(name), mOwner));
}

// Serves the messages and the paths of subfolders; the file calls use mFd with the bare name.
std::string RecordFolder::pathOf(const std::string& name) const
{
    return mPath + "/" + name;
}

// Looks without opening. A link is examined itself and so refused as not being a regular file.
// Missing leaves error untouched.
RecordFolder::Status RecordFolder::check(const std::string& name, std::string& error) const
{
    struct stat status {};
    if (::fstatat(mFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return Status::Missing;
        error = failure("cannot examine", pathOf(name), errno);
        return Status::Failed;
    }
    return belongsTo(status, false, mOwner, pathOf(name), error) ? Status::Done : Status::Refused;
}

// Returns a descriptor the caller must close, or -1 with status and error set. With append a
// missing file is created, and the file is opened for reading too, because appendLine looks at its
// last byte.
int RecordFolder::openFile(const std::string& name, bool append, Status& status, std::string& error) const
{
    // Without waiting: what is there may be a FIFO or a device, which is then refused.
    const int flags = (append ? O_RDWR | O_APPEND | O_CREAT : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd;
    do {
        fd = ::openat(mFd, name.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int why = errno;
        // A link, a folder or a socket cannot be opened so: say what is there.
        struct stat there {};
        if (why != ENOENT && ::fstatat(mFd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0
            && !belongsTo(there, false, mOwner, pathOf(name), error)) {
            status = Status::Refused;
            return -1;
        }
        status = why == ENOENT ? Status::Missing : Status::Failed;
        error = failure("cannot open", pathOf(name), why);
        return -1;
    }
    // The checks that count are made on what was opened.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || !belongsTo(opened, false, mOwner, pathOf(name), error)) {
        status = Status::Refused;
        ::close(fd);
        return -1;
    }
    // Only a file about to be written is tightened, for example from 0644 to 0600; reading leaves
    // its mode alone.
    if (append && (opened.st_mode & 077))
        ::fchmod(fd, 0600);
    // Regular files never block; later reads and writes may wait as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    status = Status::Done;
    return fd;
}

// Gives at most maxBytes, taken from the end of the file when it is longer, and tells through cut
// whether the beginning was left out.
RecordFolder::Status RecordFolder::read(const std::string& name, std::size_t maxBytes, std::string& data,
                                        std::string& error, bool* cut) const
{
    data.clear();
    if (cut)
        *cut = false;
    Status status;
    const int fd = openFile(name, false, status, error);
    if (fd < 0)
        return status;
    struct stat opened {};
    ::fstat(fd, &opened);
    const std::size_t size = static_cast<std::size_t>(std::max<off_t>(opened.st_size, 0));
    // With 100 bytes in the file and maxBytes 30, reading starts at offset 70 and cut becomes
    // true; with maxBytes 100 or more it starts at 0.
    off_t offset = static_cast<off_t>(size > maxBytes ? size - maxBytes : 0);
    if (cut)
        *cut = offset > 0;
    // Room for what the file holds now, not for the most it may hold.
    data.reserve(std::min(size, maxBytes));
    char piece[65536];
    while (data.size() < maxBytes) {
        // The request is limited by what is still allowed, so data never exceeds maxBytes even if
        // the file grows meanwhile.
        const ssize_t n = ::pread(fd, piece, std::min(sizeof piece, maxBytes - data.size()), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = failure("cannot read", pathOf(name), errno);
            ::close(fd);
            // A partly read file is not handed out.
            data.clear();
            return Status::Failed;
        }
        if (n == 0)
            break;
        data.append(piece, static_cast<std::size_t>(n));
        offset += n;
    }
    ::close(fd);
    return Status::Done;
}

// A reader of name finds either the old content or the whole new one, because the data is complete
// in a temporary file before the rename puts it in place.
bool RecordFolder::replace(const std::string& name, const std::string& data, std::string& error) const
{
    // Shared by all folders of the process; together with the process id it keeps names apart, as
    // in "name.4711-0". A leftover of that name gives EEXIST, and the next number is tried.
    static std::atomic<unsigned> counter{0};
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = name + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd = ::openat(mFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        error = failure("cannot create a file beside", pathOf(name), errno);
        return false;
    }
    // The data is synced before the rename, so that a crash cannot leave the name leading to
    // content that never reached the disk.
    if (!writeAll(fd, data.data(), data.size()) || ::fsync(fd) != 0) {
        error = failure("cannot write", pathOf(name), errno);
        ::close(fd);
        ::unlinkat(mFd, temporary.c_str(), 0);
        return false;
    }
    // A failed close prevents the rename, so the old file stays.
    if (::close(fd) != 0 || ::renameat(mFd, temporary.c_str(), mFd, name.c_str()) != 0) {
        error = failure("cannot write", pathOf(name), errno);
        ::unlinkat(mFd, temporary.c_str(), 0);
        return false;
    }
    ::fsync(mFd);
    return true;
}

// The line must bring its own newline, as none is added after it.
bool RecordFolder::appendLine(const std::string& name, const std::string& line, std::string& error) const
{
    Status status;
    const int fd = openFile(name, true, status, error);
    if (fd < 0)
        return false;
    struct stat opened {};
    ::fstat(fd, &opened);
    std::string whole = line;
    char last = '\n';
    // If the file ends in the middle of a line, a newline goes first so that the two do not run
    // together: "ab" followed by "cd\n" becomes "ab\ncd\n".
    if (opened.st_size > 0 && ::pread(fd, &last, 1, opened.st_size - 1) == 1 && last != '\n')
        whole.insert(whole.begin(), '\n');
    const bool written = writeAll(fd, whole.data(), whole.size());
    // Saved before close, which may overwrite it.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        error = failure("cannot write", pathOf(name), written ? errno : writeError);
        return false;
    }
    return true;
}

// A file that is already missing counts as removed.
bool RecordFolder::remove(const std::string& name, std::string& error) const
{
    if (::unlinkat(mFd, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    error = failure("cannot remove", pathOf(name), errno);
    return false;
}

// Lists subfolders and leftover temporary files as well. An empty result can also mean that the
// folder could not be read.
std::vector<std::string> RecordFolder::names() const
{
    std::vector<std::string> result;
    // closedir closes the descriptor it was given, so it gets a copy and mFd stays open.
    const int fd = ::dup(mFd);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return result;
    }
    // The copy shares its position with the folder's own descriptor: start from the top.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            result.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order.
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace KivaPlatform
