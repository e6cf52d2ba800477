#include "SimCommandLog.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace KivaPlatform::Sim {

SimCommandLog::SimCommandLog(SimStateLayout layout)
    : mLayout(std::move(layout))
{
}

bool SimCommandLog::make(int id, std::string& error) const
{
    QFile log(QString::fromStdString(mLayout.logPath(id)));
    if (!log.open(QIODevice::WriteOnly)) {
        error = mLayout.logPath(id) + ": " + log.errorString().toStdString();
        return false;
    }
    return true;
}

void SimCommandLog::append(int id, const SimLogEntry& entry)
{
    const int fd = descriptor(id);
    if (fd < 0)
        return;
    // One write per line on an appending descriptor, so lines of several processes interleave
    // whole, and a log cleared meanwhile goes on from its new end.
    const QByteArray line = entry.toJsonLine();
    ssize_t put;
    do {
        put = ::write(fd, line.constData(), std::size_t(line.size()));
    } while (put < 0 && errno == EINTR);
}

std::vector<SimLogEntry> SimCommandLog::entries(int id) const
{
    std::vector<SimLogEntry> entries;
    QFile file(QString::fromStdString(mLayout.logPath(id)));
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    while (!file.atEnd()) {
        if (auto entry = SimLogEntry::fromJsonLine(file.readLine()))
            entries.push_back(*entry);
    }
    return entries;
}

bool SimCommandLog::clear(int id) const
{
    QFile file(QString::fromStdString(mLayout.logPath(id)));
    return file.open(QIODevice::ReadWrite) && file.resize(0);
}

// The path is made only for a log not yet open: a line is written for every call.
int SimCommandLog::descriptor(int id)
{
    return mDescriptors.get(id, [&] {
        return ::open(mLayout.logPath(id).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    });
}

} // namespace KivaPlatform::Sim
