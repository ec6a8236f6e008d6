// The glue between libvips and the rest of the image engine: an encoder's
// output streamed into a pending output file, and the cancel flag reaching
// into a running libvips computation.
//
// libvips computes lazily: the source is decoded only while an encoder pulls
// pixels. A failing save therefore mixes two causes, a source that could not
// be decoded and a file that could not be written; the target below records
// which of the two it was, so that the user gets the right message.
#pragma once

#include "Cancel.h"

#include <vips/vips8>

class PendingOutput;

// The options every JPEG of image mode is saved with at `quality` (1..100).
// The HEIC quality search saves its samples with them too, so that it
// compares against the JPEG the user would get. Huffman tables made for
// each picture cost a third more time on chat-size photos and save 2 % of
// the bytes on photos brought to 1600 pixels. They are kept: with the
// standard tables' larger files, fitting 12-megapixel photos under 500 kB
// took one or two more steps of the size limit's search, and longer in all.
inline vips::VOption* jpegOptions(int quality) {
    return vips::VImage::option()->set("Q", quality)->set("optimize_coding", true);
}

// A libvips target whose bytes go to a PendingOutput. Not copyable; must
// outlive every save into target().
class PendingTarget {
public:
    PendingTarget(PendingOutput& output, const CancelFlag* cancel);
    ~PendingTarget();
    PendingTarget(const PendingTarget&) = delete;
    PendingTarget& operator=(const PendingTarget&) = delete;

    vips::VTarget target() const;

    // A write into the pending output failed (disk full, I/O error, ...).
    bool writeFailed() const { return writeFailed_; }

private:
    static gint64 onWrite(VipsTargetCustom*, const void* data, gint64 length, void* self);

    PendingOutput& output_;
    const CancelFlag* cancel_;
    VipsTargetCustom* target_ = nullptr;
    bool writeFailed_ = false;
};

// While it lives, a computation of `image` (or of any image made from it)
// stops soon after *cancel becomes true; the operation that was computing
// then fails. Does nothing when `cancel` is null.
class CancelHook {
public:
    CancelHook(const vips::VImage& image, const CancelFlag* cancel);
    ~CancelHook();
    CancelHook(const CancelHook&) = delete;
    CancelHook& operator=(const CancelHook&) = delete;

private:
    static void onEval(VipsImage* image, VipsProgress* progress, void* cancel);

    vips::VImage image_;
    gulong handler_ = 0;
};
