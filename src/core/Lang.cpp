// The language state and the translation functions.
//
// The choice is kept under "TovLanguage". On every reload the effective code
// is worked out, the table of that language is read from the resources (there
// is none for Vietnamese: the keys are the Vietnamese texts), and the code and
// table are swapped in together under the lock. "AppleLanguages" is the list
// that selects the language of Qt's own dialogs at the next start; it is set
// while a language is picked and removed while the system is followed.
#include "Lang.h"

#include "SettingsStore.h"
#include "StringsFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

namespace {

const QString kChoiceKey = QStringLiteral("TovLanguage");
const QString kAppleLanguagesKey = QStringLiteral("AppleLanguages");
const QString kVi = QStringLiteral("vi");
const QString kEn = QStringLiteral("en");

// The table for a language, empty when the resource is missing, unreadable or
// not a table of texts.
QHash<QString, QString> loadTable(const QString& resourceRoot, const QString& code) {
    QFile file(resourceRoot + u'/' + code + QStringLiteral(".lproj/Localizable.strings"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseStringsFile(file.readAll()).value_or(QHash<QString, QString>());
}

}  // namespace

QString rawValue(AppLanguage language) {
    switch (language) {
        case AppLanguage::system:
            return QStringLiteral("system");
        case AppLanguage::vi:
            return kVi;
        case AppLanguage::en:
            return kEn;
    }
    return QStringLiteral("system");
}

std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw) {
    for (AppLanguage language : allAppLanguages()) {
        if (rawValue(language) == raw)
            return language;
    }
    return std::nullopt;
}

QList<AppLanguage> allAppLanguages() {
    return {AppLanguage::system, AppLanguage::vi, AppLanguage::en};
}

QString title(AppLanguage language) {
    switch (language) {
        case AppLanguage::system:
            return L("Theo hệ thống");
        case AppLanguage::vi:
            return QStringLiteral("Tiếng Việt");
        case AppLanguage::en:
            return QStringLiteral("English");
    }
    return {};
}

Lang& Lang::shared() {
    static Lang* instance = [] {
        auto* lang = new Lang(SettingsStore::shared());
        // The first use may come from a worker thread; the signal's receivers
        // live on the interface thread, so the object belongs there too.
        if (QCoreApplication* app = QCoreApplication::instance();
            app && lang->thread() != app->thread()) {
            lang->moveToThread(app->thread());
        }
        return lang;
    }();
    return *instance;
}

Lang::Lang(SettingsStore& store, QString resourceRoot, std::function<QStringList()> systemLanguages)
    : store_(store),
      resourceRoot_(std::move(resourceRoot)),
      systemLanguages_(std::move(systemLanguages)) {
    // Read without writing back: a missing value, one that is not a text (a
    // one-element list would convert to one) or an unknown text is "system".
    const QVariant stored = store_.value(kChoiceKey);
    if (stored.typeId() == QMetaType::QString) {
        choice_ = appLanguageFromRawValue(stored.toString()).value_or(AppLanguage::system);
    }
    reload();
}

AppLanguage Lang::choice() const {
    return choice_;
}

void Lang::setChoice(AppLanguage choice) {
    // No early return for an unchanged value: every assignment is stored and
    // reloads, so a table edited on disk is picked up by choosing again.
    choice_ = choice;
    store_.setValue(kChoiceKey, rawValue(choice));
    reload();
    Q_EMIT choiceChanged();
}

QString Lang::code() const {
    std::lock_guard guard(lock_);
    return code_;
}

QLocale Lang::locale() const {
    return code() == kVi ? QLocale(QStringLiteral("vi_VN")) : QLocale(QStringLiteral("en_US"));
}

QString Lang::translate(const QString& key) const {
    std::lock_guard guard(lock_);
    return table_.value(key, key);
}

std::optional<QString> Lang::tableEntry(const QString& key) const {
    std::lock_guard guard(lock_);
    const auto it = table_.constFind(key);
    if (it == table_.constEnd())
        return std::nullopt;
    return *it;
}

QString Lang::format(const QString& format, const QList<FormatArg>& args) const {
    const QString templ = translate(format);
    const QLocale loc = locale();
    if (std::optional<QString> text = formatPrintf(templ, args, loc))
        return *text;
    if (templ != format) {
        if (std::optional<QString> text = formatPrintf(format, args, loc))
            return *text;
    }
    return format;
}

QString Lang::plural(const QString& key, qint64 count) const {
    if (count == 1) {
        if (const std::optional<QString> one = tableEntry(key + QStringLiteral("#one"))) {
            const QList<FormatArg> args{count};
            const QLocale loc = locale();
            if (std::optional<QString> text = formatPrintf(*one, args, loc))
                return *text;
            return formatPrintf(key, args, loc).value_or(key);
        }
    }
    return format(key, {count});
}

QString Lang::systemCode() {
    return systemCodeFrom(QLocale::system().uiLanguages());
}

QString Lang::systemCodeFrom(const QStringList& preferredLanguages) {
    if (preferredLanguages.isEmpty())
        return kEn;
    return preferredLanguages.first().startsWith(kVi, Qt::CaseSensitive) ? kVi : kEn;
}

QString Lang::effectiveSystemCode() const {
    return systemLanguages_ ? systemCodeFrom(systemLanguages_()) : systemCode();
}

void Lang::reload() {
    const QString code = choice_ == AppLanguage::system ? effectiveSystemCode() : rawValue(choice_);
    // The Vietnamese texts are the keys themselves, so "vi" has no table.
    QHash<QString, QString> table =
        code == kVi ? QHash<QString, QString>() : loadTable(resourceRoot_, code);
    {
        std::lock_guard guard(lock_);
        code_ = code;
        table_.swap(table);
    }
    // The old table is released here, outside the lock.
    if (choice_ == AppLanguage::system) {
        store_.remove(kAppleLanguagesKey);
    } else {
        store_.setValue(kAppleLanguagesKey, QStringList{code});
    }
}

QString L(const QString& key) {
    return Lang::shared().translate(key);
}

QString LN(const QString& key, qint64 count) {
    return Lang::shared().plural(key, count);
}
