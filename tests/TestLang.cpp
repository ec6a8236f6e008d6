// Lang: the language choice and its persistence, the effective code, the
// table read from the resources, and the translation functions with their
// fallbacks. Each test builds its own Lang on a memory store and a resource
// folder written by the test; the shared instance runs on a memory store too.
#include "Lang.h"

#include "SettingsStore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

// Checks how a Lang picks its language, stores it, and turns Vietnamese keys into texts. A typical
// test writes an English table to a temporary folder, puts a choice into a MemorySettingsStore and
// then builds a Lang, which takes in both as it starts. Folder and store must therefore be ready
// before the constructor runs, and must outlive the Lang, because setChoice() writes the store and
// reads the table again. With the code vi a text is its own key; with en the key is looked up in
// the table and stands in for itself when no usable entry exists. Later tests also cover the
// built-in table, the shared instance and reader threads.
Q_DECLARE_METATYPE(QList<FormatArg>)

namespace {

// Besides plain entries the table holds some that are unusable on purpose. "Hỏng %d" takes one
// value but its translation asks for two, "Sai kiểu %@" takes a text but its translation wants an
// integer, and "Lỗi %s" uses a placeholder that the expected results treat as unsupported on both
// sides. A key ending in "#one" is the singular form that plural() picks for a count of 1.
// Changing an entry here means changing the rows of format_data() and plural_data() too.
const QByteArray kEnglishTable = R"(/* test table */
"Chế độ" = "Mode";
"Theo hệ thống" = "Follow system";
"Chất lượng: %d%%" = "Quality: %d%%";
"Đã gộp vào %@" = "Merged into %@";
"Trang %1$@ của %2$@" = "%2$@, page %1$@";
"%d file" = "%d files";
"%d file#one" = "%d file";
"%d ảnh" = "%d images";
"%d trang" = "%d pages";
"%d trang#one" = "%@ of %@ page";
"Hỏng %d" = "Broken %@ and %@";
"Sai kiểu %@" = "Wrong %d";
"Lỗi %s" = "Error %s";
)";

// A resource folder holding "<code>.lproj/Localizable.strings" files.
class Resources {
public:
    QString root() const { return dir_.path(); }

    // Returns false when the folder or file can't be made or the content is not taken in full. An
    // empty content succeeds, as 0 bytes written equals a size of 0. The file is closed when the
    // function returns, so a Lang built or reloaded afterwards finds all of it.
    [[nodiscard]] bool write(const QString& code, const QByteArray& content) {
        if (!dir_.isValid() || !QDir(dir_.path()).mkpath(code + u".lproj"_s))
            return false;
        QFile file(dir_.filePath(code + u".lproj/Localizable.strings"_s));
        // Truncate lets a test replace a table with a shorter one without leaving the end of the
        // old one behind.
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(content) == content.size();
    }

private:
    // Removes the folder when the Resources object goes, so the object has to stay in scope while
    // a Lang may still reload.
    QTemporaryDir dir_;
};

// A missing key comes back as an empty list. Tests that must tell a removed key from a stored
// empty list check isValid() on the value instead.
QStringList storedList(const SettingsStore& store, const QString& key) {
    return store.value(key).toStringList();
}

}  // namespace

// Holds no fields: what a test needs is local to its slot, so the slots don't depend on each
// other's tables. Only the shared store and Lang::shared() carry state from one slot to the next.
class TestLang : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void startFollowingSystem_data();
    void startFollowingSystem();
    void startWithStoredChoice_data();
    void startWithStoredChoice();
    void lookupIsExact();
    void format_data();
    void format();
    void plural_data();
    void plural();
    void unusableEnglishTable_data();
    void unusableEnglishTable();
    void vietnameseReadsNoTable();
    void choicePersistsAndReloads();
    void sameChoiceAgainStillWritesAndReloads();
    void systemCodeFrom_data();
    void systemCodeFrom();
    void systemLanguageFromEnvironment();
    void sharedInstanceAndFreeFunctions();
    void readersOnOtherThreadsSeeWholeLanguages();
};

