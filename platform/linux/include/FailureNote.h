// The sentence explaining the Linux backend's most recent failure, kept until the next one so that
// the thread that reports (the window, a tool) may read what the worker's thread ran into.
#pragma once

#include <string>

namespace KivaPlatform {

void noteFailure(std::string sentence);
std::string failureNote();

// Notes the sentence and hands the result back, for one-line failure paths.
inline int failWith(int result, std::string sentence)
{
    noteFailure(std::move(sentence));
    return result;
}

} // namespace KivaPlatform
