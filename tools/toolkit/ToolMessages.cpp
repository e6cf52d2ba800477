/*
 * Routes Qt's messages through one handler that prints them or only remembers the latest
 * non-serious one for lastQtMessage(). The handler may be called from several threads, so a mutex
 * guards the shared state.
 */
#include "ToolMessages.h"

#include <QByteArray>
#include <QtGlobal>

#include <cstdio>
#include <mutex>

namespace KivaTools {
namespace {

std::mutex messageMutex;
const char* programName = "tool";
bool showQtMessages = false;
QString keptMessage;

void handleMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    const bool serious = type == QtCriticalMsg || type == QtFatalMsg;
    {
        const std::lock_guard lock(messageMutex);
        // Kept even when it is also printed, so lastQtMessage() does not depend on the environment
        // setting.
        if (!serious)
            keptMessage = message;
        if (!serious && !showQtMessages)
            return;
    }
    std::fprintf(stderr, "%s: %s\n", programName, message.toLocal8Bit().constData());
    std::fflush(stderr);
}

} // namespace

QString versionLine(const char* program)
{
    return QStringLiteral("%1 %2").arg(QLatin1String(program), QLatin1String(KIVA_VERSION));
}

void installToolMessageHandler(const char* program)
{
    {
        const std::lock_guard lock(messageMutex);
        // Only the pointer is stored: the string must live as long as messages can arrive.
        programName = program;
        showQtMessages = qEnvironmentVariableIntValue("KIVA_QT_MESSAGES") == 1;
    }
    qInstallMessageHandler(handleMessage);
}

QString lastQtMessage()
{
    const std::lock_guard lock(messageMutex);
    return keptMessage;
}

} // namespace KivaTools