// Qt Test runs this once, ahead of the other slots, so the store is swapped before
// sharedInstanceAndFreeFunctions() asks for the shared Lang.
void TestLang::initTestCase() {
    // Lang::shared() must never reach the user's own settings file.
    SettingsStore::setShared(std::make_unique<MemorySettingsStore>());
}

void TestLang::startFollowingSystem_data() {
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("mode");

    QTest::newRow("Vietnamese system")
        << QStringList{u"vi-VN"_s, u"en-US"_s} << u"vi"_s << u"Chế độ"_s;
    QTest::newRow("French system") << QStringList{u"fr-FR"_s} << u"en"_s << u"Mode"_s;
    QTest::newRow("no system list") << QStringList{} << u"en"_s << u"Mode"_s;
}

// With no stored choice the Lang follows the list given by its third argument. For "fr-FR" the
// code becomes en and "Chế độ" reads "Mode"; for a list starting with "vi-VN" the key comes back
// as it is.
void TestLang::startFollowingSystem() {
    QFETCH(QStringList, system);
    QFETCH(QString, code);
    QFETCH(QString, mode);

    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    MemorySettingsStore store;
    // A list left from an earlier run with a picked language goes away.
    store.setValue(u"AppleLanguages"_s, QStringList{u"en"_s});

    // The lambda keeps its own copy of the list, so the Lang can ask for it at any time and gets
    // the same answer.
    Lang lang(store, res.root(), [system] { return system; });
    QCOMPARE(lang.choice(), AppLanguage::system);
    QCOMPARE(lang.code(), code);
    QCOMPARE(lang.translate(u"Chế độ"_s), mode);
    QVERIFY(!store.value(u"AppleLanguages"_s).isValid());
    QVERIFY2(!store.value(u"TovLanguage"_s).isValid(), "the choice is not written at start");
}

void TestLang::startWithStoredChoice_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QStringList>("system");
    QTest::addColumn<AppLanguage>("choice");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QStringList>("appleLanguages");

    const QStringList vi{u"vi-VN"_s};
    const QStringList fr{u"fr-FR"_s};
    QTest::newRow("en on a Vietnamese system")
        << QVariant(u"en"_s) << vi << AppLanguage::en << u"en"_s << QStringList{u"en"_s};
    QTest::newRow("vi on a French system")
        << QVariant(u"vi"_s) << fr << AppLanguage::vi << u"vi"_s << QStringList{u"vi"_s};
    QTest::newRow("system") << QVariant(u"system"_s) << fr << AppLanguage::system << u"en"_s
                            << QStringList{};
    QTest::newRow("wrong case") << QVariant(u"EN"_s) << vi << AppLanguage::system << u"vi"_s
                                << QStringList{};
    // An empty text, a wrong case and a value of another type are no choice at all: each leaves
    // the Lang following the system, here a Vietnamese one, so the code is vi.
    QTest::newRow("empty text") << QVariant(u""_s) << vi << AppLanguage::system << u"vi"_s
                                << QStringList{};
    QTest::newRow("a list, not a text")
        << QVariant(QStringList{u"en"_s}) << vi << AppLanguage::system << u"vi"_s << QStringList{};
}

// A valid "en" or "vi" wins over the system list and is copied into AppleLanguages as a list of
// one. Otherwise that key ends up empty, and the system list decides the code.
void TestLang::startWithStoredChoice() {
    QFETCH(QVariant, stored);
    QFETCH(QStringList, system);
    QFETCH(AppLanguage, choice);
    QFETCH(QString, code);
    QFETCH(QStringList, appleLanguages);

    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    MemorySettingsStore store;
    store.setValue(u"TovLanguage"_s, stored);

    Lang lang(store, res.root(), [system] { return system; });
    QCOMPARE(lang.choice(), choice);
    QCOMPARE(lang.code(), code);
    // Starting must not rewrite the stored value, even one that was not understood: "EN" is still
    // "EN" afterwards.
    QCOMPARE(store.value(u"TovLanguage"_s), stored);
    QCOMPARE(storedList(store, u"AppleLanguages"_s), appleLanguages);
}

