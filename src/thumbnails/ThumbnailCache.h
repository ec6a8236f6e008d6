// The thumbnail cache that file managers share on Linux desktops (GNOME,
// KDE, Xfce, Cinnamon), as the freedesktop.org thumbnail specification
// lays it out: $XDG_CACHE_HOME/thumbnails/<size>/<md5 of the file's URI>.png,
// each PNG carrying the URI and the modification time of the file it shows.
//
// The cache is written by other programs and by anything else running as
// the user, so what is read from it is untrusted: a cached file is used only
// when it is a plain PNG of bounded size whose keys name this very file as
// it is now (URI, modification time and, when present, size). The keys are
// read by walking the PNG's chunks with every length checked, and the
// picture is decoded by Qt's PNG reader only after its header passed the
// bounds.
//
// Plain functions without state; they touch only the files named, and may
// be called from any thread. Nothing here runs on the main thread in the
// program: reading and decoding are left to a worker.
#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace ThumbnailCache {

// The sizes of the cache's folders: a thumbnail fits a square of this many
// pixels.
enum class Size { normal = 128, large = 256, xLarge = 512, xxLarge = 1024 };
int pixels(Size size);
QString folderName(Size size);

// The URI the cache knows a local file by: the one GLib's file managers
// compute (g_filename_to_uri), percent-encoding what GLib encodes.
QString uriFor(const QString& absolutePath);

// $XDG_CACHE_HOME/thumbnails, or ~/.cache/thumbnails when it is unset or
// not absolute.
QString root();

// Where the cache keeps the thumbnail of `uri` at `size`.
QString fileFor(const QString& uri, Size size);

// What a thumbnail must say about its file to stand for it.
struct SourceState {
    QString uri;
    qint64 mtime = 0;  // seconds since the epoch, as stat gives them
    qint64 size = 0;
};
// The state of the file at `absolutePath` now; nothing when it cannot be
// read (missing, not a regular file).
std::optional<SourceState> stateOf(const QString& absolutePath);

// Why a cached thumbnail was not used; `none` when it was.
enum class Refusal { none, missing, tooLarge, notPng, wrongUri, stale, undecodable };

struct Found {
    QImage image;  // null unless refusal is none
    Refusal refusal = Refusal::missing;
};

// The cached thumbnail for the file in `state` at `size`, if one is there
// and valid.
Found read(const SourceState& state, Size size);

// The best valid cached thumbnail for a file to be shown `wanted` pixels
// wide: from the smallest folder at least that size, then the larger ones,
// then the smaller ones. A null image when there is none.
QImage find(const QString& absolutePath, int wanted);

// Stores `image` (already within the size's square) as the thumbnail of
// the file in `state`: a PNG with the keys Thumb::URI, Thumb::MTime and
// Thumb::Size, mode 0600, in folders made 0700, written under a temporary
// name in its folder and renamed into place. False when anything failed
// (nothing is left behind then).
bool store(const SourceState& state, Size size, const QImage& image);

}  // namespace ThumbnailCache
