// Structural similarity (SSIM) of two RGB pictures on their luma, computed
// as FFmpeg's "ssim" filter computes it on a grey picture: BT.601 luma at
// full range, 8x8 windows placed every 4 pixels, the constants of the SSIM
// paper (K1 0.01, K2 0.03, L 255) scaled as FFmpeg does, and the mean over
// every window. The HEIC writer uses it to compare candidate encodings with
// the JPEG the same setting would give, and the tests and the benchmark
// compare with FFmpeg's figure.
#pragma once

#include <cstdint>
#include <vector>

namespace LumaSsim {

// The BT.601 luma (0..255) of `width` x `height` interleaved 8-bit RGB
// pixels, rows packed without padding.
std::vector<uint8_t> luma(const uint8_t* rgb, int width, int height);

// The SSIM (at most 1, 1 for identical planes) of two grey planes of
// `width` x `height` packed bytes. Planes narrower or lower than 8 pixels
// have no window; for them it is 1 when they are equal and 0 otherwise.
double ssim(const uint8_t* a, const uint8_t* b, int width, int height);

// ssim() of the luma of two RGB pictures of the same size.
double rgbSsim(const uint8_t* a, const uint8_t* b, int width, int height);

}  // namespace LumaSsim