void TestLang::lookupIsExact() {
    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    MemorySettingsStore store;
    store.setValue(u"TovLanguage"_s, u"en"_s);
    Lang lang(store, res.root());

    QCOMPARE(lang.translate(u"Chế độ"_s), u"Mode"_s);
    QCOMPARE(lang.tableEntry(u"Chế độ"_s), std::optional<QString>(u"Mode"_s));
    // A trailing space, another case, missing accents and the empty text are all different keys.
    // translate() returns such a key unchanged, while tableEntry() returns nothing, which is how a
    // caller can tell a missing entry from a translation equal to its key.
    for (const QString& other : {u"Chế độ "_s, u"chế độ"_s, u"Che do"_s, u""_s}) {
        QCOMPARE(lang.translate(other), other);
        QVERIFY(!lang.tableEntry(other).has_value());
    }
}

void TestLang::format_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("key");
    // This column type works because QList<FormatArg> is declared as a metatype at the top.
    QTest::addColumn<QList<FormatArg>>("args");
    QTest::addColumn<QString>("expected");

    using Args = QList<FormatArg>;
    QTest::newRow("vi percent") << u"vi"_s << u"Chất lượng: %d%%"_s << Args{85}
                                << u"Chất lượng: 85%"_s;
    QTest::newRow("en percent") << u"en"_s << u"Chất lượng: %d%%"_s << Args{85}
                                << u"Quality: 85%"_s;
    QTest::newRow("en text") << u"en"_s << u"Đã gộp vào %@"_s << Args{u"a.pdf"_s}
                             << u"Merged into a.pdf"_s;
    QTest::newRow("vi positional") << u"vi"_s << u"Trang %1$@ của %2$@"_s
                                   << Args{u"3"_s, u"a.pdf"_s} << u"Trang 3 của a.pdf"_s;
    // Positions choose the arguments, so a translation may change their order: "%2$@, page %1$@"
    // with "3" and "a.pdf" gives "a.pdf, page 3".
    QTest::newRow("en reordered") << u"en"_s << u"Trang %1$@ của %2$@"_s << Args{u"3"_s, u"a.pdf"_s}
                                  << u"a.pdf, page 3"_s;
    QTest::newRow("en key not in table")
        << u"en"_s << u"Còn %d phút"_s << Args{5} << u"Còn 5 phút"_s;
    // The fallback has steps. The entry "Broken %@ and %@" needs two values and gets one, so the
    // key itself is formatted with the same argument: "Hỏng %d" with 7 gives "Hỏng 7".
    QTest::newRow("en too few arguments for the entry")
        << u"en"_s << u"Hỏng %d"_s << Args{7} << u"Hỏng 7"_s;
    QTest::newRow("en entry wants an integer, gets a text")
        << u"en"_s << u"Sai kiểu %@"_s << Args{u"x"_s} << u"Sai kiểu x"_s;
    // When the key can't be formatted either, it is returned raw, with its placeholder still in
    // it, rather than as an empty text.
    QTest::newRow("en entry and key both unusable")
        << u"en"_s << u"Lỗi %s"_s << Args{u"x"_s} << u"Lỗi %s"_s;
    QTest::newRow("vi key unusable") << u"vi"_s << u"Lỗi %s"_s << Args{u"x"_s} << u"Lỗi %s"_s;
}

void TestLang::format() {
    QFETCH(QString, code);
    QFETCH(QString, key);
    QFETCH(QList<FormatArg>, args);
    QFETCH(QString, expected);

    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    MemorySettingsStore store;
    store.setValue(u"TovLanguage"_s, code);
    Lang lang(store, res.root());
    // Guards the rows themselves: a misspelt code in a row would make the Lang follow the system
    // and test another language than the row names.
    QCOMPARE(lang.code(), code);

    QCOMPARE(lang.format(key, args), expected);
}

