// parseStringsFile: the strings-file text format of the translation tables,
// and the files that must be rejected as a whole.
#include "StringsFile.h"

#include <QStringEncoder>
#include <QTest>

using namespace Qt::StringLiterals;

using Table = QHash<QString, QString>;
// The Table alias is needed here: the comma in QHash<QString, QString> would make the macro see
// two arguments.
Q_DECLARE_METATYPE(Table)

class TestStringsFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs functions by name: accepted_data() fills the rows, then accepted() runs once
    // for each row. A renamed test needs its _data function renamed too.
    void accepted_data();
    void accepted();
    void rejected_data();
    void rejected();
    void byteOrderMarks_data();
    void byteOrderMarks();
};

void TestStringsFile::accepted_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Table>("expected");

    // An empty file is a valid table without entries. The parser must return an empty Table here,
    // not an empty optional, which means rejected.
    QTest::newRow("empty file") << QByteArray() << Table{};
    QTest::newRow("only comments and space")
        << QByteArray("/* header\n * more */\n// line\n  \t\r\n") << Table{};
    QTest::newRow("one entry") << QByteArray(R"("Chế độ" = "Mode";)")
                               << Table{{u"Chế độ"_s, u"Mode"_s}};
    QTest::newRow("no space between tokens")
        << QByteArray(R"("a"="b";"c"="d";)") << Table{{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}};
    QTest::newRow("space and comments between every token")
        << QByteArray("\n  \"a\" /* k */ =\t// v\n \"b\"\r\n /**/ ; // end")
        << Table{{u"a"_s, u"b"_s}};
    QTest::newRow("comment markers inside a text are text")
        << QByteArray(R"("/* not */" = "// kept";)") << Table{{u"/* not */"_s, u"// kept"_s}};
    // In a raw literal the backslashes reach the parser as they stand. The key shows that escapes
    // are read from left to right: \\n is a backslash followed by the letter n, while the \n after
    // it is a line break.
    QTest::newRow("escapes") << QByteArray(R"("q\"b\\n\nt\tr\r" = "it\'s";)")
                             << Table{{u"q\"b\\n\nt\tr\r"_s, u"it's"_s}};
    QTest::newRow("unicode escapes both cases")
        << QByteArray(R"("\U1EA2nh" = "\u00e9t\u00C9";)") << Table{{u"Ảnh"_s, u"étÉ"_s}};
    // Each escape gives one UTF-16 unit. D83D and DE00 together form U+1F600; the first one alone
    // is among the rejected rows.
    QTest::newRow("surrogate pair from two escapes")
        << QByteArray(R"("smile" = "\UD83D\UDE00";)") << Table{{u"smile"_s, u"😀"_s}};
    QTest::newRow("placeholders kept as written")
        << QByteArray(R"("Chất lượng: %d%%" = "Quality: %d%%";)")
        << Table{{u"Chất lượng: %d%%"_s, u"Quality: %d%%"_s}};
    // The parser gives "#one" no meaning of its own; it is simply part of a second key.
    QTest::newRow("singular entry")
        << QByteArray("\"%d file\" = \"%d files\";\n\"%d file#one\" = \"%d file\";")
        << Table{{u"%d file"_s, u"%d files"_s}, {u"%d file#one"_s, u"%d file"_s}};
    // A slash inside an unquoted token belongs to it, as in b/c, and does not start a comment.
    QTest::newRow("unquoted simple tokens")
        << QByteArray("PDF = pdf-1.7_$a:b/c.d;") << Table{{u"PDF"_s, u"pdf-1.7_$a:b/c.d"_s}};
    QTest::newRow("key alone stands for itself")
        << QByteArray(R"("Video"; "OK" = "Fine";)")
        << Table{{u"Video"_s, u"Video"_s}, {u"OK"_s, u"Fine"_s}};
    QTest::newRow("empty texts") << QByteArray(R"("" = "";)") << Table{{u""_s, u""_s}};
    QTest::newRow("text across lines")
        << QByteArray("\"a\" = \"line 1\nline 2\";") << Table{{u"a"_s, u"line 1\nline 2"_s}};
    QTest::newRow("duplicate key, last wins")
        << QByteArray(R"("a" = "first"; "a" = "second";)") << Table{{u"a"_s, u"second"_s}};
    QTest::newRow("whole file in braces") << QByteArray("// x\n{ \"a\" = \"b\"; c = d; }\n")
                                          << Table{{u"a"_s, u"b"_s}, {u"c"_s, u"d"_s}};
    QTest::newRow("empty braces") << QByteArray("{}") << Table{};
}

