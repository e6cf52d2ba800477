// The login manager's inhibitor lock over the system bus: it lasts while we keep the descriptor
// it hands out.
#include "SleepInhibitor.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QString>

#include <unistd.h>

namespace KivaPlatform {
namespace {

class LoginManagerInhibitor final : public SleepInhibitor
{
public:
    // A step that fails returns with mFd still -1 instead of throwing, so the caller learns from
    // held() whether the lock was obtained.
    LoginManagerInhibitor(const std::string& who, const std::string& why)
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected())
            return;
        QDBusInterface manager(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                               QStringLiteral("org.freedesktop.login1.Manager"), bus);
        if (!manager.isValid())
            return;
        const QDBusReply<QDBusUnixFileDescriptor> reply =
            manager.call(QStringLiteral("Inhibit"), QStringLiteral("sleep:shutdown"), QString::fromStdString(who),
                         QString::fromStdString(why), QStringLiteral("block"));
        // The reply owns its descriptor and closes it when it goes, so a duplicate keeps the lock
        // alive. If dup fails it returns -1, which reads as not held.
        if (reply.isValid() && reply.value().isValid())
            mFd = ::dup(reply.value().fileDescriptor());
    }
    ~LoginManagerInhibitor() override
    {
        if (mFd >= 0)
            ::close(mFd);
    }
    bool held() const override { return mFd >= 0; }

private:
    int mFd = -1;
};

} // namespace

// Returns an object even when no lock could be taken, so test held() and not the pointer.
std::unique_ptr<SleepInhibitor> SleepInhibitor::hold(const std::string& who, const std::string& why)
{
    return std::make_unique<LoginManagerInhibitor>(who, why);
}

} // namespace KivaPlatform
