// The values kivapkg's options take (versions, numbers, tags, attributes, --file specs), read
// apart from any file access.
#pragma once

#include <QString>

namespace kivapkg {

// One --file argument: TAG=PATH[,version=N][,flags=N].
struct FileSpec
{
    QString tag;
    QString path;
    int version = 0;
    int flags = 0;
};

// "A.B.C.D", each field 0 to 255, packed most significant first (1.2.3.4 is 0x01020304).
bool ParseVersion(const QString& text, int& version);
// A 32-bit number in decimal or 0x-hexadecimal, signed or unsigned (-1 and 0xFFFFFFFF agree).
bool ParseNumber32(const QString& text, int& value);
// Four ASCII letters, digits or punctuation, the first the most significant byte.
bool ParseTag(const QString& text, int& tag);
// NAME=VALUE; the value may be empty and may contain '='.
bool ParseAttribute(const QString& text, QString& name, QString& value);
// TAG=PATH with optional trailing ",version=N" and ",flags=N" in any order; other commas belong
// to the path. On failure, `error` says what is wrong.
bool ParseFileSpec(const QString& text, FileSpec& spec, QString& error);

// The version as "A.B.C.D".
QString FormatVersion(int version);

} // namespace kivapkg
