// Maps the JSON tree of StrictJson onto UpdateFeed, rejecting the whole
// document at the first value that does not fit.
#include "UpdateFeed.h"

#include "StrictJson.h"

namespace {

using Kind = JsonValue::Kind;

// Turns feed bytes into typed apps and versions, then picks the release and notes to show.
// decodeUpdateFeed() parses the bytes and hands each app to decodeApp(), which hands each version
// to decodeVersion(). An empty optional from any of them passes straight up, so one bad version
// refuses the feed for every app. Members with unknown names are ignored. newestVersion() and
// notesFor() work on the decoded result and need no JSON.
std::optional<QString> requiredString(const JsonValue& object, const QString& key) {
    const JsonValue* value = object.member(key);
    if (!value || value->kind != Kind::string)
        return std::nullopt;
    return value->text;
}

// Absent or null: an empty optional inside; anything but an array of
// strings: nothing at all.
std::optional<std::optional<QStringList>> optionalLines(const JsonValue& object,
                                                        const QString& key) {
    const JsonValue* value = object.member(key);
    if (!value || value->kind == Kind::null)
        return std::optional<QStringList>();
    if (value->kind != Kind::array)
        return std::nullopt;
    QStringList lines;
    for (const JsonValue& line : value->items) {
        if (line.kind != Kind::string)
            return std::nullopt;
        lines.append(line.text);
    }
    // An empty array gives a list that is present but empty, unlike an absent member. notesFor()
    // depends on the difference.
    return std::optional<QStringList>(lines);
}

std::optional<UpdateFeed::Version> decodeVersion(const JsonValue& object) {
    if (object.kind != Kind::object)
        return std::nullopt;
    UpdateFeed::Version version;
    const std::optional<QString> text = requiredString(object, QStringLiteral("version"));
    const JsonValue* build = object.member(QStringLiteral("build"));
    // jsonInteger() also checks the kind, so a build written as the string "42" is refused, as is
    // 42.0.
    const std::optional<qint64> number = build ? jsonInteger(*build) : std::nullopt;
    const auto notes = optionalLines(object, QStringLiteral("notes"));
    const auto notesEn = optionalLines(object, QStringLiteral("notes_en"));
    // For the notes this tests only the outer optional, which is empty when the type was wrong.
    // Absent notes pass and are stored as an empty inner optional.
    if (!text || !number || !notes || !notesEn)
        return std::nullopt;
    version.version = *text;
    version.build = *number;
    version.notes = *notes;
    version.notesEn = *notesEn;
    return version;
}

std::optional<UpdateFeed::App> decodeApp(const JsonValue& object) {
    if (object.kind != Kind::object)
        return std::nullopt;
    UpdateFeed::App app;
    const std::optional<QString> id = requiredString(object, QStringLiteral("id"));
    const JsonValue* versions = object.member(QStringLiteral("versions"));
    if (!id || !versions || versions->kind != Kind::array)
        return std::nullopt;
    app.id = *id;
    // An empty array is accepted here. Such an app decodes normally, and newestVersion() then
    // finds nothing for it.
    for (const JsonValue& item : versions->items) {
        std::optional<UpdateFeed::Version> version = decodeVersion(item);
        if (!version)
            return std::nullopt;
        app.versions.append(*version);
    }
    return app;
}

}  // namespace

std::optional<UpdateFeed> decodeUpdateFeed(const QByteArray& bytes) {
    const std::optional<JsonValue> root = parseJson(bytes);
    if (!root || root->kind != Kind::object)
        return std::nullopt;
    const JsonValue* apps = root->member(QStringLiteral("apps"));
    if (!apps || apps->kind != Kind::array)
        return std::nullopt;
    UpdateFeed feed;
    for (const JsonValue& item : apps->items) {
        std::optional<UpdateFeed::App> app = decodeApp(item);
        if (!app)
            return std::nullopt;
        feed.apps.append(*app);
    }
    return feed;
}

std::optional<UpdateFeed::Version> newestVersion(const UpdateFeed& feed, const QString& appID) {
    // Both ids are brought to NFC, so an "é" stored as one code point equals an "e" followed by a
    // combining accent. Case still counts: UpdateChecker passes a lower-case id, and the feed's
    // ids are compared as written.
    const QString wanted = appID.normalized(QString::NormalizationForm_C);
    for (const UpdateFeed::App& app : feed.apps) {
        if (app.id.normalized(QString::NormalizationForm_C) != wanted)
            continue;
        // The first app with the id decides, even when it has no versions; a later entry with the
        // same id is not consulted. This test also guards first() below.
        if (app.versions.isEmpty())
            return std::nullopt;
        // Starting from the first element rather than from zero lets negative builds work. Order
        // in the feed does not matter, and on a tie the earlier entry stays: builds 7, 12, 12 give
        // the second one.
        const UpdateFeed::Version* newest = &app.versions.first();
        for (const UpdateFeed::Version& version : app.versions) {
            if (version.build > newest->build)
                newest = &version;
        }
        return *newest;
    }
    return std::nullopt;
}

QStringList notesFor(const UpdateFeed::Version& version, const QString& languageCode) {
    // An English list that is present wins even when empty, so "notes_en": [] shows no notes
    // instead of falling back to `notes`. Any code other than exactly "en" gets `notes`, or an
    // empty list without them.
    if (languageCode == QLatin1String("en") && version.notesEn)
        return *version.notesEn;
    return version.notes.value_or(QStringList());
}