void TestLang::plural_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("expected");

    QTest::newRow("vi one") << u"vi"_s << u"%d file"_s << qint64(1) << u"1 file"_s;
    // Vietnamese has one form for all counts, so 2 still gives "2 file" and no "#one" entry is
    // looked for.
    QTest::newRow("vi two") << u"vi"_s << u"%d file"_s << qint64(2) << u"2 file"_s;
    QTest::newRow("en zero") << u"en"_s << u"%d file"_s << qint64(0) << u"0 files"_s;
    QTest::newRow("en one uses #one") << u"en"_s << u"%d file"_s << qint64(1) << u"1 file"_s;
    QTest::newRow("en two") << u"en"_s << u"%d file"_s << qint64(2) << u"2 files"_s;
    // Only a count of exactly 1 takes the singular entry; 0 and -1 use the general one.
    QTest::newRow("en minus one") << u"en"_s << u"%d file"_s << qint64(-1) << u"-1 files"_s;
    QTest::newRow("en one without #one") << u"en"_s << u"%d ảnh"_s << qint64(1) << u"1 images"_s;
    // The singular entry "%@ of %@ page" wants two values and gets one. The text then falls back
    // to the key, giving "1 trang", and not to the general entry, which would have given "1
    // pages".
    QTest::newRow("en unusable #one falls back to the key")
        << u"en"_s << u"%d trang"_s << qint64(1) << u"1 trang"_s;
    QTest::newRow("en unusable #one unused for two")
        << u"en"_s << u"%d trang"_s << qint64(2) << u"2 pages"_s;
    QTest::newRow("en key not in table") << u"en"_s << u"%d video"_s << qint64(1) << u"1 video"_s;
}

void TestLang::plural() {
    QFETCH(QString, code);
    QFETCH(QString, key);
    QFETCH(qint64, count);
    QFETCH(QString, expected);

    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    MemorySettingsStore store;
    store.setValue(u"TovLanguage"_s, code);
    Lang lang(store, res.root());

    QCOMPARE(lang.plural(key, count), expected);
}

// English without a usable table: every text is its Vietnamese key, but the
// locale is still the English one.
void TestLang::unusableEnglishTable_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");

    QTest::newRow("missing resource") << QByteArray() << false;
    // The entry lacks its closing semicolon, which makes the table unusable.
    QTest::newRow("syntax error") << QByteArray(R"("Chế độ" = "Mode")") << true;
    // The first entry is well formed, yet "Chế độ" is expected to stay untranslated: one value
    // that is not a text discards the whole table.
    QTest::newRow("array entry") << QByteArray(R"("Chế độ" = "Mode"; "a" = ("b");)") << true;
    QTest::newRow("empty file") << QByteArray() << true;
}

// code() and locale() follow the choice and not the table, so they stay English while the texts
// fall back to their keys.
void TestLang::unusableEnglishTable() {
    QFETCH(QByteArray, content);
    QFETCH(bool, present);

    Resources res;
    // The "missing resource" row writes nothing, so the folder has no en.lproj at all, unlike the
    // "empty file" row.
    if (present)
        QVERIFY(res.write(u"en"_s, content));
    MemorySettingsStore store;
    store.setValue(u"TovLanguage"_s, u"en"_s);
    Lang lang(store, res.root());

    QCOMPARE(lang.code(), u"en"_s);
    QCOMPARE(lang.locale(), QLocale(u"en_US"_s));
    QCOMPARE(lang.translate(u"Chế độ"_s), u"Chế độ"_s);
    QCOMPARE(lang.format(u"Chất lượng: %d%%"_s, {85}), u"Chất lượng: 85%"_s);
    // A count of 20000 also shows that numbers are written without a thousands separator, although
    // the en_US locale has one.
    QCOMPARE(lang.plural(u"%d file"_s, 20000), u"20000 file"_s);
}

void TestLang::vietnameseReadsNoTable() {
    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    // If a Vietnamese table were read, translate() would return this text instead of the key.
    QVERIFY(res.write(u"vi"_s, R"("Chế độ" = "must not be read";)"));
    MemorySettingsStore store;
    store.setValue(u"TovLanguage"_s, u"en"_s);
    Lang lang(store, res.root());
    QCOMPARE(lang.translate(u"Chế độ"_s), u"Mode"_s);

    // Starting in English first proves that the switch also drops the loaded entries: tableEntry()
    // finds nothing once the code is vi.
    lang.setChoice(AppLanguage::vi);
    QCOMPARE(lang.code(), u"vi"_s);
    QCOMPARE(lang.locale(), QLocale(u"vi_VN"_s));
    QCOMPARE(lang.translate(u"Chế độ"_s), u"Chế độ"_s);
    QVERIFY(!lang.tableEntry(u"Chế độ"_s).has_value());
    QCOMPARE(storedList(store, u"AppleLanguages"_s), QStringList{u"vi"_s});
}

