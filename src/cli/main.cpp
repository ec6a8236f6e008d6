// tovira-cli: the program's conversions without a window, for scripts,
// servers and benchmarks. See usageText() for the command line.
#include "CliOptions.h"
#include "CliSession.h"
#include "Lang.h"
#include "SettingsStore.h"
#include "SignalPipe.h"
#include "WorkerEngines.h"

#include <QCoreApplication>
#include <QTextStream>

#include <csignal>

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

    // Ctrl+C and SIGTERM stop the batch; the exit status says which signal.
    routeSignals({SIGINT, SIGTERM}, &session,
                 [&session](int signal) { session.interrupt(128 + signal); });

    session.begin();
    const int status = app.exec();
    // A signal that came as the batch ended, before the event loop got to
    // it, still says how the run ended.
    if (status < 128) {
        if (const std::optional<int> signal = takePendingSignal())
            return 128 + *signal;
    }
    return status;
}
