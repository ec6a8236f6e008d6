// Metadata fields are removed on a copy: libvips may share an image between
// pipelines, and fields of a shared image must not change.
#include "ImageMetadata.h"

#include <string_view>

namespace ImageMetadata {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Fields dropped whatever the choice.
bool alwaysDropped(std::string_view field) {
    return field == VIPS_META_XMP_NAME || field == VIPS_META_ORIENTATION ||
           field == "jpeg-thumbnail-data" || startsWith(field, "png-comment-") ||
           field == "exif-ifd0-Orientation" || field == "exif-ifd2-MakerNote" ||
           // IFD1 describes the EXIF preview image, dropped with it.
           startsWith(field, "exif-ifd1-") ||
           // The stored size of the source; the encoders write the new size
           // under the EXIF pixel-dimension tags.
           field == "exif-ifd0-ImageWidth" || field == "exif-ifd0-ImageLength";
}

// Fields dropped when metadata is removed. The EXIF colour space tag stays:
// it is no personal data, and readers without colour management use it to
// tell sRGB from other spaces.
bool droppedWhenStripping(std::string_view field) {
    if (field == "exif-ifd2-ColorSpace")
        return false;
    return startsWith(field, "exif-") || field == VIPS_META_IPTC_NAME;
}

}  // namespace

vips::VImage prepared(const vips::VImage& image, bool strip) {
    vips::VImage copy = image.copy();
    gchar** fields = vips_image_get_fields(copy.get_image());
    for (gchar** field = fields; field && *field; ++field) {
        const std::string_view name(*field);
        if (alwaysDropped(name) || (strip && droppedWhenStripping(name)))
            vips_image_remove(copy.get_image(), *field);
    }
    g_strfreev(fields);
    // The fresh EXIF block that JPEG gets would otherwise say "uncalibrated"
    // for every photo; without a profile the pixels are taken as sRGB.
    if (strip && copy.get_typeof("exif-ifd2-ColorSpace") == 0) {
        const bool profiled = copy.get_typeof(VIPS_META_ICC_NAME) != 0;
        vips_image_set_string(copy.get_image(), "exif-ifd2-ColorSpace", profiled ? "65535" : "1");
    }
    return copy;
}

}  // namespace ImageMetadata
