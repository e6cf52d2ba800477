// Drive values as kivasim shows them.
#include "DriveText.h"

#include <cstdio>
#include <vector>

namespace Kivasim {
namespace {

std::string rateText(std::uint64_t bytesPerSecond)
{
    char text[32];
    // %g leaves out trailing zeros, so 30000000 shows as "30 MB/s" and 500000 as "0.5 MB/s".
    std::snprintf(text, sizeof text, "%g MB/s", double(bytesPerSecond) / 1e6);
    return text;
}

} // namespace

std::string mebibytes(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", double(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string versionText(std::uint32_t packed)
{
    char text[32];
    // For 0x1040 the three parts are 0x10, 4 and 0; %X prints these packed digits as they stand,
    // which gives 10.4.0.
    std::snprintf(text, sizeof text, "%X.%X.%X (0x%X)", packed >> 8, (packed >> 4) & 0xF, packed & 0xF, packed);
    return text;
}

std::string quoted(const std::string& text)
{
    std::string result = "\"";
    for (const char c : text) {
        // Bytes from 0x80 up fail one of the two tests whether char is signed (they are negative)
        // or unsigned.
        if (c >= 0x20 && c < 0x7F) {
            result += c;
        } else {
            char escape[8];
            // The cast keeps a signed char from being sign-extended: byte 0xE9 becomes \xE9, not
            // \xFFFFFFE9.
            std::snprintf(escape, sizeof escape, "\\x%02X", std::uint8_t(c));
            result += escape;
        }
    }
    return result + "\"";
}

std::string faultText(const KivaPlatform::Sim::SimFaults& faults)
{
    std::vector<std::string> parts;
    if (faults.ejectRefused)
        parts.push_back("ejection refused");
    if (faults.writeErrorAt)
        parts.push_back("write error at vendor block " + std::to_string(*faults.writeErrorAt));
    if (faults.corruptWriteAt)
        parts.push_back("stores other bytes at vendor block " + std::to_string(*faults.corruptWriteAt));
    if (faults.vanishAfter)
        parts.push_back("vanishes after " + std::to_string(*faults.vanishAfter) + " more commands");
    if (faults.notReady)
        parts.push_back("not ready");
    if (faults.rawRefused)
        parts.push_back("vendor access refused");
    if (faults.inquiryFails)
        parts.push_back("INQUIRY fails");
    // A rate of 0 means no limit, so it is not listed.
    if (faults.writeRate)
        parts.push_back("writes at " + rateText(faults.writeRate));
    if (faults.readRate)
        parts.push_back("reads at " + rateText(faults.readRate));
    std::string text;
    // text is empty only before the first part, so the separator lands between parts and not in
    // front.
    for (const std::string& part : parts)
        text += (text.empty() ? "" : ", ") + part;
    return text.empty() ? "none" : text;
}

} // namespace Kivasim
