// Re-encodes one video into an MP4 file (H.264 and AAC, index at the start)
// at one of the size presets, reporting progress while it works.
//
// What comes out: 8-bit 4:2:0 H.264 (libx264), upright (the source's display
// matrix or rotate tag is applied, none is written), at the source's size for
// VideoQuality::high or fitted inside 1920x1080, 1280x720 or 960x540 with the
// box turned to the picture's own orientation (a portrait clip at 720p is at
// most 720x1280), never enlarged, both sides even. Interlaced pictures are
// deinterlaced; HLG and PQ (so Dolby Vision profile 8 through its base
// layer) are tone-mapped to BT.709 SDR; the colour tags always describe the
// written pixels (VideoPlan::colourPlanFor). The default sound stream
// becomes AAC (mono stays mono, anything else stereo, the sample rate kept),
// placed by the source's timestamps so gaps and late starts stay in sync
// with the picture (a source whose sound cannot be decoded converts without
// sound, with a warning that says so); subtitles, data tracks and other
// streams are dropped; of
// the tags only the creation time is carried over. Encoder settings per
// preset are in VideoPlan.h.
//
// A size limit (`maxBytes` > 0) is always met or the export fails; a file
// over the limit is never published:
// - The plain conversion is made first, exactly as without a limit (x264
//   keeps its two-pass statistics as it goes), and kept if it fits. It is
//   left out only when the limit leaves less than an eighth of the bits per
//   pixel below at the preset's size: then only a still picture could keep
//   that size.
// - Otherwise the picture is encoded again, as the second of two x264
//   passes, at the rate that fills about 96 % of the limit once the sound
//   and the MP4 index are counted, with the preset's x264 preset; the
//   first pass is the plain conversion, or, at a smaller size, one that
//   writes only statistics (with x264's fast first-pass settings) from the
//   pictures the plain conversion decodes.
//   When that rate leaves fewer than 0.045 bits per pixel per frame, the
//   sound is first lowered to 64 kbit/s (32 mono), then the picture goes
//   down to the next smaller of 1080p, 720p, 540p, 360p and 240p (unless
//   the plain conversion found the picture so easy that the rate is still
//   at least half of what the preset's CRF took: that keeps its size), and
//   the result has the warning "Video được giảm còn <width>×<height> để
//   vừa giới hạn dung lượng". The written file is measured: when it is
//   over the limit, the second pass runs again at a rate lowered by the
//   overshoot, and when it fills less than 90 % of it (x264 spends less
//   than asked on clips of a second or two), at a rate raised by the
//   shortfall, at most twice more in all; the largest file that fits is
//   kept, the other tries are removed. A file at most 5 % over the limit
//   whose sound can go down far enough (not below 64 kbit/s) keeps its
//   picture, and only the sound is encoded again. Files made this way aim
//   at 96 % of the limit and land between 90 and 100 % of it.
// - Where x264 misses the rate by more than twice (a dark room filmed
//   still, even grain), or the tries leave the file under 90 % of the
//   limit, up to four more tries are made at a constant quality (CRF),
//   searched for by measuring each file; the largest file that fits is
//   kept. Grain that vanishes all at once as the CRF rises can still leave
//   the file well under the limit.
// - When even 240p (or the preset's size, if smaller) with the lowest sound
//   rate leaves too little for a picture, or the tries all come out over,
//   it fails with "Không thể làm video nhỏ hơn <limit>" (the limit written
//   as the file list writes sizes) and writes nothing.
// What a limit costs, in reads of the source (each decodes all of its
// picture): the plain conversion, or the smaller size's first pass made
// alone, is one. The tries after it encode the pictures that pass kept (up
// to 160 MiB on each picture path) and read nothing, unless the pictures
// did not fit there: then each try is one more. A first pass at the
// smaller size that has to follow the plain conversion is one more.
//
// Stateless; runs on a worker thread, blocking until the export ends.
// `progress` is called from a thread of the engine's own: at once, then
// about every 0.3 seconds with the fraction done (below 1.0; under a
// limit, all passes together make one rising sweep), and, only on success
// and after every other report, once more with exactly 1.0 from the
// calling thread.
//
// Failures, as ConvertError with the text shown to the user:
// - the source cannot be opened as a movie (not a media file, a container
//   this engine does not read, truncated before its index, no video stream
//   that can be decoded): "Không xử lý được video này";
// - it has sound but no picture: "File này chỉ có âm thanh, không có hình";
// - its only picture is Dolby Vision without a compatible base layer
//   (profile 5), which no standard decoder shows in the right colours:
//   "Video Dolby Vision này không có lớp hình tương thích nên không chuyển
//   được";
// - the export fails: FFmpeg's short description of the error ("Invalid data
//   found when processing input", "No space left on device"), or "Không
//   chuyển được video" when it has none;
// - a size limit cannot be met (above): "Không thể làm video nhỏ hơn %@";
// - the cancel flag is seen set (it is read once per packet, in every
//   pass): "Đã huỷ";
// - the destination folder cannot be written: "Không ghi được file".
// On any failure nothing is left in the destination folder: the file is
// written under a hidden temporary name and only published when complete.
#pragma once

#include "Cancel.h"
#include "ConvertWarnings.h"
#include "OutputNaming.h"
#include "Types.h"

#include <QUrl>

#include <functional>

namespace VideoConverter {

// Writes `source` re-encoded at `to` (chosen with uniqueURL) and returns the
// location written (`to`, or the next free name when `to` was taken
// meanwhile). What the result leaves out goes to `warnings` (when given): a
// source with sound tracks of which none can be decoded (a codec this
// engine does not open, a header it cannot read) gives a silent output and
// "Không đọc được âm thanh của video gốc nên video mới không có tiếng",
// and a picture made smaller to meet `maxBytes` says so. `maxBytes` is the
// most the written file may take, in bytes; 0 means no limit, and the
// conversion is the plain one. Throws ConvertError with the message shown
// to the user; a set cancel flag ends it promptly with "Đã huỷ".
QUrl convert(const QUrl& source, const QUrl& to, VideoQuality quality,
             const std::function<void(double)>& progress, const CancelFlag* cancel = nullptr,
             ConvertWarnings* warnings = nullptr, qint64 maxBytes = 0);

}  // namespace VideoConverter
