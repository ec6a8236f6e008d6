// Fuzz entries for the translation machinery: the strings-file reader and the
// printf-style formatter fed by a translated template.
#include "FuzzEntries.h"
#include "FuzzSupport.h"

#include "Lang.h"
#include "PrintfFormat.h"
#include "SettingsStore.h"
#include "StringsFile.h"

#include <QDir>
#include <QFile>
#include <QLocale>

using FuzzSupport::check;

namespace FuzzEntries {
namespace {

QByteArray bytesOf(const std::uint8_t* data, std::size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

// A text in the quoted form of the format.
QByteArray quoted(const QString& text) {
    QString escaped = text;
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return '"' + escaped.toUtf8() + '"';
}

// Format keys of the program with the kinds of arguments they are given.
struct Key {
    QString text;
    QList<FormatArg> args;
};
const QList<Key>& programKeys() {
    static const QList<Key> keys{
        {QStringLiteral("Ảnh quá lớn (%d triệu điểm ảnh), vượt giới hạn %d triệu"),
         {qint64(9223372036854), qint64(250)}},
        {QStringLiteral("Không tách được %d trang. Các trang còn lại nằm trong thư mục %@."),
         {qint64(3), QStringLiteral("Báo cáo - các trang (1)")}},
        {QStringLiteral("%1$@ - trang %2$@"), {QStringLiteral("Báo cáo"), QStringLiteral("07")}},
        {QStringLiteral("%@ có mật khẩu, hãy mở khoá trước"), {QStringLiteral("A%d%@.pdf")}},
        {QStringLiteral("%d file"), {qint64(-1)}},
    };
    return keys;
}

}  // namespace

// The reader accepts a table or rejects the whole file; an accepted table,
// written out again in the plainest form, reads back as the same table.
void stringsFile(const std::uint8_t* data, std::size_t size) {
    const std::optional<QHash<QString, QString>> table = parseStringsFile(bytesOf(data, size));
    if (!table)
        return;
    QByteArray written = "/* written back */\n";
    for (auto it = table->cbegin(); it != table->cend(); ++it)
        written += quoted(it.key()) + " = " + quoted(it.value()) + ";\n";
    const std::optional<QHash<QString, QString>> again = parseStringsFile(written);
    check(again.has_value(), "a table written back does not parse");
    check(*again == *table, "a table written back reads as another table");
}

// The input is an English template for a few of the program's keys, given to
// Lang through a table on disk as a translator would ship it. Whatever the
// template holds, a text comes out that is either the template filled in or,
// when it does not fit the arguments, the Vietnamese key filled in.
void printfFormat(const std::uint8_t* data, std::size_t size) {
    FuzzSupport::startUp();
    const QString templ = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

    // The formatter alone, with texts and numbers in every order.
    const QLocale en(QStringLiteral("en_US"));
    const QList<QList<FormatArg>> argSets{
        {},
        {qint64(0)},
        {QStringLiteral("%@")},
        {qint64(-42), QStringLiteral("x"), qint64(7)},
        {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), qint64(1)},
    };
    for (const QList<FormatArg>& args : argSets) {
        const std::optional<QString> text = formatPrintf(templ, args, en);
        if (!templ.contains(u'%'))
            check(text == templ, "a template without '%' does not come out unchanged");
    }

    // The same template as the translation of the program's keys.
    static const QString root = FuzzSupport::emptyFolder(QStringLiteral("i18n"));
    static MemorySettingsStore store;
    QDir().mkpath(root + QStringLiteral("/en.lproj"));
    QByteArray table;
    for (const Key& key : programKeys())
        table += quoted(key.text) + " = " + quoted(templ) + ";\n";
    QFile file(root + QStringLiteral("/en.lproj/Localizable.strings"));
    check(
        file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(table) == table.size(),
        "the table could not be written");
    file.close();
    Lang lang(store, root, [] { return QStringList{QStringLiteral("en-US")}; });
    lang.setChoice(AppLanguage::en);
    for (const Key& key : programKeys()) {
        check(lang.tableEntry(key.text) == templ, "a table as a translator writes it is not read");
        const QString shown = lang.format(key.text, key.args);
        const std::optional<QString> translated = formatPrintf(templ, key.args, lang.locale());
        const std::optional<QString> vietnamese = formatPrintf(key.text, key.args, lang.locale());
        check(vietnamese.has_value(), "a program key does not fit its own arguments");
        check(shown == (translated ? *translated : *vietnamese),
              "a translated text is neither the template nor the key filled in");
        lang.plural(key.text, 1);
    }
}

}  // namespace FuzzEntries
