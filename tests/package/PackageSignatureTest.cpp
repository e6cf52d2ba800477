// Key and signature files in the minisign format, and signatures of package files.
#include "Minisign.h"
#include "PackageSignature.h"
#include "SignatureSummary.h"
#include "SigningKey.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using PackageSignature::Check;

// A public key and a signature that the minisign tool wrote (the key's comment names its id).
const QByteArray kMinisignPublicKey = "untrusted comment: minisign public key 7C1161364059CC24\n"
                                      "RWQkzFlANmERfA0pC8MWKRjhpbx0SYlRs7gLOlsl0m6X4Xv1OdypXM8U\n";
// Four lines: an untrusted comment, the key id and file signature in base64, the trusted comment,
// and the signature over that comment. The pieces further down are cut from this text, so it has
// to be defined above them: such objects in one file are initialised from top to bottom.
const QByteArray kMinisignSignature =
    "untrusted comment: signature from minisign secret key\n"
    "RUQkzFlANmERfP3K+ygVPv+4z5XYNrto+ueCz/TNhq6FmfAKr05LTi5Cyy5cyLYH162CDuKDJSZeMCPqmHrqXlAEvjISkRiGjAk=\n"
    "trusted comment: kiva-updater package 1.2.3.4 size 3000\n"
    "uZUwTRvV+p6q3GHnTE4yRYLLgRn4MBWrPkD2RbYPKAC2rkqhyg3leDTJ5m3xKSvQbUQzvKfLASxwFhh/wfmSAg==\n";

TEST(Minisign, ReadsTheToolsKeyAndSignature)
{
    Minisign::PublicKey key;
    ASSERT_EQ(Minisign::parsePublicKey(kMinisignPublicKey, key), Minisign::ParseError::None);
    EXPECT_EQ(Minisign::keyIdText(key.keyId), QStringLiteral("7C1161364059CC24"));
    EXPECT_EQ(Minisign::formatPublicKey(key), kMinisignPublicKey);

    Minisign::Signature signature;
    ASSERT_EQ(Minisign::parseSignature(kMinisignSignature, signature), Minisign::ParseError::None);
    EXPECT_TRUE(signature.prehashed);
    EXPECT_EQ(signature.keyId, key.keyId);
    EXPECT_EQ(signature.trustedComment, QByteArray("kiva-updater package 1.2.3.4 size 3000"));
    EXPECT_EQ(Minisign::formatSignature(signature, "signature from minisign secret key"), kMinisignSignature);
}

TEST(Minisign, AcceptsWindowsLineEndsAndATrailingBlankLine)
{
    QByteArray text = kMinisignSignature;
    // All four line ends become CR LF, and the extra one below adds a blank fifth line that must
    // not count as ExtraLines. The trusted comment has to lose its CR, since it is signed text and
    // one more character would break its signature.
    text.replace("\n", "\r\n");
    Minisign::Signature signature;
    EXPECT_EQ(Minisign::parseSignature(text + "\r\n", signature), Minisign::ParseError::None);
    EXPECT_EQ(signature.trustedComment, QByteArray("kiva-updater package 1.2.3.4 size 3000"));
}

// One refused text and its reason. The name also becomes part of the gtest test name, so it must
// be unique among the cases and consist of letters, digits, underscores and spaces, the spaces
// being replaced below.
struct BadFile
{
    const char* name;
    QByteArray text;
    Minisign::ParseError error;
};

QByteArray line(const QByteArray& text, int index)
{
    // split drops the line ends, which is why the callers add '\n' again where they need it. The
    // index must exist, as at() does not accept one past the last piece.
    return text.split('\n').at(index);
}

class MalformedSignature : public ::testing::TestWithParam<BadFile>
{};

TEST_P(MalformedSignature, IsRefusedWithItsReason)
{
    Minisign::Signature signature;
    EXPECT_EQ(Minisign::parseSignature(GetParam().text, signature), GetParam().error) << GetParam().name;
}

