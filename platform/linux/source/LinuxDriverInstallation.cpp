/*
 * Tells whether the user can reach the drives, which version of the access rule is in place, and
 * how to install the bundled package. An installed rule file is looked for first; only when none
 * is in effect are the drives' nodes opened as a test. Versions come from the rule's own text or
 * from the package, and openDocument hands a file to the desktop.
 */
#include "LinuxDriverInstallation.h"

#include "AccessComponent.h"
#include "DebianPackage.h"
#include "ErrnoResult.h"
#include "FailureNote.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace KivaPlatform {
namespace {

// Both files are a few kilobytes; the limit only guards against reading something else.
constexpr std::uintmax_t kFileLimit = 16 * 1024 * 1024;

std::optional<std::string> readFile(const fs::path& path)
{
    std::error_code error;
    const auto size = fs::file_size(path, error);
    // The size is checked before the buffer is allocated, so an oversized file costs no memory.
    if (error || size > kFileLimit)
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // The file may have shrunk since its size was taken; keeping only the bytes read avoids a tail
    // of NULs.
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

} // namespace

LinuxDriverInstallation::LinuxDriverInstallation(std::vector<std::string> ruleDirectories, std::string resourcesDirectory,
                                                 std::shared_ptr<const LinuxSystem> system,
                                                 std::optional<SysfsReader> sysfs, std::string deviceRoot)
    : mRuleDirectories(std::move(ruleDirectories))
    , mResourcesDirectory(std::move(resourcesDirectory))
    , mSystem(std::move(system))
    , mSysfs(std::move(sysfs))
    , mDeviceRoot(std::move(deviceRoot))
{
}

bool LinuxDriverInstallation::userReachesDrives()
{
    if (!mSysfs)
        return false;
    const std::vector<ScsiDriveDescription> drives = mSysfs->tavexDrives();
    // One drive without a node, or one that does not open, makes the answer false. The descriptor
    // is closed at once, as only the permission is of interest.
    for (const ScsiDriveDescription& drive : drives) {
        const std::string node = drive.commandNodeName();
        if (node.empty())
            return false;
        const int fd = mSystem->openDevice((fs::path(mDeviceRoot) / node).string());
        if (fd < 0)
            return false;
        mSystem->close(fd);
    }
    // With no drive attached nothing has been shown, so the answer is false, not true.
    return !drives.empty();
}

std::string LinuxDriverInstallation::effectiveRule()
{
    for (const auto& directory : mRuleDirectories) {
        const fs::path rule = fs::path(directory) / AccessComponent::kRuleFileName;
        std::error_code error;
        // The entry itself is examined, not its target, so a link counts as present even when it
        // points to /dev/null or nowhere.
        const auto status = fs::symlink_status(rule, error);
        if (error || !fs::exists(status))
            continue;
        // The first directory holding an entry decides. If that entry does not lead to a regular
        // file, it masks the rules in later directories and the result is empty.
        return fs::is_regular_file(fs::status(rule, error)) ? rule.string() : std::string();
    }
    return {};
}

bool LinuxDriverInstallation::installedDriverExists()
{
    // The rule is checked first, so the drives are not opened when one is in effect.
    return !effectiveRule().empty() || userReachesDrives();
}

std::optional<std::string> LinuxDriverInstallation::installedDriverVersion()
{
    const std::string rule = effectiveRule();
    // Access that works without a rule is reported with the bundled package's version, so the
    // installed and bundled versions compare equal. Without access there is no version.
    if (rule.empty())
        return userReachesDrives() ? installerPackageVersion() : std::nullopt;
    const auto text = readFile(rule);
    return text ? ruleFileVersion(*text) : std::nullopt;
}

std::optional<std::string> LinuxDriverInstallation::installerPackageVersion()
{
    const auto path = installerPackagePath();
    if (!path)
        return std::nullopt;
    const auto package = readFile(*path);
    return package ? debianPackageVersion(*package) : std::nullopt;
}

std::optional<std::string> LinuxDriverInstallation::installerPackagePath()
{
    const fs::path package = fs::path(mResourcesDirectory) / AccessComponent::kPackageFileName;
    std::error_code error;
    if (!fs::is_regular_file(package, error))
        return std::nullopt;
    // The path ends up in a command pasted into some other shell, whose working directory may
    // differ, so it must be absolute.
    const fs::path absolute = fs::absolute(package, error);
    return error ? std::nullopt : std::optional<std::string>(absolute.lexically_normal().string());
}

int LinuxDriverInstallation::openDocument(const std::string& path)
{
    std::error_code error;
    // An absolute path cannot be taken for one of the opener's options.
    const fs::path absolute = path.empty() ? fs::path() : fs::absolute(path, error);
    if (absolute.empty() || error)
        return failWith(kErrorBadArgument, "no document to open");
    const int started = mSystem->runProgram({"xdg-open", absolute.string()}, false);
    // The program and the document are named apart: a missing opener is no missing package.
    if (started == -ENOENT)
        return failWith(resultFromErrno(started), "the desktop's opener xdg-open is not installed (Debian package "
                                                  "xdg-utils), so " + absolute.string() + " cannot be opened");
    if (started != 0)
        return failWith(resultFromErrno(started), "cannot start the desktop's opener xdg-open (" +
                                                      std::string(std::strerror(-started)) + ") to open " +
                                                      absolute.string());
    return kSuccess;
}

std::string LinuxDriverInstallation::manualInstallCommand()
{
    const auto path = installerPackagePath();
    if (!path)
        return {};
    // Quoted for a POSIX shell: the path is shown to be pasted, never run here.
    std::string quoted = "'";
    // A single quote cannot appear inside single quotes, so it closes them, adds an escaped quote
    // and opens them again: o'b becomes 'o'\''b'.
    for (const char c : *path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "sudo apt install " + quoted + "'";
}

} // namespace KivaPlatform
