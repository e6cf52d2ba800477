// The folder a program keeps its small records in (such as the record of updates), and the files
// in it. Only what belongs to the records' user is used: a folder or file owned by anyone else, one
// that group or others may write, a symbolic link where a folder or file should be, or anything
// but a regular file (a FIFO, a device, a folder) is refused with a sentence naming it, never
// opened in a way that could block. Every file is opened through the folder's open descriptor,
// and every check is made on what was opened, so what was checked is what is used. A file is
// replaced whole or not at all, and a line is appended whole, in one write.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace KivaPlatform {

class RecordFolder
{
public:
    enum class Status {
        Done,
        Missing, // nothing at the path
        Refused, // something is there that is no record of the user's; error names it
        Failed,  // it could not be read or written; error says why
    };

    ~RecordFolder();
    RecordFolder(const RecordFolder&) = delete;
    RecordFolder& operator=(const RecordFolder&) = delete;

    // The user records belong to unless told otherwise: the process's effective user.
    static std::uint32_t currentUser();

    // Opens the folder at path for owner's records. With create, makes it (mode 0700) and its
    // missing parents (0700) first, and takes away the read and search permissions group and
    // others have on it. Null with status and a sentence in error otherwise.
    static std::unique_ptr<RecordFolder> open(const std::string& path, std::uint32_t owner, bool create,
                                              Status& status, std::string& error);
    // A folder inside this one, opened and checked as open() does.
    std::unique_ptr<RecordFolder> folder(const std::string& name, bool create, Status& status, std::string& error) const;

    const std::string& path() const { return mPath; }

    // The file's last maxBytes bytes (all of it when it is smaller); cut tells whether its start
    // was left out.
    Status read(const std::string& name, std::size_t maxBytes, std::string& data, std::string& error,
                bool* cut = nullptr) const;

    // Writes data to a new file in the folder, flushes it to the disk and renames it over name,
    // so that name holds either its old content or all of data. False with a sentence in error.
    bool replace(const std::string& name, const std::string& data, std::string& error) const;

    // Appends one line (its newline included) in a single write, first ending a last line that
    // lacks its newline so that the new line does not run into it. Creates the file (mode 0600)
    // when missing and takes away what group and others may do with one that is there. False with
    // a sentence in error.
    bool appendLine(const std::string& name, const std::string& line, std::string& error) const;

    // Whether what is at name could be read or appended to: Missing, Done for a file of the
    // user's, else Refused with the sentence in error.
    Status check(const std::string& name, std::string& error) const;

    // Removes the entry (a link itself, never what it points to); a missing entry is no failure.
    bool remove(const std::string& name, std::string& error) const;

    // The names in the folder, sorted.
    std::vector<std::string> names() const;

private:
    RecordFolder(int fd, std::string path, std::uint32_t owner);
    std::string pathOf(const std::string& name) const;
    // Opens a file of the folder for reading or appending; -1 with status and error otherwise.
    int openFile(const std::string& name, bool append, Status& status, std::string& error) const;

    int mFd;
    std::string mPath;
    std::uint32_t mOwner;
};

} // namespace KivaPlatform
