// Small files a program keeps for itself, such as the record of updates. Whatever else may sit
// at their paths (a FIFO, a device, a folder, a link to one of these) is refused rather than
// opened in a way that could block; a file is replaced whole or not at all, and a line is
// appended whole, in one write.
#pragma once

#include <string>

namespace KivaPlatform::RecordFile {

enum class ReadStatus {
    Read,       // data holds the file's first maxBytes bytes
    Missing,    // nothing at the path
    NotRegular, // something else than a regular file is there; error names what
    Failed,     // it could not be read; error says why
};

ReadStatus read(const std::string& path, std::size_t maxBytes, std::string& data, std::string& error);

// Writes data to a new file beside path, flushes it to the disk and renames it over path, so that
// path holds either its old content or all of data. False with a sentence in error.
bool replace(const std::string& path, const std::string& data, std::string& error);

// Appends one line (its newline included) in a single write, first ending a last line that lacks
// its newline so that the new line does not run into it. Creates the file when missing; refuses
// anything but a regular file. False with a sentence in error.
bool appendLine(const std::string& path, const std::string& line, std::string& error);

// Makes the folder and its parents. False with a sentence in error (naming the path).
bool makeFolder(const std::string& path, std::string& error);

// Removes the file; a missing file is no failure.
bool remove(const std::string& path, std::string& error);

} // namespace KivaPlatform::RecordFile
