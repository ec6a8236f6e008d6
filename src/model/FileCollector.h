// The background half of adding files: walking folders, ordering the paths
// and preparing work items, all without touching the model.
#pragma once

#include "Cancel.h"
#include "Types.h"

#include <QList>
#include <QSet>
#include <QUrl>

namespace FileCollector {

// The most entries one addition collects from folders.
inline constexpr qsizetype maxFilesPerAdd = 20000;

struct Collected {
    QList<QUrl> files;
    bool truncated = false;  // a folder walk stopped at the limit
    // Folders, given or found inside, whose entries could not all be read
    // (no permission, removed while walked, a failing disk).
    qsizetype unreadableFolders = 0;
};

// How an addition orders what it collects.
enum class Order {
    natural,  // everything by full path in natural order (drops, open panel)
    asGiven,  // the given locations keep their order; the entries of a walked
              // folder take its place, in natural order among themselves
              // (the command line, where the order typed is meant)
};

// Walks the given locations: a folder contributes every entry below it
// (folders included, hidden entries skipped, symbolic links to folders not
// entered), anything else is taken as it is. A folder that cannot be read is
// counted in `unreadableFolders` and the walk goes on with the rest; a given
// folder that cannot be opened contributes nothing, not even itself. Stops
// taking walk entries once maxFilesPerAdd are collected. The result is ordered as `order` says; the
// natural order is by full path (case-insensitive, numbers by value), equal
// paths keeping their order. Runs on any thread. A set `cancel` flag stops
// the walk at its next entry; what was collected so far is returned, and is
// not meant to be used.
Collected collect(const QList<QUrl>& urls, Order order = Order::natural,
                  const CancelFlag* cancel = nullptr);

// Sorts locations by full path in natural order; stable.
void sortNaturally(QList<QUrl>& urls);

// What an addition hands to the main thread: ready-made items for the
// supported files that were not listed when the addition began (each URL
// once, in order), and the number of unsupported files.
struct Prepared {
    QList<FileItem> candidates;
    qsizetype skipped = 0;
    bool truncated = false;
    qsizetype unreadableFolders = 0;
};

// Classifies the collected files and reads the sizes of new ones. Runs on
// any thread; a set `cancel` flag stops it as collect() does.
Prepared prepare(const QList<QUrl>& files, const QSet<QUrl>& existing, bool truncated,
                 const CancelFlag* cancel = nullptr);

}  // namespace FileCollector
