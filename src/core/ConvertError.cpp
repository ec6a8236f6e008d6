// The engines' error.
#include "ConvertError.h"

const char* ConvertError::what() const noexcept {
    // Kept in the object, so the returned pointer outlives this call.
    if (utf8_.isEmpty() && !message_.isEmpty())
        utf8_ = message_.toUtf8();
    return utf8_.constData();
}
