// Package header and table of contents, from bytes.
#include "PackageFormat.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace PackageFormat {
namespace {

// Scans markup one byte at a time; every search starts where the last one ended, so the whole
// pass is linear in the text's length.
class ShapeScanner
{
public:
    // Holds only a view, so the text must outlive the scanner.
    explicit ShapeScanner(std::string_view text) : mText(text) {}

    // Applies the limits on depth, attributes and parts without building a tree. Markup that never
    // closes ends the scan with None, because judging whether the text is well formed is left to
    // the XML parser.
    TableError Run()
    {
        int depth = 0;
        while (true) {
            // Outside markup only "<" matters; each branch below leaves mAt just past the markup
            // it handled, so a "<" inside a comment, CDATA section or quoted value is not taken
            // for a tag.
            const std::size_t open = mText.find('<', mAt);
            if (open == std::string_view::npos)
                return TableError::None;
            // A reference in text may become a part of its own; the text itself is one part
            // at most per piece of markup, so it need not be counted.
            const std::size_t references = static_cast<std::size_t>(
                std::count(mText.begin() + static_cast<std::ptrdiff_t>(mAt),
                           mText.begin() + static_cast<std::ptrdiff_t>(open), '&'));
            // Counts the "&" signs in the text since the last markup: "a&lt;b&gt;" before a tag
            // adds two parts.
            if (!AddParts(references))
                return TableError::TooManyNodes;
            mAt = open + 1;
            // An end tag adds no part, as its start tag was already counted.
            if (!StartsWith("/") && !AddParts(1))
                return TableError::TooManyNodes;
            if (StartsWith("?")) {
                if (!SkipPast("?>"))
                    return TableError::None;
            } else if (StartsWith("!--")) {
                // Comments and CDATA are tested before the plain "!" branch, which would otherwise
                // match them and stop at the first ">" inside.
                if (!SkipPast("-->"))
                    return TableError::None;
            } else if (StartsWith("![CDATA[")) {
                if (!SkipPast("]]>"))
                    return TableError::None;
            } else if (StartsWith("!")) {
                // A document type declaration (or stray markup the parser will refuse): an
                // internal subset is the only place a "[" can appear outside quotes.
                bool bracket = false;
                if (!SkipTag(nullptr, &bracket))
                    return TableError::None;
                // Refusing the subset keeps a document from declaring entities that expand into
                // far more than the parts counted here.
                if (bracket)
                    return TableError::InternalSubset;
            } else if (StartsWith("/")) {
                if (!SkipTag(nullptr, nullptr))
                    return TableError::None;
                --depth;
            } else {
                int attributes = 0;
                bool empty = false;
                if (!SkipTag(&attributes, nullptr, &empty))
                    return TableError::None;
                // Checked per element, before its attributes are added to the total for the whole
                // text.
                if (attributes > kMaxAttributes)
                    return TableError::TooManyAttributes;
                if (!AddParts(static_cast<std::size_t>(attributes)))
                    return TableError::TooManyNodes;
                // Only an element that stays open raises the depth; its end tag lowers it again.
                if (!empty && ++depth > kMaxTableDepth)
                    return TableError::TooDeep;
                // An empty element still sits one level below its parent, so it is measured at
                // depth + 1 without changing depth.
                if (empty && depth + 1 > kMaxTableDepth)
                    return TableError::TooDeep;
            }
        }
    }

private:
    // Adds to the running total; exactly kMaxTableNodes parts still pass.
    bool AddParts(std::size_t parts)
    {
        mParts += parts;
        return mParts <= static_cast<std::size_t>(kMaxTableNodes);
    }

    bool StartsWith(std::string_view prefix) const { return mText.substr(mAt).starts_with(prefix); }

    // Leaves mAt where it was when the end mark is not found.
    bool SkipPast(std::string_view end)
    {
        const std::size_t found = mText.find(end, mAt);
        if (found == std::string_view::npos)
            return false;
        mAt = found + end.size();
        return true;
    }

    // Moves past the ">" that closes the tag, stepping over quoted values. Counts the "=" signs
    // outside quotes (one per attribute) and notes a "[" outside quotes and a closing "/>".
    bool SkipTag(int* equals, bool* bracket, bool* empty = nullptr)
    {
        // Holds the quote character that opened the current value, so an apostrophe inside double
        // quotes does not end it.
        char quote = 0;
        char last = 0;
        for (; mAt < mText.size(); ++mAt) {
            const char c = mText[mAt];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                ++mAt;
                // `last` is the character just before ">". In <a b="/"> it is the closing quote,
                // so the tag is not taken for an empty one; in <a b="x"/> it is the slash.
                if (empty)
                    *empty = last == '/';
                return true;
            } else if (c == '=' && equals) {
                ++*equals;
            } else if (c == '[' && bracket) {
                *bracket = true;
            }
            last = c;
        }
        return false;
    }

