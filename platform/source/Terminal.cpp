/*
 * Asks about and adjusts the terminal behind the standard streams, and reads single lines from it
 * or from a descriptor. Signal handling is kept minimal: the resize handler only sets a flag,
 * which terminalResized() collects later, and SIGPIPE is ignored so that writing to a closed pipe
 * fails with an error instead of ending the process. The line readers take one byte at a time and
 * bypass stdio's buffer.
 */
#include "Terminal.h"

#include "Interrupts.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <atomic>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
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

// The returned stream leads to the original output, while descriptor 1 now leads to standard
// error, so stray prints stay out of the real output. On failure stdout itself is returned.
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

int standardOutputColumns()
{
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

namespace {

std::atomic<bool> gResized{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void noteResize(int)
{
    gResized.store(true, std::memory_order_relaxed);
}

} // namespace

void watchTerminalSize()
{
    struct sigaction action = {};
    action.sa_handler = noteResize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGWINCH, &action, nullptr);
}

bool terminalResized()
{
    // Reading clears the flag, so several resizes between two calls are reported once.
    return gResized.exchange(false, std::memory_order_relaxed);
}

void ignoreClosedOutput()
{
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

namespace {

// Reads byte by byte up to a newline, so that nothing after the line is consumed.
bool readLine(int fd, std::string& line, int& error)
{
    line.clear();
    char c = 0;
    for (;;) {
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return false;
        }
        // A last line without a newline still counts; end of input with nothing read gives false
        // and leaves error unchanged.
        if (got == 0 || c == '\n')
            return got == 1 || !line.empty();
        line.push_back(c);
    }
}

} // namespace

bool readHiddenLine(const char* prompt, std::string& line)
{
    const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (tty < 0)
        return false;
    termios saved{};
    const bool canHide = tcgetattr(tty, &saved) == 0;
    if (canHide) {
        termios hidden = saved;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        hidden.c_lflag |= ECHONL;
        // TCSAFLUSH drops anything typed before the echo went off. ECHONL still shows the final
        // newline.
        tcsetattr(tty, TCSAFLUSH, &hidden);
    }
    ssize_t ignored = write(tty, prompt, std::strlen(prompt));
    (void)ignored;
    int error = 0;
    // If echo cannot be turned off, nothing is read.
    const bool got = canHide && readLine(tty, line, error);
    if (canHide)
        tcsetattr(tty, TCSAFLUSH, &saved);
    close(tty);
    return got;
}

bool readLineFromDescriptor(int fd, std::string& line, std::string& error)
{
    int code = 0;
    if (readLine(fd, line, code))
        return true;
    // Code 0 means the input ended without an error.
    error = code == 0 ? std::string("nothing to read") : std::string(std::strerror(code));
    return false;
}

bool readAnswerLine(std::string& line)
{
    line.clear();
    for (;;) {
        if (caughtInterrupt() != 0)
            return false;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // Waits at most 100 ms, so an interrupt is noticed even when no input comes.
        const int ready = ::poll(&input, 1, 100);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        char c = 0;
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        // Unlike readLine, end of input discards an unfinished answer by returning false.
        if (got <= 0)
            return false;
        if (c == '\n')
            return true;
        line += c;
    }
}

} // namespace KivaPlatform
