// The notes of one engine call.
#include "ConvertWarnings.h"

void ConvertWarnings::add(const QString& text) {
    const std::lock_guard hold(lock_);
    if (!texts_.contains(text))
        texts_.append(text);
}

QStringList ConvertWarnings::take() {
    const std::lock_guard hold(lock_);
    return std::exchange(texts_, {});
}
