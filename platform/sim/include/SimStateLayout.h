// Where a simulator state directory keeps each thing: the description, its lock file, each
// drive's two images and command log, the mount folders and the driver installer. The mount
// folders and the other folders a new state needs are made here too.
#pragma once

#include <string>

namespace KivaPlatform::Sim {

struct SimDescription;

// The two images of a drive: its ordinary storage and its vendor area.
enum class SimImage { Storage, Vendor };

class SimStateLayout
{
public:
    explicit SimStateLayout(std::string directory);

    static constexpr const char* kDescriptionName = "kivasim.json";

    const std::string& directory() const { return mDirectory; }
    std::string descriptionPath() const;
    std::string lockPath() const;
    std::string imagePath(int id, SimImage image) const;
    std::string logPath(int id) const;
    std::string mountFolder(const std::string& bsdName) const;
    std::string installerPath() const;

    // Whether `directory` is there and is a directory; false with a sentence naming it and the
    // system's reason ("no such state directory", "is a file, ...", "Permission denied").
    static bool checkDirectory(const std::string& directory, std::string& error);

    // Makes the installer and volume folders of a new state; false with a sentence on failure.
    bool makeFolders(std::string& error) const;
    // Creates or removes mount folders so that they match the mount table.
    void syncMountFolders(const SimDescription& description) const;

private:
    std::string mDirectory;
};

} // namespace KivaPlatform::Sim
