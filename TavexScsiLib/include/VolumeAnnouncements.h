// The line announcing each volume about to be ejected (" will fseject volume mounted at ...") goes
// to standard output, unless a tool that keeps lines in place on the terminal takes it to print
// above them.
#pragma once

#include <functional>
#include <string>

namespace TavexScsiLib {

// Called with the line, without its newline, on the thread that ejects. Empty: standard output.
using VolumeAnnouncer = std::function<void(const std::string& line)>;
void setVolumeAnnouncer(VolumeAnnouncer announcer);

} // namespace TavexScsiLib
