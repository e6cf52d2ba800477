// The image files of a state directory's drives, read and written in place through descriptors
// kept open: a command costs no open and builds no path.
#pragma once

#include "SimDescriptorCache.h"
#include "SimStateLayout.h"

#include <QByteArray>

#include <cstdint>
#include <string>

namespace KivaPlatform::Sim {

class SimImageFiles
{
public:
    explicit SimImageFiles(SimStateLayout layout);

    // Makes an image of `size` bytes, sparse; false with a sentence naming it on failure.
    bool make(int id, SimImage image, std::uint64_t size, std::string& error) const;

    // Bytes at an offset; false with a sentence naming the file, the range and the system's reason.
    bool read(int id, SimImage image, std::uint64_t offset, std::uint8_t* data, std::size_t size, std::string& error);
    bool write(int id, SimImage image, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
               std::string& error);

    // Whole blocks: `count` blocks read into data, or all of data (whole blocks) written.
    bool readBlocks(int id, SimImage image, std::uint64_t block, std::uint32_t blockSize, std::uint32_t count,
                    QByteArray& data, std::string& error);
    bool writeBlocks(int id, SimImage image, std::uint64_t block, std::uint32_t blockSize, const QByteArray& data,
                     std::string& error);

private:
    int descriptor(int id, SimImage image);

    const SimStateLayout mLayout;
    SimDescriptorCache mDescriptors; // by drive and image (see descriptor())
};

} // namespace KivaPlatform::Sim
