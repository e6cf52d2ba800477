/*
 * Turns command-line text into the packed integers and structs the commands work with, and packed
 * versions back into text. The parsers return false on bad input and assign their result only once
 * the whole text has been accepted, so a caller's earlier value survives a failure. ParseFileSpec
 * builds on ParseNumber32 for its version and flags, and is the one parser here that also reports
 * a reason.
 */
#include "PackageValues.h"

#include "PackageFormat.h"

#include <QRegularExpression>
#include <QStringList>

namespace kivapkg {

bool ParseVersion(const QString& text, int& version)
{
    const QStringList fields = text.split('.');
    if (fields.size() != 4)
        return false;
    quint32 packed = 0;
    for (const QString& field : fields) {
        bool ok = false;
        const uint value = field.toUInt(&ok, 10);
        // toUInt ignores surrounding white space and takes a leading plus sign, so both are
        // refused separately. An empty field, as in "1.2.3.", fails too.
        if (!ok || value > 255 || field.isEmpty() || field.trimmed() != field || field.startsWith('+'))
            return false;
        packed = (packed << 8) | value;
    }
    // All ones reads back as -1, which readers take for "no version".
    if (packed == 0xFFFFFFFFu)
        return false;
    version = static_cast<int>(packed);
    return true;
}

bool ParseNumber32(const QString& text, int& value)
{
    if (text.isEmpty() || text.trimmed() != text)
        return false;
    bool ok = false;
    // Base 0 lets a 0x prefix select hexadecimal. The 64-bit result leaves room to check the range
    // before narrowing.
    const qlonglong number = text.toLongLong(&ok, 0);
    if (!ok || number < -0x80000000LL || number > 0xFFFFFFFFLL)
        return false;
    // Going through quint32 keeps the low 32 bits: 4294967295 and -1 both become 0xFFFFFFFF,
    // stored as -1.
    value = static_cast<int>(static_cast<quint32>(number));
    return true;
}

bool ParseTag(const QString& text, int& tag)
{
    if (text.size() != 4)
        return false;
    quint32 packed = 0;
    for (const QChar c : text) {
        // Space, control and non-ASCII characters are refused, so each character fills exactly one
        // byte: "KIVA" packs to 0x4B495641.
        if (c.unicode() < 0x21 || c.unicode() > 0x7E)
            return false;
        packed = (packed << 8) | c.unicode();
    }
    tag = static_cast<int>(packed);
    return true;
}

bool ParseAttribute(const QString& text, QString& name, QString& value)
{
    // Splitting at the first '=' leaves later ones in the value: "A=b=c" gives "A" and "b=c". An
    // empty name is refused.
    const qsizetype equals = text.indexOf('=');
    if (equals <= 0)
        return false;
    name = text.left(equals);
    value = text.mid(equals + 1);
    return true;
}

bool ParseFileSpec(const QString& text, FileSpec& spec, QString& error)
{
    const qsizetype equals = text.indexOf('=');
    if (equals <= 0) {
        error = QStringLiteral("expected TAG=PATH[,version=N][,flags=N]");
        return false;
    }
    FileSpec parsed;
    parsed.tag = text.left(equals);
    QString rest = text.mid(equals + 1);

    // Options are peeled off the end, so a path may itself contain commas.
    static const QRegularExpression option(QStringLiteral(",(version|flags)=([^,]*)$"));
    bool seenVersion = false;
    bool seenFlags = false;
    // For "DATA=a,b.bin,version=2,flags=1", the first pass removes ",flags=1", the second
    // ",version=2", and the path left is "a,b.bin".
    for (QRegularExpressionMatch match = option.match(rest); match.hasMatch(); match = option.match(rest)) {
        const QString key = match.captured(1);
        const QString number = match.captured(2);
        bool& seen = key == QLatin1String("version") ? seenVersion : seenFlags;
        int& target = key == QLatin1String("version") ? parsed.version : parsed.flags;
        if (seen) {
            error = QStringLiteral("%1 given twice").arg(key);
            return false;
        }
        if (!ParseNumber32(number, target)) {
            error = QStringLiteral("%1 '%2' is not a 32-bit number").arg(key, number);
            return false;
        }
        seen = true;
        rest.truncate(match.capturedStart());
    }
    if (rest.isEmpty()) {
        error = QStringLiteral("no path given");
        return false;
    }
    parsed.path = rest;
    spec = parsed;
    return true;
}

QString FormatVersion(int version)
{
    return PackageFormat::VersionText(static_cast<quint32>(version));
}

} // namespace kivapkg
