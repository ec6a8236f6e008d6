// One picture of a video, as a thumbnail shows it: the frame about a tenth
// of the way in (past black openings and title fades), turned upright as
// the stream's display matrix says, in square pixels, scaled to fit a box
// and converted to 8-bit sRGB. The source is opened as the video engine
// opens it: only its whitelisted containers and decoders, from a local file,
// with the same bound on picture size.
//
// Stateless; runs on any thread. Reads the source only and writes nothing.
// Plain C++ in this header: FFmpeg stays inside the video engine.
#pragma once

#include "Cancel.h"

#include <QByteArray>
#include <QString>

namespace StillFrame {

struct Picture {
    int width = 0;
    int height = 0;
    QByteArray rgb;  // width * height * 3 bytes, rows top to bottom, no padding
};

// The picture of the video at `sourcePath` (a native path), fitting a
// square of `pixels` (never larger than the video shows it). Throws
// ConvertError when the file gives none (not a movie this engine reads,
// sound only, damaged before any frame decodes) and ConvertCancelled once
// *cancel is set (looked at once per packet).
Picture at(const QString& sourcePath, int pixels, const CancelFlag* cancel = nullptr);

}  // namespace StillFrame
