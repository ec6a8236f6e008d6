// The flag by which a quit or an interrupt asks a running engine to stop.
//
// Engines check it where their library allows (between pages, once per
// packet, through the image library's kill hook) and then fail with
// "Đã huỷ", leaving nothing behind.
#pragma once

#include <atomic>

using CancelFlag = std::atomic<bool>;
