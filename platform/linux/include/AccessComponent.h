// Names of the component that gives desktop users access to the drives: a udev rule, shipped
// inside a Debian package that lies in the program's Resources folder.
#pragma once

namespace KivaPlatform::AccessComponent {

inline constexpr const char* kRuleFileName = "70-tavex-scsi-access.rules";
inline constexpr const char* kPackageFileName = "tavex-scsi-access.deb";
inline constexpr const char* kResourcesFolder = "Resources";

// Where udev looks for rules, the first holding the file name winning (the package installs into
// /usr/lib; an administrator's copy in /etc overrides it).
inline constexpr const char* kRuleDirectories[] = {
    "/etc/udev/rules.d",
    "/run/udev/rules.d",
    "/usr/lib/udev/rules.d",
    "/lib/udev/rules.d",
};

} // namespace KivaPlatform::AccessComponent
