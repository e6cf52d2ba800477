/*
 * Turns a drive number, an image kind and a position into reads and writes on that drive's image
 * file. The block methods convert blocks to bytes and hand over to read() and write(), which take
 * their descriptor from descriptor(). make() works apart, through its own QFile, and has to run
 * before the others, because descriptor() opens without O_CREAT.
 */
#include "SimImageFiles.h"

#include "PosixFile.h"

#include <QFile>

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace KivaPlatform::Sim {

SimImageFiles::SimImageFiles(SimStateLayout layout)
    : mLayout(std::move(layout))
{
}

bool SimImageFiles::make(int id, SimImage image, std::uint64_t size, std::string& error) const
{
    // WriteOnly alone also truncates, so an image that already exists loses its contents before
    // resize() extends it to the asked size.
    QFile file(QString::fromStdString(mLayout.imagePath(id, image)));
    if (!file.open(QIODevice::WriteOnly) || !file.resize(qint64(size))) {
        error = file.fileName().toStdString() + ": " + file.errorString().toStdString();
        return false;
    }
    return true;
}

bool SimImageFiles::read(int id, SimImage image, std::uint64_t offset, std::uint8_t* data, std::size_t size,
                         std::string& error)
{
    // A failure that sets no errno leaves 0 here, and the message then ends without a reason
    // instead of quoting a stale one.
    errno = 0;
    const int fd = descriptor(id, image);
    if (fd < 0 || !PosixFile::readAt(fd, offset, data, size)) {
        const int reason = errno;
        error = mLayout.imagePath(id, image) + ": cannot read " + std::to_string(size) + " bytes at "
            + std::to_string(offset) + (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string());
        return false;
    }
    return true;
}

bool SimImageFiles::write(int id, SimImage image, std::uint64_t offset, const std::uint8_t* data, std::size_t size,
                          std::string& error)
{
    const int fd = descriptor(id, image);
    if (fd < 0 || !PosixFile::writeAt(fd, offset, data, size)) {
        const int reason = errno;
        error = mLayout.imagePath(id, image) + ": cannot write " + std::to_string(size) + " bytes at "
            + std::to_string(offset) + ": " + std::strerror(reason);
        return false;
    }
    return true;
}

bool SimImageFiles::readBlocks(int id, SimImage image, std::uint64_t block, std::uint32_t blockSize,
                               std::uint32_t count, QByteArray& data, std::string& error)
{
    // Widened before multiplying: 8388608 blocks of 512 bytes are 4 GiB, which would wrap to 0 in
    // 32 bits.
    data.resize(qsizetype(std::uint64_t(count) * blockSize));
    return read(id, image, block * blockSize, reinterpret_cast<std::uint8_t*>(data.data()), std::size_t(data.size()),
                error);
}

bool SimImageFiles::writeBlocks(int id, SimImage image, std::uint64_t block, std::uint32_t blockSize,
                                const QByteArray& data, std::string& error)
{
    // blockSize must not be 0. With blocks of 512, 1000 bytes leave 488 over and are refused
    // before anything is written; empty data passes.
    if (data.size() % blockSize != 0) {
        error = "the data is not a whole number of blocks";
        return false;
    }
    return write(id, image, block * blockSize, reinterpret_cast<const std::uint8_t*>(data.data()),
                 std::size_t(data.size()), error);
}

int SimImageFiles::descriptor(int id, SimImage image)
{
    // Two keys per drive that never collide: drive 3 has 7 for its vendor image and 6 for the
    // other.
    const int key = id * 2 + (image == SimImage::Vendor ? 1 : 0);
    return mDescriptors.get(key, [&] {
        const std::string path = mLayout.imagePath(id, image);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        // An image the user may only read still answers reads (kivasim show, read-partition).
        if (fd >= 0 || (errno != EACCES && errno != EROFS && errno != EPERM))
            return fd;
        return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    });
}

} // namespace KivaPlatform::Sim
