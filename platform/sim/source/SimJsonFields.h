// The two walkers of a table of JSON fields: a table lists each field once (key, member, range)
// and is walked by the writer to make an object and by the reader to fill the values back, so
// that the two directions cannot drift apart. The two classes live together for that reason:
// each method of one has its mirror in the other.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace KivaPlatform::Sim {

// Whether a number missing from the object is damage or leaves the field as it is (fields that
// came later keep their defaults).
enum class SimJsonAbsent { Damages, KeepsValue };

// Writes each field it is shown into `object`. Every method returns true.
class SimJsonWriter
{
public:
    QJsonObject object;

    bool flag(const char* key, bool value, bool absent = false);
    template <typename Number>
    bool number(const char* key, Number value, std::int64_t, std::int64_t, SimJsonAbsent = SimJsonAbsent::Damages)
    {
        object[QLatin1String(key)] = json(value);
        return true;
    }
    // null for none.
    template <typename Number>
    bool nullable(const char* key, const std::optional<Number>& value, std::int64_t, std::int64_t)
    {
        object[QLatin1String(key)] = value ? json(*value) : QJsonValue();
        return true;
    }
    bool latin1(const char* key, const std::string& text);
    bool text(const char* key, const std::string& text);
    bool diskName(const char* key, const std::string& name);
    bool decimal(const char* key, const std::optional<std::int64_t>& value);
    template <std::size_t Size>
    bool hex(const char* key, const std::array<std::uint8_t, Size>& bytes)
    {
        return hexText(key, bytes.data(), Size);
    }
    // An empty text for none.
    template <std::size_t Size>
    bool hex(const char* key, const std::optional<std::array<std::uint8_t, Size>>& bytes)
    {
        return bytes ? hex(key, *bytes) : text(key, std::string());
    }
    bool strings(const char* key, const std::vector<std::string>& values);
    template <typename Value, typename Fields>
    bool nested(const char* key, const Value& value, Fields fields)
    {
        SimJsonWriter inner;
        fields(inner, value);
        object[QLatin1String(key)] = inner.object;
        return true;
    }
    template <typename Value, typename Fields, typename Check>
    bool list(const char* key, const std::vector<Value>& values, Fields fields, Check, const char*)
    {
        QJsonArray array;
        for (const Value& value : values) {
            SimJsonWriter inner;
            fields(inner, value);
            array.append(inner.object);
        }
        object[QLatin1String(key)] = array;
        return true;
    }
    bool require(bool, const char*) { return true; }

private:
    // Small counts and codes have always been written as integers, the other numbers as doubles.
    template <typename Number>
    static QJsonValue json(Number value)
    {
        if constexpr (std::is_same_v<Number, int> || std::is_same_v<Number, std::uint8_t>)
            return int(value);
        else
            return double(value);
    }
    bool hexText(const char* key, const std::uint8_t* bytes, std::size_t size);
};

// Reads each field it is shown from an object; stops at the first that is damaged, with a
// sentence naming it in error.
class SimJsonReader
{
public:
    SimJsonReader(QJsonObject object, std::string& error);

    bool flag(const char* key, bool& value, bool absent = false);
    // A whole number within low and high.
    template <typename Number>
    bool number(const char* key, Number& value, std::int64_t low, std::int64_t high,
                SimJsonAbsent absent = SimJsonAbsent::Damages)
    {
        std::int64_t read = std::int64_t(value);
        if (!readNumber(key, low, high, absent == SimJsonAbsent::Damages, read))
            return false;
        value = Number(read);
        return true;
    }
    template <typename Number>
    bool nullable(const char* key, std::optional<Number>& value, std::int64_t low, std::int64_t high)
    {
        value.reset();
        if (isNone(key))
            return true;
        std::int64_t read = 0;
        if (!readNumber(key, low, high, true, read))
            return false;
        value = Number(read);
        return true;
    }
    bool latin1(const char* key, std::string& text);
    bool text(const char* key, std::string& text);
    // A name such as "disk3": it becomes part of mount folder paths, so only plain names are accepted.
    bool diskName(const char* key, std::string& name);
    // A 64-bit number, written as text because a double does not hold all of them.
    bool decimal(const char* key, std::optional<std::int64_t>& value);
    template <std::size_t Size>
    bool hex(const char* key, std::array<std::uint8_t, Size>& bytes)
    {
        const QByteArray read = hexBytes(key, Size);
        if (read.isNull())
            return false;
        std::copy(read.begin(), read.end(), bytes.begin());
        return true;
    }
    template <std::size_t Size>
    bool hex(const char* key, std::optional<std::array<std::uint8_t, Size>>& bytes)
    {
        bytes.reset();
        return isEmptyText(key) || hex(key, bytes.emplace());
    }
    bool strings(const char* key, std::vector<std::string>& values);
    template <typename Value, typename Fields>
    bool nested(const char* key, Value& value, Fields fields)
    {
        SimJsonReader inner(get(key).toObject(), mError);
        return fields(inner, value);
    }
    // Each element read is then checked; `refusal` is the sentence for one the check refuses.
    template <typename Value, typename Fields, typename Check>
    bool list(const char* key, std::vector<Value>& values, Fields fields, Check check, const char* refusal)
    {
        values.clear();
        for (const QJsonValue& item : get(key).toArray()) {
            Value value;
            SimJsonReader inner(item.toObject(), mError);
            if (!fields(inner, value))
                return false;
            if (!check(value))
                return require(false, refusal);
            values.push_back(value);
        }
        return true;
    }
    bool require(bool holds, const char* refusal);

private:
    QJsonValue get(const char* key) const { return mObject.value(QLatin1String(key)); }
    bool isNone(const char* key) const;
    bool isEmptyText(const char* key) const;
    bool readNumber(const char* key, std::int64_t low, std::int64_t high, bool required, std::int64_t& out);
    // The bytes of a hexadecimal text of `size` bytes; a null array, with the error set, otherwise.
    QByteArray hexBytes(const char* key, std::size_t size);
    bool fail(const char* key, const std::string& problem);

    const QJsonObject mObject;
    std::string& mError;
};

} // namespace KivaPlatform::Sim
