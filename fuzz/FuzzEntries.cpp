// The table of fuzz targets.
#include "FuzzEntries.h"

#include <array>

namespace FuzzEntries {

std::span<const Target> targets() {
    static constexpr std::array<Target, 9> all{{
        {"strings_file", &stringsFile},
        {"printf_format", &printfFormat},
        {"update_feed", &updateFeed},
        {"feed_signature", &feedSignature},
        {"feed_url", &feedUrl},
        {"image_convert", &imageConvert},
        {"pdf_tools", &pdfTools},
        {"video_probe", &videoProbe},
        {"video_thumbnail", &videoThumbnail},
    }};
    return all;
}

const Target* target(std::string_view name) {
    for (const Target& t : targets()) {
        if (t.name == name)
            return &t;
    }
    return nullptr;
}

}  // namespace FuzzEntries
