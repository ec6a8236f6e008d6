#include "PictureSource.h"

#include "SourceFile.h"

#include <QFile>

#include <cstdio>
#include <memory>

using vips::VError;
using vips::VImage;
using vips::VOption;
using vips::VSource;

namespace PictureSource {
namespace {

// Files read whole for a loader without streaming; ImageMagick's own
// policy bounds what it decodes of them.
constexpr qint64 largestInMemory = 256LL * 1024 * 1024;

struct Reader {
    SourceFile file;
    gint64 position = 0;
};

gint64 onRead(VipsSourceCustom*, void* into, gint64 length, gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    const qint64 got = reader->file.readAt(into, length, reader->position);
    if (got < 0)
        return -1;
    reader->position += got;
    return got;
}

gint64 onSeek(VipsSourceCustom*, gint64 offset, int whence, gpointer data) {
    auto* reader = static_cast<Reader*>(data);
    gint64 to = offset;
    if (whence == SEEK_CUR)
        to += reader->position;
    else if (whence == SEEK_END)
        to += reader->file.size();
    else if (whence != SEEK_SET)
        return -1;
    if (to < 0)
        return -1;
    reader->position = to;
    return to;
}

// The file name and the loader options in brackets after it.
struct Named {
    QByteArray file;
    QByteArray options;
};

Named split(const QByteArray& path) {
    char file[VIPS_PATH_MAX];
    char options[VIPS_PATH_MAX];
    vips__filename_split8(path.constData(), file, options);
    return {QByteArray(file), QByteArray(options)};
}

[[noreturn]] void unreadable(const QByteArray& file) {
    vips_error("PictureSource", "unable to read %s", file.constData());
    throw VError();
}

VSource sourceOf(const QByteArray& file) {
    auto reader = std::make_unique<Reader>(Reader{SourceFile(QFile::decodeName(file))});
    if (!reader->file.isOpen())
        unreadable(file);
    VipsSourceCustom* custom = vips_source_custom_new();
    Reader* shared = reader.release();
    // The reader goes with the source's "read" handler.
    g_signal_connect_data(
        custom, "read", G_CALLBACK(onRead), shared,
        [](gpointer data, GClosure*) { delete static_cast<Reader*>(data); }, GConnectFlags(0));
    g_signal_connect(custom, "seek", G_CALLBACK(onSeek), shared);
    return VSource(VIPS_SOURCE(custom), vips::STEAL);
}

// The whole file as a blob that the loader keeps alive as long as it needs.
VipsBlob* blobOf(const QByteArray& file) {
    const QByteArray bytes = SourceFile(QFile::decodeName(file)).readAll(largestInMemory);
    if (bytes.isEmpty())
        unreadable(file);
    return vips_blob_copy(bytes.constData(), size_t(bytes.size()));
}

struct BlobUnref {
    void operator()(VipsBlob* blob) const { vips_area_unref(VIPS_AREA(blob)); }
};

bool streamable(const VSource& source) {
    const bool found = vips_foreign_find_load_source(source.get_source()) != nullptr;
    vips_error_clear();
    return found;
}

}  // namespace

// The options are libvips': the call that takes them deletes them, so until
// then they are held here, for the failures before it.
VImage open(const QByteArray& path, VOption* given) {
    std::unique_ptr<VOption> options(given ? given : VImage::option());
    const Named named = split(path);
    const VSource source = sourceOf(named.file);
    if (streamable(source))
        return VImage::new_from_source(source, named.options.constData(), options.release());
    const std::unique_ptr<VipsBlob, BlobUnref> blob(blobOf(named.file));
    const char* loader =
        vips_foreign_find_load_buffer(VIPS_AREA(blob.get())->data, VIPS_AREA(blob.get())->length);
    if (!loader)
        throw VError();
    VImage out;
    VImage::call_option_string(loader, named.options.constData(),
                               options.release()->set("buffer", blob.get())->set("out", &out));
    return out;
}

VImage thumbnail(const QByteArray& path, int width, VOption* given,
                 const QByteArray& loaderOptions) {
    std::unique_ptr<VOption> options(given ? given : VImage::option());
    Named named = split(path);
    if (!loaderOptions.isEmpty()) {
        if (named.options.endsWith(']'))
            named.options.insert(named.options.size() - 1, "," + loaderOptions);
        else
            named.options = "[" + loaderOptions + "]";
    }
    const VSource source = sourceOf(named.file);
    if (!named.options.isEmpty())
        options->set("option_string", named.options.constData());
    if (streamable(source))
        return VImage::thumbnail_source(source, width, options.release());
    const std::unique_ptr<VipsBlob, BlobUnref> blob(blobOf(named.file));
    return VImage::thumbnail_buffer(blob.get(), width, options.release());
}

}  // namespace PictureSource
