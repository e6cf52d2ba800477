/*
 * Converts log entries to one-line JSON, back again, and to a readable sentence. toJsonLine()
 * writes through JsonLine, while fromJsonLine() parses with Qt and checks each number before
 * converting it; both choose the fields by the entry's kind, so a field added on one side needs
 * its counterpart on the other. The kind names come from one table shared by both directions.
 * describe() reads the same fields and decodes block, count and sense data from the raw bytes.
 */
#include "SimLogEntry.h"

#include "ByteOrder.h"
#include "DriverProtocol.h"
#include "PlatformResult.h"
#include "ScsiNames.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

namespace KivaPlatform::Sim {
namespace {

using namespace KivaPlatform::Protocol;
using Scsi::ascName;
using Scsi::opcodeName;
using Scsi::senseKeyName;

// Searched by kind when writing and by name when reading. A kind without a row here would be
// written as "?", which fromJsonLine() refuses.
constexpr std::pair<SimLogEntry::Kind, const char*> kKindNames[] = {
    {SimLogEntry::Kind::Open, "open"},       {SimLogEntry::Kind::Register, "register"},
    {SimLogEntry::Kind::Command, "command"}, {SimLogEntry::Kind::Release, "release"},
    {SimLogEntry::Kind::Close, "close"},     {SimLogEntry::Kind::Eject, "eject"},
    {SimLogEntry::Kind::Probe, "probe"},     {SimLogEntry::Kind::Vanish, "vanish"},
};

template <std::size_t N>
bool unhex(const QJsonValue& value, std::array<std::uint8_t, N>& out)
{
    // Only a text that decodes to exactly N bytes is accepted; on failure `out` keeps its previous
    // contents.
    const QByteArray bytes = QByteArray::fromHex(value.toString().toLatin1());
    if (bytes.size() != qsizetype(N))
        return false;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

std::string hexBytes(const std::uint8_t* data, std::size_t size)
{
    std::string text;
    // Room for the longest piece: a space, two digits and the terminating zero. The first byte
    // gets no space, so 0x28 0x00 gives "28 00".
    char buffer[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(buffer, sizeof buffer, i ? " %02x" : "%02x", data[i]);
        text += buffer;
    }
    return text;
}

// One compact JSON object on a line of its own, built in one string: a line is written for every
// call on a connection, several per command.
class JsonLine
{
public:
    JsonLine() { mLine.reserve(256); }

    void number(const char* key, std::int64_t value)
    {
        put(key);
        // The longest 64-bit value takes 20 characters with its sign, so to_chars() cannot run out
        // of room. It writes no terminating zero, hence the append up to `end`.
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        mLine.append(digits, end);
    }
    void hex(const char* key, const std::uint8_t* data, std::size_t size)
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        put(key);
        mLine += '"';
        for (std::size_t i = 0; i < size; ++i) {
            // High half first: 0x2a becomes "2a", the order fromHex() expects when the line is
            // read back.
            mLine += kDigits[data[i] >> 4];
            mLine += kDigits[data[i] & 0x0F];
        }
        mLine += '"';
    }
    void text(const char* key, const std::string& value)
    {
        put(key);
        mLine += '"';
        // Bytes that are no UTF-8 become replacement characters, as any JSON reader expects:
        // through QString, only when the text is not plain ASCII.
        const bool ascii = std::all_of(value.begin(), value.end(), [](char c) { return (c & 0x80) == 0; });
        if (ascii) {
            for (const char c : value)
                appendEscaped(c);
        } else {
            const QByteArray utf8 = QString::fromStdString(value).toUtf8();
            for (const char c : utf8)
                appendEscaped(c);
        }
        mLine += '"';
    }
    // Closes the object and ends the line. It must be the last call on a JsonLine, and made once,
    // since it appends to the text under construction.
    QByteArray finish()
    {
        mLine += "}\n";
        return QByteArray(mLine.data(), qsizetype(mLine.size()));
    }

private:
    void appendEscaped(char c)
    {
        switch (c) {
        case '"': mLine += "\\\""; return;
        case '\\': mLine += "\\\\"; return;
        case '\b': mLine += "\\b"; return;
        case '\f': mLine += "\\f"; return;
        case '\n': mLine += "\\n"; return;
        case '\r': mLine += "\\r"; return;
        case '\t': mLine += "\\t"; return;
        default: break;
        }
        // The cast matters where char is signed: the bytes of a UTF-8 sequence would be negative
        // there and be escaped one by one as control characters.
        if (static_cast<unsigned char>(c) >= 0x20) {
            mLine += c;
            return;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
        mLine += escape;
    }

    void put(const char* key)
    {
        // A length of 1 means that only the opening brace is there, so the first key gets no
        // comma. Keys are copied without escaping and must be plain names.
        mLine += mLine.size() == 1 ? "\"" : ",\"";
        mLine += key;
        mLine += "\":";
    }

    std::string mLine = "{";
};

} // namespace

std::uint32_t SimLogEntry::block() const
{
    // Bytes 2 to 5 of the command, most significant first: 00 00 01 00 is block 256. The value has
    // this meaning only for the read and write commands that describe() lists.
    return getBigEndian32(cdb.data() + 2);
}

std::uint32_t SimLogEntry::count() const
{
    // Bytes 7 and 8, most significant first: 00 08 is 8 blocks.
    return getBigEndian16(cdb.data() + 7);
}

const char* kindName(SimLogEntry::Kind kind)
{
    for (const auto& [k, name] : kKindNames)
        if (k == kind)
            return name;
    return "?";
}

// The fields of a command or a registration are written only for that kind, and an empty detail is
// left out; fromJsonLine() relies on the same split.
QByteArray SimLogEntry::toJsonLine() const
{
    // Written by hand, keys in sorted order: a line is written for every call on a connection,
    // and building a JSON document for each cost more than the command it records.
    JsonLine line;
    if (kind == Kind::Command) {
        line.number("attribute", attribute);
        line.hex("cdb", cdb.data(), cdb.size());
        line.number("cdbLength", cdbLength);
    }
    line.number("conn", connection);
    if (!detail.empty())
        line.text("detail", detail);
    if (kind == Kind::Command)
        line.number("direction", direction);
    if (kind == Kind::Register)
        line.number("key", key);
    line.text("kind", kindName(kind));
    if (kind == Kind::Command)
        line.number("length", length);
    if (kind == Kind::Register) {
        line.hex("opcodes", opcodes.data(), opcodes.size());
        line.hex("record", record.data(), record.size());
    }
    line.number("result", result);
    if (kind == Kind::Command) {
        line.hex("sense", sense.data(), sense.size());
        line.number("status", status);
        line.number("transferred", transferred);
    }
    return line.finish();
}

std::optional<SimLogEntry> SimLogEntry::fromJsonLine(const QByteArray& line, std::string* error)
{
    // The caller may pass no error string; the result is then just empty.
    auto damaged = [error](const char* field) -> std::optional<SimLogEntry> {
        if (error)
            *error = std::string("damaged state: ") + field;
        return std::nullopt;
    };
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject())
        return damaged("log line");
    const QJsonObject object = document.object();
    SimLogEntry entry;
    const QString kind = object["kind"].toString();
    bool known = false;
    for (const auto& [k, name] : kKindNames) {
        if (kind == QLatin1String(name)) {
            entry.kind = k;
            known = true;
        }
    }
    // Checked before the other fields, because the kind decides which of them are required.
    if (!known)
        return damaged("kind");

