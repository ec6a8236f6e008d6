// The update feed: one JSON document that lists the published builds of one
// or more applications, and the rules that pick this program's newest build
// out of it.
//
//     {"apps": [{"id": "tovira",
//                "versions": [{"version": "1.2", "build": 12,
//                              "notes": ["…"], "notes_en": ["…"]}]}]}
//
// Decoding is strict: keys are case-sensitive, a required key that is
// missing or a value of another JSON type rejects the whole document, and
// "build" must be an integer written without fraction or exponent that fits
// 64 bits ("12" in quotes, 12.0 or 1e1 do not decode). Other keys are
// ignored. Only trusted feeds (see FeedSignature.h) are ever decoded.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct UpdateFeed {
    struct Version {
        QString version;  // shown to the user, never compared
        qint64 build = 0;
        // Absent and null both read as nothing.
        std::optional<QStringList> notes;
        std::optional<QStringList> notesEn;
    };
    struct App {
        QString id;
        QList<Version> versions;
    };
    QList<App> apps;
};

// The feed, or nothing when the bytes do not decode.
std::optional<UpdateFeed> decodeUpdateFeed(const QByteArray& bytes);

// The newest version of the first app whose id equals `appID` (Unicode
// canonical equivalence, no case folding). The greatest build wins, and of
// equal builds the one listed first. Nothing when no app matches or the
// first match has no versions; later apps with the same id are not read.
std::optional<UpdateFeed::Version> newestVersion(const UpdateFeed& feed, const QString& appID);

// The release notes for an interface language: "notes_en" when the code is
// "en" and the feed gave it (even empty), else "notes", else none.
QStringList notesFor(const UpdateFeed::Version& version, const QString& languageCode);
