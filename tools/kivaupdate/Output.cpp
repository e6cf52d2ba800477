/*
 * Sends text for people to one stream and JSON objects to another, and turns the end of a run into
 * a message and an exit code. useJson() has to come before other output under --json: it moves the
 * text to standard error and reserves standard output for the objects.
 */
#include "Output.h"

#include "CommandLine.h"
#include "ProgressReport.h"
#include "UpdateReport.h"

#include "Interrupts.h"
#include "Terminal.h"

using namespace UpdateReport;

namespace Kivaupdate {

void Output::useJson()
{
    report = stderr;
    json = KivaPlatform::reserveStandardOutput();
}

void Output::say(const QString& text) const
{
    std::fputs((ProgressReport::shown(text) + QLatin1Char('\n')).toLocal8Bit().constData(), report);
    std::fflush(report);
}

void Output::error(const QString& text) const
{
    // Standard output is flushed first, so that lines printed earlier appear before the error when
    // both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "kivaupdate: %s\n", ProgressReport::shown(text).toLocal8Bit().constData());
}

void Output::emitJson(const QJsonObject& object) const
{
    std::fputs(UpdateReport::line(object).constData(), json);
    std::fflush(json);
}

int Output::endWith(int exitCode, const QString& outcome, const QString& reason) const
{
    error(reason);
    if (jsonOutcomes)
        emitJson(endJson(outcome, reason, exitCode, imageSize));
    return exitCode;
}

int Output::usageError(const QString& text) const
{
    if (jsonOutcomes)
        emitJson(endJson(QStringLiteral("usage"), text, kExitUsage, std::nullopt));
    return KivaTools::usageError("kivaupdate", text.toStdString());
}

// Without a caught signal exitCode is left untouched, so callers can pass their running result.
bool Output::stoppedEarly(int& exitCode) const
{
    if (KivaPlatform::caughtInterrupt() == 0)
        return false;
    exitCode = endWith(kExitInterrupted, QStringLiteral("interrupted"),
                       QStringLiteral("interrupted before any drive was touched"));
    return true;
}

} // namespace Kivaupdate
