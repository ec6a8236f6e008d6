// The video engine's HDR tone mapping against FFmpeg's tonemap filter
// (Mobius, desat=0), which it stands in for: the same frames, with and
// without HDR metadata, must come out with the same values.
#include "ToneMap.h"

#include <QTest>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <cmath>
#include <memory>

namespace {

// av_frame_free wants the address of a pointer, which it sets to null. Here that is the local
// parameter, and unique_ptr forgets its own copy itself.
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
// The graph owns the filter contexts created in it, so the plain pointers to them in filtered()
// need no release of their own.
struct GraphFreer {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};

// 37 pixels wide, so rows end in a part of a vector; values from black
// through the knee of the curve to beyond the peak, in all three channels.
FramePtr linearFrame(AVColorTransferCharacteristic transfer) {
    FramePtr frame(av_frame_alloc());
    frame->width = 37;
    frame->height = 9;
    frame->format = AV_PIX_FMT_GBRPF32;
    // The transfer is only a tag here: the pixel values below are the same whatever it says. What
    // differs between rows is therefore the peak derived from the tag or the metadata.
    frame->color_trc = transfer;
    frame->color_primaries = AVCOL_PRI_BT2020;
    frame->colorspace = AVCOL_SPC_RGB;
    // Size and format must be set before this call, which computes the plane sizes from them. On
    // failure the caller gets a null frame and has to check for it.
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return {};
    for (int plane = 0; plane < 3; ++plane)
        for (int y = 0; y < frame->height; ++y) {
            // linesize counts bytes and may include padding, so the row is found in bytes before
            // the cast to float.
            auto* row = reinterpret_cast<float*>(frame->data[plane] + y * frame->linesize[plane]);
            for (int x = 0; x < frame->width; ++x) {
                // The index runs over all channels, so the three values of a pixel differ. For
                // example, i = 50 gives 0.5 cubed times 120 = 15, and i = 100 gives 120. Nothing
                // is random: a second call rebuilds the same pixels, which the test relies on.
                const int i = (y * frame->width + x) * 3 + plane;
                // 0 .. about 120, densest at the bottom, where most pixels are.
                row[x] = i % 7 == 0 ? 0.0f : std::pow(float(i % 101) / 100.0f, 3.0f) * 120.0f;
            }
        }
    return frame;
}

// What `tonemap=mobius:desat=0` makes of `in`.
FramePtr filtered(const AVFrame& in) {
    std::unique_ptr<AVFilterGraph, GraphFreer> graph(avfilter_graph_alloc());
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    // The buffer source needs a time base even though just one frame passes through. The pixel
    // format is given as its number.
    const QByteArray args = QStringLiteral("video_size=%1x%2:pix_fmt=%3:time_base=1/25")
                                .arg(in.width)
                                .arg(in.height)
                                .arg(in.format)
                                .toLatin1();
    AVFilterContext* tonemap = nullptr;
    // The order matters: the three filters are created, then linked from source to tonemap to
    // sink, and only then configured, which settles the formats along the links. The first failure
    // ends the chain and gives a null frame.
    if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), "in",
                                     args.constData(), nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&tonemap, avfilter_get_by_name("tonemap"), "tonemap",
                                     "tonemap=mobius:desat=0", nullptr, graph.get()) < 0 ||
        avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, graph.get()) < 0 ||
        avfilter_link(source, 0, tonemap, 0) < 0 || avfilter_link(tonemap, 0, sink, 0) < 0 ||
        avfilter_graph_config(graph.get(), nullptr) < 0)
        return {};
    // av_buffersrc_add_frame takes over the references of the frame it gets and leaves that frame
    // empty. The clone gives it references to spend, so the caller's frame keeps its pixels, and
    // it carries the HDR side data into the filter as well.
    FramePtr copy(av_frame_clone(&in));
    FramePtr out(av_frame_alloc());
    // The result holds its own reference to its pixels, so it outlives the graph, which is freed
    // on return.
    if (av_buffersrc_add_frame(source, copy.get()) < 0 ||
        av_buffersink_get_frame(sink, out.get()) < 0)
        return {};
    return out;
}

}  // namespace

