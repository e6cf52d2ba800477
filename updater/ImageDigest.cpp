/*
 * Gives a heap-allocated XXH3 state value semantics, feeding it through the 128-bit streaming
 * calls.
 */
#include "ImageDigest.h"

#include <xxhash.h>

#include <new>

namespace {

XXH3_state_t* newState()
{
    XXH3_state_t* state = XXH3_createState();
    if (!state)
        throw std::bad_alloc();
    return state;
}

} // namespace

void ImageDigest::FreeState::operator()(XXH3_state_s* state) const
{
    XXH3_freeState(state);
}

ImageDigest::ImageDigest() : mState(newState())
{
    XXH3_128bits_reset(mState.get());
}

ImageDigest::~ImageDigest() = default;

// Clones the running state, so both digests can go on separately from the same point.
ImageDigest::ImageDigest(const ImageDigest& other) : mState(newState())
{
    XXH3_copyState(mState.get(), other.mState.get());
}

ImageDigest& ImageDigest::operator=(const ImageDigest& other)
{
    // The new state is complete before the old one is released, so a failed allocation leaves this
    // digest as it was.
    if (this != &other)
        mState = ImageDigest(other).mState;
    return *this;
}

ImageDigest::ImageDigest(ImageDigest&&) noexcept = default;
ImageDigest& ImageDigest::operator=(ImageDigest&&) noexcept = default;

void ImageDigest::add(const void* data, std::size_t length)
{
    XXH3_128bits_update(mState.get(), data, length);
}

QByteArray ImageDigest::value() const
{
    XXH128_canonical_t canonical;
    // The canonical form has a fixed byte order, so the 16 bytes compare equal across machines.
    XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(mState.get()));
    return QByteArray(reinterpret_cast<const char*>(canonical.digest), sizeof canonical.digest);
}
