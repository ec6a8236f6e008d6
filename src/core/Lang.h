// The interface language and the translation functions.
//
// Every text the program shows is written in the code as a Vietnamese phrase,
// and that phrase is the key of its translation. Lang holds the effective
// language code ("vi" or "en") and the active table; L and LN look texts up
// and may be called from any thread. The table is replaced only when the
// language changes, in one hold of the lock, so readers see either the old
// code and table or the new ones.
#pragma once

#include "PrintfFormat.h"

#include <QHash>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>
#include <optional>

class SettingsStore;

// The user's choice of interface language. Raw values are stored under
// "TovLanguage".
enum class AppLanguage { system, vi, en };

QString rawValue(AppLanguage language);
std::optional<AppLanguage> appLanguageFromRawValue(const QString& raw);
QList<AppLanguage> allAppLanguages();
// "Theo hệ thống" through L for system; the fixed names "Tiếng Việt" and
// "English" otherwise.
QString title(AppLanguage language);

class Lang : public QObject {
    Q_OBJECT

public:
    // The process-wide instance, made on first use (safe from any thread)
    // with SettingsStore::shared() and the built-in translation resources.
    static Lang& shared();

    // For tests and tools: an instance on its own store. `resourceRoot` is the
    // folder that holds "<code>.lproj/Localizable.strings"; `systemLanguages`
    // stands in for the system's preferred-language list (QLocale's when
    // empty). Reads the stored choice and loads the table at once.
    explicit Lang(SettingsStore& store, QString resourceRoot = QStringLiteral(":/i18n"),
                  std::function<QStringList()> systemLanguages = {});

    // The user's choice; only the interface thread writes it. Every write,
    // even of the same value, stores it under "TovLanguage" and reloads.
    AppLanguage choice() const;
    void setChoice(AppLanguage choice);

    // "vi" or "en".
    QString code() const;
    // vi_VN for "vi", en_US otherwise.
    QLocale locale() const;

    // The table's entry for the key, or the key itself.
    QString translate(const QString& key) const;
    // The table's entry for the key, if any.
    std::optional<QString> tableEntry(const QString& key) const;
    // Translates `format` and fills in the arguments in the effective locale.
    // A translated template that does not fit the arguments falls back to the
    // Vietnamese key, so a broken translation never shows garbage.
    QString format(const QString& format, const QList<FormatArg>& args) const;
    // Like format() with the count, but uses the "<key>#one" entry when the
    // count is exactly 1 and the table has it.
    QString plural(const QString& key, qint64 count) const;

    // "vi" when the first of the system's preferred languages begins with
    // "vi", else "en".
    static QString systemCode();
    static QString systemCodeFrom(const QStringList& preferredLanguages);

Q_SIGNALS:
    // Emitted after every assignment of the choice, once the new code and
    // table are in effect, so views redraw their texts.
    void choiceChanged();

private:
    void reload();
    QString effectiveSystemCode() const;

    SettingsStore& store_;
    QString resourceRoot_;
    std::function<QStringList()> systemLanguages_;
    AppLanguage choice_ = AppLanguage::system;

    mutable std::mutex lock_;  // guards table_ and code_, nothing else
    QHash<QString, QString> table_;
    QString code_ = QStringLiteral("vi");
};

// The translation functions over Lang::shared().
QString L(const QString& key);

template <typename... Args>
    requires(sizeof...(Args) > 0)
QString L(const QString& format, Args&&... args) {
    return Lang::shared().format(format, {toFormatArg(std::forward<Args>(args))...});
}

QString LN(const QString& key, qint64 count);
