#include "LinuxUserClient.h"

#include "AccessComponent.h"
#include "DriverProtocol.h"
#include "ErrnoResult.h"
#include "FailureNote.h"
#include "SgIo.h"

#include <cstring>

namespace KivaPlatform {
namespace {

std::string errnoText(int negatedErrno)
{
    return std::strerror(-negatedErrno);
}

std::string permissionSentence(const std::string& nodePath)
{
    return std::string("no permission to open ") + nodePath +
           " for the KIVA drive. Read and write access to it is given to the user logged in at the "
           "computer by the Tavex SCSI access rule (" + AccessComponent::kRuleFileName +
           ", installed by " + AccessComponent::kPackageFileName +
           " from the updater's Resources folder); install it, then disconnect and reconnect the drive. "
           "Members of the group owning the node have access too.";
}

} // namespace

LinuxUserClient::LinuxUserClient(LinuxRegistry& registry, std::shared_ptr<const LinuxSystem> system, std::string deviceRoot)
    : mRegistry(registry)
    , mSystem(std::move(system))
    , mDeviceRoot(std::move(deviceRoot))
{
}

LinuxUserClient::~LinuxUserClient()
{
    for (auto& [handle, connection] : mConnections)
        mSystem->close(connection->fd);
}

std::shared_ptr<LinuxUserClient::Connection> LinuxUserClient::find(ConnectionHandle connection)
{
    std::lock_guard lock(mMutex);
    const auto it = mConnections.find(connection);
    return it == mConnections.end() ? nullptr : it->second;
}

int LinuxUserClient::open(RegistryHandle service, std::uint32_t type, ConnectionHandle& connection)
{
    clearFailureNote();
    if (type != Protocol::kConnectionType)
        return kErrorBadArgument;
    const auto discovered = mRegistry.driveOf(service);
    if (!discovered)
        return kErrorNotFound;

    // Device names are handed out again once a drive goes: check that the drive is still there
    // and that the node opened is its node.
    const auto drive = mRegistry.sysfs().tavexDriveAt(discovered->sysfsPath);
    if (!drive) {
        noteFailure("the KIVA drive at SCSI address " + discovered->address + " is no longer attached");
        return kErrorNoDevice;
    }
    const std::string name = drive->commandNodeName();
    const auto expected = drive->commandNodeDevice();
    if (name.empty() || !expected) {
        noteFailure("the KIVA drive at SCSI address " + drive->address + " has no device node to send commands to");
        return kErrorNoDevice;
    }
    const std::string path = mDeviceRoot + "/" + name;
    const int fd = mSystem->openDevice(path);
    if (fd < 0) {
        if (resultFromErrno(fd) == kErrorNotPermitted)
            noteFailure(permissionSentence(path));
        else
            noteFailure("cannot open " + path + " for the KIVA drive: " + errnoText(fd));
        return resultFromErrno(fd) == kErrorNotFound ? kErrorNoDevice : resultFromErrno(fd);
    }
    DeviceNumber opened;
    const int identified = mSystem->deviceOfNode(fd, opened);
    if (identified != 0 || opened != *expected) {
        mSystem->close(fd);
        noteFailure(path + " is not the KIVA drive's node (device " + expected->text() + " expected)");
        return kErrorNoDevice;
    }

    auto entry = std::make_shared<Connection>();
    entry->fd = fd;
    entry->nodePath = path;
    std::lock_guard lock(mMutex);
    connection = mNextConnection++;
    if (mNextConnection == 0)
        mNextConnection = 1;
    mConnections[connection] = std::move(entry);
    return kSuccess;
}

int LinuxUserClient::callScalarIStructureI(ConnectionHandle connection, std::uint32_t selector,
                                           const std::uint8_t* input, std::size_t inputSize)
{
    clearFailureNote();
    const auto entry = find(connection);
    if (!entry)
        return kErrorNotFound;
    if (selector != Protocol::kSelectorRegister)
        return kErrorBadArgument;
    std::lock_guard lock(entry->mutex);
    std::vector<std::uint8_t> opcodes;
    const int decoded = decodeRegistration(input, inputSize, opcodes);
    if (decoded != kSuccess) {
        entry->registered.reset();
        return decoded;
    }
    entry->registered = std::set<std::uint8_t>(opcodes.begin(), opcodes.end());
    return kSuccess;
}

int LinuxUserClient::callStructureIStructureO(ConnectionHandle connection, std::uint32_t selector,
                                              const std::uint8_t* input, std::size_t inputSize,
                                              std::uint8_t* output, std::size_t& outputSize)
{
    clearFailureNote();
    const auto entry = find(connection);
    if (!entry)
        return kErrorNotFound;
    if (selector != Protocol::kSelectorExecute || !output || outputSize < Protocol::kResultSize)
        return kErrorBadArgument;
    const auto command = decodeCommandRecord(input, inputSize);
    if (!command)
        return kErrorBadArgument;

    std::lock_guard lock(entry->mutex);
    if (!entry->registered || command->cdbLength == 0 || !entry->registered->contains(command->cdb[0]))
        return kErrorRefused;
    if (const int checked = checkCommand(*command); checked != kSuccess)
        return checked;

    SgIoRequest request;
    buildSgIoRequest(*command, kCommandTimeoutMilliseconds, request);
    const int sent = mSystem->sgIo(entry->fd, request.header);
    if (sent < 0) {
        noteFailure("command to " + entry->nodePath + " failed: " + errnoText(sent));
        return resultFromErrno(sent);
    }
    const int decoded = decodeSgIoResult(request, output);
    if (decoded != kSuccess) {
        noteFailure("command to " + entry->nodePath + " did not complete (host status " +
                    std::to_string(request.header.host_status) + ", driver status " +
                    std::to_string(request.header.driver_status) + ")");
        return decoded;
    }
    outputSize = Protocol::kResultSize;
    return kSuccess;
}

int LinuxUserClient::callScalarIScalarO(ConnectionHandle connection, std::uint32_t selector)
{
    clearFailureNote();
    const auto entry = find(connection);
    if (!entry)
        return kErrorNotFound;
    if (selector != Protocol::kSelectorRelease)
        return kErrorBadArgument;
    std::lock_guard lock(entry->mutex);
    entry->registered.reset();
    return kSuccess;
}

int LinuxUserClient::close(ConnectionHandle connection)
{
    std::shared_ptr<Connection> entry;
    {
        std::lock_guard lock(mMutex);
        const auto it = mConnections.find(connection);
        if (it == mConnections.end())
            return kErrorNotFound;
        entry = std::move(it->second);
        mConnections.erase(it);
    }
    std::lock_guard lock(entry->mutex);
    return resultFromErrno(mSystem->close(entry->fd));
}

std::size_t LinuxUserClient::openConnections()
{
    std::lock_guard lock(mMutex);
    return mConnections.size();
}

} // namespace KivaPlatform
