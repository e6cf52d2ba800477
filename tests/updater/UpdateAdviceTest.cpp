/*
 * Checks the advice shown for an update's outcome or for a package that was refused. One test
 * walks the enum values and looks at the sentences themselves; the others check which refusal is
 * chosen, from a hand-filled signature verdict or from files laid out in a temporary folder. A
 * search gives back both the refusal and its subject, the path or folders that the sentence is to
 * name.
 */
#include "UpdateAdvice.h"

#include "UpdaterTestData.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using UpdateAdvice::Refusal;
using Reason = UpdateOutcome::Reason;

// A reason added without words of its own would reach the user as an empty paragraph.
TEST(UpdateAdvice, EveryReasonSaysWhatHappenedAndWhatToDo)
{
    // Shared by both loops, so an outcome and a refusal may not use the same sentence either.
    QSet<QString> said;
    // The walk ends at SerialShared: a reason placed after it in the enum is not checked until
    // this bound is moved.
    for (int value = int(Reason::None); value <= int(Reason::SerialShared); ++value) {
        UpdateOutcome outcome;
        outcome.reason = Reason(value);
        const UpdateAdvice::Advice advice = UpdateAdvice::forOutcome(outcome);
        SCOPED_TRACE(outcome.reasonKey().toStdString());
        EXPECT_FALSE(advice.happened.isEmpty());
        // The test for the full stop comes first, so front() is never called on an empty string.
        EXPECT_TRUE(advice.nextStep.endsWith('.') && advice.nextStep.front().isUpper()) << advice.nextStep.toStdString();
        EXPECT_FALSE(said.contains(advice.happened)) << advice.happened.toStdString();
        said.insert(advice.happened);
    }
    for (int value = int(Refusal::NotFound); value <= int(Refusal::Older); ++value) {
        SCOPED_TRACE(value);
        const UpdateAdvice::Advice advice = UpdateAdvice::forRefusal(Refusal(value), QStringLiteral("SUBJECT"));
        EXPECT_TRUE(advice.happened.contains("SUBJECT")) << advice.happened.toStdString();
        EXPECT_TRUE(advice.nextStep.endsWith('.') && advice.nextStep.front().isUpper()) << advice.nextStep.toStdString();
        EXPECT_FALSE(said.contains(advice.happened)) << advice.happened.toStdString();
        said.insert(advice.happened);
    }
}

TEST(UpdateAdvice, SignatureRefusalsTellAStrangersKeyFromAChangedFile)
{
    // Only the key's id is filled in: the verdicts below are set by hand, and no signature is
    // checked here.
    Minisign::PublicKey trusted;
    trusted.keyId = {1, 2, 3, 4, 5, 6, 7, 8};
    PackageTrust::Keys keys;
    keys.keys << trusted;
    keys.files << QStringLiteral("maker.pub");
    const QString trustedId = Minisign::keyIdText(trusted.keyId);
    const struct {
        const char* name;
        bool found;
        QString keyId;
        bool verified;
        Refusal refusal;
    } cases[] = {
        {"no signature file", false, {}, false, Refusal::Unsigned},
        {"no signature in the file", true, {}, false, Refusal::SignatureUnreadable},
        {"a key not installed", true, QStringLiteral("00000000000000FF"), false, Refusal::UnknownKey},
        {"the trusted key, another file", true, trustedId, false, Refusal::Changed},
        {"the trusted key, another version", true, trustedId, true, Refusal::WrongVersion},
    };
    // Each row gets one step further: a signature file, a key id in it, an id that matches an
    // installed key, a signature that verifies. The last row is still refused although it
    // verifies, which leaves the version as the cause.
    for (const auto& c : cases) {
        PackageTrust::Verdict verdict;
        verdict.refused = true;
        verdict.keysInstalled = true;
        verdict.signatureFound = c.found;
        verdict.keyId = c.keyId;
        verdict.verified = c.verified;
        EXPECT_EQ(UpdateAdvice::signatureRefusal(verdict, keys), c.refusal) << c.name;
    }
}

TEST(UpdateAdvice, TheFirstFileThatIsThereSaysWhyNoPackageWasFound)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString here = root.filePath("here");
    const QString data = root.filePath("data");
    ASSERT_TRUE(QDir().mkpath(here) && QDir().mkpath(data));
    // The order matters, as the first path that exists decides the refusal. The four paths lie in
    // two folders, and the subject of NotFound names each folder once.
    const QStringList candidates{here + "/kivaupdate.cab", here + "/.kivaupdate.cab", data + "/kivaupdate.cab",
                                 data + "/.kivaupdate.cab"};
    QString subject;
    EXPECT_EQ(UpdateAdvice::searchRefusal(candidates, subject), Refusal::NotFound);
    EXPECT_EQ(subject, here + " or " + data);
    EXPECT_EQ(UpdateAdvice::searchRefusal({here + "/given.cab"}, subject), Refusal::NoSuchFile);
    EXPECT_EQ(subject, here + "/given.cab");

    // Written to the last candidate, so the search has to pass over three missing paths before it
    // reports this one.
    UpdaterTest::Package noVersion;
    noVersion.version.reset();
    ASSERT_TRUE(noVersion.write(data + "/.kivaupdate.cab"));
    EXPECT_EQ(UpdateAdvice::searchRefusal(candidates, subject), Refusal::NoVersion);
    EXPECT_EQ(subject, data + "/.kivaupdate.cab");
    // The package without a version is still there, but this path is third in the list and that
    // one fourth, so the answer changes from NoVersion to NotAPackage.
    ASSERT_TRUE(QDir().mkpath(data + "/kivaupdate.cab")); // a folder, found first
    EXPECT_EQ(UpdateAdvice::searchRefusal(candidates, subject), Refusal::NotAPackage);
    EXPECT_EQ(subject, data + "/kivaupdate.cab");
}

TEST(UpdateAdvice, PlacesAreListedAsASentenceDoes)
{
    // Only the last two places are joined by "or"; earlier ones take a comma, and an empty list
    // gives an empty text.
    EXPECT_EQ(UpdateAdvice::placesText({}), "");
    EXPECT_EQ(UpdateAdvice::placesText({"/a"}), "/a");
    EXPECT_EQ(UpdateAdvice::placesText({"/a", "/b"}), "/a or /b");
    EXPECT_EQ(UpdateAdvice::placesText({"/a", "/b", "/c"}), "/a, /b or /c");
}

} // namespace
