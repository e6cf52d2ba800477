#include "FailureNote.h"

namespace KivaPlatform {
namespace {

std::string& note()
{
    thread_local std::string sentence;
    return sentence;
}

} // namespace

void noteFailure(std::string sentence)
{
    note() = std::move(sentence);
}

void clearFailureNote()
{
    note().clear();
}

std::string failureNote()
{
    return note();
}

} // namespace KivaPlatform
