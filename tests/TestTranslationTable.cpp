// The English table against the program's sources: every Vietnamese text
// that the code passes to L or LN, and every enumeration title, must have an
// entry (and a "#one" entry for LN), every entry must fit the arguments of its
// key, and the table built into the program must be the file in the tree.
#include "Lang.h"
#include "StringsFile.h"
#include "Types.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kTablePath =
    QStringLiteral(TOVIRA_SOURCE_DIR "/resources/i18n/en.lproj/Localizable.strings");

// The text of one C++ string literal body (between the quotes).
QString unescapeCpp(const QString& body) {
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const QChar c = body[i];
        if (c != u'\\' || i + 1 >= body.size()) {
            out.append(c);
            continue;
        }
        const QChar e = body[++i];
        switch (e.unicode()) {
            case u'n':
                out.append(u'\n');
                break;
            case u't':
                out.append(u'\t');
                break;
            case u'r':
                out.append(u'\r');
                break;
            default:
                out.append(e);
                break;  // \" \\ \' and \?
        }
    }
    return out;
}

struct Uses {
    QMap<QString, QStringList> keys;       // key -> files that pass it to L or LN
    QMap<QString, QStringList> countKeys;  // key -> files that pass it to LN
};

// Literals passed straight to L( or LN(, optionally inside QStringLiteral( or
// as u"..."_s, including literals split over adjacent pieces.
Uses scanSources() {
    static const QRegularExpression call(
        uR"(\b(LN?)\(\s*(?:QStringLiteral\(\s*)?((?:u?"(?:[^"\\\n]|\\.)*"(?:_s)?\s*)+))"_s);
    static const QRegularExpression piece(uR"re("((?:[^"\\\n]|\\.)*)")re"_s);

    Uses uses;
    QDirIterator it(QStringLiteral(TOVIRA_SOURCE_DIR "/src"), {u"*.cpp"_s, u"*.h"_s}, QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString source = QString::fromUtf8(file.readAll());
        const QString name = path.mid(QStringLiteral(TOVIRA_SOURCE_DIR "/").size());

        for (const QRegularExpressionMatch& m : call.globalMatch(source)) {
            QString key;
            for (const QRegularExpressionMatch& p : piece.globalMatch(m.captured(2))) {
                key += unescapeCpp(p.captured(1));
            }
            uses.keys[key] << name;
            if (m.captured(1) == u"LN")
                uses.countKeys[key] << name;
        }
    }
    return uses;
}

// Arguments that fit a template: for each placeholder in order of position,
// an integer for %d and a text for %@. Unusable templates give nothing.
std::optional<QList<FormatArg>> argumentsFor(const QString& templ) {
    static const QRegularExpression placeholder(uR"(%(?:(\d+)\$)?(l{0,2}[di]|@)|%%)"_s);
    QMap<int, FormatArg> byPosition;
    int sequential = 0;
    for (const QRegularExpressionMatch& m : placeholder.globalMatch(templ)) {
        if (m.captured(0) == u"%%")
            continue;
        const int position = m.hasCaptured(1) ? m.captured(1).toInt() : ++sequential;
        const bool integer = m.captured(2) != u"@";
        byPosition.insert(position, integer ? FormatArg(qint64(7)) : FormatArg(u"x"_s));
    }
    QList<FormatArg> args;
    for (int position = 1; position <= byPosition.size(); ++position) {
        if (!byPosition.contains(position))
            return std::nullopt;
        args << byPosition[position];
    }
    if (!formatPrintf(templ, args, QLocale(u"vi_VN"_s)))
        return std::nullopt;
    return args;
}

QString describe(const QMap<QString, QStringList>& missing) {
    QStringList lines;
    for (auto it = missing.begin(); it != missing.end(); ++it) {
        QStringList files = it.value();
        files.removeDuplicates();
        lines << u"  \"%1\"  (%2)"_s.arg(it.key(), files.join(u", "));
    }
    return lines.join(u'\n');
}

}  // namespace

class TestTranslationTable : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyTextOfTheSourcesHasAnEntry();
    void everyTitleHasAnEntry();
    void everyEntryFitsItsKey();
    void builtInTableIsTheFile();

private:
    QByteArray fileBytes_;
    QHash<QString, QString> table_;
};

void TestTranslationTable::initTestCase() {
    QFile file(kTablePath);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(kTablePath));
    fileBytes_ = file.readAll();
    const std::optional<QHash<QString, QString>> table = parseStringsFile(fileBytes_);
    QVERIFY2(table.has_value(), "the English table does not parse");
    table_ = *table;
    QVERIFY(!table_.isEmpty());
}

void TestTranslationTable::everyTextOfTheSourcesHasAnEntry() {
    const Uses uses = scanSources();
    // The scan itself must work: the language title is in the sources.
    QVERIFY(uses.keys.contains(u"Theo hệ thống"_s));

    QMap<QString, QStringList> missing;
    for (auto it = uses.keys.begin(); it != uses.keys.end(); ++it) {
        if (!table_.contains(it.key()))
            missing.insert(it.key(), it.value());
    }
    for (auto it = uses.countKeys.begin(); it != uses.countKeys.end(); ++it) {
        const QString one = it.key() + u"#one"_s;
        if (!table_.contains(one))
            missing.insert(one, it.value());
    }
    QVERIFY2(missing.isEmpty(),
             qPrintable(u"The English table lacks these keys:\n"_s + describe(missing)));
}

void TestTranslationTable::everyTitleHasAnEntry() {
    QStringList keys{u"Theo hệ thống"_s};
    for (Mode mode : allCases<Mode>())
        keys << rawValue(mode);
    for (PDFAction action : allCases<PDFAction>())
        keys << rawValue(action);
    for (VideoQuality quality : allCases<VideoQuality>())
        keys << rawValue(quality);
    QCOMPARE(keys.size(), 11);

    QStringList missing;
    for (const QString& key : keys) {
        if (!table_.contains(key))
            missing << key;
    }
    QVERIFY2(missing.isEmpty(),
             qPrintable(u"The English table lacks these titles: "_s + missing.join(u", ")));
}

// A translation that does not fit its key's arguments would show the
// Vietnamese text in the English interface.
void TestTranslationTable::everyEntryFitsItsKey() {
    QStringList broken;
    for (auto it = table_.cbegin(); it != table_.cend(); ++it) {
        const bool singular = it.key().endsWith(u"#one");
        const QString key = singular ? it.key().chopped(4) : it.key();
        const std::optional<QList<FormatArg>> args =
            singular ? std::optional<QList<FormatArg>>(QList<FormatArg>{qint64(1)})
                     : argumentsFor(key);
        // A key that is no template (a lone percent sign in a sentence) is
        // only ever shown as it is, through L(key), never formatted.
        if (!args) {
            if (it.value().trimmed().isEmpty())
                broken << u"\"%1\" has an empty entry"_s.arg(it.key());
        } else if (!formatPrintf(it.value(), *args, QLocale(u"en_US"_s))) {
            broken << u"\"%1\" = \"%2\""_s.arg(it.key(), it.value());
        }
    }
    QVERIFY2(broken.isEmpty(),
             qPrintable(u"Entries that do not fit their keys:\n  "_s + broken.join(u"\n  ")));
}

void TestTranslationTable::builtInTableIsTheFile() {
    QFile resource(u":/i18n/en.lproj/Localizable.strings"_s);
    QVERIFY2(resource.open(QIODevice::ReadOnly), "the English table is not built in");
    QCOMPARE(resource.readAll(), fileBytes_);
}

QTEST_GUILESS_MAIN(TestTranslationTable)
#include "TestTranslationTable.moc"
