/*
 * Hands the three signals to routeSignals with a callback that quits the event loop.
 */
#include "QuitOnSignal.h"

#include "SignalPipe.h"

#include <QCoreApplication>

#include <csignal>

void quitOnSignals() {
    routeSignals({SIGINT, SIGTERM, SIGHUP}, QCoreApplication::instance(),
                 [](int) { QCoreApplication::quit(); });
}