const QByteArray kComment = line(kMinisignSignature, 0) + '\n';
const QByteArray kData = line(kMinisignSignature, 1) + '\n';
const QByteArray kTrusted = line(kMinisignSignature, 2) + '\n';
const QByteArray kGlobal = line(kMinisignSignature, 3) + '\n';

// The cases also fix the order of the checks. "five lines" starts without a comment yet reports
// ExtraLines, so lines are counted first. A missing data or global signature line is reported as
// BadBase64. "other algorithm" encodes 2 + 72 = 74 bytes, the length of a genuine signature line,
// so that the algorithm is left as its fault. "huge" adds kMaxFileSize characters to a comment
// line and so is over the limit by that line.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedSignature,
    ::testing::Values(
        BadFile{"empty", QByteArray(), Minisign::ParseError::NoComment},
        BadFile{"no comment", kData + kTrusted + kGlobal, Minisign::ParseError::NoComment},
        BadFile{"five lines", kData + kTrusted + kGlobal + "x\n" + kComment, Minisign::ParseError::ExtraLines},
        BadFile{"comment only", kComment, Minisign::ParseError::BadBase64},
        BadFile{"not base64", kComment + "RUQk*FlANmER\n" + kTrusted + kGlobal, Minisign::ParseError::BadBase64},
        BadFile{"short data", kComment + "RUQkzFlANmERfA==\n" + kTrusted + kGlobal, Minisign::ParseError::WrongLength},
        BadFile{"other algorithm", kComment + QByteArray("Xx" + QByteArray(72, 'a')).toBase64() + '\n' + kTrusted + kGlobal,
                Minisign::ParseError::UnknownAlgorithm},
        BadFile{"no trusted comment", kComment + kData + "comment: x\n" + kGlobal, Minisign::ParseError::NoTrustedComment},
        BadFile{"no global signature", kComment + kData + kTrusted, Minisign::ParseError::BadBase64},
        BadFile{"short global signature", kComment + kData + kTrusted + "AAAA\n", Minisign::ParseError::WrongLength},
        BadFile{"extra line", kMinisignSignature + "more\n", Minisign::ParseError::ExtraLines},
        BadFile{"huge", kComment + QByteArray(Minisign::kMaxFileSize, 'A'), Minisign::ParseError::TooLarge}),
    [](const auto& info) {
        QByteArray name(info.param.name);
        name.replace(' ', '_');
        return std::string(name.constData());
    });

TEST(Minisign, RefusesMalformedPublicKeys)
{
    Minisign::PublicKey key;
    const QByteArray comment = line(kMinisignPublicKey, 0) + '\n';
    EXPECT_EQ(Minisign::parsePublicKey(line(kMinisignPublicKey, 1), key), Minisign::ParseError::NoComment);
    EXPECT_EQ(Minisign::parsePublicKey(comment + "RWQkzFlANmERfA0p\n", key), Minisign::ParseError::WrongLength);
    // 2 + 40 = 42 bytes is the right length for a public key, so the refusal is about the
    // algorithm letters alone.
    EXPECT_EQ(Minisign::parsePublicKey(comment + QByteArray("ED" + QByteArray(40, 'k')).toBase64(), key),
              Minisign::ParseError::UnknownAlgorithm);
    EXPECT_EQ(Minisign::parsePublicKey(kMinisignPublicKey + "\nextra", key), Minisign::ParseError::ExtraLines);
}

