// Running other programs from a test: the tools that make fixtures and read
// outputs back (vips, qpdf, ffmpeg, ...), and the program's own commands and
// scripts, whose exit code and output a test checks.
#pragma once

#include <QByteArray>
#include <QDebug>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace Programs {

// How a program is run; by default with the test's own environment and
// folder, and a bound that only a hung program reaches.
struct Options {
    std::chrono::milliseconds timeout{120'000};
    QString workDir{};
    std::optional<QProcessEnvironment> environment{};
    // An exit code that counts as success besides 0: qpdf exits with 3 when
    // it did its work but warned.
    int alsoSuccess = 0;
};

// What a program did: its exit code (-1 when it did not start, crashed or
// was still running at the time bound) and its output as text.
struct Ran {
    int exitCode = -1;
    QString out;
    QString err;
};

namespace detail {

// Starts `program` and waits for its end; whether it ended by itself.
inline bool finish(QProcess& process, const QString& program, const QStringList& args,
                   const Options& options) {
    if (!options.workDir.isEmpty())
        process.setWorkingDirectory(options.workDir);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    process.start(program, args);
    return process.waitForFinished(int(options.timeout.count())) &&
           process.exitStatus() == QProcess::NormalExit;
}

}  // namespace detail

// Runs a program whose exit code and output are what the test looks at.
inline Ran capture(const QString& program, const QStringList& args, const Options& options = {}) {
    QProcess process;
    Ran ran;
    if (detail::finish(process, program, args, options))
        ran.exitCode = process.exitCode();
    ran.out = QString::fromUtf8(process.readAllStandardOutput());
    ran.err = QString::fromUtf8(process.readAllStandardError());
    return ran;
}

// Runs a tool the test needs (to make a fixture or to read an output back)
// and returns whether it succeeded; its standard output goes to `out`. A
// failure prints the tool's error output, so that the log says why.
inline bool run(const QString& program, const QStringList& args, QByteArray* out = nullptr,
                const Options& options = {}) {
    QProcess process;
    const bool ok = detail::finish(process, program, args, options) &&
                    (process.exitCode() == 0 ||
                     (options.alsoSuccess != 0 && process.exitCode() == options.alsoSuccess));
    if (!ok)
        qWarning().noquote() << program << args.join(' ')
                             << "failed:" << process.readAllStandardError();
    if (out)
        *out = process.readAllStandardOutput();
    return ok;
}

}  // namespace Programs
