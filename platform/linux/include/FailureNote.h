// The sentence explaining the last failure of the Linux backend on the calling thread.
#pragma once

#include <string>

namespace KivaPlatform {

void noteFailure(std::string sentence);
void clearFailureNote();
std::string failureNote();

} // namespace KivaPlatform
