// Unix signals delivered to the event loop.
//
// A signal handler may do almost nothing safely, so the handler only writes
// the signal's number into a pipe; the main thread reads it and calls the
// program's own reaction there. Both ends of the pipe are close-on-exec, so a
// converter process started meanwhile does not inherit them.
#pragma once

#include <QObject>

#include <functional>
#include <initializer_list>
#include <optional>

// Installs handlers for `signals`; `react` then runs on the thread of
// `context` with the signal's number, once per delivered signal. Call once
// per program, after the application object exists. Returns false, with no
// handler installed, when the pipe cannot be made.
bool routeSignals(std::initializer_list<int> signals, QObject* context,
                  std::function<void(int signal)> react);

// A signal delivered but not yet read by the event loop, taken out of the
// pipe: for a program whose event loop ended before it got to it.
std::optional<int> takePendingSignal();
