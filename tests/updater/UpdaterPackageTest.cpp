#include "UpdaterPackage.h"

#include <gtest/gtest.h>

namespace {

TEST(UpdaterPackage, TitleTakesTheVersionBytesMostSignificantFirst)
{
    const struct {
        const char* format;
        int version;
        const char* title;
    } cases[] = {
        {"KIVA updater - package %1.%2.%3 (build %4)", 0x01020304, "KIVA updater - package 1.2.3 (build 4)"},
        {"KIVA updater - OEM package %1.%2.%3 (build %4)", 0x01010000, "KIVA updater - OEM package 1.1.0 (build 0)"},
        {"Brand %1.%2.%3", 0x01020304, "Brand 1.2.3"},             // the fourth finds no placeholder
        {"v%1 build %2", static_cast<int>(0xFF80FE01), "v255 build 128"},
        {"No version shown", 0x01020304, "No version shown"},
        {"%2/%1", 0x0A0B0000, "11/10"},                            // lowest placeholder first
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdaterPackage::formatTitle(QString::fromLatin1(c.format), c.version), QString::fromLatin1(c.title))
            << c.format;
}

} // namespace
