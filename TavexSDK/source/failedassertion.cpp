/*
 * Formats the message and flushes it before abort, which need not flush open streams itself.
 */
#include "failedassertion.h"

#include <cstdio>
#include <cstdlib>

namespace TavexSDK {

void reportFailedAssertion(const char* source, unsigned line, const char* expression)
{
    std::fprintf(stderr, "%s:%u: failed assertion `%s'\n", source, line, expression);
    std::fflush(stderr);
    std::abort();
}

} // namespace TavexSDK
