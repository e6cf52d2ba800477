// What the terminal-side classes wrote to a temporary file, read back whole (and the file closed).
#pragma once

#include <QString>

#include <cstdio>

namespace KivaupdateTesting {

inline QString written(std::FILE* file)
{
    std::rewind(file);
    char buffer[4096] = {};
    const size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    return QString::fromUtf8(buffer, qsizetype(length));
}

} // namespace KivaupdateTesting
