#include "Terminal.h"

#include <csignal>
#include <unistd.h>

namespace KivaPlatform {

bool standardInputIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool standardOutputIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

std::FILE* reserveStandardOutput()
{
    std::fflush(stdout);
    const int reserved = dup(STDOUT_FILENO);
    if (reserved < 0)
        return stdout;
    std::FILE* stream = fdopen(reserved, "w");
    if (!stream || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        if (stream)
            std::fclose(stream);
        else
            close(reserved);
        return stdout;
    }
    return stream;
}

bool standardErrorIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

void ignoreClosedOutput()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

} // namespace KivaPlatform
