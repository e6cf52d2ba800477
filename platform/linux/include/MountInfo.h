// The kernel's table of mounts (/proc/self/mountinfo) read into records. Pure functions.
#pragma once

#include "DeviceNumber.h"

#include <string>
#include <string_view>
#include <vector>

namespace KivaPlatform {

struct MountInfoEntry
{
    int mountId = 0;
    int parentId = 0;
    DeviceNumber device;     // of the mounted file system (major 0 for ones without a block device)
    std::string root;        // the directory of the file system mounted ("/" unless a bind mount)
    std::string mountPoint;
    std::string fileSystemType;
    std::string source;      // as given to mount, such as "/dev/sdb1"
};

// Undoes the table's escapes: a backslash and three octal digits stand for one byte (a space is
// written \040, a line end \012, a backslash \134). Anything else is kept as it is.
std::string decodeMountField(std::string_view field);

// The entries in table order; lines that are not well formed are skipped.
std::vector<MountInfoEntry> parseMountInfo(std::string_view text);

} // namespace KivaPlatform