void TestStringsFile::accepted() {
    QFETCH(QByteArray, file);
    QFETCH(Table, expected);

    const std::optional<Table> table = parseStringsFile(file);
    // This check has to come before the dereference below. QVERIFY2 leaves the function on
    // failure, so an empty optional is never read, and the message shows the file's text.
    QVERIFY2(table.has_value(), file.constData());
    QCOMPARE(*table, expected);
}

void TestStringsFile::rejected_data() {
    QTest::addColumn<QByteArray>("file");

    // Every row begins with a good entry: one bad entry rejects the table.
    const QByteArray good = "\"Chế độ\" = \"Mode\";\n";
    QTest::newRow("array value") << good + R"("a" = ("b", "c");)";
    QTest::newRow("dictionary value") << good + R"("a" = { "b" = "c"; };)";
    QTest::newRow("data value") << good + R"("a" = <0fbd7777>;)";
    QTest::newRow("array key") << good + R"(("a") = "b";)";
    QTest::newRow("missing semicolon") << good + R"("a" = "b")";
    QTest::newRow("missing semicolon between entries") << good + R"("a" = "b" "c" = "d";)";
    QTest::newRow("missing value") << good + R"("a" = ;)";
    QTest::newRow("missing equals") << good + R"("a" "b";)";
    QTest::newRow("colon instead of equals") << good + R"("a" : "b";)";
    QTest::newRow("unterminated text") << good + R"("a" = "b;)";
    // The file ends right after the backslash, so the parser must not read a character beyond the
    // end of its input.
    QTest::newRow("backslash at the end") << good + "\"a\" = \"b\\";
    QTest::newRow("unknown escape") << good + R"("a" = "\q";)";
    QTest::newRow("short unicode escape") << good + R"("a" = "\U12";)";
    QTest::newRow("bad hex digit") << good + R"("a" = "\U12G4";)";
    QTest::newRow("lone surrogate") << good + R"("a" = "\UD83D";)";
    // Only a block comment needs an end. A line comment may run to the end of the file, as "//
    // end" does in an accepted row.
    QTest::newRow("unterminated comment") << good + "/* open";
    QTest::newRow("stray character") << good + "#";
    QTest::newRow("unquoted text with space") << good + "a b = c;";
    // The two brace rows leave out the good entry, because an opening brace has to come before all
    // entries.
    QTest::newRow("unclosed braces") << QByteArray("{ \"a\" = \"b\";");
    QTest::newRow("text after braces") << QByteArray("{ \"a\" = \"b\"; } \"c\" = \"d\";");
    // C3 starts a two-byte sequence, but 28 is a plain "(" and no continuation byte.
    QTest::newRow("invalid UTF-8") << good + "\"a\" = \"\xC3\x28\";";
    // E1 BA are the first two bytes of a three-byte character. They sit in a comment, so the
    // encoding has to be checked over the whole file and not just in keys and values.
    QTest::newRow("truncated UTF-8 at the end") << good + "// \xE1\xBA";
    // The length is given because the data holds a zero byte, where a plain C string would end.
    // After the FF FE mark come one whole unit, 22 00, and half of another.
    QTest::newRow("odd UTF-16 byte count") << QByteArray("\xFF\xFE\x22\x00\x22", 5);
}

void TestStringsFile::rejected() {
    QFETCH(QByteArray, file);
    const std::optional<Table> table = parseStringsFile(file);
    QVERIFY2(!table.has_value(), "a broken table must be rejected as a whole");
}

void TestStringsFile::byteOrderMarks_data() {
    QTest::addColumn<QStringConverter::Encoding>("encoding");
    QTest::newRow("UTF-8") << QStringConverter::Utf8;
    QTest::newRow("UTF-16 little endian") << QStringConverter::Utf16LE;
    QTest::newRow("UTF-16 big endian") << QStringConverter::Utf16BE;
}

void TestStringsFile::byteOrderMarks() {
    QFETCH(QStringConverter::Encoding, encoding);

    // WriteBom puts the mark in front of the text: three bytes for UTF-8, two for UTF-16. The
    // parser gets no other hint about the encoding.
    QStringEncoder encoder(encoding, QStringEncoder::Flag::WriteBom);
    const QByteArray file =
        encoder.encode(u"/* Tiếng Việt */\n\"Tách từng trang\" = \"Split 😀\";\n"_s);
    QVERIFY(file.size() > 3);

    const std::optional<Table> table = parseStringsFile(file);
    QVERIFY(table.has_value());
    // The extra parentheses keep the comma between key and value from splitting the macro's
    // arguments; braces alone do not protect it.
    QCOMPARE(*table, (Table{{u"Tách từng trang"_s, u"Split 😀"_s}}));
}

QTEST_GUILESS_MAIN(TestStringsFile)
#include "TestStringsFile.moc"
