// The record of updates from bytes: the same input read as a mark and as a line of history.
#include "UpdateJournal.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    UpdateJournal::Pending mark;
    UpdateJournal::parseMark(bytes, mark);
    UpdateJournal::Entry entry;
    UpdateJournal::parseHistoryLine(bytes, entry);
    return 0;
}
