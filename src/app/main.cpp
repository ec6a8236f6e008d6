// Entry point of the window program. The window is not part of this build
// yet; until it is, the program says so and points to the command line.
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream(stderr) << "Tovira " << TOVIRA_VERSION
                        << ": the window is not part of this build yet; use tovira-cli.\n";
    return 0;
}