TEST(Minisign, SecretKeysRoundTripAndUnlockOnlyWithTheirPassword)
{
    for (const QByteArray& password : {QByteArray(), QByteArray("correct horse")}) {
        Minisign::PublicKey publicKey;
        Minisign::SecretKey stored;
        PackageSignature::generate(password, publicKey, stored);
        EXPECT_EQ(stored.encrypted, !password.isEmpty());
        Minisign::SecretKey read;
        // Unlocking works on the key read back from its text, so a field lost in formatting or
        // parsing shows as a failed unlock or a wrong key.
        ASSERT_EQ(Minisign::parseSecretKey(Minisign::formatSecretKey(stored, "test"), read), Minisign::ParseError::None);

        PackageSignature::SecretBytes secret{};
        Minisign::KeyId id{};
        ASSERT_TRUE(PackageSignature::unlock(read, password, secret, id));
        EXPECT_EQ(id, publicKey.keyId);
        EXPECT_EQ(PackageSignature::publicKeyOf(secret, id).key, publicKey.key);
        if (!password.isEmpty())
            EXPECT_FALSE(PackageSignature::unlock(read, "wrong horse", secret, id));
    }
}

TEST(PackageSignature, TrustedCommentNamesVersionAndSize)
{
    EXPECT_EQ(PackageSignature::trustedComment(0x01020304, 1397119), QByteArray("kiva-updater package 1.2.3.4 size 1397119"));
    quint32 version = 0;
    qint64 size = 0;
    ASSERT_TRUE(PackageSignature::parseTrustedComment("kiva-updater package 255.0.7.1 size 42", version, size));
    EXPECT_EQ(version, 0xFF000701u);
    EXPECT_EQ(size, 42);
    // In turn: three numbers, a number too large for a byte, a negative size, a trailing space,
    // minisign's own default style of comment, and nothing. The form has to match to the last
    // character.
    for (const char* bad : {"kiva-updater package 1.2.3 size 4", "kiva-updater package 1.2.3.256 size 4",
                            "kiva-updater package 1.2.3.4 size -4", "kiva-updater package 1.2.3.4 size 4 ",
                            "timestamp:1797373307\tfile:kivaupdate.cab", ""}) {
        EXPECT_FALSE(PackageSignature::parseTrustedComment(bad, version, size)) << bad;
    }
}

// A signed 200 KiB file and the ways a signature can fail to be its own.
class SignedFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mPath = mDir.filePath(QStringLiteral("kivaupdate.cab"));
        QByteArray bytes(200 * 1024, '\0');
        // A repeatable pattern. The low byte of i * 131 alone repeats every 256 bytes; the shifted
        // term sets neighbouring blocks apart, so byte 0 is 0 and byte 256 is 2.
        for (int i = 0; i < bytes.size(); ++i)
            bytes[i] = char((i * 131) ^ (i >> 7));
        ASSERT_TRUE(KivaTest::SigningKey::writeFile(mPath, bytes));
        // The file has to be on disk first, as signatureOf works from its path. The signature is
        // not renewed when a test changes the file, which is what the tests that call rewrite()
        // rely on.
        mSignature = mKey.signatureOf(mPath, PackageSignature::trustedComment(0x01020304, bytes.size()));
    }

    Check verify(const Minisign::Signature& signature, const QList<Minisign::PublicKey>& keys)
    {
        // Goes through the text form, so a field a test alters reaches the checks the way it would
        // from a signature file. "test" is the untrusted comment, which no signature covers.
        return PackageSignature::verify(mPath, Minisign::formatSignature(signature, "test"), keys);
    }

    void rewrite(const std::function<void(QByteArray&)>& change)
    {
        QFile file(mPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QByteArray bytes = file.readAll();
        file.close();
        change(bytes);
        ASSERT_TRUE(KivaTest::SigningKey::writeFile(mPath, bytes));
    }

    QTemporaryDir mDir;
    QString mPath;
    KivaTest::SigningKey mKey;
    Minisign::Signature mSignature;
};

TEST_F(SignedFile, ItsOwnSignatureHolds)
{
    // A key that did not sign comes first, so verify has to go on to the next one.
    const Check check = verify(mSignature, {KivaTest::SigningKey().publicKey, mKey.publicKey});
    EXPECT_EQ(check.result, Check::Result::Valid) << PackageSignature::describe(check).toStdString();
    EXPECT_EQ(check.version, 0x01020304u);
    EXPECT_EQ(check.keyId, mKey.publicKey.keyId);
}

