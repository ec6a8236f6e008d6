// What the fuzz entries share: a scratch folder of the process, inputs
// written there as files for the engines that read paths, a check that
// aborts with a message, and the program's start-up that the engines expect.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace FuzzSupport {

// Aborts with the message when `condition` is false. Used for properties
// that must hold for every input; the fuzzer reports it like a crash.
void check(bool condition, const char* what);

// Once per process: settings in memory (never the user's), the interface in
// Vietnamese, the image library started.
void startUp();

// A folder of this process's own, made on first use and removed at exit.
const QString& scratch();

// Writes the input to `<scratch>/<name>` and returns that path.
QString writeInput(const QString& name, const std::uint8_t* data, std::size_t size);

// An empty folder `<scratch>/<name>`, emptied first when it exists.
QString emptyFolder(const QString& name);

// The names in `folder`, hidden ones included.
QStringList entries(const QString& folder);

}  // namespace FuzzSupport
