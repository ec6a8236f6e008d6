// The encoders of the size limit's search (SizeFit): one picture held in
// memory and encoded to memory as often as the search asks, in exactly the
// way the converter writes that format, so that the file kept is the file a
// conversion at those settings writes; and the smaller pictures and mosaics
// the search measures.
#pragma once

#include "Cancel.h"
#include "HeifWriter.h"
#include "Types.h"

#include <QByteArray>

#include <vips/vips8>

#include <optional>

class FitCoder {
public:
    // `image` computed now into memory (an image already in memory is
    // kept as it is). For HEIC, with `heifQuality` (1..100, JPEG's scale),
    // the libheif quality for it is chosen too (chosenHeifQuality()).
    // Throws ConvertError as SizeFit::fit does.
    FitCoder(const vips::VImage& image, ImageFormat format, std::optional<int> heifQuality,
             const CancelFlag* cancel);

    // The whole file at encoder quality `quality` (JPEG: 1..100, HEIC:
    // libheif's 0..100 and `chromaOffset`, see HeifEncoding::encode;
    // ignored for PNG). Throws as the constructor.
    QByteArray encode(int quality, int chromaOffset = 0) const;

    const vips::VImage& image() const { return image_; }
    qint64 pixels() const { return qint64(image_.width()) * image_.height(); }
    int longEdge() const { return std::max(image_.width(), image_.height()); }
    int chosenHeifQuality() const { return heif_ ? heif_->chosenQuality() : 0; }
    // The libheif quality at which this picture's HEIC looks as its JPEG at
    // `quality` (1..100), measured on its pixels as chosenHeifQuality() is
    // (HeifQuality::measured). HEIC only. Throws ConvertCancelled on cancel.
    int measuredHeifQuality(int quality) const;

    // The picture reduced to long edge `edge` (smaller than its own), kept
    // in memory: Lanczos-3 as the converter reduces (within a level or two
    // of rounding), transparency premultiplied on the way.
    FitCoder reduced(int edge) const;
    // The same picture for another thread: a second image over the same
    // pixels, so that work on it and on this one can run at the same time
    // (libvips keeps a computation's progress in the image it watches for
    // a cancel, and two computations must not share one). It borrows the
    // pixels: this one must outlive it. JPEG and PNG only.
    FitCoder aside() const;
    // A mosaic of `side` x `side` tiles of `tile` pixels spread over the
    // picture, on an 16-pixel grid (JPEG's and HEVC's blocks fall as in the
    // picture), carrying the picture's metadata; nothing when the picture
    // is too small for it.
    std::optional<FitCoder> mosaic(int side, int tile) const;
    // A corner of 16 x 16 pixels with the picture's metadata: what a file of
    // this picture costs besides its pixels.
    FitCoder corner() const;

private:
    vips::VImage image_;
    ImageFormat format_;
    const CancelFlag* cancel_;
    std::optional<HeifWriter::Picture> heif_;
};
