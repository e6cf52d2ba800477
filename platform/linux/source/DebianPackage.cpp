/*
 * Finds version strings in two kinds of file text already held in memory. For a Debian package it
 * searches the ar archive for its control.tar member, that tar for the control file, and that text
 * for the Version field; for a rule file it searches the comment lines. The helpers return views
 * into the caller's buffer, so the bytes must outlive the search, and only the version found is
 * copied. A header that does not parse ends the search with nullopt.
 */
#include "DebianPackage.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace KivaPlatform {
namespace {

constexpr std::string_view kArchiveMagic = "!<arch>\n";
constexpr std::size_t kArchiveHeaderSize = 60;
constexpr std::size_t kTarBlock = 512;

std::string_view trim(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// A number field of an archive header: digits in the given base, padded with spaces or NULs.
std::optional<std::size_t> headerNumber(std::string_view field, int base)
{
    while (!field.empty() && (field.back() == ' ' || field.back() == '\0'))
        field.remove_suffix(1);
    while (!field.empty() && (field.front() == ' ' || field.front() == '\0'))
        field.remove_prefix(1);
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value, base);
    // The whole field must be consumed, so a blank field, a stray character or an overflow gives
    // nullopt. In base 8, "00000001750" followed by a NUL yields 1000.
    if (field.empty() || error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

std::optional<std::string_view> archiveMember(std::string_view archive, std::string_view wanted)
{
    if (archive.substr(0, kArchiveMagic.size()) != kArchiveMagic)
        return std::nullopt;
    std::size_t position = kArchiveMagic.size();
    while (position + kArchiveHeaderSize <= archive.size()) {
        const std::string_view header = archive.substr(position, kArchiveHeaderSize);
        if (header.substr(58, 2) != "`\n")
            return std::nullopt;
        std::string_view name = trim(header.substr(0, 16));
        if (name.ends_with('/'))
            name.remove_suffix(1);
        const auto size = headerNumber(header.substr(48, 10), 10);
        position += kArchiveHeaderSize;
        // The loop condition has already kept position within the archive, so the subtraction
        // cannot wrap; adding *size to position instead could overflow on a huge size.
        if (!size || *size > archive.size() - position)
            return std::nullopt;
        if (name == wanted)
            return archive.substr(position, *size);
        // Members start at even offsets: one of 5 bytes is followed by a padding byte, so the step
        // is 6.
        position += *size + (*size & 1);
    }
    return std::nullopt;
}

std::optional<std::string_view> tarMember(std::string_view tar, std::string_view wanted)
{
    std::size_t position = 0;
    while (position + kTarBlock <= tar.size()) {
        const std::string_view header = tar.substr(position, kTarBlock);
        if (header[0] == '\0')
            return std::nullopt; // the end-of-archive blocks
        std::string_view name = header.substr(0, 100);
        // A name that fills all 100 bytes has no NUL; find then returns npos and the whole field
        // is kept.
        name = name.substr(0, name.find('\0'));
        if (name.starts_with("./"))
            name.remove_prefix(2);
        const auto size = headerNumber(header.substr(124, 12), 8);
        position += kTarBlock;
        if (!size || *size > tar.size() - position)
            return std::nullopt;
        const char type = header[156];
        // Only a regular file counts, marked '0' or, in old archives, NUL; a directory of the same
        // name is passed over.
        if (name == wanted && (type == '0' || type == '\0'))
            return tar.substr(position, *size);
        // Contents fill whole blocks: 513 bytes take (513 + 511) / 512 * 512 = 1024.
        position += (*size + kTarBlock - 1) / kTarBlock * kTarBlock;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> debianPackageVersion(std::string_view package)
{
    // The name has to match in full, so a compressed member such as control.tar.xz is not found.
    const auto control = archiveMember(package, "control.tar");
    if (!control)
        return std::nullopt;
    const auto fields = tarMember(*control, "control");
    if (!fields)
        return std::nullopt;
    std::string_view text = *fields;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // A last line without a line end must empty the text here: npos + 1 wraps to 0 and would
        // start the same text over forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.starts_with("Version:")) {
            const std::string_view value = trim(line.substr(8));
            if (value.empty())
                return std::nullopt;
            return std::string(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> ruleFileVersion(std::string_view rule)
{
    while (!rule.empty()) {
        const std::size_t end = rule.find('\n');
        std::string_view line = trim(rule.substr(0, end));
        rule = end == std::string_view::npos ? std::string_view() : rule.substr(end + 1);
        if (!line.starts_with('#'))
            continue;
        line = trim(line.substr(1));
        constexpr std::string_view key = "version:";
        // The length check comes first because std::equal reads key.size() characters from the
        // line. Case is ignored, so "# Version: 2.1" gives "2.1".
        if (line.size() < key.size() ||
            !std::equal(key.begin(), key.end(), line.begin(),
                        [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            continue;
        const std::string_view value = trim(line.substr(key.size()));
        // An empty value does not end the search here, unlike in the package's control text; a
        // later comment line may still supply one.
        if (!value.empty())
            return std::string(value);
    }
    return std::nullopt;
}

} // namespace KivaPlatform
