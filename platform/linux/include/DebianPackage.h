// Reading the version of a Debian package and the version line of a udev rule. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace KivaPlatform {

// The "Version" field of the package's control file. Only packages whose control member is an
// uncompressed tar archive are read (the access component is built that way); nullopt otherwise.
std::optional<std::string> debianPackageVersion(std::string_view package);

// The value of the first comment line "# Version: X" of a rule file; nullopt without one.
std::optional<std::string> ruleFileVersion(std::string_view rule);

} // namespace KivaPlatform
