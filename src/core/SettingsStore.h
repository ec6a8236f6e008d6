// The per-user settings store behind the options and the language choice.
//
// The window keeps its settings in an INI file in the user's configuration
// folder; the command line and the tests use a store held in memory, so they
// never touch the user's own settings. INI files keep only text, so readers
// of a value must accept either a typed QVariant (memory store) or its text
// form (INI store), and treat text that does not parse as missing.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>

class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    // An invalid QVariant when nothing is stored under the key.
    virtual QVariant value(const QString& key) const = 0;
    // Writes at once; the outcome is not reported.
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    // The store that ConvertModel::shared() and Lang::shared() use. Made on
    // first use as an IniSettingsStore in the user's configuration folder,
    // unless setShared() was called before.
    static SettingsStore& shared();
    // Installs the shared store; call before the first use of shared().
    static void setShared(std::unique_ptr<SettingsStore> store);
};

// QSettings in INI format. Every write is synced to disk immediately.
class IniSettingsStore final : public SettingsStore {
public:
    // The default location: the user scope file "Tovira/Tovira.ini".
    IniSettingsStore();
    explicit IniSettingsStore(const QString& filePath);
    ~IniSettingsStore() override;

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

class MemorySettingsStore final : public SettingsStore {
public:
    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    mutable std::mutex mutex_;
    QVariantMap values_;
};