// Another key file claiming the signer's id, in either order, does not hide the signer's key.
TEST_F(SignedFile, AnotherKeyWithTheSignersIdDoesNotHideIt)
{
    Minisign::PublicKey impostor = KivaTest::SigningKey().publicKey;
    impostor.keyId = mKey.publicKey.keyId;
    EXPECT_EQ(verify(mSignature, {impostor, mKey.publicKey}).result, Check::Result::Valid);
    EXPECT_EQ(verify(mSignature, {mKey.publicKey, impostor}).result, Check::Result::Valid);
    rewrite([](QByteArray& bytes) { bytes[7] = char(bytes[7] ^ 0x01); });
    // Byte 7 of the file is now changed. The impostor alone would give CommentForged, as a later
    // test shows; Mismatch means that the signer's key, under which the comment holds, decided the
    // verdict even from second place.
    EXPECT_EQ(verify(mSignature, {impostor, mKey.publicKey}).result, Check::Result::Mismatch);
}

TEST_F(SignedFile, AnyFlippedByteBreaksIt)
{
    // The ends of the file, both sides of the 64 KiB boundary at 65536, and a byte in between; 200
    // * 1024 - 1 is the last one.
    for (const int at : {0, 1, 65535, 65536, 100000, 200 * 1024 - 1}) {
        rewrite([at](QByteArray& bytes) { bytes[at] = char(bytes[at] ^ 0x01); });
        EXPECT_EQ(verify(mSignature, {mKey.publicKey}).result, Check::Result::Mismatch) << "byte " << at;
        rewrite([at](QByteArray& bytes) { bytes[at] = char(bytes[at] ^ 0x01); });
        EXPECT_EQ(verify(mSignature, {mKey.publicKey}).result, Check::Result::Valid);
    }
}

TEST_F(SignedFile, ATruncatedFileIsNotTheSignedSize)
{
    rewrite([](QByteArray& bytes) { bytes.chop(1); });
    const Check check = verify(mSignature, {mKey.publicKey});
    // One byte less also breaks the file's signature, but the size named in the trusted comment,
    // 204800 against 204799, is reported in preference to Mismatch.
    EXPECT_EQ(check.result, Check::Result::WrongSize);
    EXPECT_EQ(PackageSignature::describe(check),
              QStringLiteral("the signature is for package 1.2.3 (build 4) of 204800 bytes, this file has 204799 bytes"));
}

TEST_F(SignedFile, ForgedOrForeignSignaturesAreRefused)
{
    Minisign::Signature otherComment = mSignature;
    otherComment.trustedComment = PackageSignature::trustedComment(0x01020305, 200 * 1024);
    EXPECT_EQ(verify(otherComment, {mKey.publicKey}).result, Check::Result::CommentForged);

    Minisign::Signature otherSignature = mSignature;
    otherSignature.signature[10] ^= 0x40;
    // The trusted comment's signature covers the file's signature too.
    EXPECT_EQ(verify(otherSignature, {mKey.publicKey}).result, Check::Result::CommentForged);

    const KivaTest::SigningKey stranger;
    const Check unknown = verify(stranger.signatureOf(mPath, mSignature.trustedComment), {mKey.publicKey});
    EXPECT_EQ(unknown.result, Check::Result::UnknownKey);
    EXPECT_EQ(PackageSignature::describe(unknown), QStringLiteral("signed by an unknown key (id %1)").arg(stranger.id()));

    // A key that claims the signer's id but is another key.
    Minisign::PublicKey impostor = stranger.publicKey;
    impostor.keyId = mKey.publicKey.keyId;
    // Because the id matches, this is no UnknownKey: the key is tried, and the signature over the
    // comment fails under it.
    EXPECT_EQ(verify(mSignature, {impostor}).result, Check::Result::CommentForged);

    Minisign::Signature legacy = mSignature;
    legacy.prehashed = false;
    EXPECT_EQ(verify(legacy, {mKey.publicKey}).result, Check::Result::Legacy);

    // Signed by the right key, but a true signature is not enough: the comment must name a package
    // version and size.
    EXPECT_EQ(verify(mKey.signatureOf(mPath, "timestamp:1797373307\tfile:kivaupdate.cab"), {mKey.publicKey}).result,
              Check::Result::NotForPackages);
    EXPECT_EQ(PackageSignature::verify(mPath, "not a signature", {mKey.publicKey}).result, Check::Result::Malformed);
}

