// The profile rules of ImageColour.h, applied in this order: a profile that
// does not match the pixels is replaced, HEIC gets RGB pixels, and a profile
// that the format cannot carry is converted away.
#include "ImageColour.h"

#include <cstring>
#include <string_view>

using vips::VImage;

namespace ImageColour {
namespace {

std::string_view iccBytes(const VImage& image) {
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0)
        return {};
    const void* data = nullptr;
    size_t size = 0;
    if (vips_image_get_blob(image.get_image(), VIPS_META_ICC_NAME, &data, &size) != 0)
        return {};
    return {static_cast<const char*>(data), size};
}

bool greyPixels(const VImage& image) {
    return image.bands() <= 2;
}

VImage withoutProfile(const VImage& image) {
    VImage copy = image.copy();
    copy.remove(VIPS_META_ICC_NAME);
    return copy;
}

// libvips' built-in sRGB profile on a copy of `image`.
VImage withSrgbProfile(const VImage& image) {
    VipsBlob* blob = nullptr;
    if (vips_profile_load("srgb", &blob, nullptr) != 0)
        throw vips::VError();
    VImage copy = image.copy();
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    vips_image_set_blob_copy(copy.get_image(), VIPS_META_ICC_NAME, data, size);
    vips_area_unref(VIPS_AREA(blob));
    return copy;
}

// Pixels converted through their own profile into sRGB, 8 or 16 bits as
// they were; the result carries the sRGB profile.
VImage convertedToSrgb(const VImage& image) {
    const bool deep = image.format() == VIPS_FORMAT_USHORT;
    return image.icc_transform("srgb", VImage::option()
                                           ->set("embedded", true)
                                           ->set("intent", VIPS_INTENT_RELATIVE)
                                           ->set("depth", deep ? 16 : 8));
}

// Whether libpng writes this profile: a one-pixel PNG with it is written in
// memory and read back.
bool pngCarries(const VImage& image) {
    const std::string_view icc = iccBytes(image);
    VImage probe = VImage::black(1, 1, VImage::option()->set("bands", image.bands()))
                       .cast(image.format())
                       .copy(VImage::option()->set("interpretation", image.interpretation()));
    vips_image_set_blob_copy(probe.get_image(), VIPS_META_ICC_NAME, icc.data(), icc.size());
    void* buffer = nullptr;
    size_t length = 0;
    probe.write_to_buffer(".png", &buffer, &length);
    const VImage back = VImage::new_from_buffer(buffer, length, "");
    const std::string_view written = iccBytes(back);
    const bool same =
        written.size() == icc.size() && std::memcmp(written.data(), icc.data(), icc.size()) == 0;
    g_free(buffer);
    return same;
}

}  // namespace

std::string profileSpace(const VImage& image) {
    // Bytes 16 to 19 of an ICC profile name the colour space of the data.
    const std::string_view icc = iccBytes(image);
    if (icc.size() < 20)
        return {};
    return std::string(icc.substr(16, 4));
}

VImage cmykToSrgb(const VImage& image) {
    return image.icc_transform("srgb", VImage::option()
                                           ->set("embedded", true)
                                           ->set("input_profile", "cmyk")
                                           ->set("intent", VIPS_INTENT_RELATIVE)
                                           ->set("depth", 8));
}

VImage forOutput(VImage image, ImageFormat format) {
    const std::string space = profileSpace(image);
    if (!space.empty() && space != (greyPixels(image) ? "GRAY" : "RGB ")) {
        // libvips changed these pixels into sRGB or grey without the profile.
        image = greyPixels(image) ? withoutProfile(image) : withSrgbProfile(image);
    }
    if (format == ImageFormat::heic && greyPixels(image)) {
        image =
            space == "GRAY" ? convertedToSrgb(image) : image.colourspace(VIPS_INTERPRETATION_sRGB);
    }
    if (format == ImageFormat::png && !iccBytes(image).empty() && !pngCarries(image))
        image = convertedToSrgb(image);
    return image;
}

}  // namespace ImageColour
