#include "OutsideText.h"

#include <gtest/gtest.h>

namespace {

struct Case
{
    const char16_t* input;
    const char16_t* shown;
};

class OutsideTextTest : public ::testing::TestWithParam<Case>
{};

TEST_P(OutsideTextTest, ControlCharactersAreReplaced)
{
    EXPECT_EQ(TavexScsiLib::printable(QString::fromUtf16(GetParam().input)),
              QString::fromUtf16(GetParam().shown));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutsideTextTest,
    ::testing::Values(Case{u"KIVA100001", u"KIVA100001"}, Case{u"KIVA drive      ", u"KIVA drive      "},
                      Case{u"\x1b]0;pwned\x07", u"?]0;pwned?"}, Case{u"A\x1b[2JB", u"A?[2JB"},
                      Case{u"line\r\nnext", u"line??next"}, Case{u"\x9b" u"31m", u"?31m"},
                      Case{u"abc\x202e" u"fed", u"abc?fed"}, Case{u"Größe 日本", u"Größe 日本"},
                      Case{u"<b>bold</b>", u"<b>bold</b>"}, Case{u"", u""}));

} // namespace
