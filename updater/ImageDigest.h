// ImageDigest: a running digest of an image, cheap enough to take while writing it. The digest of
// what was written is compared with the digest of what the drive reads back.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <memory>

struct XXH3_state_s;

class ImageDigest
{
public:
    ImageDigest();
    ~ImageDigest();
    ImageDigest(const ImageDigest& other);
    ImageDigest& operator=(const ImageDigest& other);
    ImageDigest(ImageDigest&&) noexcept;
    ImageDigest& operator=(ImageDigest&&) noexcept;

    void add(const void* data, std::size_t length);
    // The digest of everything added so far; more may be added after.
    QByteArray value() const;

private:
    struct FreeState
    {
        void operator()(XXH3_state_s* state) const;
    };
    std::unique_ptr<XXH3_state_s, FreeState> mState;
};
