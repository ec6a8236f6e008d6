// libvips reports progress through the "eval" signal of the image on which
// progress was switched on, from its worker threads, and checks the kill flag
// of the image that is actually being computed (progress->im, usually an
// image that the encoder derived from ours). So the hook sets that flag.
#include "VipsOutput.h"

#include "OutputNaming.h"
#include "SafeOutput.h"

PendingTarget::PendingTarget(PendingOutput& output, const CancelFlag* cancel)
    : output_(output), cancel_(cancel), target_(vips_target_custom_new()) {
    g_signal_connect(target_, "write", G_CALLBACK(&PendingTarget::onWrite), this);
}

PendingTarget::~PendingTarget() {
    g_signal_handlers_disconnect_by_data(target_, this);
    g_object_unref(target_);
}

vips::VTarget PendingTarget::target() const {
    return vips::VTarget(VIPS_TARGET(target_), vips::NOSTEAL);
}

gint64 PendingTarget::onWrite(VipsTargetCustom*, const void* data, gint64 length, void* self) {
    auto* sink = static_cast<PendingTarget*>(self);
    if (sink->writeFailed_ || (sink->cancel_ && sink->cancel_->load()))
        return -1;
    try {
        sink->output_.write(static_cast<const char*>(data), length);
    } catch (const ConvertError&) {
        sink->writeFailed_ = true;
        return -1;
    }
    return length;
}

CancelHook::CancelHook(const vips::VImage& image, const CancelFlag* cancel) : image_(image) {
    if (!cancel)
        return;
    vips_image_set_progress(image_.get_image(), TRUE);
    handler_ = g_signal_connect(image_.get_image(), "eval", G_CALLBACK(&CancelHook::onEval),
                                const_cast<CancelFlag*>(cancel));
}

CancelHook::~CancelHook() {
    if (handler_ != 0)
        g_signal_handler_disconnect(image_.get_image(), handler_);
}

void CancelHook::onEval(VipsImage* image, VipsProgress* progress, void* cancel) {
    if (!static_cast<const CancelFlag*>(cancel)->load())
        return;
    vips_image_set_kill(image, TRUE);
    if (progress && progress->im)
        vips_image_set_kill(progress->im, TRUE);
}