// What the tools show of the signature file beside a package before it is checked: nothing, why it
// cannot be read, why it is no signature, or its key id and trusted comment; the comment is shown
// as text but kept as it was written.
TEST_F(SignedFile, TheSummarySaysWhatTheSignatureFileHolds)
{
    using State = PackageSignature::Summary::State;
    const QString signaturePath = mPath + QLatin1String(PackageSignature::kSuffix);
    // The escape character would act on a terminal if printed. The size 3 is not the file's, and
    // the summary still reads as usual because it does not check the comment against the package.
    const QByteArray comment = "kiva-updater package 1.2.3.4 \x1b[2Jsize 3";
    Minisign::Signature malformedParse;
    const QString malformedReason =
        Minisign::describe(Minisign::parseSignature("not a signature", malformedParse));
    const struct {
        const char* what;
        // Puts the case's signature file, or folder, in place and returns whether that worked. It
        // runs inside the loop after the clean-up, not when the table is built.
        std::function<bool()> make;
        State state;
        QString text;
    } cases[] = {
        {"no file", [] { return true; }, State::Unsigned, QStringLiteral("none (unsigned)")},
        {"a folder", [&] { return QDir().mkdir(signaturePath); }, State::Unreadable,
         signaturePath + QStringLiteral(" cannot be read: is a folder, not a regular file")},
        {"not a signature", [&] { return KivaTest::SigningKey::writeFile(signaturePath, "not a signature"); },
         State::Malformed, signaturePath + QStringLiteral(" is not a minisign signature: ") + malformedReason},
        {"a signature", [&] { return KivaTest::SigningKey::writeSignature(mPath, mKey.signatureOf(mPath, comment)); },
         State::Read, QStringLiteral("key %1, \"kiva-updater package 1.2.3.4 ?[2Jsize 3\"").arg(mKey.id())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // rmdir removes just an empty folder and remove just a file; whichever does not apply
        // fails without effect, so both run to clear what the case before left.
        QDir().rmdir(signaturePath);
        QFile::remove(signaturePath);
        ASSERT_TRUE(c.make());
        const PackageSignature::Summary summary = PackageSignature::summarize(mPath);
        EXPECT_EQ(summary.state, c.state);
        EXPECT_EQ(summary.path, signaturePath);
        EXPECT_EQ(summary.text(), c.text);
        if (c.state == State::Read) {
            EXPECT_EQ(summary.keyId, mKey.id());
            EXPECT_EQ(summary.trustedComment, QString::fromUtf8(comment));
        }
    }
}

// A check's verdict in words: the signer, version and size of a good one; otherwise why, with the
// signature's own text shown as text.
TEST_F(SignedFile, TheVerdictNamesTheSignerOrWhyNot)
{
    EXPECT_EQ(PackageSignature::verdictText(verify(mSignature, {mKey.publicKey})),
              QStringLiteral("good: key %1, package 1.2.3 (build 4), 204800 bytes").arg(mKey.id()));
    // The comment is truly signed, so the check gets as far as reading it. Its two control
    // characters, 0x1b and 0x07, each come out as "?" in the verdict.
    const Check foreign = verify(mKey.signatureOf(mPath, "file:kivaupdate.cab\x1b]0;owned\x07"), {mKey.publicKey});
    ASSERT_EQ(foreign.result, Check::Result::NotForPackages);
    EXPECT_EQ(PackageSignature::verdictText(foreign),
              QStringLiteral("the signature's trusted comment does not name a package and its size: "
                             "\"file:kivaupdate.cab?]0;owned?\""));
}

} // namespace
