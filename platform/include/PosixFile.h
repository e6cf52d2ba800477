// Plain files by descriptor, for the file block device. Errors are the system's error numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace KivaPlatform {

class PosixFile
{
public:
    enum class Access { ReadWrite, ReadOnly };

    // Opens an existing file without creating or truncating it. Returns the descriptor, or -1
    // with the reason in error.
    static int open(const std::string& path, Access access, int& error);

    // Size in bytes of the open file.
    static bool size(int fd, unsigned long long& size, int& error);

    // Positions the descriptor at offset bytes from the start of the file.
    static bool seek(int fd, unsigned long long offset);

    // Reads until length bytes arrived or the file ended; done tells how many arrived. False on a
    // system error (done then counts what arrived before it).
    static bool read(int fd, void* buffer, unsigned int length, unsigned int& done);

    // Writes all length bytes; false on a system error, with done counting what was written.
    static bool write(int fd, const void* buffer, unsigned int length, unsigned int& done);

    // Reads or writes all size bytes at offset without moving the descriptor's position, so that
    // threads can share the descriptor. False on a system error, or when the file ends first (or
    // takes nothing), errno then left as it was.
    static bool readAt(int fd, std::uint64_t offset, void* buffer, std::size_t size);
    static bool writeAt(int fd, std::uint64_t offset, const void* buffer, std::size_t size);

    static void close(int fd);

    // Asks the system to start writing a range of the file to disk and returns without waiting,
    // so that a later sync finds little left to write. Does nothing where the system cannot.
    static void startWriteback(int fd, unsigned long long offset, unsigned long long length);

    // The permission bits a newly created file of the process does not get (the umask). Reads it
    // by setting and restoring it: call it before other threads create files.
    static unsigned int creationMask();

    // True when an open for writing was refused for lack of permission or a read-only file system.
    static bool isAccessRefusal(int error);

    // The error number for an argument the caller itself refuses.
    static int invalidArgument();

    // Prints "<prefix>: <the system's text for error>" on standard error.
    static void printError(const char* prefix, int error);
};

} // namespace KivaPlatform
