// What the table of contents can carry: element names and attribute text that survive a round
// trip through the XML writer and parser. Anything else would give a package that cannot open.
#pragma once

#include <QString>

namespace XmlText {

// An XML name without a namespace prefix: letters, digits and "_-." and the other name characters
// of XML 1.0, not starting with a digit, "-" or ".".
bool IsName(const QString& name);

// Characters allowed in XML 1.0 text: no control characters other than tab, newline and carriage
// return, no unpaired surrogates, no U+FFFE or U+FFFF.
bool IsText(const QString& text);

} // namespace XmlText
