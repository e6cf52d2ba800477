// Keeps the computer from sleeping or shutting down while a drive is being rewritten. Where the
// system offers no such service (no system bus, no login manager), it does nothing.
#pragma once

#include <memory>
#include <string>

namespace KivaPlatform {

class SleepInhibitor
{
public:
    virtual ~SleepInhibitor() = default; // lets the computer sleep again

    // Holds the inhibitor for as long as the returned object lives; who and why are shown to the
    // user by the system when it is asked to sleep. Never null.
    static std::unique_ptr<SleepInhibitor> hold(const std::string& who, const std::string& why);

    // Whether the system granted it.
    virtual bool held() const = 0;
};

} // namespace KivaPlatform
