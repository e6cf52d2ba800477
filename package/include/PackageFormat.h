// The package file's own structures read from bytes already in memory: the 16-byte header and the
// table of contents. Pure functions, so that the reader, the tests and the fuzzers share them.
#pragma once

#include <QByteArrayView>
#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QtGlobal>

namespace PackageFormat {

constexpr int kHeaderSize = 16;

// The writer's tables are a few kilobytes; anything near this is not one of its packages.
constexpr quint32 kMaxTableLength = 16u << 20;
// The table is a root holding flat elements. Depth 1 is the root; a little room is left for
// elements inside entries that a later writer may add.
constexpr int kMaxTableDepth = 8;
// The writer puts at most six attributes on an element.
constexpr int kMaxAttributes = 64;
// Each element, attribute and other piece of markup costs hundreds of bytes once parsed, many
// times its text: this bounds the parsed table to a few times the longest table's size. The
// writer's tables hold a few dozen.
constexpr int kMaxTableNodes = 16384;

// A package version in its dotted form, its most significant byte first: "1.2.3.4", for JSON,
// file names and the signed text.
QString VersionText(quint32 version);
// The same as people read it wherever the programs show it: "1.2.3 (build 4)".
QString VersionForPeople(quint32 version);

struct Header
{
    quint32 tableLength = 0;
    quint64 tableOffset = 0;
};

enum class TableError {
    None,
    TooLarge,       // longer than kMaxTableLength
    InternalSubset, // a document type declaration with its own declarations
    TooDeep,        // elements nested deeper than kMaxTableDepth
    TooManyAttributes,
    TooManyNodes,   // more than kMaxTableNodes elements, attributes and other markup
    NotWellFormed,
    WrongName,      // the document type or the root element is not the package's name
};

const char* TableErrorText(TableError error);

// The deciphered first 16 bytes of a package file of `fileSize` bytes: `tag` (the first four bytes
// as they must appear), the table length and offset. False when the bytes are too few, the tag
// differs, or the table does not end exactly at the end of the file.
bool ParseHeader(QByteArrayView bytes, const char tag[4], quint64 fileSize, Header& header);
// The 16 bytes ParseHeader reads, before the cipher: the tag, the table's length and offset.
void WriteHeader(const char tag[4], const Header& header, unsigned char (&bytes)[kHeaderSize]);

// Checks the shape of the table text in one linear pass, before any XML parser sees it: length,
// nesting, attributes per element, the number of parts and the document type's internal subset.
// Malformed markup it cannot follow is left to the parser.
TableError CheckTableShape(QByteArrayView text);

// Parses the table text (up to its first NUL byte) into a document whose type and root element
// are both named `name`. Time and memory are linear in the text's length.
TableError ParseTable(QByteArrayView bytes, const QString& name, QDomDocument& document, QDomElement& root);

} // namespace PackageFormat
