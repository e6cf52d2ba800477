/*
 * Accepts a registry property only if it is text, within the length limit and pure ASCII; `text`
 * changes only on success.
 */
#include "RegistryText.h"

namespace TavexScsiLib {

bool readAsciiProperty(const KivaPlatform::RegistryProperty& property, std::string& text,
                       std::size_t maxLength)
{
    if (property.kind != KivaPlatform::RegistryProperty::Kind::Text)
        return false;
    if (property.text.size() > maxLength)
        return false;
    for (char c : property.text) {
        if (static_cast<unsigned char>(c) > 0x7F)
            return false;
    }
    // Without a zero byte find gives npos, which keeps the whole text.
    text = property.text.substr(0, property.text.find('\0'));
    return true;
}

} // namespace TavexScsiLib