    std::string_view mText;
    std::size_t mAt = 0;
    std::size_t mParts = 0; // elements, attributes, comments, instructions, references
};

} // namespace

// Unpacks one byte per part, highest first: 0x01020304 becomes "1.2.3 (build 4)".
QString VersionForPeople(quint32 version)
{
    return QStringLiteral("%1.%2.%3 (build %4)")
        .arg(version >> 24)
        .arg((version >> 16) & 0xFF)
        .arg((version >> 8) & 0xFF)
        .arg(version & 0xFF);
}

QString VersionText(quint32 version)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(version >> 24)
        .arg((version >> 16) & 0xFF)
        .arg((version >> 8) & 0xFF)
        .arg(version & 0xFF);
}

const char* TableErrorText(TableError error)
{
    switch (error) {
    case TableError::None: return "no error";
    case TableError::TooLarge: return "table of contents larger than 16 MiB";
    case TableError::InternalSubset: return "document type declares its own entities or elements";
    case TableError::TooDeep: return "elements nested too deeply";
    case TableError::TooManyAttributes: return "too many attributes on one element";
    case TableError::TooManyNodes: return "more elements and attributes than a table of contents holds";
    case TableError::NotWellFormed: return "not well-formed XML";
    case TableError::WrongName: return "document type or root element of another name";
    }
    return "unknown error";
}

// Reads the tag, a big-endian 32-bit table length at byte 4 and a 64-bit offset at byte 8. The
// header is written only on success.
bool ParseHeader(QByteArrayView bytes, const char tag[4], quint64 fileSize, Header& header)
{
    if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), tag, 4) != 0)
        return false;
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    // Widened to 64 bits so that it compares directly with the difference of file size and offset.
    // With a file of 1200 bytes and an offset of 1000, only a length of 200 passes; testing the
    // offset against the file size first keeps that subtraction from wrapping.
    const quint64 tableLength = qFromBigEndian<quint32>(raw + 4);
    const quint64 tableOffset = qFromBigEndian<quint64>(raw + 8);
    // The table ends exactly at the end of the file: nothing may follow it.
    if (tableOffset < kHeaderSize || tableOffset > fileSize || fileSize - tableOffset != tableLength)
        return false;
    header.tableLength = static_cast<quint32>(tableLength);
    header.tableOffset = tableOffset;
    return true;
}

// Mirrors the layout ParseHeader reads. The array reference makes the compiler insist on a buffer
// of exactly kHeaderSize bytes.
void WriteHeader(const char tag[4], const Header& header, unsigned char (&bytes)[kHeaderSize])
{
    std::memcpy(bytes, tag, 4);
    qToBigEndian<quint32>(header.tableLength, bytes + 4);
    qToBigEndian<quint64>(header.tableOffset, bytes + 8);
}

TableError CheckTableShape(QByteArrayView text)
{
    if (static_cast<quint64>(text.size()) > kMaxTableLength)
        return TableError::TooLarge;
    return ShapeScanner(std::string_view(text.data(), static_cast<std::size_t>(text.size()))).Run();
}

TableError ParseTable(QByteArrayView bytes, const QString& name, QDomDocument& document, QDomElement& root)
{
    // Measures all the bytes, including whatever follows a zero byte and is cut off below.
    if (static_cast<quint64>(bytes.size()) > kMaxTableLength)
        return TableError::TooLarge;
    // The table's text ends at the first zero byte, if there is one. Empty input skips the search,
    // since its data pointer may be null.
    const void* nul = bytes.empty() ? nullptr : std::memchr(bytes.data(), 0, static_cast<std::size_t>(bytes.size()));
    const QByteArrayView text =
        nul ? bytes.first(static_cast<const char*>(nul) - bytes.data()) : bytes;
    // Must come before setContent, which builds a node for each part and would spend the memory
    // these limits are there to bound.
    const TableError shape = CheckTableShape(text);
    if (shape != TableError::None)
        return shape;

    QDomDocument parsed;
    if (!parsed.setContent(QString::fromUtf8(text.data(), text.size()), false))
        return TableError::NotWellFormed;
    // The document type and the root element must both bear the expected name; a table without a
    // document type is refused too.
    if (parsed.doctype().name() != name)
        return TableError::WrongName;
    const QDomElement parsedRoot = parsed.firstChildElement(name);
    if (parsedRoot.isNull())
        return TableError::WrongName;
    // The outputs are assigned only now, so a failed parse leaves the caller's document and root
    // as they were.
    document = parsed;
    root = parsedRoot;
    return TableError::None;
}

} // namespace PackageFormat
