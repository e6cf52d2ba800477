#include "LinuxUserClient.h"

#include "AccessComponent.h"
#include "DriverProtocol.h"
#include "ErrnoResult.h"
#include "FailureNote.h"
#include "SgIo.h"

#include <cerrno>
#include <cstring>

namespace KivaPlatform {
namespace {

// Takes the negative values mSystem returns: -13 (EACCES) becomes strerror(13). The text is copied
// at once because strerror may reuse its buffer.
std::string errnoText(int negatedErrno)
{
    return std::strerror(-negatedErrno);
}

// For 0x2A the high half gives digits[2] and the low half digits[10], which makes "0x2A".
std::string hex(std::uint8_t value)
{
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[value >> 4] + digits[value & 0x0F];
}

int unknownConnection(ConnectionHandle connection)
{
    return failWith(kErrorNotFound, "connection " + std::to_string(connection) + " is not open");
}

int wrongSelector(std::uint32_t selector)
{
    return failWith(kErrorBadArgument, "selector " + std::to_string(selector) + " does not take these arguments");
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

// The shared pointer keeps the Connection object alive for the caller even if close takes it out
// of the table meanwhile. The table lock is not kept, so a long command on one connection does not
// hold up the others.
std::shared_ptr<LinuxUserClient::Connection> LinuxUserClient::find(ConnectionHandle connection)
{
    std::lock_guard lock(mMutex);
    const auto it = mConnections.find(connection);
    return it == mConnections.end() ? nullptr : it->second;
}

// Sets connection only on success. Every failure after the node is opened must close the
// descriptor first, since no table entry owns it yet.
int LinuxUserClient::open(RegistryHandle service, std::uint32_t type, ConnectionHandle& connection)
{
    if (type != Protocol::kConnectionType)
        return failWith(kErrorBadArgument, "connection type " + std::to_string(type) + " is not the drives' type");
    const auto discovered = mRegistry.driveOf(service);
    if (!discovered)
        return failWith(kErrorNotFound, "registry object " + std::to_string(service) + " is no KIVA drive");

    // Device names are handed out again once a drive goes: check that the drive is still there
    // and that the node opened is its node. A connection is opened for every command, so the
    // check reads no more of sysfs than it needs.
    const auto node = mRegistry.sysfs().commandNodeAt(discovered->sysfsPath);
    if (!node)
        return failWith(kErrorNoDevice, "the KIVA drive at SCSI address " + discovered->address + " is no longer attached");
    const std::string& name = node->name;
    const auto expected = node->device;
    if (name.empty() || !expected)
        return failWith(kErrorNoDevice,
                        "the KIVA drive at SCSI address " + discovered->address + " has no device node to send commands to");
    const std::string path = mDeviceRoot + "/" + name;
    const int fd = mSystem->openDevice(path);
    if (fd < 0) {
        const int result = resultFromErrno(fd);
        if (result == kErrorNotPermitted)
            return failWith(result, permissionSentence(path));
        // The registry knew the drive, so a node that cannot be found means the drive has gone,
        // not that the handle was wrong.
        return failWith(result == kErrorNotFound ? kErrorNoDevice : result,
                        "cannot open " + path + " for the KIVA drive: " + errnoText(fd));
    }
    DeviceNumber opened;
    const int identified = mSystem->deviceOfNode(fd, opened);
    // The name could have passed to another device between the sysfs read and the open. If 21:2 is
    // expected and the descriptor is 21:3, the node belongs to something else and no command may
    // reach it.
    if (identified != 0 || opened != *expected) {
        mSystem->close(fd);
        return failWith(kErrorNoDevice, path + " is not the KIVA drive's node (device " + expected->text() + " expected)");
    }

    auto entry = std::make_shared<Connection>();
    entry->fd = fd;
    entry->nodePath = path;
    // An empty callable or a failed query gives a negative limit, and the entry then keeps its
    // default transferLimit.
    const int limit = mSystem->transferLimit ? mSystem->transferLimit(fd, kWantedTransferBytes) : -ENOTTY;
    if (limit > 0)
        entry->transferLimit = std::uint32_t(limit);
    std::lock_guard lock(mMutex);
    connection = mNextConnection++;
    // When the counter wraps to 0 it moves on to 1, so the wrap does not hand out 0 as a handle.
    if (mNextConnection == 0)
        mNextConnection = 1;
    mConnections[connection] = std::move(entry);
    return kSuccess;
}

int LinuxUserClient::callScalarIStructureI(ConnectionHandle connection, std::uint32_t selector,
                                           const std::uint8_t* input, std::size_t inputSize)
{
    const auto entry = find(connection);
    if (!entry)
        return unknownConnection(connection);
    if (selector != Protocol::kSelectorRegister)
        return wrongSelector(selector);
    std::lock_guard lock(entry->mutex);
    std::vector<std::uint8_t> opcodes;
    const int decoded = decodeRegistration(input, inputSize, opcodes);
    if (decoded != kSuccess) {
        // A refused record also cancels the earlier registration, so the connection sends nothing
        // until a valid one arrives.
        entry->registered.reset();
        return failWith(decoded, "the command registration for " + entry->nodePath + " was refused: the record is malformed "
                                 "or names a command the KIVA drives do not answer");
    }
    // The new set replaces the old one instead of adding to it, and opcodes listed twice collapse
    // into one.
    entry->registered = std::set<std::uint8_t>(opcodes.begin(), opcodes.end());
    return kSuccess;
}

int LinuxUserClient::callStructureIStructureO(ConnectionHandle connection, std::uint32_t selector,
                                              const std::uint8_t* input, std::size_t inputSize,
                                              std::uint8_t* output, std::size_t& outputSize)
{
    const auto entry = find(connection);
    if (!entry)
        return unknownConnection(connection);
    if (selector != Protocol::kSelectorExecute || !output || outputSize < Protocol::kResultSize)
        return wrongSelector(selector);
    const auto command = decodeCommandRecord(input, inputSize);
    if (!command)
        return failWith(kErrorBadArgument, "a command record is " + std::to_string(Protocol::kCommandRecordSize) +
                                               " bytes, not " + std::to_string(inputSize));

    std::lock_guard lock(entry->mutex);
    if (!entry->registered || command->cdbLength == 0 || !entry->registered->contains(command->cdb[0]))
        return failWith(kErrorRefused, "command " + hex(command->cdb[0]) + " was not registered on the connection to " +
                                           entry->nodePath + " and was not sent");
    if (const int checked = checkCommand(*command); checked != kSuccess)
        return failWith(checked, "command " + hex(command->cdb[0]) + " to " + entry->nodePath +
                                     " was not sent: its length, direction and buffer do not agree");

    // A queue refuses requests beyond its transfer limit: long block transfers go in pieces, and
    // the first piece the drive does not take ends the command with its answer.
    for (const CommandRecord& piece : splitTransfer(*command, entry->transferLimit)) {
        SgIoRequest request;
        buildSgIoRequest(piece, kCommandTimeoutMilliseconds, request);
        const int sent = mSystem->sgIo(entry->fd, request.header);
        if (sent < 0)
            return failWith(resultFromErrno(sent), "command " + hex(command->cdb[0]) + " to " + entry->nodePath +
                                                       " failed: " + errnoText(sent));
        const int decoded = decodeSgIoResult(request, output);
        if (decoded == kErrorShortTransfer)
            return failWith(decoded, "command " + hex(command->cdb[0]) + " to " + entry->nodePath + " moved " +
                                         std::to_string(piece.length - std::uint32_t(request.header.resid)) + " of " +
                                         std::to_string(piece.length) + " bytes and counts as failed");
        if (decoded != kSuccess)
            return failWith(decoded, "command " + hex(command->cdb[0]) + " to " + entry->nodePath +
                                         " did not complete (host status " + std::to_string(request.header.host_status) +
                                         ", driver status " + std::to_string(request.header.driver_status) + ")");
        if (output[Protocol::kResultStatusOffset] != Protocol::kStatusGood)
            break;
    }
    outputSize = Protocol::kResultSize;
    // A command that ran leaves nothing to explain; the cleanup after a failure (release, close)
    // keeps the explanation for the thread that reports it.
    return succeeded();
}

// Ends the registration but leaves the connection open; commands are refused until opcodes are
// registered again.
int LinuxUserClient::callScalarIScalarO(ConnectionHandle connection, std::uint32_t selector)
{
    const auto entry = find(connection);
    if (!entry)
        return unknownConnection(connection);
    if (selector != Protocol::kSelectorRelease)
        return wrongSelector(selector);
    std::lock_guard lock(entry->mutex);
    entry->registered.reset();
    return kSuccess;
}

int LinuxUserClient::close(ConnectionHandle connection)
{
    std::shared_ptr<Connection> entry;
    {
        // The entry leaves the table before the descriptor is closed, so a second close of the
        // same handle reports it as not open and cannot close a reused descriptor number.
        std::lock_guard lock(mMutex);
        const auto it = mConnections.find(connection);
        if (it == mConnections.end())
            return unknownConnection(connection);
        entry = std::move(it->second);
        mConnections.erase(it);
    }
    // Waits for a command still running on this connection before its descriptor goes away.
    std::lock_guard lock(entry->mutex);
    const int closed = mSystem->close(entry->fd);
    if (closed != 0)
        return failWith(resultFromErrno(closed), "closing " + entry->nodePath + " failed: " + errnoText(closed));
    return kSuccess;
}

std::size_t LinuxUserClient::openConnections()
{
    std::lock_guard lock(mMutex);
    return mConnections.size();
}

} // namespace KivaPlatform
