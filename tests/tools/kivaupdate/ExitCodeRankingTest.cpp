// Which of two outcomes decides the exit code of a run over several drives: the project's ranking,
// not the larger number.
#include "UpdateReport.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

using namespace UpdateReport;

// From the least to the worst.
constexpr int kRanking[] = {kExitSuccess,  kExitUsage,        kExitRefused,     kExitNotFree,     kExitNoDrive,
                            kExitPackage, kExitVerifyFailed, kExitWriteFailed, kExitInterrupted};

TEST(ExitCodeRanking, TheWorseOfTwoFollowsTheRankingEitherWay)
{
    for (std::size_t better = 0; better < std::size(kRanking); ++better) {
        for (std::size_t worst = better; worst < std::size(kRanking); ++worst) {
            SCOPED_TRACE(testing::Message() << kRanking[better] << " and " << kRanking[worst]);
            EXPECT_EQ(worse(kRanking[better], kRanking[worst]), kRanking[worst]);
            EXPECT_EQ(worse(kRanking[worst], kRanking[better]), kRanking[worst]);
        }
    }
}

// The pairs where the larger number is the lesser outcome.
TEST(ExitCodeRanking, ALargerNumberIsNotAWorseOutcome)
{
    const struct {
        int a;
        int b;
        int worse;
    } cases[] = {
        {kExitWriteFailed, kExitNoDrive, kExitWriteFailed},   // 4 over 5: the partition is incomplete
        {kExitWriteFailed, kExitVerifyFailed, kExitWriteFailed}, // 4 over 7
        {kExitNotFree, kExitRefused, kExitNotFree},            // 3 over 6
        {kExitPackage, kExitVerifyFailed, kExitVerifyFailed},  // 7 over 2: a drive was written
        {kExitPackage, kExitNoDrive, kExitPackage},            // 2 over 5
    };
    for (const auto& c : cases)
        EXPECT_EQ(worse(c.a, c.b), c.worse) << c.a << " and " << c.b;
}

} // namespace
