/*
 * Maps a state directory to the paths of what is kept in it: the description, the lock, two images
 * and a log per drive, the mount folders and the installer. The path methods only join strings and
 * touch no disk. checkDirectory, makeFolders and syncMountFolders do the disk work, the last one
 * bringing the mount folders into line with a description.
 */
#include "SimStateLayout.h"

#include "SimDescription.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace KivaPlatform::Sim {
namespace {

QString qpath(const std::string& path)
{
    return QString::fromStdString(path);
}

} // namespace

SimStateLayout::SimStateLayout(std::string directory)
    : mDirectory(std::move(directory))
{
}

std::string SimStateLayout::descriptionPath() const
{
    return mDirectory + "/" + kDescriptionName;
}

std::string SimStateLayout::lockPath() const
{
    return mDirectory + "/kivasim.lock";
}

// Drive 3 gives drive3-vendor.img for SimImage::Vendor and drive3-storage.img for the other image.
std::string SimStateLayout::imagePath(int id, SimImage image) const
{
    return mDirectory + "/drive" + std::to_string(id) + (image == SimImage::Vendor ? "-vendor.img" : "-storage.img");
}

std::string SimStateLayout::logPath(int id) const
{
    return mDirectory + "/drive" + std::to_string(id) + ".log";
}

std::string SimStateLayout::mountFolder(const std::string& bsdName) const
{
    return mDirectory + "/volumes/" + bsdName;
}

std::string SimStateLayout::installerPath() const
{
    return mDirectory + "/installer/Tavex Component.pkg";
}

// stat follows symbolic links, so a link to a directory passes. On false, error names the path and
// the reason.
bool SimStateLayout::checkDirectory(const std::string& directory, std::string& error)
{
    struct stat status;
    if (::stat(directory.c_str(), &status) != 0) {
        error = directory + ": " + (errno == ENOENT ? std::string("no such state directory") : std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        error = directory + ": is a file, not a state directory";
        return false;
    }
    return true;
}

bool SimStateLayout::makeFolders(std::string& error) const
{
    // mkpath creates the last level too, so the installer path itself becomes a folder. Levels
    // that already exist count as success.
    if (!QDir().mkpath(qpath(installerPath())) || !QDir().mkpath(qpath(mDirectory + "/volumes"))) {
        error = mDirectory + ": cannot create its folders";
        return false;
    }
    return true;
}

void SimStateLayout::syncMountFolders(const SimDescription& description) const
{
    for (const SimDrive& drive : description.drives) {
        for (std::size_t i = 0; i < drive.partitions.size(); ++i) {
            const QString folder = qpath(mountFolder(drive.partitionBsdName(i)));
            // A partition still marked mounted on an absent drive counts as unmounted, so its
            // folder is removed when empty.
            const bool mounted = drive.present && drive.partitions[i].mounted;
            if (mounted)
                QDir().mkpath(folder);
            else if (QFileInfo(folder).isDir())
                QDir().rmdir(folder); // leaves a folder someone put files in
        }
    }
}

} // namespace KivaPlatform::Sim