void TestLang::choicePersistsAndReloads() {
    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    MemorySettingsStore store;
    Lang lang(store, res.root(), [] { return QStringList{u"vi-VN"_s}; });
    QCOMPARE(lang.code(), u"vi"_s);

    // Receivers of the signal already see the new language.
    QStringList codesAtSignal;
    // Lang and test live on one thread, so the lambda runs inside setChoice(). It records code and
    // text together, which shows that both are new by the time the signal goes out.
    connect(&lang, &Lang::choiceChanged, this,
            [&] { codesAtSignal << lang.code() + u':' + lang.translate(u"Chế độ"_s); });

    lang.setChoice(AppLanguage::en);
    QCOMPARE(lang.choice(), AppLanguage::en);
    QCOMPARE(store.value(u"TovLanguage"_s).toString(), u"en"_s);
    QCOMPARE(storedList(store, u"AppleLanguages"_s), QStringList{u"en"_s});
    QCOMPARE(lang.translate(u"Theo hệ thống"_s), u"Follow system"_s);

    // Back to the system: the per-application list goes, and the system code
    // is still the system's own, not the list that was just stored.
    lang.setChoice(AppLanguage::system);
    QCOMPARE(store.value(u"TovLanguage"_s).toString(), u"system"_s);
    QVERIFY(!store.value(u"AppleLanguages"_s).isValid());
    QCOMPARE(lang.code(), u"vi"_s);
    QCOMPARE(lang.translate(u"Theo hệ thống"_s), u"Theo hệ thống"_s);

    // Compared before the next setChoice(), which would add a third entry to the list.
    QCOMPARE(codesAtSignal, (QStringList{u"en:Mode"_s, u"vi:Chế độ"_s}));

    // A new instance on the same store starts where this one stopped.
    lang.setChoice(AppLanguage::en);
    // Uses the same Vietnamese list as before, so a code of en can only come from the stored
    // choice.
    Lang again(store, res.root(), [] { return QStringList{u"vi-VN"_s}; });
    QCOMPARE(again.choice(), AppLanguage::en);
    QCOMPARE(again.code(), u"en"_s);
}

void TestLang::sameChoiceAgainStillWritesAndReloads() {
    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    MemorySettingsStore store;
    QStringList system{u"vi-VN"_s};
    // Captured by reference, unlike in the other tests, so that a later change of the local list
    // is what the next reload sees.
    Lang lang(store, res.root(), [&system] { return system; });
    QSignalSpy spy(&lang, &Lang::choiceChanged);

    lang.setChoice(AppLanguage::en);
    QCOMPARE(lang.translate(u"Chế độ"_s), u"Mode"_s);

    // Change what a reload would see, then assign the same value again.
    QVERIFY(res.write(u"en"_s, R"("Chế độ" = "Working mode";)"));
    // With both keys removed, finding them again after the call proves that setChoice() writes
    // even when the choice is equal to the current one.
    store.remove(u"TovLanguage"_s);
    store.remove(u"AppleLanguages"_s);
    lang.setChoice(AppLanguage::en);
    QCOMPARE(store.value(u"TovLanguage"_s).toString(), u"en"_s);
    QCOMPARE(storedList(store, u"AppleLanguages"_s), QStringList{u"en"_s});
    QCOMPARE(lang.translate(u"Chế độ"_s), u"Working mode"_s);
    // One signal for each call, also for the repeated value: two calls so far, four at the end of
    // the test.
    QCOMPARE(spy.count(), 2);

    // Following the system: the system list is asked again on every reload.
    lang.setChoice(AppLanguage::system);
    QCOMPARE(lang.code(), u"vi"_s);
    // The choice stays "system" while the list behind it changes from "vi-VN" to "de-DE", so the
    // code moves from vi to en and the rewritten table is used.
    system = QStringList{u"de-DE"_s};
    lang.setChoice(AppLanguage::system);
    QCOMPARE(lang.code(), u"en"_s);
    QCOMPARE(lang.translate(u"Chế độ"_s), u"Working mode"_s);
    QCOMPARE(spy.count(), 4);
}

