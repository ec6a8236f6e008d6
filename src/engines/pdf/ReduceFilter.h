// The settings of the program's "reduce file size" filter and where its file
// is found.
//
// The filter is a small INI-like text file installed with the program
// (resources/pdf/reduce-file-size.ini in the source tree). Compression refuses
// to run without it, as the platform's own filter would: the file is the
// filter, not an optional tuning of built-in defaults.
#pragma once

#include <QString>

#include <optional>

namespace PDFTools::detail {

struct ReduceFilter {
    double targetDpi = 150;            // resolution images are brought down to
    double downsampleThreshold = 1.1;  // resample only above targetDpi times this
    int jpegQuality = 70;              // 1..100
    qint64 minPixels = 40000;          // smaller images are left alone
    double minSaving = 0.1;            // fraction of the stored size to save at least
    double losslessRatioLimit = 5;     // better-compressing lossless images are left alone
    bool recompressFlate = true;
    bool objectStreams = true;
};

// Reads and checks the filter file. Nothing when the file is missing,
// unreadable, lacks a key or holds a value out of range.
std::optional<ReduceFilter> loadReduceFilter(const QString& path);

// The path used when none was set: the installed file beside the program,
// then the source tree's file (a build run in place), then the absolute
// install location. When none exists, the first of them (so that the missing
// filter is reported, not some other error).
QString defaultFilterPath();

}  // namespace PDFTools::detail
