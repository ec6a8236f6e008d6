// The engine calls of the batch runner, each carried out in a converter
// process of its own (tovira-worker), so that a file that crashes a library,
// exhausts the memory allowed or never ends fails only its own row.
//
// The converter is started at the first call, kept between files and started
// anew after it died. Its standard error is discarded (a library that runs
// out of memory may print without end) unless TOVIRA_WORKER_LOG=1. Each call sends the job with the
// interface language of the moment, so the engine's texts come back in the user's language; video
// progress comes back as it is made; a set cancel flag is passed on, and a converter that does not
// stop within cancelGrace is ended. Each output is made here before the job is sent (a file, or a
// split's pages' folder, both hidden or nameless until published) and handed to the converter,
// which writes only into it; once the job answers, it is checked and published here under the name
// the engine would have given it. When the job fails, is cancelled, or the converter dies, exceeds
// a bound or stops answering, the output goes; in the last cases the call fails with a short text
// of its own (crash, memory, time), and the next call starts a fresh converter.
//
// The calls may come from any thread, one at a time (the batch runner makes
// one call at a time; further callers wait).
//
// The program's side: EngineJobs (src/worker/protocol) packs each call into
// a job, WorkerClient sends it to a converter it started (WorkerProcess),
// and the converter's JobAnswer makes the call itself.
#pragma once

#include "Engines.h"

#include <QString>

#include <chrono>
#include <functional>

struct WorkerOptions {
    // The converter to start; empty: findWorkerProgram().
    QString program;
    // The converter's address space in bytes. A 250-megapixel photo made
    // into HEIC needs about 6 GiB (JPEG and PNG under 1 GiB, an 8K video
    // about 2); what a file asks for beyond that is refused. 0: no bound.
    qint64 addressSpace = qint64(7) << 30;
    // Wall time one job may take: timeBase plus timePerMiB for every MiB of
    // input. A video may go on past it for as long as its progress advances
    // at least once every stallLimit.
    std::chrono::milliseconds timeBase = std::chrono::minutes(10);
    std::chrono::milliseconds timePerMiB = std::chrono::seconds(10);
    std::chrono::milliseconds stallLimit = std::chrono::minutes(3);
    // CPU seconds one job may use, all threads together: cpuBase plus
    // cpuPerMiB for every MiB of input; a video's advance grants it anew.
    // The program watches the converter's processor time and ends it past
    // the bound.
    qint64 cpuBase = 900;
    qint64 cpuPerMiB = 30;
    // A converter whose resident memory is above this once a job has
    // answered is ended, and the next job starts a fresh one. Every job runs
    // in the converter itself, which gives back what a job freed before it
    // answers and holds about 70 MiB when idle; this bounds what libraries
    // keep from file to file. 0: never.
#ifdef TOVIRA_SANITIZED_BUILD
    // Shadow memory and the freed-memory quarantine of sanitizer builds
    // count as resident too.
    qint64 restartAboveBytes = qint64(4) << 30;
#else
    qint64 restartAboveBytes = qint64(256) << 20;
#endif
    // How long a cancelled job has to stop before its converter is ended.
    std::chrono::milliseconds cancelGrace = std::chrono::seconds(10);
    // Whether the converter and its jobs run at the lowest CPU priority, so
    // that they only take processor time that conversions leave.
    bool lowestPriority = false;
    // Told the process id of every converter started (tests, diagnostics).
    std::function<void(qint64 pid)> started;
};

// The engine calls, carried out by converters started as `options` says.
// All of the set's calls share one converter.
Engines workerEngines(const WorkerOptions& options = {});

// The bounds of a converter that makes thumbnails: a picture for a row is
// not worth the minutes a conversion may take. It runs at the lowest CPU
// priority, beside the conversions of a batch.
WorkerOptions thumbnailWorkerOptions();

// Thumbnails made in converters started as `options` says, apart from any
// set of engine calls: a thumbnail neither waits behind a conversion nor,
// at the lowest priority, holds one up. Each is a job confined like a
// conversion, given its source only (no folder to write in); the PNG comes
// back in the converter's answer. Calls may come from any thread, one at a
// time.
MakeThumbnail workerThumbnails(const WorkerOptions& options = thumbnailWorkerOptions());

// Where the converter program is: $TOVIRA_WORKER when set; else
// "tovira-worker" next to the running program; else "../worker/tovira-worker"
// from it, which is where a build tree puts it beside src/app and src/cli;
// else the installed one in <libexecdir>/tovira.
QString findWorkerProgram();