void TestLang::systemCodeFrom_data() {
    QTest::addColumn<QStringList>("preferred");
    QTest::addColumn<QString>("code");

    QTest::newRow("vi-VN") << QStringList{u"vi-VN"_s} << u"vi"_s;
    QTest::newRow("vi_VN") << QStringList{u"vi_VN"_s} << u"vi"_s;
    QTest::newRow("vi") << QStringList{u"vi"_s} << u"vi"_s;
    QTest::newRow("vi first of several") << QStringList{u"vi-VN"_s, u"en-US"_s} << u"vi"_s;
    // Only the first entry counts. Vietnamese in second place after "en-US" still gives en.
    QTest::newRow("vi second") << QStringList{u"en-US"_s, u"vi-VN"_s} << u"en"_s;
    QTest::newRow("fr-FR") << QStringList{u"fr-FR"_s} << u"en"_s;
    QTest::newRow("en-US") << QStringList{u"en-US"_s} << u"en"_s;
    QTest::newRow("C locale") << QStringList{u"C"_s} << u"en"_s;
    // The match is exact: neither upper case nor a leading space is forgiven.
    QTest::newRow("upper case VI") << QStringList{u"VI"_s} << u"en"_s;
    QTest::newRow("leading space") << QStringList{u" vi"_s} << u"en"_s;
    // A list with one null text in it, as opposed to the next row, where there is no first entry
    // to look at.
    QTest::newRow("empty entry") << QStringList{QString()} << u"en"_s;
    QTest::newRow("empty list") << QStringList{} << u"en"_s;
}

void TestLang::systemCodeFrom() {
    QFETCH(QStringList, preferred);
    QFETCH(QString, code);
    QCOMPARE(Lang::systemCodeFrom(preferred), code);
}

// Run by ctest with LANGUAGE and LANG set for a Vietnamese or a French
// system; the system language list is read once per process.
void TestLang::systemLanguageFromEnvironment() {
    const QString expect = qEnvironmentVariable("TOVIRA_EXPECT_SYSTEM_CODE");
    if (expect.isEmpty())
        QSKIP("TOVIRA_EXPECT_SYSTEM_CODE is not set");
    QString code;
    if (expect == u"vi_VN") {
        code = u"vi"_s;
    } else if (expect == u"fr_FR") {
        code = u"en"_s;
    } else {
        QFAIL(qPrintable(u"unknown TOVIRA_EXPECT_SYSTEM_CODE: "_s + expect));
    }

    QCOMPARE(Lang::systemCode(), code);

    // An instance without a stand-in list follows the same system language,
    // with the table built into the program.
    MemorySettingsStore store;
    Lang lang(store);
    QCOMPARE(lang.code(), code);
    const bool translated = lang.translate(u"Theo hệ thống"_s) != u"Theo hệ thống"_s;
    // Vietnamese returns the key and English must not, so the text differs from its key exactly
    // when the code is en.
    QCOMPARE(translated, code == u"en");
}

