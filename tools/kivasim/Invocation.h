// What a kivasim command works with once the prologue passed, the commands themselves and the
// voice they fail in.
#pragma once

#include "CommandLine.h"
#include "SimDescription.h"
#include "SimStateStore.h"

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Kivasim {

struct Invocation
{
    const char* name; // the command's
    KivaTools::CommandLine args;
    std::optional<std::uint64_t> writeRate; // bytes per second, when given
    std::optional<std::uint64_t> readRate;
    // The opened state, for every command but `create`.
    std::unique_ptr<KivaPlatform::Sim::SimStateStore> store;
    KivaPlatform::Sim::SimDescription description;
    // The DRIVE word's drive in `description`, for a drive command.
    const KivaPlatform::Sim::SimDrive* drive = nullptr;
};

// "kivasim: ..." on standard error; returns kExitFailed.
int fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A usage error of the command; returns kExitUsage.
int usage(const Invocation& invocation, const std::string& problem);

// Reads the hidden partition from `first` to `last` in 1 MiB pieces, handing each to sink; false
// with error when a piece cannot be read or the sink refuses it.
bool readPartition(const KivaPlatform::Sim::SimStateStore& store, const KivaPlatform::Sim::SimDrive& drive,
                   std::uint32_t first, std::uint32_t last, const std::function<bool(const QByteArray&)>& sink,
                   std::string& error);

int runCreate(Invocation& invocation);
int runShow(Invocation& invocation);
int runDriver(Invocation& invocation);
int runReadPartition(Invocation& invocation);
int runFault(Invocation& invocation);
int runMount(Invocation& invocation, bool mount);
int runLog(Invocation& invocation);
int runPlug(Invocation& invocation, bool attach);

// The usage checks of `fault` and `driver`, made before the state is opened.
std::string checkFault(const KivaTools::CommandLine& args);
std::string checkDriver(const KivaTools::CommandLine& args);

} // namespace Kivasim
