/*
 * Moves single values between C++ fields and the members of a JSON object, in one direction per
 * class. The writer stores into its public object and cannot fail; the reader looks each key up in
 * its own object, and the checks that refuse a value put a sentence into the caller's error string
 * and return false. A table can therefore chain the calls with && and stop at the first refusal,
 * with the error still describing it.
 */
#include "SimJsonFields.h"

#include <QRegularExpression>

#include <cmath>

namespace KivaPlatform::Sim {

bool SimJsonWriter::flag(const char* key, bool value, bool)
{
    object[QLatin1String(key)] = value;
    return true;
}

// Each byte becomes the character of the same code, so bytes from 0x80 up survive the round trip
// even where they are not valid UTF-8.
bool SimJsonWriter::latin1(const char* key, const std::string& text)
{
    object[QLatin1String(key)] = QString::fromLatin1(text.data(), qsizetype(text.size()));
    return true;
}

bool SimJsonWriter::text(const char* key, const std::string& text)
{
    object[QLatin1String(key)] = QString::fromStdString(text);
    return true;
}

bool SimJsonWriter::diskName(const char* key, const std::string& name)
{
    return text(key, name);
}

bool SimJsonWriter::decimal(const char* key, const std::optional<std::int64_t>& value)
{
    object[QLatin1String(key)] = value ? QJsonValue(QString::number(*value)) : QJsonValue();
    return true;
}

bool SimJsonWriter::strings(const char* key, const std::vector<std::string>& values)
{
    QJsonArray array;
    for (const std::string& value : values)
        array.append(QString::fromStdString(value));
    object[QLatin1String(key)] = array;
    return true;
}

bool SimJsonWriter::hexText(const char* key, const std::uint8_t* bytes, std::size_t size)
{
    object[QLatin1String(key)] = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(size)).toHex());
    return true;
}

// The error string is held by reference and must outlive the reader; nested readers are given the
// same one, so an inner failure reaches the outermost caller.
SimJsonReader::SimJsonReader(QJsonObject object, std::string& error)
    : mObject(std::move(object))
    , mError(error)
{
}

// A missing key and a value that is not a boolean both give `absent`; neither is damage.
bool SimJsonReader::flag(const char* key, bool& value, bool absent)
{
    value = get(key).toBool(absent);
    return true;
}

bool SimJsonReader::latin1(const char* key, std::string& text)
{
    text = get(key).toString().toLatin1().toStdString();
    return true;
}

bool SimJsonReader::text(const char* key, std::string& text)
{
    text = get(key).toString().toStdString();
    return true;
}

bool SimJsonReader::diskName(const char* key, std::string& name)
{
    // "disk" and one to four digits: disk12 passes, disk and disk12345 are refused.
    static const QRegularExpression pattern(QStringLiteral("^disk[0-9]{1,4}$"));
    const QString read = get(key).toString();
    if (!pattern.match(read).hasMatch())
        return fail(key, "must look like disk3");
    name = read.toStdString();
    return true;
}

bool SimJsonReader::decimal(const char* key, std::optional<std::int64_t>& value)
{
    value.reset();
    // Anything but a text, null and a missing key included, reads as no value. A text that does
    // not parse as a 64-bit number is refused, and value stays empty.
    if (!get(key).isString())
        return true;
    bool ok = false;
    const qlonglong read = get(key).toString().toLongLong(&ok);
    if (!ok)
        return fail(key, "is not a number");
    value = read;
    return true;
}

bool SimJsonReader::strings(const char* key, std::vector<std::string>& values)
{
    values.clear();
    for (const QJsonValue& value : get(key).toArray())
        values.push_back(value.toString().toStdString());
    return true;
}

bool SimJsonReader::require(bool holds, const char* refusal)
{
    if (!holds)
        mError = refusal;
    return holds;
}

bool SimJsonReader::isNone(const char* key) const
{
    const QJsonValue value = get(key);
    return value.isNull() || value.isUndefined();
}

bool SimJsonReader::isEmptyText(const char* key) const
{
    return get(key).toString().isEmpty();
}

bool SimJsonReader::readNumber(const char* key, std::int64_t low, std::int64_t high, bool required, std::int64_t& out)
{
    const QJsonValue value = get(key);
    // A missing optional number leaves `out` as the caller set it. An explicit null is not
    // undefined, so it fails the next check even when the number is optional.
    if (value.isUndefined() && !required)
        return true;
    if (!value.isDouble()) {
        mError = std::string("damaged state: ") + key + " (missing or not a number)";
        return false;
    }
    // Compared as doubles before any conversion: a value outside the range never reaches a cast.
    const double number = value.toDouble();
    // The range test is written as a negation so that NaN would fail it too; the comparison with
    // trunc() refuses fractions such as 2.5.
    if (!(number >= double(low) && number <= double(high)) || number != std::trunc(number)) {
        mError = std::string("damaged state: ") + key + " (out of range)";
        return false;
    }
    out = std::int64_t(number);
    return true;
}

QByteArray SimJsonReader::hexBytes(const char* key, std::size_t size)
{
    // fromHex() skips characters that are not hexadecimal digits, so the size check on the decoded
    // bytes is what catches a damaged text.
    const QByteArray read = QByteArray::fromHex(get(key).toString().toLatin1());
    if (read.size() != qsizetype(size)) {
        fail(key, "must be " + std::to_string(size) + " bytes in hexadecimal");
        return QByteArray();
    }
    return read;
}

bool SimJsonReader::fail(const char* key, const std::string& problem)
{
    mError = std::string("\"") + key + "\" " + problem;
    return false;
}

} // namespace KivaPlatform::Sim
