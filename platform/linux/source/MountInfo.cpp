/*
 * Turns the text of a mountinfo table into entries. parseMountInfo cuts it into lines and each
 * line into fields at single spaces, and only then decodes the escapes, since a decoded space
 * would split a path. Lines that do not fit the format are skipped and the rest still count.
 */
#include "MountInfo.h"

#include <charconv>

namespace KivaPlatform {
namespace {

bool isOctal(char c)
{
    return c >= '0' && c <= '7';
}

// Empty fields are kept so that later ones hold their index: two spaces in a row give an empty
// field between them. The views point into the line and are valid only as long as its text.
std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (start <= line.size()) {
        const std::size_t space = line.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? line.size() : space;
        fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return fields;
}

// The whole text must be one number that fits an int: "36x" fails, though value may already hold
// 36 by then.
bool parseInt(std::string_view text, int& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

} // namespace

std::string decodeMountField(std::string_view field)
{
    std::string decoded;
    decoded.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. "\400" would be 256, more than a byte
            // holds, and stays as written.
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value <= 0xFF) {
                decoded.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        decoded.push_back(field[i]);
    }
    return decoded;
}

std::vector<MountInfoEntry> parseMountInfo(std::string_view text)
{
    std::vector<MountInfoEntry> entries;
    while (!text.empty()) {
        const std::size_t lineEnd = text.find('\n');
        const std::string_view line = text.substr(0, lineEnd);
        text = lineEnd == std::string_view::npos ? std::string_view() : text.substr(lineEnd + 1);

        // id parent major:minor root mount-point options [optional fields...] - type source super-options
        const auto fields = splitFields(line);
        if (fields.size() < 10)
            continue;
        // Optional fields vary in number, so the "-" is searched from index 6. In "30 25 8:1 /
        // /media/usb rw shared:7 - vfat /dev/sda1 rw" it is at 7, with the type at 8 and the
        // source at 9.
        std::size_t separator = 6;
        while (separator < fields.size() && fields[separator] != "-")
            ++separator;
        if (separator + 2 >= fields.size())
            continue;
        MountInfoEntry entry;
        const auto device = parseDeviceNumber(fields[2]);
        if (!parseInt(fields[0], entry.mountId) || !parseInt(fields[1], entry.parentId) || !device)
            continue;
        entry.device = *device;
        entry.root = decodeMountField(fields[3]);
        entry.mountPoint = decodeMountField(fields[4]);
        entry.fileSystemType = decodeMountField(fields[separator + 1]);
        entry.source = decodeMountField(fields[separator + 2]);
        entries.push_back(std::move(entry));
    }
    return entries;
}

} // namespace KivaPlatform
