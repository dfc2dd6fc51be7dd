// The XLSX workbook layer, checked with an independent reader (openpyxl) and,
// where installed, LibreOffice.

#include "services/xlsx/workbook.h"
#include "tests/support/xlsx_test_support.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <csignal>

using namespace services;

namespace {

// The format code that date-time cells are expected to carry in the dump.
const QString DATE_TIME_FORMAT = QStringLiteral("DD.MM.YYYY HH:MM:SS");
// CLICK carries 750 ms and CLICK_STORED has none, so every comparison with it also checks that
// milliseconds are dropped.
const QDateTime CLICK(QDate(2024, 3, 5), QTime(14, 7, 9, 750));
const QString CLICK_STORED = QStringLiteral("2024-03-05T14:07:09");  // to the second

// Package part names that several tests change, replace or compare byte for byte.
const QString WORKBOOK_RELS = QStringLiteral("xl/_rels/workbook.xml.rels");
const QString SHEET_PART = QStringLiteral("xl/worksheets/sheet1.xml");
const QString STYLES_PART = QStringLiteral("xl/styles.xml");

// Saves a workbook with one row already in it.
void make_report(const QString& path)
{
    // The file starts with one real row, so a failed save has content that could be lost.
    XlsxWorkbook::create_empty(path, QStringLiteral("Отчет"));
    XlsxWorkbook book = XlsxWorkbook::open(path);
    book.append_row({CLICK, QStringLiteral("Табло"), qint64{1}});
    book.save(path);
}

// Restores the file size limit and SIGXFSZ when it goes.
class FileSizeLimit {
public:
    // Saves the current limit, ignores SIGXFSZ, then lowers only the soft limit to bytes and keeps
    // the hard limit, so the destructor can raise it again.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &old_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
        const rlimit limit{bytes, old_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        // The limit is restored first and the old handler after it, the reverse of the
        // constructor's order.
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    // A copy would restore the same limit and handler a second time.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

// The four ways failed_save_keeps_the_old_file makes a save fail.
enum class SaveFault { read_only_file, read_only_folder, file_size_limit, missing_folder };

// Default limits with one field changed through a pointer to member, for example
// limits_with(&XlsxLimits::entries, 3). There are two overloads because the fields are qint64 or
// int.
XlsxLimits limits_with(qint64 XlsxLimits::*field, qint64 value)
{
    XlsxLimits limits;
    limits.*field = value;
    return limits;
}

XlsxLimits limits_with(int XlsxLimits::*field, int value)
{
    XlsxLimits limits;
    limits.*field = value;
    return limits;
}

}  // namespace

// Registered so that QTest data columns can hold these types.
Q_DECLARE_METATYPE(SaveFault)
Q_DECLARE_METATYPE(XlsxLimits)
Q_DECLARE_METATYPE(ZipEntries)

class TestXlsxWorkbook : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each of its data rows. Resetting deletes the previous
    // folder, so every case writes its files into a fresh, empty one.
    void init()
    {
        dir_.reset(new QTemporaryDir);
        QVERIFY(dir_->isValid());
    }

    void create_empty_gives_one_empty_sheet()
    {
        const QString path = dir_->filePath(QStringLiteral("empty.xlsx"));
        XlsxWorkbook::create_empty(path, QStringLiteral("Отчет"));

        // dump_workbook reads the file with the independent reader. QVERIFY(dump) fails when that
        // reader produced nothing.
        const auto dump = dump_workbook(path);
        QVERIFY(dump);
        QCOMPARE((*dump)[QStringLiteral("sheets")].toArray(), QJsonArray{QStringLiteral("Отчет")});
        QVERIFY((*dump)[QStringLiteral("cells")].toObject()[QStringLiteral("Отчет")].toObject().isEmpty());

        const XlsxWorkbook book = XlsxWorkbook::open(path);
        QCOMPARE(book.active_sheet_name(), QStringLiteral("Отчет"));
        // An empty sheet reports 0, so the first append goes to row 1.
        QCOMPARE(book.last_used_row(), 0);

        // Both names are refused with invalid_argument, even though a workbook already sits at the
        // path.
        QVERIFY_EXCEPTION_THROWN(XlsxWorkbook::create_empty(path, QString()), std::invalid_argument);
        QVERIFY_EXCEPTION_THROWN(XlsxWorkbook::create_empty(path, QStringLiteral("a/b")), std::invalid_argument);
    }

