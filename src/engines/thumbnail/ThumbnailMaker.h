// Makes the thumbnail a file manager would show for a file: a photo or
// picture, upright and in sRGB, through the same loaders as image mode
// (shrunk as it is decoded); a PDF's first page; a video's frame about a
// tenth of the way in, upright.
//
// Stateless; runs on any thread once the image library was started
// (ImageConverter::initialize). Reads the source only; writes nothing but
// what it returns (an image made through the image engine passes through a
// temporary folder that is gone when it returns).
#pragma once

#include "Cancel.h"
#include "Types.h"

#include <QByteArray>
#include <QUrl>

namespace ThumbnailMaker {

// A PNG of the file's picture that fits a square of `pixels` (never larger
// than the picture itself). Throws ConvertError when the file gives none
// (damaged, of a kind that has no picture, over the engines' bounds), and
// ConvertCancelled once *cancel is set.
QByteArray makePng(const QUrl& source, FileKind kind, int pixels,
                   const CancelFlag* cancel = nullptr);

}  // namespace ThumbnailMaker
