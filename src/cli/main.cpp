// tovira-cli: the program's conversions without a window.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args == QStringList{QStringLiteral("--version")}) {
        out << "tovira-cli " << TOVIRA_VERSION << "\n";
        return 0;
    }
    if (args == QStringList{QStringLiteral("--help")}) {
        out << "Usage: tovira-cli --help | --version\n"
               "The image, pdf and video commands are not part of this build yet.\n";
        return 0;
    }
    err << "tovira-cli: unknown command; see tovira-cli --help\n";
    return 2;
}
