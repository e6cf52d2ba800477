// Text that comes from outside the program (a drive's strings, a package's table of contents, a
// signature's comment, a record file) is shown as text: nothing in it may steer a terminal or be
// taken for markup.
#pragma once

#include <QString>

namespace TavexScsiLib {

// The text with every control and format character (escape, carriage return, bidirectional
// overrides, ...) replaced by '?'. Printable characters, spaces included, are kept.
QString printable(const QString& text);

} // namespace TavexScsiLib
