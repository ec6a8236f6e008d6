/*
 * Turns a set flag into an exception, its text translated when thrown.
 */
#include "Cancel.h"

#include "Lang.h"

ConvertCancelled::ConvertCancelled() : ConvertError(L("Đã huỷ")) {}

void throwIfCancelled(const CancelFlag* cancel) {
    if (cancel && cancel->load())
        throw ConvertCancelled();
}