class TestToneMap : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { av_log_set_level(AV_LOG_ERROR); }

    // A zero in maxCll or masteringPeak means that this kind of metadata is not attached at all.
    void sameValuesAsFfmpegsFilter_data() {
        QTest::addColumn<int>("transfer");
        QTest::addColumn<int>("maxCll");
        QTest::addColumn<int>("masteringPeak");
        QTest::newRow("no metadata: an HLG display's 1000 cd/m2")
            << int(AVCOL_TRC_LINEAR) << 0 << 0;
        QTest::newRow("still tagged PQ: 10000 cd/m2") << int(AVCOL_TRC_SMPTE2084) << 0 << 0;
        QTest::newRow("content light level") << int(AVCOL_TRC_LINEAR) << 4000 << 0;
        QTest::newRow("mastering display only") << int(AVCOL_TRC_LINEAR) << 0 << 600;
        // The two peaks differ, so taking the wrong one would change the values.
        QTest::newRow("content light level before mastering display")
            << int(AVCOL_TRC_LINEAR) << 1500 << 600;
        QTest::newRow("peak below SDR white") << int(AVCOL_TRC_LINEAR) << 80 << 0;
    }
    void sameValuesAsFfmpegsFilter() {
        QFETCH(int, transfer);
        QFETCH(int, maxCll);
        QFETCH(int, masteringPeak);
        FramePtr frame = linearFrame(AVColorTransferCharacteristic(transfer));
        QVERIFY(frame);
        // Metadata has to be attached before either side runs, since both the filter and
        // signalPeak read the peak from the frame.
        if (maxCll > 0) {
            AVContentLightMetadata* light = av_content_light_metadata_create_side_data(frame.get());
            QVERIFY(light);
            light->MaxCLL = unsigned(maxCll);
        }
        if (masteringPeak > 0) {
            AVMasteringDisplayMetadata* display =
                av_mastering_display_metadata_create_side_data(frame.get());
            QVERIFY(display);
            display->max_luminance = AVRational{masteringPeak, 1};
            // Without this flag max_luminance counts as not set, and the row would test the case
            // without metadata.
            display->has_luminance = 1;
        }
        // The filter has to run first: toneMapMobius overwrites the pixels of the same frame.
        const FramePtr expected = filtered(*frame);
        QVERIFY(expected);

        LibAv::toneMapMobius(*frame, LibAv::signalPeak(*frame));

        // The input is built anew because the frame's own pixels have been mapped by now.
        const FramePtr original = linearFrame(AVColorTransferCharacteristic(transfer));
        QVERIFY(original);
        const auto at = [](const AVFrame& f, int plane, int x, int y) {
            return reinterpret_cast<const float*>(f.data[plane] + y * f.linesize[plane])[x];
        };
        // Counts channel values, not pixels: of 37 x 9 x 3 = 999 values, more than 37 must have
        // moved.
        int changed = 0;
        for (int y = 0; y < frame->height; ++y)
            for (int x = 0; x < frame->width; ++x)
                for (int plane = 0; plane < 3; ++plane) {
                    const float ours = at(*frame, plane, x, y);
                    const float theirs = at(*expected, plane, x, y);
                    // The tolerance is absolute up to 1.0 and relative above it: 1e-6 for a value
                    // of 0.5, 2e-6 for a value of 2.
                    if (std::abs(ours - theirs) > 1e-6f * std::max(1.0f, std::abs(theirs)))
                        QFAIL(qPrintable(QStringLiteral("plane %1 pixel %2,%3: %4, filter %5")
                                             .arg(plane)
                                             .arg(x)
                                             .arg(y)
                                             .arg(ours)
                                             .arg(theirs)));
                    // The threshold is far above the tolerance used against the filter, so
                    // rounding alone never counts as a change.
                    if (std::abs(ours - at(*original, plane, x, y)) > 1e-3f)
                        ++changed;
                }
        // Not a comparison of two copies left alone.
        QVERIFY(changed > frame->width);
        // The pixels are SDR now; HDR metadata would tell a player otherwise.
        QVERIFY(!av_frame_get_side_data(frame.get(), AV_FRAME_DATA_CONTENT_LIGHT_LEVEL));
        QVERIFY(!av_frame_get_side_data(frame.get(), AV_FRAME_DATA_MASTERING_DISPLAY_METADATA));
    }
};

QTEST_GUILESS_MAIN(TestToneMap)
#include "TestToneMap.moc"
