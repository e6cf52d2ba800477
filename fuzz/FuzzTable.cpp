// A table of contents from bytes, parsed and read the way the package reads it.
#include "PackageFormat.h"

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>

// Walks the root's direct children only after the parser accepts the input, then writes the whole
// document back to text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QDomDocument document;
    QDomElement root;
    if (PackageFormat::ParseTable(bytes, QStringLiteral("KIVAUpdater"), document, root)
        != PackageFormat::TableError::None)
        return 0;
    for (QDomElement element = root.firstChildElement(); !element.isNull(); element = element.nextSiblingElement()) {
        element.tagName();
        // A missing or non-numeric value converts to 0, with no success flag asked for.
        element.attribute(QStringLiteral("value")).toInt(nullptr, 10);
        element.attribute(QStringLiteral("offset")).toLongLong(nullptr, 10);
    }
    // Covers nested elements too, which the loop never enters.
    document.toByteArray(1);
    return 0;
}
