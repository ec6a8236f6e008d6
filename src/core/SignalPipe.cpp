/*
 * Turns signals into bytes that ordinary code can read later. routeSignals makes the pipe, watches
 * its read end and only then installs the handler, which needs the write end in pipeEnds;
 * takePendingSignal reads from the same pipe without waiting.
 */
#include "SignalPipe.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <csignal>

namespace {

int pipeEnds[2] = {-1, -1};

// Only async-signal-safe work here: one byte into the pipe. The write end
// does not block, so a burst of signals cannot hang the handler.
void onSignal(int signal) {
    // Linux signal numbers fit in one byte: SIGTERM travels as 15.
    const auto number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &number, 1);
}

}  // namespace

bool routeSignals(std::initializer_list<int> signals, QObject* context,
                  std::function<void(int signal)> react) {
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return false;
    ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
    auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [react = std::move(react)] {
        unsigned char number = 0;
        // Takes one byte per activation; the notifier fires again while more are waiting.
        if (::read(pipeEnds[0], &number, 1) == 1)
            react(number);
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : signals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

std::optional<int> takePendingSignal() {
    if (pipeEnds[0] < 0)
        return std::nullopt;
    // The read end blocks, so a poll with zero timeout comes first; reading an empty pipe would
    // hang.
    pollfd ready{pipeEnds[0], POLLIN, 0};
    unsigned char number = 0;
    if (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN) &&
        ::read(pipeEnds[0], &number, 1) == 1)
        return number;
    return std::nullopt;
}
