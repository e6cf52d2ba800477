/*
 * Reads, replaces and extends files of records and reports failures as text naming the path.
 * Reading and appending share openRegular, which refuses whatever is not a regular file. Replacing
 * writes a complete temporary file and renames it over the target, so a reader sees the old
 * content or the new, not a mixture.
 */
#include "RecordFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KivaPlatform::RecordFile {
namespace {

std::string failure(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

const char* kindOf(mode_t mode)
{
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// Opens without blocking on a FIFO or a device and without becoming its controlling terminal;
// -1 with errno set, or with `kind` naming what is there when it is no regular file. `size`
// receives the file's size.
int openRegular(const std::string& path, int flags, const char*& kind, off_t& size)
{
    kind = nullptr;
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Opening a FIFO for writing without a reader fails with ENXIO: say what is there.
        struct stat status {};
        if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
            kind = kindOf(status.st_mode);
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // Set on this path whatever fstat returned, so callers go by kind and not by errno, which
        // the close below may change.
        kind = kindOf(status.st_mode);
        ::close(fd);
        return -1;
    }
    size = status.st_size;
    // Regular files never block; later reads and writes may wait as usual.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Loops because write may accept fewer bytes than asked. On false, errno is that of the failing
// write and earlier bytes may already be in the file.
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

// A rename is sure to survive a crash only once the folder entry is synced too. The new content is
// already in place by then, so failures are not reported. A bare name such as "history" has an
// empty parent and syncs ".".
void syncFolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

ReadStatus read(const std::string& path, std::size_t maxBytes, std::string& data, std::string& error)
{
    data.clear();
    const char* kind = nullptr;
    off_t size = 0;
    const int fd = openRegular(path, O_RDONLY, kind, size);
    if (fd < 0) {
        // Tested before errno, which says nothing about the path when something was opened and
        // then turned down.
        if (kind) {
            error = path + " is " + kind + ", not a file of records";
            return ReadStatus::NotRegular;
        }
        // A missing file is a status of its own, and error stays as it was.
        if (errno == ENOENT)
            return ReadStatus::Missing;
        error = failure("cannot open", path, errno);
        return ReadStatus::Failed;
    }
    // Room for what the file holds now, not for the most it may hold: the limit is far above a
    // usual history, and memory set aside for it would be cleared on every read.
    if (size > 0)
        data.reserve(std::min(static_cast<std::size_t>(size), maxBytes));
    char piece[65536];
    // A file longer than maxBytes is cut there and still counts as Read. With a limit of 100000
    // the first read asks for 65536 bytes and the next for at most 34464.
    while (data.size() < maxBytes) {
        const ssize_t n = ::read(fd, piece, std::min(sizeof piece, maxBytes - data.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = failure("cannot read", path, errno);
            ::close(fd);
            data.clear();
            return ReadStatus::Failed;
        }
        if (n == 0)
            break;
        data.append(piece, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ReadStatus::Read;
}

bool replace(const std::string& path, const std::string& data, std::string& error)
{
    // The temporary sits beside the target because rename cannot cross file systems. mkostemp
    // fills in the X characters within this string and creates the file for the owner alone, hence
    // the wider mode set afterwards.
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        error = failure("cannot create a file beside", path, errno);
        return false;
    }
    ::fchmod(fd, 0644);
    // Synced before the rename, or a crash could leave the target's name on content that never
    // reached the disk.
    if (!writeAll(fd, data.data(), data.size()) || ::fsync(fd) != 0) {
        error = failure("cannot write", path, errno);
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    // close can report a late write error, so the rename waits for it. If either fails, the
    // temporary goes and the target keeps its old content.
    if (::close(fd) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = failure("cannot write", path, errno);
        ::unlink(temporary.c_str());
        return false;
    }
    syncFolderOf(path);
    return true;
}

bool appendLine(const std::string& path, const std::string& line, std::string& error)
{
    const char* kind = nullptr;
    off_t size = 0;
    // Read access is needed for the look at the last byte below; O_APPEND puts the new data at the
    // end whatever the position.
    const int fd = openRegular(path, O_RDWR | O_APPEND | O_CREAT, kind, size);
    if (fd < 0) {
        error = kind ? path + " is " + std::string(kind) + ", not a file of records" : failure("cannot open", path, errno);
        return false;
    }
    std::string whole = line;
    // Starts the record on a line of its own when the file ends in an unfinished one: after "ab",
    // the line "cd" is written as "\ncd". An empty file or a failed pread leaves the newline here,
    // and nothing is inserted. No newline is added after the record.
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n')
        whole.insert(whole.begin(), '\n');
    const bool written = writeAll(fd, whole.data(), whole.size());
    // Saved because close may overwrite errno; the message prefers the write's error to that of
    // close.
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        error = failure("cannot write", path, written ? errno : writeError);
        return false;
    }
    return true;
}

bool makeFolder(const std::string& path, std::string& error)
{
    std::error_code code;
    std::filesystem::create_directories(path, code);
    if (code) {
        error = "cannot make the folder " + path + ": " + code.message();
        return false;
    }
    if (!std::filesystem::is_directory(path, code)) {
        error = "cannot make the folder " + path + ": something else is in its place";
        return false;
    }
    return true;
}

bool remove(const std::string& path, std::string& error)
{
    // A file that is already gone counts as removed, so repeating the call succeeds.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return true;
    error = failure("cannot remove", path, errno);
    return false;
}

} // namespace KivaPlatform::RecordFile
