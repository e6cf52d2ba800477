// The sentence explaining the Linux backend's most recent failure, kept until the next one so that
// the thread that reports (the window, a tool) may read what the worker's thread ran into.
#pragma once

#include "PlatformResult.h"

#include <string>

namespace KivaPlatform {

void noteFailure(std::string sentence);
std::string failureNote();

// Forgets the last failure: a later success leaves nothing to explain.
void clearFailureNote();

// Notes the sentence and hands the result back, for one-line failure paths.
inline int failWith(int result, std::string sentence)
{
    noteFailure(std::move(sentence));
    return result;
}

// Clears the note and hands back success, for the success paths of the backend's calls.
inline int succeeded()
{
    clearFailureNote();
    return kSuccess;
}

} // namespace KivaPlatform
