// tovira-cli: the program's conversions without a window, for scripts,
// servers and benchmarks. See usageText() for the command line.
#include "CliOptions.h"
#include "CliSession.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "WorkerEngines.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <unistd.h>
#include <csignal>

namespace {

// Signals reach the event loop through a pipe, so the handler itself does
// nothing that is unsafe in a signal handler.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tovira-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TOVIRA_VERSION));

    // The command line never reads or writes the window's settings.
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());

    const CliParse parsed = parseCommandLine(app.arguments().mid(1));
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (!parsed.options) {
        err << "tovira-cli: " << parsed.error << "\n"
            << "Try 'tovira-cli --help'.\n";
        return 2;
    }
    const CliOptions& options = *parsed.options;
    if (options.action == CliOptions::Action::help) {
        out << usageText();
        return 0;
    }
    if (options.action == CliOptions::Action::version) {
        out << versionText();
        return 0;
    }

    if (options.lang) {
        Lang::shared().setChoice(*options.lang == QLatin1String("vi") ? AppLanguage::vi
                                                                      : AppLanguage::en);
    }

    MemorySettingsStore store;
    CliSession session(options, store, workerEngines());

    if (::pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &session, [&session] {
            unsigned char number = 0;
            if (::read(signalPipe[0], &number, 1) == 1)
                session.interrupt(128 + number);
        });
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }

    session.begin();
    return app.exec();
}
