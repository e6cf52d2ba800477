/*
 * Keeps one failure sentence for the whole process behind a mutex; a newer note replaces the
 * older, and readers get a copy made before the lock is released.
 */
#include "FailureNote.h"

#include <mutex>

namespace KivaPlatform {
namespace {

std::mutex& noteMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::string& note()
{
    static std::string sentence;
    return sentence;
}

} // namespace

void noteFailure(std::string sentence)
{
    std::lock_guard lock(noteMutex());
    note() = std::move(sentence);
}

void clearFailureNote()
{
    std::lock_guard lock(noteMutex());
    note().clear();
}

std::string failureNote()
{
    std::lock_guard lock(noteMutex());
    return note();
}

} // namespace KivaPlatform
