// The one way the core libraries report a broken invariant: print the line and abort.
#pragma once

namespace TavexSDK {

// Prints "<source>:<line>: failed assertion `<expression>'" on standard error, flushes it and
// aborts. The source and line are the ones the caller names, not the caller's own location.
[[noreturn]] void reportFailedAssertion(const char* source, unsigned line, const char* expression);

} // namespace TavexSDK
