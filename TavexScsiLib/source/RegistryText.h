// Reading registry properties the way the drive records need them.
#pragma once

#include "Registry.h"

#include <cstddef>
#include <string>

namespace TavexScsiLib {

// Longest text a property may hold to be read (the readers' buffers are 512 bytes with the end
// mark).
inline constexpr std::size_t kMaxPropertyText = 511;

// The property as ASCII text of at most maxLength characters; false when it is missing, not
// text, longer, or holds a byte outside ASCII. A text is read up to its first zero byte.
bool readAsciiProperty(const KivaPlatform::RegistryProperty& property, std::string& text,
                       std::size_t maxLength = kMaxPropertyText);

} // namespace TavexScsiLib
