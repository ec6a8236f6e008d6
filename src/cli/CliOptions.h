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
    // --max-size: the size limit of the mode's outputs, in bytes; 0: none.
    // It is the mode's limit in the model, which an image batch reads into
    // its ImageOptions, so `image.maxBytes` stays 0 here.
    qint64 maxBytes = 0;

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

// The bytes of a --max-size value: a whole number of bytes, or a decimal
// number with kB, MB or GB (powers of 1000, letters in any case): "800000",
// "500kB", "1.5MB". Nothing for zero, a negative or unreadable value, or one
// past a petabyte.
std::optional<qint64> parseByteSize(const QString& text);

// What --version prints: the version, the copyright and the licence.
QString versionText();
