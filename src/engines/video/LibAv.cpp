// Error texts and allocations shared by the video engine's pipeline.
#include "LibAv.h"

namespace LibAv {

QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (code == 0 || av_strerror(code, text, sizeof text) < 0)
        return {};
    return QString::fromUtf8(text);
}

FramePtr newFrame() {
    FramePtr frame(av_frame_alloc());
    if (!frame)
        throw Failure{AVERROR(ENOMEM)};
    return frame;
}

PacketPtr newPacket() {
    PacketPtr packet(av_packet_alloc());
    if (!packet)
        throw Failure{AVERROR(ENOMEM)};
    return packet;
}

}  // namespace LibAv
