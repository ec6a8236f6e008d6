// The command line of tovira-cli, parsed into what the model needs.
#pragma once

#include "ImageOptions.h"
#include "Types.h"

#include <QString>
#include <QStringList>

#include <optional>

struct CliOptions {
    enum class Action { convert, help, version };
    Action action = Action::convert;

    // Global options.
    QString outputDir;
    std::optional<QString> lang;  // "vi" or "en"; the system's when absent
    bool json = false;
    bool quiet = false;

    // The mode and its options; the defaults are the window's first-launch
    // defaults.
    Mode mode = Mode::image;
    ImageOptions image;  // --keep-metadata clears stripMetadata
    PDFAction pdfAction = PDFAction::merge;
    VideoQuality videoQuality = VideoQuality::p1080;

    QStringList paths;
};

// The parsed options, or the one line that says why the command line is
// unusable (exit status 2). Options take "--name value" or "--name=value";
// any other word that starts with "-" is an unknown option, except a lone
// "-", which is a path; "--" ends the options.
struct CliParse {
    std::optional<CliOptions> options;
    QString error;
};
CliParse parseCommandLine(const QStringList& arguments);

QString usageText();

// What --version prints: the version, the copyright and the licence.
QString versionText();
