// The flag by which a quit or an interrupt asks a running engine to stop,
// and the outcome of a stopped conversion.
//
// Engines check the flag where their library allows (between pages, once
// per packet, through the image library's kill hook) and then throw
// ConvertCancelled, leaving nothing behind. A stop is not a failure of the
// file: the batch shows it as "Đã huỷ" and does not count it as failed.
#pragma once

#include "ConvertError.h"

#include <atomic>

using CancelFlag = std::atomic<bool>;

// A conversion that stopped because it was asked to; its message is the
// row's text, "Đã huỷ".
class ConvertCancelled : public ConvertError {
public:
    ConvertCancelled();
};

// Throws ConvertCancelled when the flag is given and set.
void throwIfCancelled(const CancelFlag* cancel);
