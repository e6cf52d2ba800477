// Where kivaupdate's lines go and what its endings say: people's lines on standard output (on
// standard error under --json), the JSON lines on the real standard output, and the image's size
// once the package was read, which every ending object names.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdio>
#include <optional>

namespace Kivaupdate {

struct Output
{
    std::FILE* report = stdout; // where people's lines go
    std::FILE* json = stdout;   // where the JSON lines go
    bool jsonOutcomes = false;  // every ending is also one JSON object
    std::optional<unsigned long long> imageSize; // bytes of the image, once the package was read

    // From here on people's lines go to standard error and the JSON lines to the real standard
    // output, kept from anything else that would print there.
    void useJson();

    // The image's size, 0 while it is not known.
    unsigned long long imageBytes() const { return imageSize.value_or(0); }

    // A line for people.
    void say(const QString& text) const;
    // "kivaupdate: text" on standard error, after whatever standard output holds.
    void error(const QString& text) const;
    void emitJson(const QJsonObject& object) const;

    // Ends the run: says why on standard error and, under --json, in one object on standard output.
    // Returns exitCode.
    int endWith(int exitCode, const QString& outcome, const QString& reason) const;
    // A wrong command line, in the tools' voice; returns the usage exit code.
    int usageError(const QString& text) const;
    // A stop asked for (SIGINT, SIGTERM, SIGHUP) before any drive was touched ends the run here,
    // with its own object; true, with the exit code given, when it did.
    bool stoppedEarly(int& exitCode) const;
};

} // namespace Kivaupdate
