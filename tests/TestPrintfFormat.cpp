// formatPrintf: the placeholders the program's texts use, reordering by
// position, and the templates that must be refused so that a broken
// translation falls back to its key.
#include "PrintfFormat.h"

#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

// Qt Test carries the columns of a row through the meta-type system, so these two types have to be
// declared to it.
Q_DECLARE_METATYPE(QList<FormatArg>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestPrintfFormat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void format_data();
    void format();
    void localeDoesNotGroupDigits_data();
    void localeDoesNotGroupDigits();
};

// The rows fall into two groups: first the templates that must give a text, then, from "integer
// given a text" on, those that must be refused.
void TestPrintfFormat::format_data() {
    QTest::addColumn<QString>("templ");
    QTest::addColumn<QList<FormatArg>>("args");
    QTest::addColumn<std::optional<QString>>("expected");

    using Args = QList<FormatArg>;
    // Decoding from UTF-8 keeps the Vietnamese letters of the expected texts intact.
    const auto ok = [](const char* s) { return std::optional<QString>(QString::fromUtf8(s)); };
    const std::optional<QString> none;

    QTest::newRow("plain text") << u"Chế độ"_s << Args{} << ok("Chế độ");
    // An empty template is usable and gives an empty text, which is not the same as a refusal.
    QTest::newRow("empty") << QString() << Args{} << ok("");
    QTest::newRow("integer") << u"%d file"_s << Args{qint64(3)} << ok("3 file");
    QTest::newRow("negative") << u"%d"_s << Args{qint64(-42)} << ok("-42");
    QTest::newRow("no grouping") << u"%d"_s << Args{qint64(1234567)} << ok("1234567");
    // Both ends of the 64-bit range must pass through; a conversion by way of a 32-bit number
    // would lose them.
    QTest::newRow("int64 extremes")
        << u"%lld %lld"_s
        << Args{std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()}
        << ok("-9223372036854775808 9223372036854775807");
    QTest::newRow("synonyms %i %ld %li")
        << u"%i,%ld,%li"_s << Args{qint64(1), qint64(2), qint64(3)} << ok("1,2,3");
    QTest::newRow("percent after integer")
        << u"Chất lượng: %d%%"_s << Args{qint64(85)} << ok("Chất lượng: 85%");
    QTest::newRow("only percent") << u"100%%"_s << Args{} << ok("100%");
    QTest::newRow("double percent pair") << u"%%%%"_s << Args{} << ok("%%");
    // An inserted argument is not scanned again, which the next row shows: a "%d" that arrives as
    // text stays "%d".
    QTest::newRow("text") << u"Đã gộp vào %@"_s << Args{u"a.pdf"_s} << ok("Đã gộp vào a.pdf");
    QTest::newRow("text with percent inside")
        << u"%@ và %@"_s << Args{u"%d"_s, u"100%"_s} << ok("%d và 100%");
    QTest::newRow("object given an integer") << u"[%@]"_s << Args{qint64(-7)} << ok("[-7]");
    QTest::newRow("mixed kinds in order") << u"%@: %d"_s << Args{u"x"_s, qint64(2)} << ok("x: 2");
    QTest::newRow("positional in order") << u"%1$@ → %2$@"_s << Args{u"a"_s, u"b"_s} << ok("a → b");
    QTest::newRow("positional reordered")
        << u"%2$@ from %1$@"_s << Args{u"a"_s, u"b"_s} << ok("b from a");
    QTest::newRow("positional reused") << u"%1$d-%1$d"_s << Args{qint64(5)} << ok("5-5");
    QTest::newRow("positional long") << u"%1$ld"_s << Args{qint64(9)} << ok("9");
    // A translation may use fewer arguments than it is given; only a missing one is an error.
    QTest::newRow("extra arguments ignored") << u"%d"_s << Args{qint64(1), u"unused"_s} << ok("1");
    QTest::newRow("no placeholder, one argument")
        << u"Only the first file was added."_s << Args{qint64(1)}
        << ok("Only the first file was added.");
    // Position 1 is never used, so neither its value nor its kind stands in the way.
    QTest::newRow("skipped middle position") << u"%2$@"_s << Args{qint64(1), u"b"_s} << ok("b");

    // The kinds are not symmetrical: "%@" takes an integer too, as a row above shows, but "%d"
    // refuses a text.
    QTest::newRow("integer given a text") << u"%d"_s << Args{u"x"_s} << none;
    QTest::newRow("missing argument") << u"%d and %d"_s << Args{qint64(1)} << none;
    QTest::newRow("no arguments at all") << u"%@"_s << Args{} << none;
    QTest::newRow("position past the end") << u"%3$@"_s << Args{u"a"_s, u"b"_s} << none;
    // Positions count from one, so zero names no argument.
    QTest::newRow("position zero") << u"%0$@"_s << Args{u"a"_s} << none;
    // Numbered and unnumbered placeholders may not be mixed, in either order.
    QTest::newRow("positional then sequential") << u"%1$@ %@"_s << Args{u"a"_s, u"b"_s} << none;
    QTest::newRow("sequential then positional") << u"%@ %2$@"_s << Args{u"a"_s, u"b"_s} << none;
    QTest::newRow("unknown conversion %s") << u"%s"_s << Args{u"a"_s} << none;
    QTest::newRow("floating point") << u"%f"_s << Args{qint64(1)} << none;
    QTest::newRow("field width") << u"%5d"_s << Args{qint64(1)} << none;
    QTest::newRow("digits without dollar") << u"%1d"_s << Args{qint64(1)} << none;
    QTest::newRow("trailing lone percent") << u"50%"_s << Args{} << none;
    // The first two signs make one percent sign and the third is left without a conversion.
    QTest::newRow("three percent signs") << u"%%%"_s << Args{} << none;
    QTest::newRow("truncated positional") << u"%1$"_s << Args{qint64(1)} << none;
    QTest::newRow("truncated length") << u"%l"_s << Args{qint64(1)} << none;
    QTest::newRow("long object") << u"%l@"_s << Args{u"a"_s} << none;
    // Two letters l are the most that is accepted.
    QTest::newRow("too many l") << u"%llld"_s << Args{qint64(1)} << none;
}

void TestPrintfFormat::format() {
    QFETCH(QString, templ);
    QFETCH(QList<FormatArg>, args);
    QFETCH(std::optional<QString>, expected);

    // No row expects this text, so it can stand for "unusable" in the message.
    const QString unusable = u"<unusable>"_s;
    const std::optional<QString> result = formatPrintf(templ, args, QLocale(u"vi_VN"_s));
    // Unwrapping both sides makes a failure print the two texts, and a refusal shows as the
    // marker.
    QCOMPARE(result.value_or(unusable), expected.value_or(unusable));
}

// Both interface locales print the platform's %d: ASCII digits, no grouping.
void TestPrintfFormat::localeDoesNotGroupDigits_data() {
    QTest::addColumn<QString>("locale");
    QTest::newRow("vi_VN") << u"vi_VN"_s;
    QTest::newRow("en_US") << u"en_US"_s;
}

void TestPrintfFormat::localeDoesNotGroupDigits() {
    QFETCH(QString, locale);
    // With grouping, the first number would read -1.234.567 in Vietnamese and -1,234,567 in
    // American English. The second goes through "%@", which must not group either.
    const auto result =
        formatPrintf(u"%d / %@"_s, {qint64(-1234567), qint64(20000)}, QLocale(locale));
    QCOMPARE(result.value_or(u"<unusable>"_s), u"-1234567 / 20000"_s);
}

QTEST_GUILESS_MAIN(TestPrintfFormat)
#include "TestPrintfFormat.moc"
