// Progress sink for long device operations; derive from it to show progress.
#pragma once

namespace TavexSDK {

class statusObject
{
public:
    virtual ~statusObject() = default;

    // Called with the bytes done so far and the bytes of the whole operation.
    virtual void reportProgress(unsigned long long done, unsigned long long total) = 0;
};

} // namespace TavexSDK
