// What a file is and who may change it, for files whose trust depends on that (the package signing
// keys). Nothing is followed through a symbolic link; a folder is listed through the descriptor
// whose status is reported, and a file is read through a descriptor opened without following a link
// and without blocking, whose own status is the one reported: what was checked is what was read.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace KivaPlatform::FileStatus {

enum class Kind { Regular, Folder, SymbolicLink, Fifo, Device, Socket };

// The kind of file a stat mode describes.
Kind kindOfMode(unsigned int mode);
// The kind as a sentence names it: "a regular file", "a folder", "a symbolic link", "a FIFO",
// "a device", "a socket".
const char* kindName(Kind kind);

struct Status
{
    Kind kind = Kind::Regular;
    unsigned int owner = 0; // the owner's user id
    unsigned int mode = 0;  // the permission bits
};

struct Entry
{
    std::string name;
    Status status;
    bool read = false; // data holds the file's first maxBytes bytes
    std::string data;
    std::string error; // why a regular file that was to be read could not be
};

enum class Listing {
    Listed,    // entries holds what the folder holds
    Missing,   // nothing at the path
    NotFolder, // folderStatus says what is there instead
    Failed,    // error says why
};

// The folder's status and its entries ("." and ".." left out), sorted by name. A regular file whose
// name `toRead` accepts (asked once its status is known, before it is opened) is read, at most
// maxBytes bytes, and its status is then the one of the descriptor it was opened as.
Listing listFolder(const std::string& folder, const std::function<bool(const std::string& name)>& toRead,
                   std::size_t maxBytes, Status& folderStatus, std::vector<Entry>& entries, std::string& error);

// The file at path (a link followed to what it names), read as listFolder reads a file: opened
// without blocking, at most maxBytes bytes, its status the opened file's. read is false with error
// set when it cannot be opened or read, and when it is no regular file (status says what it is).
Entry readFile(const std::string& path, std::size_t maxBytes);

// The user id the program runs as.
unsigned int currentUser();

} // namespace KivaPlatform::FileStatus
