// A private copy of a file that no other process can change: the file's bytes are read once, into
// a file that has no name in any folder, and the copy is made read-only. What was checked in the
// copy is what every later reader of the copy sees, whatever happens to the original file or its
// folder meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace KivaPlatform {

class PrivateCopy
{
public:
    // Each block of the file's bytes, in order, as the copy reads them; false stops the copy (a
    // stop asked for), which then fails.
    using BlockSink = std::function<bool(const unsigned char* data, std::size_t size)>;

    ~PrivateCopy();
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;

    // Copies the regular file at path; null with the reason in error (the caller names the path) when it is
    // missing, no regular file, unreadable, or the copy cannot be made. Each block read goes to
    // sink (may be empty), so that a digest of the copy costs no second pass.
    static std::unique_ptr<PrivateCopy> make(const std::string& path, const BlockSink& sink, std::string& error);

    // A path by which this process opens the copy again, for reading only (while the copy lives).
    const std::string& path() const { return mPath; }
    unsigned long long size() const { return mSize; }
    // Where the copy lives: "an unnamed file in /var/tmp", "a sealed memory file".
    const std::string& where() const { return mWhere; }

private:
    PrivateCopy(int fd, unsigned long long size, std::string where);

    int mFd;
    unsigned long long mSize;
    std::string mPath;
    std::string mWhere;
};

} // namespace KivaPlatform