    // A missing number reads as 0, as the first log lines were written; one present but not a
    // whole number in its field's range is damage, never converted.
    std::int64_t number = 0;
    // Each call overwrites `number`, so its value has to be stored before the next field is read.
    auto read = [&object, &number](const char* key, std::int64_t low, std::int64_t high) {
        const QJsonValue value = object.value(QLatin1String(key));
        number = 0;
        if (value.isUndefined())
            return true;
        const double d = value.toDouble();
        if (!value.isDouble() || !(d >= double(low) && d <= double(high)) || d != std::trunc(d))
            return false;
        number = std::int64_t(d);
        return true;
    };
    if (!read("conn", 0, 0xFFFFFFFFLL))
        return damaged("conn");
    entry.connection = std::uint32_t(number);
    // A result may be negative, unlike the other numbers, so the whole range of int is accepted.
    if (!read("result", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
        return damaged("result");
    entry.result = int(number);
    if (entry.kind == Kind::Command) {
        // The byte fields have no default: a command line without its cdb or sense decodes to zero
        // bytes and is refused as damaged.
        if (!unhex(object["cdb"], entry.cdb))
            return damaged("cdb");
        if (!unhex(object["sense"], entry.sense))
            return damaged("sense");
        // Bounded by the array and not by the field's type, because describe() prints this many
        // bytes starting at cdb.data().
        if (!read("cdbLength", 0, std::int64_t(entry.cdb.size())))
            return damaged("cdbLength");
        entry.cdbLength = std::uint8_t(number);
        if (!read("direction", 0, 255))
            return damaged("direction");
        entry.direction = std::uint8_t(number);
        if (!read("attribute", 0, 255))
            return damaged("attribute");
        entry.attribute = std::uint8_t(number);
        if (!read("length", 0, 0xFFFFFFFFLL))
            return damaged("length");
        entry.length = std::uint32_t(number);
        if (!read("transferred", 0, 0xFFFFFFFFLL))
            return damaged("transferred");
        entry.transferred = std::uint32_t(number);
        if (!read("status", 0, 255))
            return damaged("status");
        entry.status = std::uint8_t(number);
    } else if (entry.kind == Kind::Register) {
        // These two have no fixed length, so whatever decodes is taken, and a missing text gives
        // an empty list.
        const QByteArray record = QByteArray::fromHex(object["record"].toString().toLatin1());
        const QByteArray opcodes = QByteArray::fromHex(object["opcodes"].toString().toLatin1());
        entry.record.assign(record.begin(), record.end());
        entry.opcodes.assign(opcodes.begin(), opcodes.end());
        if (!read("key", 0, 255))
            return damaged("key");
        entry.key = std::uint8_t(number);
    }
    entry.detail = object["detail"].toString().toStdString();
    return entry;
}

std::string SimLogEntry::describe() const
{
    std::string text = std::string(kindName(kind));
    // Connection 0 is left out of the sentence.
    if (connection)
        text += " conn " + std::to_string(connection);
    switch (kind) {
    case Kind::Command: {
        text += " " + opcodeName(opcode()) + " [" + hexBytes(cdb.data(), cdbLength) + "]";
        // Only for these four operation codes are the block and count bytes printed as such; for
        // the others just the raw bytes appear.
        if (opcode() == kRead10 || opcode() == kWrite10 || opcode() == kVendorRead || opcode() == kVendorWrite)
            text += " block " + std::to_string(block()) + " count " + std::to_string(count());
        static const char* const directions[] = {"none", "in", "out"};
        // Any direction up to 255 can be read from a line, so the index is checked first and an
        // unknown one prints "?". A read that moved 512 of 4096 bytes gives " in 512/4096".
        text += std::string(" ") + (direction < 3 ? directions[direction] : "?") + " "
            + std::to_string(transferred) + "/" + std::to_string(length);
        // The call's own result comes first: status and sense data are described only once the
        // call itself succeeded.
        if (result != kSuccess)
            text += std::string(" -> call failed: ") + resultText(result);
        else if (status == kStatusGood)
            text += " -> GOOD";
        else
            text += " -> CHECK CONDITION " + senseKeyName(senseKey()) + ", " + ascName(asc(), ascq());
        break;
    }
    case Kind::Register:
        text += " key " + std::to_string(key) + " opcodes [" + hexBytes(opcodes.data(), opcodes.size()) + "] -> "
            + (result == kSuccess ? "accepted" : std::string("refused: ") + resultText(result));
        break;
    // The remaining kinds have no fields of their own to print, and a successful one adds nothing
    // after its name and connection but the detail.
    default:
        if (result != kSuccess)
            text += std::string(" -> ") + resultText(result);
        break;
    }
    if (!detail.empty())
        text += " (" + detail + ")";
    return text;
}

} // namespace KivaPlatform::Sim