    // Every kind of value, written and read back twice: the second append
    // re-reads the first row from the file.
    void cells_keep_their_values_and_types()
    {
        const QString path = dir_->filePath(QStringLiteral("report.xlsx"));
        XlsxWorkbook::create_empty(path, QStringLiteral("Отчет"));
        {
            XlsxWorkbook book = XlsxWorkbook::open(path);
            // The values cover XML metacharacters, edge spaces, an integer, an empty text, the
            // control character U+0001, leading zeros, spaces only, an unpaired low surrogate,
            // U+FFFE and a character outside the BMP.
            book.append_row({CLICK, QStringLiteral("Табло & <ЛУМ> \"1\""), QStringLiteral("  два пробела  "),
                             qint64{1234567}, QString(), QStringLiteral("0x\x01y"), QStringLiteral("007"),
                             QStringLiteral("   "),
                             QStringLiteral("a") + QChar(0xDC00) + QStringLiteral("b") + QChar(0xFFFE)
                                 + QStringLiteral("\U0001F600")});
            book.save(path);
        }
        // Kept so that its cell_xfs can be compared after the second append.
        const auto first = dump_workbook(path);
        QVERIFY(first);
        {
            XlsxWorkbook book = XlsxWorkbook::open(path);
            // The reopened file reports row 1, so the first row was read back from disk, not from
            // memory.
            QCOMPARE(book.last_used_row(), 1);
            book.append_row({QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59)), QStringLiteral("второй"), 0});
            book.save(path);
        }
        const auto dump = dump_workbook(path);
        QVERIFY(dump);
        const QString sheet = QStringLiteral("Отчет");
        // Each check looks up one cell by reference and compares its type and value as the reader
        // saw them.
        const auto check = [&](const QString& ref, const QString& type, const QJsonValue& value) {
            const QJsonObject cell = cell_of(*dump, sheet, ref);
            QCOMPARE(cell[QStringLiteral("type")].toString(), type);
            QCOMPARE(cell[QStringLiteral("value")], value);
        };
        check(QStringLiteral("A1"), QStringLiteral("datetime"), CLICK_STORED);
        QCOMPARE(cell_of(*dump, sheet, QStringLiteral("A1"))[QStringLiteral("format")].toString(), DATE_TIME_FORMAT);
        check(QStringLiteral("B1"), QStringLiteral("str"), QStringLiteral("Табло & <ЛУМ> \"1\""));
        check(QStringLiteral("C1"), QStringLiteral("str"), QStringLiteral("  два пробела  "));
        check(QStringLiteral("D1"), QStringLiteral("int"), 1234567);
        // An empty QString still becomes a text cell with an empty value, not a missing cell.
        check(QStringLiteral("E1"), QStringLiteral("str"), QString());
        // The U+0001 character cannot be written and is dropped, so "0x\x01y" reads back as "0xy".
        check(QStringLiteral("F1"), QStringLiteral("str"), QStringLiteral("0xy"));
        // "007" stays text; it is not turned into the number 7.
        check(QStringLiteral("G1"), QStringLiteral("str"), QStringLiteral("007"));
        check(QStringLiteral("H1"), QStringLiteral("str"), QStringLiteral("   "));
        // An unpaired surrogate and U+FFFE cannot be written; a pair is one character.
        check(QStringLiteral("I1"), QStringLiteral("str"), QStringLiteral("ab\U0001F600"));
        check(QStringLiteral("A2"), QStringLiteral("datetime"), QStringLiteral("2024-12-31T23:59:59"));
        check(QStringLiteral("B2"), QStringLiteral("str"), QStringLiteral("второй"));
        check(QStringLiteral("C2"), QStringLiteral("int"), 0);
        // Nine cells in row 1 and two rows give A1:I2.
        QCOMPARE((*dump)[QStringLiteral("dimension")].toObject()[sheet].toString(), QStringLiteral("A1:I2"));
        // The date-time style is made once and then reused.
        QCOMPARE((*dump)[QStringLiteral("cell_xfs")], (*first)[QStringLiteral("cell_xfs")]);
    }

    // Columns: the sheet XML, whether a styles part exists, a workbookPr fragment, the number of
    // cells before, the row the append must use, a cell that must still be bold, and the expected
    // dimension.
    void row_goes_below_the_last_used_row_data()
    {
        QTest::addColumn<QByteArray>("sheet");
        QTest::addColumn<bool>("with_styles");
        QTest::addColumn<QByteArray>("workbook_properties");
        QTest::addColumn<int>("cells_before");
        QTest::addColumn<int>("expected_row");
        QTest::addColumn<QString>("bold_cell");
        QTest::addColumn<QString>("dimension");

        // Three appended cells on row 1 give A1:C1.
        QTest::newRow("empty sheet") << worksheet(R"(<dimension ref="A1"/><sheetData/>)") << true << QByteArray()
                                     << 0 << 1 << QString() << "A1:C1";
        // Only A1 and A2 hold values; the styled empty cells B3 and D9 do not count, so the row
        // goes to 3. B3's "x" keeps the bold style already on that cell. D9 keeps the dimension at
        // A1:D9.
        QTest::newRow("formatted empty cells below the data")
            << worksheet(R"(<dimension ref="A1:D9"/><sheetData>)"
                         R"(<row r="1"><c r="A1" t="inlineStr"><is><t>Заголовок</t></is></c></row>)"
                         R"(<row r="2"><c r="A2"><v>5</v></c></row>)"
                         R"(<row r="3" spans="2:2"><c r="B3" s="1"/></row>)"
                         R"(<row r="9"><c r="D9" s="1"/></row></sheetData>)")
            << true << QByteArray() << 2 << 3 << "B3" << "A1:D9";
        // Rows and cells without r are numbered by their order: A1, B1, then A2. That gives three
        // cells and row 3 as the next.
        QTest::newRow("rows and cells without numbers, no dimension")
            << worksheet(R"(<sheetData><row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>)"
                         R"(</sheetData>)")
            << true << QByteArray() << 3 << 3 << QString() << "A1:C3";
        // The stale A1:Z100 is ignored. B4, a formula without a cached value, still counts as
        // used, so the row is 5 and the dimension is worked out again as A1:C5.
        QTest::newRow("stale dimension, formula without a value")
            << worksheet(R"(<dimension ref="A1:Z100"/><sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
                         R"(<row r="4"><c r="B4"><f>1+1</f></c></row></sheetData>)")
            << true << QByteArray() << 2 << 5 << QString() << "A1:C5";
        // Elements under the prefix x are still matched by their namespace.
        QTest::newRow("prefixed elements")
            << DECLARATION
                   + R"(<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
                     R"(<x:sheetData><x:row r="1"><x:c r="A1"><x:v>1</x:v></x:c></x:row></x:sheetData></x:worksheet>)"
            << true << QByteArray() << 1 << 2 << QString() << "A1:C2";
        // With the 1904 epoch the date still reads back as CLICK_STORED, so the serial written
        // follows the file's epoch.
        QTest::newRow("1904 date system") << worksheet("<sheetData/>") << true
                                          << QByteArray(R"(<workbookPr date1904="1"/>)") << 0 << 1 << QString()
                                          << "A1:C1";
        // With no styles part, the date format still appears, so saving must add the part.
        QTest::newRow("no styles part") << worksheet("<sheetData/>") << false << QByteArray() << 0 << 1 << QString()
                                        << "A1:C1";
    }

    void row_goes_below_the_last_used_row()
    {
        QFETCH(QByteArray, sheet);
        QFETCH(bool, with_styles);
        QFETCH(QByteArray, workbook_properties);
        QFETCH(int, cells_before);
        QFETCH(int, expected_row);
        QFETCH(QString, bold_cell);
        QFETCH(QString, dimension);

        const QString path = dir_->filePath(QStringLiteral("crafted.xlsx"));
        QVERIFY(write_zip(path, crafted_workbook(sheet, with_styles, workbook_properties)));
        XlsxWorkbook book = XlsxWorkbook::open(path);
        // last_used_row is always one below the row the append fills.
        QCOMPARE(book.last_used_row(), expected_row - 1);
        book.append_row({CLICK, QStringLiteral("x"), 7});
        book.save(path);

        const auto dump = dump_workbook(path);
        QVERIFY(dump);
        const QString name = QStringLiteral("Лист1");
        const QString row = QString::number(expected_row);
        const QJsonObject date = cell_of(*dump, name, QLatin1Char('A') + row);
        QCOMPARE(date[QStringLiteral("type")].toString(), QStringLiteral("datetime"));
        QCOMPARE(date[QStringLiteral("value")].toString(), CLICK_STORED);
        QCOMPARE(date[QStringLiteral("format")].toString(), DATE_TIME_FORMAT);
        QCOMPARE(cell_of(*dump, name, QLatin1Char('B') + row)[QStringLiteral("value")].toString(), QStringLiteral("x"));
        QCOMPARE(cell_of(*dump, name, QLatin1Char('C') + row)[QStringLiteral("value")].toInt(), 7);
        // Exactly three cells are added and none are lost.
        QCOMPARE((*dump)[QStringLiteral("cells")].toObject()[name].toObject().size(), cells_before + 3);
        // Only the rows that name a cell check that its bold style survived.
        if (!bold_cell.isEmpty())
            QVERIFY((*dump)[QStringLiteral("bold")].toObject()[name].toArray().contains(bold_cell));
        QCOMPARE((*dump)[QStringLiteral("dimension")].toObject()[name].toString(), dimension);
    }

    // The row goes to the active sheet; everything else stays as it was.
    void active_sheet_gets_the_row_and_the_rest_is_kept()
    {
        const QString path = dir_->filePath(QStringLiteral("two_sheets.xlsx"));
        QVERIFY(make_template(QStringLiteral("two_sheets"), path));
        const auto before = dump_workbook(path);
        const auto entries_before = zip_entries(path);
        QVERIFY(before && entries_before);

        XlsxWorkbook book = XlsxWorkbook::open(path);
        // The active sheet is not the first one listed.
        QCOMPARE(book.active_sheet_name(), QStringLiteral("Данные"));
        QCOMPARE(book.last_used_row(), 1);
        book.append_row({CLICK, QStringLiteral("Табло"), 42});
        book.save(path);

        const auto after = dump_workbook(path);
        const auto entries_after = zip_entries(path);
        QVERIFY(after && entries_after);
        const QString data = QStringLiteral("Данные");
        const QString summary = QStringLiteral("Сводка");
        QCOMPARE(cell_of(*after, data, QStringLiteral("A2"))[QStringLiteral("value")].toString(), CLICK_STORED);
        QCOMPARE(cell_of(*after, data, QStringLiteral("C2"))[QStringLiteral("value")].toInt(), 42);
        QCOMPARE(cell_of(*after, data, QStringLiteral("A1")), cell_of(*before, data, QStringLiteral("A1")));
        QCOMPARE((*after)[QStringLiteral("cells")].toObject()[data].toObject().size(),
                 (*before)[QStringLiteral("cells")].toObject()[data].toObject().size() + 3);
        // These workbook-wide properties must come out of the save unchanged as whole values.
        for (const QString& key : {QStringLiteral("sheets"), QStringLiteral("active"), QStringLiteral("widths"),
                                   QStringLiteral("bold"), QStringLiteral("merged"), QStringLiteral("defined_names")})
            QCOMPARE((*after)[key], (*before)[key]);
        QCOMPARE((*after)[QStringLiteral("cells")].toObject()[summary],
                 (*before)[QStringLiteral("cells")].toObject()[summary]);

        // Only the active sheet and the styles changed; every other part is the same.
        QCOMPARE(entries_after->keys(), entries_before->keys());
        // Every other part is compared byte for byte. In this template, sheet2.xml is the part of
        // the active sheet.
        for (const QString& name : entries_before->keys()) {
            if (name == QLatin1String("xl/worksheets/sheet2.xml") || name == QLatin1String("xl/styles.xml"))
                continue;
            QVERIFY2((*entries_after)[name] == (*entries_before)[name], qPrintable(name));
        }
        // The active sheet's part must have changed; the styles part may or may not have.
        QVERIFY((*entries_after)[QStringLiteral("xl/worksheets/sheet2.xml")]
                != (*entries_before)[QStringLiteral("xl/worksheets/sheet2.xml")]);
    }

    // The date-time format takes the lowest free custom id, whatever ids the file holds.
    void date_format_takes_a_free_id_data()
    {
        QTest::addColumn<QByteArray>("number_formats");
        QTest::addColumn<qint64>("new_id");
        // The largest 32-bit id is taken, but the new id is not one past the largest (that would
        // overflow); it is the lowest free custom id, 164.
        QTest::newRow("largest 32-bit id taken")
            << QByteArray(R"(<numFmts count="1"><numFmt numFmtId="2147483647" formatCode="0.0"/></numFmts>)")
            << qint64{164};
        // One id does not even fit in qint64; the search for a free id must not fail on it.
        QTest::newRow("ids beyond 32 bits")
            << QByteArray(R"(<numFmts count="2"><numFmt numFmtId="4294967295" formatCode="0.0"/>)"
                          R"(<numFmt numFmtId="99999999999999999999" formatCode="0.00"/></numFmts>)")
            << qint64{164};
        // 164, 165 and 167 are taken, so the gap at 166 is used.
        QTest::newRow("gap among the custom ids")
            << QByteArray(R"(<numFmts count="3"><numFmt numFmtId="164" formatCode="0.0"/>)"
                          R"(<numFmt numFmtId="165" formatCode="0.00"/><numFmt numFmtId="167" formatCode="0.000"/></numFmts>)")
            << qint64{166};
    }

    void date_format_takes_a_free_id()
    {
        QFETCH(QByteArray, number_formats);
        QFETCH(qint64, new_id);
        const QString path = dir_->filePath(QStringLiteral("formats.xlsx"));
        // The crafted workbook's styles part is replaced by one that holds these number formats.
        QVERIFY(write_zip(path, with_part(crafted_workbook(worksheet("<sheetData/>")), STYLES_PART,
                                          crafted_styles(number_formats))));
        const QByteArray before = file_bytes(path);
        XlsxWorkbook book = XlsxWorkbook::open(path);
        book.append_row({CLICK});
        book.save(path);
        // AppendedRow lists the sheet part, the styles part, whether that part was created, and
        // the row. An empty result means only those changed.
        QCOMPARE(append_difference(before, file_bytes(path), {SHEET_PART, STYLES_PART, false, 1}), QString());

        QDomDocument styles;
        QVERIFY(styles.setContent(zip_part(path, STYLES_PART)));
        // Stays -1 when no numFmt has the date-time code, so a missing format fails the comparison
        // below.
        qint64 id = -1;
        const QDomNodeList formats = styles.elementsByTagName(QStringLiteral("numFmt"));
        for (int i = 0; i < formats.size(); ++i) {
            if (formats.item(i).toElement().attribute(QStringLiteral("formatCode")) == DATE_TIME_FORMAT)
                id = formats.item(i).toElement().attribute(QStringLiteral("numFmtId")).toLongLong();
        }
        QCOMPARE(id, new_id);
        const auto dump = dump_workbook(path);
        QVERIFY(dump);
        QCOMPARE(cell_of(*dump, QStringLiteral("Лист1"), QStringLiteral("A1"))[QStringLiteral("format")].toString(),
                 DATE_TIME_FORMAT);
    }

    // Apart from the new row, its <dimension> and the date style, every node
    // of the sheet is written back as it was, and read back the same by the
    // layer itself for the next row.
    void every_node_is_kept_data()
    {
        QTest::addColumn<ZipEntries>("workbook");
        // The root element with no declaration before it, used raw where a row needs its own
        // prolog.
        const QByteArray open = R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)";
        QTest::newRow("comment and instruction before the root, no declaration")
            << crafted_workbook("<!--before--><?app data?>" + open + "<sheetData/></worksheet><!--after--><?end?>");
        QTest::newRow("instruction inside a cell's text")
            << crafted_workbook(worksheet(R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>a<?pi x?>b</t>)"
                                          R"(</is></c></row></sheetData>)"));
        QTest::newRow("instructions without data, comments between rows")
            << crafted_workbook(worksheet(R"(<?keep?><sheetData><!--1--><row r="1"><c r="A1"><v>1</v></c><?row?>)"
                                          R"(</row><!--2--></sheetData><!--3-->)"));
        // In the attribute, &#10;, &#9; and &#13; would be normalized to spaces if written raw,
        // and a raw &#13; in text would become a line feed. Only character references keep them.
        QTest::newRow("characters that only a reference keeps")
            << crafted_workbook(worksheet(R"(<sheetPr codeName="a&#10;b&#9;c&#13;d e"/><sheetData><row r="1">)"
                                          R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve">a&#13;b&#13;&#10;c&#9;)"
                                          R"(</t></is></c></row></sheetData>)"));
        // Text mixes a CDATA section with escapes, including "]]&gt;", which must stay escaped
        // when written back.
        QTest::newRow("CDATA and escaped text")
            << crafted_workbook(worksheet("<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t><![CDATA[<&>]]>"
                                          "&lt;&amp;&gt;\"\x27]]&gt;</t></is></c></row></sheetData>"));
        QByteArray rows;  // each declares a namespace of its own: 300 declarations, one in scope at a time
        for (int row = 1; row <= 300; ++row)
            rows += "<row r=\"" + QByteArray::number(row) + "\" xmlns:n=\"u" + QByteArray::number(row)
                    + "\"><c r=\"A" + QByteArray::number(row) + "\"><v>1</v></c></row>";
        QTest::newRow("namespace declared anew in every row")
            << crafted_workbook(worksheet("<sheetData>" + rows + "</sheetData>"));
        QTest::newRow("row being filled holds a comment")
            << crafted_workbook(worksheet(R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
                                          R"(<row r="2"><!--keep--><c r="B2" s="1"/></row>)"
                                          R"(<row r="3"><c r="C3" s="1"/><!--later--></row></sheetData>)"));
        // utf16() units are copied as bytes. This is UTF-16LE on a little-endian host and matches
        // the FF FE mark written before it.
        const QString utf16 = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-16"?>)") + QString::fromUtf8(open)
                              + QStringLiteral("<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is>"
                                               "<t>Ёлка \U0001F384</t></is></c></row></sheetData></worksheet>");
        QTest::newRow("UTF-16 part")
            << crafted_workbook(QByteArray("\xff\xfe")
                                + QByteArray(reinterpret_cast<const char*>(utf16.utf16()), utf16.size() * 2));
        // Adding the styles part adds to [Content_Types].xml and the relationships, whatever their names' case.
        QTest::newRow("no styles part, relationships named in another case")
            << with_part(without_part(crafted_workbook(worksheet("<sheetData/>"), false), WORKBOOK_RELS),
                         QStringLiteral("xl/_rels/Workbook.xml.RELS"), workbook_rels("worksheets/sheet1.xml", {}));
    }

    void every_node_is_kept()
    {
        QFETCH(ZipEntries, workbook);
        const QString path = dir_->filePath(QStringLiteral("kept.xlsx"));
        QVERIFY(write_zip(path, workbook));
        QByteArray before = file_bytes(path);
        // Two appends, each on a freshly opened file, so the second one reads back everything the
        // first one wrote.
        for (const QString& text : {QStringLiteral("первый"), QStringLiteral("второй")}) {
            XlsxWorkbook book = XlsxWorkbook::open(path);
            // Expected changes are taken before the append. The styles part counts as created when
            // the file has none yet.
            AppendedRow appended{book.sheet_part_name(), book.styles_part_name(), book.styles_part_name().isEmpty(),
                                 book.last_used_row() + 1};
            book.append_row({CLICK, text, 7});
            book.save(path);
            const XlsxWorkbook again = XlsxWorkbook::open(path);
            QCOMPARE(again.last_used_row(), appended.row);
            // A styles part created by the save gets its name only then, so the name is read from
            // the reopened file.
            appended.styles_part = again.styles_part_name();
            const QByteArray after = file_bytes(path);
            QCOMPARE(append_difference(before, after, appended), QString());
            // The next round compares against this save, so each round checks only its own append.
            before = after;
        }
    }

    // Each broken workbook is refused with a message naming the file and what is wrong.
    void not_an_xlsx_is_refused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("reason");
        const QByteArray good_sheet = worksheet("<sheetData/>");
        const ZipEntries good = crafted_workbook(good_sheet);
        // The whole good package, cut in half below.
        const QByteArray whole = zip_bytes(good);

        // An empty file is reported as lacking [Content_Types].xml, not as something that is not a
        // zip.
        QTest::newRow("empty file") << QByteArray() << "нет части [Content_Types].xml";
        QTest::newRow("text file") << QByteArray("Дата;Тип\n2024;Табло\n") << "это не архив ZIP";
        QTest::newRow("truncated zip") << whole.left(whole.size() / 2) << "это не архив ZIP";
        QTest::newRow("no [Content_Types].xml")
            << zip_bytes(without_part(good, QStringLiteral("[Content_Types].xml"))) << "нет части [Content_Types].xml";
        QTest::newRow("workbook part missing")
            << zip_bytes(without_part(good, QStringLiteral("xl/workbook.xml"))) << "нет части xl/workbook.xml";
        // The fourth argument names active sheet 3 while the workbook holds one sheet.
        QTest::newRow("active sheet out of range")
            << zip_bytes(crafted_workbook(good_sheet, true, {}, "3")) << "активного листа 3 нет";
        QTest::newRow("sheet not well-formed")
            << zip_bytes(crafted_workbook(worksheet("<sheetData><row r=\"1\"></sheetData>"))) << "не является правильным XML";
        QTest::newRow("active sheet is not a worksheet")
            << zip_bytes(crafted_workbook(DECLARATION + "<chartsheet/>")) << "не является листом с ячейками";

        // Parts that overlap would be written twice under one name, the later one winning.
        QTest::newRow("styles part is the active sheet")
            << zip_bytes(with_part(good, WORKBOOK_RELS, workbook_rels("worksheets/sheet1.xml", "worksheets/sheet1.xml")))
            << "указана и как активный лист, и как стили";
        QTest::newRow("active sheet is the workbook's relationships")
            << zip_bytes(with_part(good, WORKBOOK_RELS, workbook_rels("_rels/workbook.xml.rels", "styles.xml")))
            << "указана и как связи книги, и как активный лист";
        // A leading slash and a different case still name [Content_Types].xml.
        QTest::newRow("styles part is [Content_Types].xml, named in another case")
            << zip_bytes(with_part(good, WORKBOOK_RELS, workbook_rels("worksheets/sheet1.xml", "/[content_types].XML")))
            << "указана и как описание типов частей, и как стили";
        // The copy under XL/Styles.xml differs only in case from an existing entry name.
        QTest::newRow("two entries whose names differ only in case")
            << zip_bytes(with_part(good, QStringLiteral("XL/Styles.xml"), good.back().second)) << "записана в архиве дважды";
        QTest::newRow("styles part holds a sheet")
            << zip_bytes(with_part(good, STYLES_PART, good_sheet)) << "корневой элемент части xl/styles.xml не styleSheet";
        // A flipped bit must not be accepted and then sealed with a fresh checksum by the save.
        const auto damaged = [](QByteArray zip, const QByteArray& from, const QByteArray& to) {
            // Replaces the first match. When nothing matches it returns an empty array, whose
            // "missing part" reason cannot pass for damage, so the row fails instead of passing
            // silently.
            const int at = zip.indexOf(from);
            return at < 0 ? QByteArray() : zip.replace(at, from.size(), to);
        };
        // damaged searches the raw zip bytes for the XML text, so the text must appear in this
        // package's bytes.
        const QByteArray stored = zip_bytes(crafted_workbook(worksheet(R"(<dimension ref="A1"/><sheetData/>)")), true);
        // A1 and A2 have the same length, so sizes and offsets stay valid and only the checksum
        // disagrees.
        QTest::newRow("a byte of the sheet changed") << damaged(stored, R"(ref="A1")", R"(ref="A2")")
                                                     << "часть xl/worksheets/sheet1.xml повреждена";
        QTest::newRow("a byte of the styles changed") << damaged(stored, R"(<sz val="11"/>)", R"(<sz val="12"/>)")
                                                      << "часть xl/styles.xml повреждена";
        // Row numbers, given or implied, are checked in 64 bits.
        QTest::newRow("row number beyond the sheet")
            << zip_bytes(crafted_workbook(worksheet(R"(<sheetData><row r="1048577"><c><v>1</v></c></row></sheetData>)")))
            << "строка с номером 1048577 вне листа";
        // The first row is already beyond the sheet. The implied number after it would not fit in
        // 32 bits.
        QTest::newRow("largest 32-bit row number, then a row without one")
            << zip_bytes(crafted_workbook(worksheet(R"(<sheetData><row r="2147483647"/><row><c><v>1</v></c></row></sheetData>)")))
            << "строка с номером 2147483647 вне листа";
        // 1048576 is valid, but the unnumbered row after it implies 1048577.
        QTest::newRow("last row of the sheet, then a row without a number")
            << zip_bytes(crafted_workbook(worksheet(R"(<sheetData><row r="1048576"/><row><c><v>1</v></c></row></sheetData>)")))
            << "строка с номером 1048577 вне листа";
        QTest::newRow("row number that is no number")
            << zip_bytes(crafted_workbook(worksheet(R"(<sheetData><row r="1"/><row r="x2"/></sheetData>)")))
            << "строка с номером «x2» вне листа";
        // Qt's reader checks an instruction's target only when data follows it.
        QTest::newRow("instruction target that is not a name")
            << zip_bytes(crafted_workbook(worksheet("<sheetData/><?a\xc3\x97?>")))
            << "цель инструкции обработки «a×» не является именем XML";
        // A lone high surrogate in a comment, written as UTF-16LE below.
        const QString lone = QStringLiteral("<worksheet><sheetData/><!--") + QChar(0xD800) + QStringLiteral("--></worksheet>");
        QTest::newRow("unpaired surrogate in a UTF-16 part")
            << zip_bytes(crafted_workbook(QByteArray("\xff\xfe")
                                          + QByteArray(reinterpret_cast<const char*>(lone.utf16()), lone.size() * 2)))
            << "недопустимый символ";
        // A package's parts are UTF-8 or UTF-16.
        QTest::newRow("part in another encoding")
            << zip_bytes(crafted_workbook("<?xml version=\"1.0\" encoding=\"windows-1251\"?><worksheet><sheetData/></worksheet>"))
            << "кодировка windows-1251";
        // The length is given because the bytes hold zeros: a UTF-32LE mark and "<a/>" in 4-byte
        // units.
        QTest::newRow("part in UTF-32")
            << zip_bytes(crafted_workbook(QByteArray("\xff\xfe\0\0<\0\0\0a\0\0\0/\0\0\0>\0\0\0", 20)))
            << "записана в кодировке UTF-32";
        // An internal DTD that declares an entity is refused outright.
        QTest::newRow("DTD")
            << zip_bytes(crafted_workbook("<!DOCTYPE worksheet [<!ENTITY a \"b\">]><worksheet><sheetData/></worksheet>"))
            << "содержит DTD";
        QTest::newRow("workbook's relationships hold something else")
            << zip_bytes(with_part(good, WORKBOOK_RELS, good_sheet))
            << "корневой элемент части xl/_rels/workbook.xml.rels не Relationships";
    }

    void not_an_xlsx_is_refused()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, reason);
        const QString path = dir_->filePath(QStringLiteral("broken.xlsx"));
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(file), file.size());
        }
        // Only XlsxFormatError is caught, so any other exception escapes and fails the test.
        try {
            XlsxWorkbook::open(path);
            QFAIL("a broken workbook was opened");
        } catch (const XlsxFormatError& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.contains(path) && message.contains(reason), error.what());
        }
        // A refused open must leave the file's bytes as they were.
        QCOMPARE(file_bytes(path), file);
    }

    // What a workbook may cost is bounded; beyond, it is refused before it costs it.
    void oversized_workbook_is_refused_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<XlsxLimits>("limits");
        QTest::addColumn<QString>("reason");
        // A minimal valid package; each of the next rows lowers one limit below what it needs.
        const QByteArray small = zip_bytes(crafted_workbook(worksheet("<sheetData/>")));

        // Some 17 KB of zip.
        QTest::newRow("sheet unpacking to 17 MB of whitespace")
            << zip_bytes(crafted_workbook(worksheet("<sheetData/>" + QByteArray(17 * 1024 * 1024, ' '))))
            << XlsxLimits() << "часть xl/worksheets/sheet1.xml больше 16 МБ";
        QTest::newRow("parts together")
            << small << limits_with(&XlsxLimits::parts_size, 2000) << "части книги вместе больше 2000 байт";
        QTest::newRow("file") << small << limits_with(&XlsxLimits::file_size, 500) << "файл больше 500 байт";
        QTest::newRow("zip entries") << small << limits_with(&XlsxLimits::entries, 3) << "в архиве больше 3 записей";
        QTest::newRow("XML nodes") << small << limits_with(&XlsxLimits::nodes, 50) << "больше 50 узлов XML";
        // Five nested elements under the worksheet root go past a depth limit of 4.
        QTest::newRow("nesting")
            << zip_bytes(crafted_workbook(worksheet("<sheetData/><a><a><a><a><a/></a></a></a></a>")))
            << limits_with(&XlsxLimits::depth, 4) << "вложены глубже 4 уровней";

        // 257 attributes, one more than the default of 256; the value "=" is legal.
        QByteArray attributes = "<a";
        for (int i = 0; i < 257; ++i)
            attributes += " a" + QByteArray::number(i) + "='='";
        QTest::newRow("attributes of one element")
            << zip_bytes(crafted_workbook(worksheet("<sheetData/>" + attributes + "/>"))) << XlsxLimits()
            << "у элемента части xl/worksheets/sheet1.xml больше 256 атрибутов";
        // Each level declares 90 prefixes, so the innermost element has 270 in scope while no
        // single element exceeds 256 attributes.
        QByteArray nested;
        for (int level = 0; level < 3; ++level) {
            nested += "<a";
            for (int i = 0; i < 90; ++i)
                nested += " xmlns:n" + QByteArray::number(level * 100 + i) + "=\"u\"";
            nested += '>';
        }
        QTest::newRow("namespace declarations in scope")
            << zip_bytes(crafted_workbook(worksheet("<sheetData/>" + nested + "</a></a></a>"))) << XlsxLimits()
            << "в части xl/worksheets/sheet1.xml больше 256 объявлений пространств имен";
    }

    void oversized_workbook_is_refused()
    {
        QFETCH(QByteArray, file);
        QFETCH(XlsxLimits, limits);
        QFETCH(QString, reason);
        const QString path = dir_->filePath(QStringLiteral("large.xlsx"));
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(file), file.size());
        }
        try {
            XlsxWorkbook::open(path, limits);
            QFAIL("an oversized workbook was opened");
        } catch (const XlsxLimitError& error) {
            const QString message = QString::fromUtf8(error.what());
            QVERIFY2(message.contains(path) && message.contains(reason), error.what());
        }
        QCOMPARE(file_bytes(path), file);
    }

    // access_refused says whether the failure must come as XlsxAccessDeniedError rather than
    // another XlsxError.
    void failed_save_keeps_the_old_file_data()
    {
        QTest::addColumn<SaveFault>("fault");
        QTest::addColumn<bool>("access_refused");
        QTest::newRow("read-only file") << SaveFault::read_only_file << true;
        QTest::newRow("read-only folder") << SaveFault::read_only_folder << true;
        QTest::newRow("write fails midway (file size limit)") << SaveFault::file_size_limit << false;
        QTest::newRow("folder missing") << SaveFault::missing_folder << false;
    }

    void failed_save_keeps_the_old_file()
    {
        QFETCH(SaveFault, fault);
        QFETCH(bool, access_refused);
        const QString folder = dir_->filePath(QStringLiteral("reports"));
        QVERIFY(QDir().mkpath(folder));
        const QString path = QDir(folder).filePath(QStringLiteral("report.xlsx"));
        make_report(path);
        const QByteArray before = file_bytes(path);
        XlsxWorkbook book = XlsxWorkbook::open(path);
        book.append_row({CLICK, QStringLiteral("lost"), 2});

        // A folder that does not exist: the save fails, and the old file at path must stay
        // untouched.
        const QString target = fault == SaveFault::missing_folder
                                   ? dir_->filePath(QStringLiteral("absent/report.xlsx"))
                                   : path;
        // Held in unique_ptrs so the restore runs on reset, and also when QSKIP returns from the
        // test.
        std::unique_ptr<WriteProtection> protection;
        std::unique_ptr<FileSizeLimit> limit;
        if (fault == SaveFault::read_only_file || fault == SaveFault::read_only_folder) {
            protection = std::make_unique<WriteProtection>(fault == SaveFault::read_only_file ? path : folder);
            if (!protection->active())
                QSKIP("cannot make the file or folder read-only here (chattr +i needs ext2/3/4 and root)");
        }
        if (fault == SaveFault::file_size_limit)
            limit = std::make_unique<FileSizeLimit>(static_cast<rlim_t>(before.size() / 4));

        bool refused = false;
        bool failed = false;
        try {
            book.save(target);
        } catch (const XlsxAccessDeniedError&) {
            // Caught before XlsxError so that, if it is a kind of XlsxError, it is still told
            // apart.
            failed = refused = true;
        } catch (const XlsxError&) {
            failed = true;
        }
        // The limits are lifted before the file is read back and the folder is listed.
        limit.reset();
        protection.reset();

        QVERIFY(failed);
        QCOMPARE(refused, access_refused);
        QCOMPARE(file_bytes(path), before);
        QCOMPARE(folder_entries(folder), QStringList{QStringLiteral("report.xlsx")});  // no temporary file left
    }

    void libreoffice_reads_the_workbook()
    {
        // Empty when no LibreOffice program was found.
        const QString program = libreoffice_program();
        if (program.isEmpty())
            QSKIP("LibreOffice is not installed");
        const QString path = dir_->filePath(QStringLiteral("report.xlsx"));
        XlsxWorkbook::create_empty(path, QStringLiteral("Отчет"));
        XlsxWorkbook book = XlsxWorkbook::open(path);
        book.append_row({CLICK, QStringLiteral("Табло"), QStringLiteral("Плата 2"), 123, QStringLiteral("1.0"),
                         QString(), QStringLiteral("120"), QStringLiteral("Иванов")});
        book.append_row({QDateTime(QDate(2024, 3, 6), QTime(8, 0, 1)), QStringLiteral("Табло, двойное"), 124});
        book.save(path);

        const QString out = dir_->filePath(QStringLiteral("csv"));
        QProcess process;
        // A profile inside the temporary folder keeps the conversion apart from any user profile
        // or running instance.
        process.start(program, {QStringLiteral("-env:UserInstallation=")
                                    + QUrl::fromLocalFile(dir_->filePath(QStringLiteral("profile"))).toString(),
                                QStringLiteral("--headless"), QStringLiteral("--convert-to"),
                                QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true"), QStringLiteral("--outdir"),
                                out, path});
        // Up to three minutes, which allows for a first start that builds the new profile.
        QVERIFY(process.waitForFinished(180000));
        QCOMPARE(process.exitCode(), 0);
        // CR characters are removed and empty lines dropped, so line endings do not matter.
        const QStringList lines = QString::fromUtf8(file_bytes(QDir(out).filePath(QStringLiteral("report.csv"))))
                                      .remove(QLatin1Char('\r'))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Texts come quoted (the filter quotes text cells), numbers and the date as shown, unquoted.
        QCOMPARE(lines,
                 (QStringList{QStringLiteral("05.03.2024 14:07:09,\"Табло\",\"Плата 2\",123,\"1.0\",,\"120\",\"Иванов\""),
                              QStringLiteral("06.03.2024 08:00:01,\"Табло, двойное\",124,,,,,")}));
    }

    // Every kind of cell reads back as the value a spreadsheet program shows;
    // texts may be shared, as programs other than this one write them.
    void rows_read_back_data()
    {
        QTest::addColumn<QByteArray>("cell");
        QTest::addColumn<int>("column");
        QTest::addColumn<QString>("value");  // "text:…" or "number:…"; empty: no value

        QTest::newRow("inline text") << QByteArray(R"(<c r="B3" t="inlineStr"><is><t>PCB 3</t></is></c>)") << 2
                                     << "text:PCB 3";
        // Index 0 is "Иванов" in the shared strings below; index 1 is split into runs, which join
        // into one text with the phonetic rPh left out.
        QTest::newRow("shared text") << QByteArray(R"(<c r="C3" t="s"><v>0</v></c>)") << 3 << "text:Иванов";
        QTest::newRow("shared text in runs") << QByteArray(R"(<c r="C3" t="s"><v>1</v></c>)") << 3 << "text:ТИП-2";
        // Index 7 lies past both entries, so the cell has no value and the row is not returned.
        QTest::newRow("shared text that is not there") << QByteArray(R"(<c r="C3" t="s"><v>7</v></c>)") << 3 << "";
        QTest::newRow("whole number") << QByteArray(R"(<c r="D3"><v>1501</v></c>)") << 4 << "number:1501";
        QTest::newRow("fraction of type n")
            << QByteArray(R"(<c r="A3" t="n"><v>45384.5</v></c>)") << 1 << "number:45384.5";
        QTest::newRow("a formula's text") << QByteArray(R"(<c r="E3" t="str"><f>A1</f><v>x</v></c>)") << 5 << "text:x";
        QTest::newRow("a cell with a style only") << QByteArray(R"(<c r="E3" s="1"/>)") << 5 << "";
        // A cell with no reference takes the first column.
        QTest::newRow("no reference: the first column") << QByteArray(R"(<c><v>5</v></c>)") << 1 << "number:5";
    }
    void rows_read_back()
    {
        QFETCH(QByteArray, cell);
        QFETCH(int, column);
        QFETCH(QString, value);
        const QByteArray strings =
            DECLARATION
            + R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" count="2" uniqueCount="2">)"
              R"(<si><t>Иванов</t></si><si><r><t>ТИП</t></r><r><rPr><b/></rPr><t>-2</t></r><rPh sb="0" eb="1"><t>x</t></rPh></si>)"
              R"(</sst>)";
        // Relations for the sheet and the shared strings only; the workbook has no styles part.
        const QByteArray rels =
            DECLARATION
            + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
              R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
              R"(<Relationship Id="rId3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)"
              R"(</Relationships>)";
        ZipEntries parts = crafted_workbook(worksheet("<sheetData><row r=\"3\">" + cell + "</row></sheetData>"), false);
        parts = with_part(parts, QStringLiteral("xl/_rels/workbook.xml.rels"), rels);
        parts = with_part(parts, QStringLiteral("xl/sharedStrings.xml"), strings);
        const QString path = dir_->filePath(QStringLiteral("book.xlsx"));
        QVERIFY(write_zip(path, parts));

        const std::vector<XlsxRow> rows = XlsxWorkbook::open(path).rows();
        // A row with no values is not returned at all.
        if (value.isEmpty()) {
            QVERIFY(rows.empty());
            return;
        }
        QCOMPARE(rows.size(), size_t(1));
        QCOMPARE(rows[0].number, 3);
        QCOMPARE(rows[0].values.size(), size_t(1));
        QCOMPARE(rows[0].values.begin()->first, column);
        const XlsxValue& read = rows[0].values.begin()->second;
        // The text of a number cell must match the digits as written.
        QCOMPARE((read.is_number ? "number:" : "text:") + read.text, value);
        if (read.is_number)
            QCOMPARE(read.number, value.mid(7).toDouble());
    }

    // A date and time written into a cell comes back from its number, from either epoch.
    void date_time_reads_back_data()
    {
        QTest::addColumn<QByteArray>("properties");
        QTest::newRow("from 1900") << QByteArray();
        QTest::newRow("from 1904") << QByteArray(R"(<workbookPr date1904="1"/>)");
    }
    void date_time_reads_back()
    {
        QFETCH(QByteArray, properties);
        const QString path = dir_->filePath(QStringLiteral("book.xlsx"));
        QVERIFY(write_zip(path, crafted_workbook(worksheet("<sheetData/>"), true, properties)));
        const QDateTime written(QDate(2024, 3, 5), QTime(23, 59, 59));
        XlsxWorkbook book = XlsxWorkbook::open(path);
        // 00:00:01 on 1904-01-01 lies one second past the start of the 1904 epoch, so its serial
        // there is close to zero.
        book.append_row({written, QDateTime(QDate(1904, 1, 1), QTime(0, 0, 1))});
        book.save(path);

        const XlsxWorkbook read = XlsxWorkbook::open(path);
        QCOMPARE(read.date1904(), !properties.isEmpty());
        const std::vector<XlsxRow> rows = read.rows();
        QCOMPARE(rows.size(), size_t(1));
        // values is keyed by column, so at(1) is column A.
        QCOMPARE(excel_date_time(rows[0].values.at(1).number, read.date1904()), written);
        QCOMPARE(excel_date_time(rows[0].values.at(2).number, read.date1904()),
                 QDateTime(QDate(1904, 1, 1), QTime(0, 0, 1)));
        // A negative serial has no date and gives an invalid QDateTime.
        QVERIFY(!excel_date_time(-1, read.date1904()).isValid());
    }

private:
    // Replaced by init() before every test case.
    std::unique_ptr<QTemporaryDir> dir_;
};

QTEST_GUILESS_MAIN(TestXlsxWorkbook)
#include "test_xlsx_workbook.moc"
