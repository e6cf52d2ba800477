// Character classes of XML 1.0 (fifth edition) for names and text.
#include "XmlText.h"

namespace XmlText {
namespace {

// Decides whether a string can serve as an XML name or as XML text by walking its UTF-16 units as
// whole code points and testing each against range tables. One walker serves both checks and takes
// the character rule as a callable, which is also told whether it sees the first character.
bool isNameStart(char32_t c)
{
    // The gaps are deliberate exclusions, such as 0xD7 and 0xF7, the multiplication and division
    // signs.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'
        || (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF)
        || (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D)
        || (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF)
        || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
        || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool isNameChar(char32_t c)
{
    return isNameStart(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7
        || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool isChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF)
        || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Calls `accept` for each code point; false at the first it refuses or at an unpaired surrogate.
template <class Accept>
bool eachCodePoint(const QString& text, Accept accept)
{
    bool first = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        char32_t c = unit.unicode();
        if (unit.isHighSurrogate()) {
            if (i + 1 >= text.size() || !text.at(i + 1).isLowSurrogate())
                return false;
            // Both halves form one code point, so the index skips the low half, which would
            // otherwise be refused as unpaired.
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
            ++i;
        } else if (unit.isLowSurrogate()) {
            return false;
        }
        if (!accept(c, first))
            return false;
        first = false;
    }
    return true;
}

} // namespace

bool IsName(const QString& name)
{
    // The walker accepts an empty string, so emptiness is refused separately here.
    return !name.isEmpty()
        && eachCodePoint(name, [](char32_t c, bool first) { return first ? isNameStart(c) : isNameChar(c); });
}

bool IsText(const QString& text)
{
    // Empty text passes.
    return eachCodePoint(text, [](char32_t c, bool) { return isChar(c); });
}

} // namespace XmlText
