// Letting the window catch up in a headless test: the model hands its changes
// to the views through queued calls, and a view's answer may queue another,
// so two rounds of the event loop run both before the test looks.
#pragma once

#include <QCoreApplication>

inline void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}