// Also ties the free functions to the shared Lang: after a setChoice() on it, L(), LN() and
// title() answer in that language.
void TestLang::sharedInstanceAndFreeFunctions() {
    Lang& lang = Lang::shared();
    QCOMPARE(&Lang::shared(), &lang);

    lang.setChoice(AppLanguage::vi);
    QCOMPARE(L(u"Chế độ"_s), u"Chế độ"_s);
    QCOMPARE(L(u"Chất lượng: %d%%"_s, 85), u"Chất lượng: 85%"_s);
    QCOMPARE(LN(u"%d file"_s, 1), u"1 file"_s);
    QCOMPARE(title(AppLanguage::system), u"Theo hệ thống"_s);
    QCOMPARE(SettingsStore::shared().value(u"TovLanguage"_s).toString(), u"vi"_s);

    // English from the table built into the program.
    lang.setChoice(AppLanguage::en);
    const QString skipped = u"Bỏ qua %d file không phải ảnh, PDF hay video."_s;
    // The expected texts are built from the table entries themselves, so a reworded translation
    // doesn't break the test.
    const std::optional<QString> many = lang.tableEntry(skipped);
    const std::optional<QString> one = lang.tableEntry(skipped + u"#one"_s);
    QVERIFY(many && one);
    // A failed format would turn into an empty text here and not match the text that LN() returns.
    QCOMPARE(LN(skipped, 3), formatPrintf(*many, {3}, lang.locale()).value_or(QString()));
    QCOMPARE(LN(skipped, 1), formatPrintf(*one, {1}, lang.locale()).value_or(QString()));
    QCOMPARE(L(skipped, 3), LN(skipped, 3));
    QCOMPARE(L(u"Ngôn ngữ"_s), lang.translate(u"Ngôn ngữ"_s));
    // The comparison above would also hold if both sides fell back to the key, so this line makes
    // sure that a translation exists.
    QVERIFY(L(u"Ngôn ngữ"_s) != u"Ngôn ngữ"_s);
    QCOMPARE(title(AppLanguage::system), lang.translate(u"Theo hệ thống"_s));
    // The two language names are written in their own language and stay the same whichever one is
    // chosen.
    QCOMPARE(title(AppLanguage::vi), u"Tiếng Việt"_s);
    QCOMPARE(title(AppLanguage::en), u"English"_s);

    // The shared instance outlives this test, so it is put back to following the system.
    lang.setChoice(AppLanguage::system);
}

// Texts are built on worker threads while the interface thread switches the
// language. Each text read must belong wholly to one language or the other.
void TestLang::readersOnOtherThreadsSeeWholeLanguages() {
    Resources res;
    QVERIFY(res.write(u"en"_s, kEnglishTable));
    MemorySettingsStore store;
    Lang lang(store, res.root(), [] { return QStringList{u"vi-VN"_s}; });

    constexpr int kReaders = 4;
    // The readers only count into these atomics, and the test thread compares the totals after
    // they have ended.
    std::atomic<bool> stop = false;
    std::atomic<int> started = 0;
    std::atomic<int> sawBoth = 0;
    std::atomic<int> bad = 0;

    std::vector<std::thread> readers;
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&] {
            bool seenVi = false;
            bool seenEn = false;
            started.fetch_add(1);
            while (!stop.load()) {
                // A switch may fall between two of these calls, so the four results can belong to
                // different languages. Each is therefore checked alone against its Vietnamese and
                // English form.
                const QString mode = lang.translate(u"Chế độ"_s);
                const QString quality = lang.format(u"Chất lượng: %d%%"_s, {85});
                const QString files = lang.plural(u"%d file"_s, 2);
                const QString code = lang.code();
                seenVi = seenVi || mode == u"Chế độ";
                seenEn = seenEn || mode == u"Mode";
                const bool ok = (mode == u"Chế độ" || mode == u"Mode") &&
                                (quality == u"Chất lượng: 85%" || quality == u"Quality: 85%") &&
                                (files == u"2 file" || files == u"2 files") &&
                                (code == u"vi" || code == u"en");
                if (!ok)
                    bad.fetch_add(1);
                // A full round, with both languages seen, is counted once and then starts afresh,
                // so sawBoth grows only while the switching reaches the reader.
                if (seenVi && seenEn) {
                    sawBoth.fetch_add(1);
                    seenVi = seenEn = false;
                }
            }
        });
    }
    // No switch happens before all four threads run, otherwise the loop could use up flips that
    // nobody sees.
    while (started.load() < kReaders)
        std::this_thread::yield();

    // Switch until every reader has seen both languages several times over;
    // the bound only stops a broken build from spinning for ever.
    for (int flip = 0; flip < 200000 && sawBoth.load() < 20 * kReaders; ++flip) {
        lang.setChoice(flip % 2 ? AppLanguage::vi : AppLanguage::en);
        std::this_thread::yield();
    }
    // Stopping and joining come before the comparisons. QCOMPARE returns from the method on
    // failure, and destroying a thread that is still joinable would end the program.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();

    QCOMPARE(bad.load(), 0);
    QVERIFY2(sawBoth.load() > 0, "the readers never saw the language change");
}

// Needs only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestLang)
#include "TestLang.moc"
