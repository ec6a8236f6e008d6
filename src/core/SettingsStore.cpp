// Settings stores: an INI file for the window, memory for the CLI and tests.
#include "SettingsStore.h"

#include <QSettings>

namespace {
std::mutex sharedMutex;
// Built on the first call, so static initialisers elsewhere can use it; callers hold sharedMutex
// while they touch the slot.
std::unique_ptr<SettingsStore>& sharedSlot() {
    static std::unique_ptr<SettingsStore> slot;
    return slot;
}
}  // namespace

SettingsStore& SettingsStore::shared() {
    std::lock_guard lock(sharedMutex);
    auto& slot = sharedSlot();
    // An empty slot, also after setShared(nullptr), gets the INI store.
    if (!slot)
        slot = std::make_unique<IniSettingsStore>();
    return *slot;
}

// Destroys the previous store, so a reference that shared() returned earlier would dangle.
void SettingsStore::setShared(std::unique_ptr<SettingsStore> store) {
    std::lock_guard lock(sharedMutex);
    sharedSlot() = std::move(store);
}

struct IniSettingsStore::Impl {
    // One QSettings object must not be used by several threads at once, so value(), setValue() and
    // remove() hold this.
    mutable std::mutex mutex;
    std::unique_ptr<QSettings> settings;
};

IniSettingsStore::IniSettingsStore() : d(std::make_unique<Impl>()) {
    d->settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                              QStringLiteral("Tovira"), QStringLiteral("Tovira"));
}

IniSettingsStore::IniSettingsStore(const QString& filePath) : d(std::make_unique<Impl>()) {
    d->settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
}

// Defined here because unique_ptr needs the complete Impl to delete it.
IniSettingsStore::~IniSettingsStore() = default;

QVariant IniSettingsStore::value(const QString& key) const {
    std::lock_guard lock(d->mutex);
    return d->settings->value(key);
}

void IniSettingsStore::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(d->mutex);
    d->settings->setValue(key, value);
    d->settings->sync();
}

// QSettings removes the keys below this one too: "a" also takes "a/b".
void IniSettingsStore::remove(const QString& key) {
    std::lock_guard lock(d->mutex);
    d->settings->remove(key);
    d->settings->sync();
}

QVariant MemorySettingsStore::value(const QString& key) const {
    std::lock_guard lock(mutex_);
    return values_.value(key);
}

void MemorySettingsStore::setValue(const QString& key, const QVariant& value) {
    std::lock_guard lock(mutex_);
    values_.insert(key, value);
}

// Removes the exact key only: "a" leaves "a/b" in place.
void MemorySettingsStore::remove(const QString& key) {
    std::lock_guard lock(mutex_);
    values_.remove(key);
}
