// Re-encodes one video into an MP4 file (H.264 and AAC, index at the start)
// at one of the size presets, reporting progress while it works.
//
// Stateless; runs on a worker thread. `progress` is called from a worker
// thread about every 0.3 seconds, and once more with exactly 1.0 on success.
// On failure or cancellation nothing is left under the output name.
#pragma once

#include "Cancel.h"
#include "Types.h"

#include <QUrl>

#include <functional>

namespace VideoConverter {

// Writes `source` re-encoded at `to` (chosen with uniqueURL) and returns the
// location written (`to`, or the next free name when `to` was taken
// meanwhile). Throws ConvertError with the message shown to the user;
// a set cancel flag ends it promptly with "Đã huỷ".
QUrl convert(const QUrl& source, const QUrl& to, VideoQuality quality,
             const std::function<void(double)>& progress, const CancelFlag* cancel = nullptr);

}  // namespace VideoConverter
