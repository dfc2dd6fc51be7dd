// The workbook over its package and XML parts: the active sheet found and its
// cells and rows read, a row appended with the styles it needs, the parts
// changed written back; see workbook.h.
#include "services/xlsx/workbook.h"

#include "services/xlsx/package.h"
#include "services/xlsx/xml_part.h"

#include <QDir>
#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>

namespace services {

using namespace xlsx_detail;

namespace {

// The transitional and strict namespaces of relationship attributes; open() looks the active
// sheet's r:id up in either, so books in both conformance classes are read.
const QString REL_NS = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString STRICT_REL_NS = QStringLiteral("http://purl.oclc.org/ooxml/officeDocument/relationships");
// Built from the transitional namespace; it is used only in add_styles_part, so a styles
// relationship that this code adds is always written in transitional form.
const QString STYLES_REL_TYPE = REL_NS + QStringLiteral("/styles");
const QString STYLES_CONTENT_TYPE =
    QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
// Fixed names at the package root; both are also entered in open()'s check that no part serves two
// roles.
const QString CONTENT_TYPES_PART = QStringLiteral("[Content_Types].xml");
const QString PACKAGE_RELS_PART = QStringLiteral("_rels/.rels");
// Matched exactly against the formatCode of the existing numFmt elements; a file whose date format
// differs by even one character gets a new numFmt rather than reusing its own.
const QString DATE_TIME_FORMAT = QStringLiteral("DD.MM.YYYY HH:MM:SS");

// The sheet's bounds; parse_cell_ref, check_row_numbers and append_row refuse anything beyond
// them.
constexpr int MAX_ROWS = 1048576;
constexpr int MAX_COLUMNS = 16384;
// Ids below this belong to built-in number formats, so a new custom format takes its id from here
// up.
constexpr int FIRST_CUSTOM_NUMBER_FORMAT = 164;
// One font, two fills, one border, one style xf and one cell xf with numFmtId 0. It serves both a
// new book in create_empty and a styles part added to an opened one, and its cellXfs already holds
// the default at index 0, so the date-time xf lands at index 1.
const char* const MINIMAL_STYLES =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/><family val="2"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>)"
    R"(</styleSheet>)";

// ---------------------------------------------------------------------------
// Cells and rows.

QString column_name(int column)
{
    // Bijective base 26: 28 gives (27 % 26) = 1, so 'B', then column = 27 / 26 = 1 gives 'A', so
    // the result is "AB". A column of 0 or less gives an empty string.
    QString name;
    for (; column > 0; column = (column - 1) / 26)
        name.prepend(QChar('A' + (column - 1) % 26));
    return name;
}

// Both fields are 1-based; 0 means not set.
struct CellRef {
    int column = 0;
    int row = 0;
};

// Letters then digits, case-insensitive: "ab12" gives column 28, row 12. It refuses text with no
// letters ("12"), no digits ("A"), anything after the digits (toInt fails), a row of 0, and any
// value beyond the sheet. A "$" or a space also makes toInt fail.
std::optional<CellRef> parse_cell_ref(const QString& text)
{
    CellRef ref;
    int i = 0;
    const QString upper = text.toUpper();
    for (; i < upper.size() && upper[i] >= QLatin1Char('A') && upper[i] <= QLatin1Char('Z'); ++i) {
        ref.column = ref.column * 26 + (upper[i].unicode() - 'A' + 1);
        // Checked inside the loop, so a long run of letters stops before the int can overflow.
        if (ref.column > MAX_COLUMNS)
            return std::nullopt;
    }
    bool ok = false;
    ref.row = upper.mid(i).toInt(&ok);
    // i == 0 means the text held no letters at all.
    if (i == 0 || !ok || ref.row < 1 || ref.row > MAX_ROWS)
        return std::nullopt;
    return ref;
}

// A cell is used when it holds a value, an inline string or a formula.
bool cell_has_value(const QDomElement& cell)
{
    // Names are compared without their prefixes. An empty <v/> does not count, but an <is> or an
    // <f> counts even when it is empty.
    for (QDomElement child = cell.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        const QString name = local_name(child);
        if ((name == QLatin1String("v") && !child.text().isEmpty()) || name == QLatin1String("is")
            || name == QLatin1String("f"))
            return true;
    }
    return false;
}

// Row numbers may be left out: a row without one follows the previous row.
// open() has refused every number outside the sheet, given or implied.
int row_number(const QDomElement& row, int previous)
{
    // The toInt here cannot go out of range, because check_row_numbers has already bounded every
    // given number. A row without "r" takes previous + 1, so callers must walk the rows in
    // document order and pass the number they got back.
    return row.hasAttribute(QStringLiteral("r")) ? row.attribute(QStringLiteral("r")).toInt() : previous + 1;
}

// Every row number, given or implied, on the sheet (counted in 64 bits: a
// number may be as large as the file says).
void check_row_numbers(const QDomElement& sheet_data, const QString& path, const QString& sheet_name)
{
    // Kept in 64 bits so that an implied number after a huge given one cannot wrap. For example,
    // r="1048576" followed by a row without "r" gives 1048577, which is refused. An "r" that does
    // not parse is quoted as it stands in the message.
    qint64 number = 0;
    for (const QDomElement& row : child_elements(sheet_data, QStringLiteral("row"))) {
        bool ok = true;
        const QString given = row.attribute(QStringLiteral("r"));
        number = row.hasAttribute(QStringLiteral("r")) ? given.toLongLong(&ok) : number + 1;
        if (!ok || number < 1 || number > MAX_ROWS)
            throw_format_error(path, QStringLiteral("на листе «%1» строка с номером %2 вне листа")
                                         .arg(sheet_name, ok ? QString::number(number) : QStringLiteral("«%1»").arg(given)));
    }
}

// The highest row number that has a cell with a value, taken as a maximum, so the rows need not be
// sorted. Rows that hold only formatted empty cells do not count, which lets append_row fill such
// a row. It returns 0 for a sheet with no values.
int last_used_row_of(const QDomElement& sheet_data)
{
    int last = 0;
    int number = 0;
    for (const QDomElement& row : child_elements(sheet_data, QStringLiteral("row"))) {
        number = row_number(row, number);
        for (const QDomElement& cell : child_elements(row, QStringLiteral("c"))) {
            if (cell_has_value(cell)) {
                last = std::max(last, number);
                break;
            }
        }
    }
    return last;
}

// Top-left and bottom-right cells of a sheet that has at least one cell.
std::pair<CellRef, CellRef> used_range(const QDomElement& sheet_data)
{
    // Starts from the opposite corners and narrows in. For a sheet without cells it would return
    // the pair unchanged, which is why callers must ensure at least one cell exists. A cell with
    // no "r", or one that does not parse, takes the previous column + 1, as Excel places it. Rows
    // with no cells do not widen the range.
    CellRef first{MAX_COLUMNS, MAX_ROWS};
    CellRef last{1, 1};
    int number = 0;
    for (const QDomElement& row : child_elements(sheet_data, QStringLiteral("row"))) {
        number = row_number(row, number);
        int column = 0;
        for (const QDomElement& cell : child_elements(row, QStringLiteral("c"))) {
            const auto ref = parse_cell_ref(cell.attribute(QStringLiteral("r")));
            column = ref ? ref->column : column + 1;
            first = {std::min(first.column, column), std::min(first.row, number)};
            last = {std::max(last.column, column), std::max(last.row, number)};
        }
    }
    return {first, last};
}

// The text of a shared string or an inline one: its <t>, or the <t> of each
// run (<r>); phonetic hints (<rPh>) are no part of it.
QString string_item_text(const QDomElement& item)
{
    // A missing <t> is a null element with empty text, so the result is the direct <t> followed by
    // each run's <t>. For example, runs "Ab" and "c" give "Abc".
    QString text = first_child(item, QStringLiteral("t")).text();
    for (const QDomElement& run : child_elements(item, QStringLiteral("r")))
        text += first_child(run, QStringLiteral("t")).text();
    return text;
}

// Whole days from the epoch of the chosen date system, plus the time as a fraction of a day;
// milliseconds are dropped. For example, two days after the epoch at 12:00 gives 2 + 43200/86400 =
// 2.5, written as "2.5" because the shortest round-trip form is used. The date and time are taken
// as the QDateTime holds them, with no time-zone conversion.
QString excel_serial(const QDateTime& date_time, bool date1904)
{
    const QDate epoch = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const qint64 days = epoch.daysTo(date_time.date());
    const int seconds = date_time.time().msecsSinceStartOfDay() / 1000;
    return QString::number(static_cast<double>(days) + seconds / 86400.0, 'g', QLocale::FloatingPointShortest);
}

// The name must be non-empty, at most 31 UTF-16 units long, must not begin or end with an
// apostrophe, and must contain none of []:*?/\.
bool is_valid_sheet_name(const QString& name)
{
    static const QString forbidden = QStringLiteral("[]:*?/\\");
    if (name.isEmpty() || name.size() > 31 || name.startsWith(QLatin1Char('\''))
        || name.endsWith(QLatin1Char('\'')))
        return false;
    return std::none_of(name.begin(), name.end(), [](QChar c) { return forbidden.contains(c); });
}

}  // namespace

// ---------------------------------------------------------------------------

XlsxWorkbook XlsxWorkbook::open(const QString& path, const XlsxLimits& limits)
{
    // The file is read within limits.file_size, then each part within the ZipReader's budget. The
    // entry names are kept so that add_styles_part can later pick a name no entry uses.
    XlsxWorkbook book;
    book.path_ = path;
    book.archive_ = read_file(path, limits.file_size);
    ZipReader zip(book.archive_, path, limits);
    book.entries_ = zip.names();

    // Kept as an editable XmlPart, because add_styles_part may have to append an Override to it.
    book.content_types_ = {CONTENT_TYPES_PART, parse_part(zip, CONTENT_TYPES_PART)};
    if (local_name(book.content_types_.document.documentElement()) != QLatin1String("Types"))
        throw_format_error(path, QStringLiteral("часть %1 не описывает типы частей").arg(CONTENT_TYPES_PART));

    // The package relationships are only read, never rewritten. Their officeDocument target names
    // the workbook part; they are read with an empty source, whereas the workbook's relationships
    // are read relative to workbook_part_.
    const QDomDocument package_rels = parse_part(zip, PACKAGE_RELS_PART);
    require_root(package_rels, QStringLiteral("Relationships"), path, PACKAGE_RELS_PART);
    const auto office_document =
        find_relationship_of_kind(read_relationships(package_rels, QString()), QStringLiteral("officeDocument"));
    if (!office_document)
        throw_format_error(path, QStringLiteral("в %1 не указана книга").arg(PACKAGE_RELS_PART));
    book.workbook_part_ = office_document->target_part;

    const QDomDocument workbook = parse_part(zip, book.workbook_part_);
    const QDomElement workbook_root = workbook.documentElement();
    if (local_name(workbook_root) != QLatin1String("workbook"))
        throw_format_error(path, QStringLiteral("часть %1 не является книгой").arg(book.workbook_part_));
    // The attribute counts as true only when it is "1" or "true"; when it is absent, the 1900
    // system applies. The flag sets both the serials that append_row writes and the earliest date
    // it accepts.
    const QString date1904 = first_child(workbook_root, QStringLiteral("workbookPr")).attribute(QStringLiteral("date1904"));
    book.date1904_ = date1904 == QLatin1String("1") || date1904 == QLatin1String("true");

    const std::vector<QDomElement> sheets =
        child_elements(first_child(workbook_root, QStringLiteral("sheets")), QStringLiteral("sheet"));
    if (sheets.empty())
        throw_format_error(path, QStringLiteral("в книге нет листов"));
    // When bookViews, workbookView or activeTab is missing, the default "0" selects the first
    // sheet. The index counts <sheet> elements in document order, so activeTab="2" in a book with
    // two sheets is refused.
    const QString active_tab = first_child(first_child(workbook_root, QStringLiteral("bookViews")),
                                           QStringLiteral("workbookView"))
                                   .attribute(QStringLiteral("activeTab"), QStringLiteral("0"));
    bool ok = false;
    const int active = active_tab.toInt(&ok);
    if (!ok || active < 0 || active >= static_cast<int>(sheets.size()))
        throw_format_error(path, QStringLiteral("активного листа %1 нет в книге").arg(active_tab));
    const QDomElement active_sheet = sheets[static_cast<size_t>(active)];
    book.active_sheet_name_ = active_sheet.attribute(QStringLiteral("name"));
    // The r:id of the active sheet, found in either relationships namespace.
    const QString sheet_rel_id = attribute_in_namespace(active_sheet, {REL_NS, STRICT_REL_NS}, QStringLiteral("id"));

    const QString workbook_rels_part = rels_part_for(book.workbook_part_);
    book.workbook_rels_ = {workbook_rels_part, parse_part(zip, workbook_rels_part)};
    require_root(book.workbook_rels_.document, QStringLiteral("Relationships"), path, workbook_rels_part);
    const std::vector<Relationship> workbook_rels =
        read_relationships(book.workbook_rels_.document, book.workbook_part_);
    const auto sheet_rel = std::find_if(workbook_rels.begin(), workbook_rels.end(),
                                        [&sheet_rel_id](const Relationship& rel) { return rel.id == sheet_rel_id; });
    // Both an empty id and an id with no matching relationship mean that the sheet part cannot be
    // found.
    if (sheet_rel_id.isEmpty() || sheet_rel == workbook_rels.end())
        throw_format_error(path, QStringLiteral("не найдена часть активного листа «%1»").arg(book.active_sheet_name_));

    // Styles are optional here; when they are absent, styles_ keeps an empty name, and
    // date_time_style then creates the part.
    const auto styles = find_relationship_of_kind(workbook_rels, QStringLiteral("styles"));
    // Each part is read and written under its own name; a part that served two
    // roles would be written twice and lose one of them.
    std::vector<std::pair<QString, QString>> roles = {
        {CONTENT_TYPES_PART, QStringLiteral("описание типов частей")},
        {PACKAGE_RELS_PART, QStringLiteral("связи пакета")},
        {book.workbook_part_, QStringLiteral("книга")},
        {workbook_rels_part, QStringLiteral("связи книги")},
        {sheet_rel->target_part, QStringLiteral("активный лист")},
    };
    if (styles)
        roles.emplace_back(styles->target_part, QStringLiteral("стили"));
    // Compares each pair of the at most six roles, ignoring case, as package part names require.
    // For example, a sheet relationship that points back at the workbook part is refused here,
    // before anything is parsed twice.
    for (size_t i = 0; i < roles.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (roles[i].first.compare(roles[j].first, Qt::CaseInsensitive) == 0)
                throw_format_error(path, QStringLiteral("часть %1 указана и как %2, и как %3")
                                             .arg(roles[i].first, roles[j].second, roles[i].second));
        }
    }

    // The sheet must be a worksheet with a sheetData element. Its row numbers are validated here,
    // before row_number or last_used_row_of rely on them.
    book.sheet_ = {sheet_rel->target_part, parse_part(zip, sheet_rel->target_part)};
    const QDomElement sheet_root = book.sheet_.document.documentElement();
    const QDomElement sheet_data = first_child(sheet_root, QStringLiteral("sheetData"));
    if (local_name(sheet_root) != QLatin1String("worksheet") || sheet_data.isNull())
        throw_format_error(path, QStringLiteral("активный лист «%1» не является листом с ячейками")
                                     .arg(book.active_sheet_name_));
    check_row_numbers(sheet_data, path, book.active_sheet_name_);
    // Cached here; append_row advances it after each row it writes.
    book.last_used_row_ = last_used_row_of(sheet_data);

    if (styles) {
        book.styles_ = {styles->target_part, parse_part(zip, styles->target_part)};
        require_root(book.styles_.document, QStringLiteral("styleSheet"), path, styles->target_part);
    }
    // Written by spreadsheet programs (this one writes inline strings); read only.
    if (const auto shared = find_relationship_of_kind(workbook_rels, QStringLiteral("sharedStrings"))) {
        // The index order of <si> items is kept, because a cell of type "s" refers to a shared
        // string by its position in this list.
        const QDomDocument strings = parse_part(zip, shared->target_part);
        require_root(strings, QStringLiteral("sst"), path, shared->target_part);
        for (const QDomElement& item : child_elements(strings.documentElement(), QStringLiteral("si")))
            book.shared_strings_ << string_item_text(item);
    }
    return book;
}

void XlsxWorkbook::create_empty(const QString& path, const QString& sheet_name)
{
    // The name is validated before it is escaped. Escaping makes it fit inside the double-quoted
    // name attribute below.
    if (!is_valid_sheet_name(sheet_name))
        throw std::invalid_argument(QStringLiteral("Недопустимое имя листа «%1»").arg(sheet_name).toStdString());
    const QString name = sheet_name.toHtmlEscaped();
    const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
    // Six fixed parts, which open() later finds through the same relationships; write_archive with
    // an empty base builds a new archive from them alone.
    const std::vector<std::pair<QString, QByteArray>> parts = {
        {CONTENT_TYPES_PART,
         declaration
             + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
               R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
               R"(<Default Extension="xml" ContentType="application/xml"/>)"
               R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
               R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
               R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)"
               R"(</Types>)"},
        {PACKAGE_RELS_PART,
         declaration
             + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
               R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
               R"(</Relationships>)"},
        {QStringLiteral("xl/workbook.xml"),
         declaration
             + R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
               R"(<bookViews><workbookView activeTab="0"/></bookViews><sheets>)"
             + QStringLiteral(R"(<sheet name="%1" sheetId="1" r:id="rId1"/>)").arg(name).toUtf8()
             + R"(</sheets></workbook>)"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         declaration
             + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
               R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
               R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
               R"(</Relationships>)"},
        {QStringLiteral("xl/worksheets/sheet1.xml"),
         declaration
             + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
               R"(<dimension ref="A1"/><sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>)"
               R"(<sheetFormatPr defaultRowHeight="15"/><sheetData/>)"
               R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
               R"(</worksheet>)"},
        {QStringLiteral("xl/styles.xml"), QByteArray(MINIMAL_STYLES)},
    };
    save_workbook_file(path, write_archive(QByteArray(), parts));
}

void XlsxWorkbook::add_styles_part()
{
    // The name is placed in the workbook's folder: "styles.xml" first, then styles1.xml,
    // styles2.xml and so on, compared case-folded against every entry. For example, with a
    // workbook in xl/ and an existing xl/Styles.xml, the result is xl/styles1.xml.
    const QString folder = folder_of(workbook_part_);
    QSet<QString> taken;
    for (const QString& entry : entries_)
        taken.insert(entry.toCaseFolded());
    QString name;
    // The isEmpty() test forces the first pass, in which n is 0.
    for (int n = 0; name.isEmpty() || taken.contains(name.toCaseFolded()); ++n) {
        name = (folder.isEmpty() ? QString() : folder + QLatin1Char('/'))
               + (n == 0 ? QStringLiteral("styles.xml") : QStringLiteral("styles%1.xml").arg(n));
    }

    // Content-type overrides name parts absolutely, hence the leading slash added below.
    QDomDocument& types = content_types_.document;
    QDomElement types_root = types.documentElement();
    QDomElement override_element = new_element(types, types_root, QStringLiteral("Override"));
    override_element.setAttribute(QStringLiteral("PartName"), QLatin1Char('/') + name);
    override_element.setAttribute(QStringLiteral("ContentType"), STYLES_CONTENT_TYPE);
    types_root.appendChild(override_element);
    content_types_.changed = true;

    QDomDocument& rels = workbook_rels_.document;
    QDomElement rels_root = rels.documentElement();
    QSet<QString> ids;
    for (const QDomElement& rel : child_elements(rels_root, QStringLiteral("Relationship")))
        ids.insert(rel.attribute(QStringLiteral("Id")));
    QString id;
    // Starts at the number of ids + 1 and skips ids already taken. For example, with rId1 and
    // rId3, it tries rId3, finds it taken, and takes rId4.
    for (int n = ids.size() + 1; id.isEmpty() || ids.contains(id); ++n)
        id = QStringLiteral("rId%1").arg(n);
    QDomElement rel = new_element(rels, rels_root, QStringLiteral("Relationship"));
    rel.setAttribute(QStringLiteral("Id"), id);
    rel.setAttribute(QStringLiteral("Type"), STYLES_REL_TYPE);
    // The target is relative to the workbook's folder, where the new part lies, so only the file
    // name remains.
    rel.setAttribute(QStringLiteral("Target"),
                     folder.isEmpty() ? name : name.mid(folder.size() + 1));
    rels_root.appendChild(rel);
    workbook_rels_.changed = true;

    // Default limits are used, since the text parsed is the fixed MINIMAL_STYLES and not a part of
    // the file.
    ReadBudget budget{XlsxLimits()};
    // Marked as changed so that save() writes it. The name is added to the entries so that any
    // later name search sees it as taken.
    styles_ = {name, parse_xml(MINIMAL_STYLES, path_, name, budget), true};
    entries_.append(name);
}

int XlsxWorkbook::date_time_style()
{
    // Once the style is found or made, its index is cached and later calls return it without
    // touching styles.
    if (date_time_style_ >= 0)
        return date_time_style_;
    if (styles_.name.isEmpty())
        add_styles_part();
    QDomDocument& document = styles_.document;
    QDomElement root = document.documentElement();

    // Reuse our format and a plain cell style with it when the file has them.
    QDomElement number_formats = first_child(root, QStringLiteral("numFmts"));
    // Every id that parses goes into the set, whatever its format code, so a new id never collides
    // with any format in the file.
    qint64 format_id = -1;
    std::set<qint64> used_ids;
    for (const QDomElement& format : child_elements(number_formats, QStringLiteral("numFmt"))) {
        bool ok = false;
        const qint64 id = format.attribute(QStringLiteral("numFmtId")).toLongLong(&ok);
        if (!ok)
            continue;
        used_ids.insert(id);
        // The first numFmt with exactly our code wins; negative ids are skipped.
        if (format_id < 0 && id >= 0 && format.attribute(QStringLiteral("formatCode")) == DATE_TIME_FORMAT)
            format_id = id;
    }
    QDomElement cell_formats = first_child(root, QStringLiteral("cellXfs"));
    // A missing attribute counts as 0.
    const auto is_plain = [](const QDomElement& xf, const QString& attribute) {
        const QString value = xf.attribute(attribute, QStringLiteral("0"));
        return value == QLatin1String("0");
    };
    if (format_id >= 0) {
        int index = 0;
        for (const QDomElement& xf : child_elements(cell_formats, QStringLiteral("xf"))) {
            // The xf is reused only when its number format matches, its font, fill and border are
            // all index 0, and it has no child elements such as alignment. The index is the xf's
            // position among cellXfs' children, which is what a cell's "s" refers to.
            if (xf.attribute(QStringLiteral("numFmtId")).toLongLong() == format_id && is_plain(xf, QStringLiteral("fontId"))
                && is_plain(xf, QStringLiteral("fillId")) && is_plain(xf, QStringLiteral("borderId"))
                && xf.firstChildElement().isNull()) {
                date_time_style_ = index;
                return index;
            }
            ++index;
        }
    }

    if (format_id < 0) {
        // A new numFmts is placed first in styleSheet, the position the schema gives it.
        if (number_formats.isNull()) {
            number_formats = new_element(document, root, QStringLiteral("numFmts"));
            insert_before_or_append(root, number_formats, root.firstChildElement());
        }
        // The lowest free id, so that no id the file holds can push it out of range.
        format_id = FIRST_CUSTOM_NUMBER_FORMAT;
        while (used_ids.count(format_id) != 0)
            ++format_id;
        QDomElement format = new_element(document, root, QStringLiteral("numFmt"));
        format.setAttribute(QStringLiteral("numFmtId"), format_id);
        format.setAttribute(QStringLiteral("formatCode"), DATE_TIME_FORMAT);
        number_formats.appendChild(format);
        // The count is recomputed from the actual children rather than incremented.
        number_formats.setAttribute(
            QStringLiteral("count"),
            static_cast<int>(child_elements(number_formats, QStringLiteral("numFmt")).size()));
    }

    // cellXfs is placed before the first of the elements that follow it in schema order, or
    // appended when none of them is present.
    if (cell_formats.isNull()) {
        cell_formats = new_element(document, root, QStringLiteral("cellXfs"));
        QDomElement before;
        for (const QString& later : {QStringLiteral("cellStyles"), QStringLiteral("dxfs"), QStringLiteral("tableStyles"),
                                     QStringLiteral("colors"), QStringLiteral("extLst")}) {
            before = first_child(root, later);
            if (!before.isNull())
                break;
        }
        insert_before_or_append(root, cell_formats, before);
    }
    // xfId is written only when there is a cell style xf for index 0 to refer to.
    const bool has_cell_style_xfs =
        !child_elements(first_child(root, QStringLiteral("cellStyleXfs")), QStringLiteral("xf")).empty();
    const auto make_xf = [&](qint64 number_format) {
        QDomElement xf = new_element(document, root, QStringLiteral("xf"));
        xf.setAttribute(QStringLiteral("numFmtId"), number_format);
        xf.setAttribute(QStringLiteral("fontId"), 0);
        xf.setAttribute(QStringLiteral("fillId"), 0);
        xf.setAttribute(QStringLiteral("borderId"), 0);
        if (has_cell_style_xfs)
            xf.setAttribute(QStringLiteral("xfId"), 0);
        return xf;
    };
    // Index 0 is every unstyled cell's style; it must not become the date-time one.
    if (child_elements(cell_formats, QStringLiteral("xf")).empty())
        cell_formats.appendChild(make_xf(0));
    QDomElement xf = make_xf(format_id);
    xf.setAttribute(QStringLiteral("applyNumberFormat"), 1);
    cell_formats.appendChild(xf);
    // The new xf was appended last, so its index is count - 1: with MINIMAL_STYLES, the count is 2
    // and the style index is 1.
    const int count = static_cast<int>(child_elements(cell_formats, QStringLiteral("xf")).size());
    cell_formats.setAttribute(QStringLiteral("count"), count);
    styles_.changed = true;
    date_time_style_ = count - 1;
    return date_time_style_;
}

void XlsxWorkbook::append_row(const std::vector<XlsxCell>& cells)
{
    // Every check comes before date_time_style or any edit of the sheet, so a refused row leaves
    // the workbook unchanged.
    if (cells.empty())
        throw std::invalid_argument("Пустая строка не добавляется");
    if (cells.size() > static_cast<size_t>(MAX_COLUMNS))
        throw std::invalid_argument("В строке больше ячеек, чем столбцов на листе");
    for (const XlsxCell& cell : cells) {
        // A date before the epoch of the book's date system would give a negative serial, so it is
        // refused along with invalid values.
        if (cell.kind() == XlsxCell::Kind::date_time
            && (!cell.date_time().isValid()
                || cell.date_time().date() < (date1904_ ? QDate(1904, 1, 1) : QDate(1899, 12, 30))))
            throw std::invalid_argument("Дата и время вне диапазона книги");
    }
    // The last row of the sheet already holds a value, so there is no row left to append.
    if (last_used_row_ >= MAX_ROWS)
        throw XlsxLimitError(QStringLiteral("Лист «%1» файла %2 заполнен")
                                 .arg(active_sheet_name_, QDir::toNativeSeparators(path_))
                                 .toStdString());
    // The row goes below the last row holding a value, not below the last <row> element.
    const int number = last_used_row_ + 1;
    const bool has_date_time = std::any_of(cells.begin(), cells.end(), [](const XlsxCell& cell) {
        return cell.kind() == XlsxCell::Kind::date_time;
    });
    // Looked up only when needed, so a row without dates leaves the styles part as it was.
    const int date_style = has_date_time ? date_time_style() : -1;

    QDomDocument& document = sheet_.document;
    QDomElement root = document.documentElement();
    QDomElement sheet_data = first_child(root, QStringLiteral("sheetData"));

    // The row may already exist holding only formatted empty cells; then it is filled in.
    QDomElement row;
    QDomElement next_row;
    int current = 0;
    // Finds the row with this number, or failing that the first row after it, to insert before.
    // The scan stops at the first row numbered at or beyond the target.
    for (const QDomElement& candidate : child_elements(sheet_data, QStringLiteral("row"))) {
        current = row_number(candidate, current);
        if (current == number)
            row = candidate;
        if (current >= number) {
            next_row = candidate;
            break;
        }
    }
    std::map<int, QDomElement> existing;
    if (row.isNull()) {
        row = new_element(document, sheet_data, QStringLiteral("row"));
        row.setAttribute(QStringLiteral("r"), number);
        insert_before_or_append(sheet_data, row, next_row);
    } else {
        // The cells of the existing row get explicit references under their computed columns,
        // since new cells are about to be placed among them. They are mapped by column for
        // replacement and ordering.
        row.removeAttribute(QStringLiteral("spans"));  // an optional hint that would go stale
        int column = 0;
        for (QDomElement cell : child_elements(row, QStringLiteral("c"))) {
            const auto ref = parse_cell_ref(cell.attribute(QStringLiteral("r")));
            column = ref ? ref->column : column + 1;
            cell.setAttribute(QStringLiteral("r"), column_name(column) + QString::number(number));
            existing[column] = cell;
        }
    }

    // Values go to columns 1 to n. A date-time cell takes the date style; any other value keeps
    // the "s" of the cell it replaces, so formatting already on that cell survives.
    for (size_t i = 0; i < cells.size(); ++i) {
        const XlsxCell& value = cells[i];
        const int column = static_cast<int>(i) + 1;
        const auto old = existing.find(column);
        QDomElement cell = new_element(document, sheet_data, QStringLiteral("c"));
        cell.setAttribute(QStringLiteral("r"), column_name(column) + QString::number(number));
        if (value.kind() == XlsxCell::Kind::date_time)
            cell.setAttribute(QStringLiteral("s"), date_style);
        else if (old != existing.end() && old->second.hasAttribute(QStringLiteral("s")))
            cell.setAttribute(QStringLiteral("s"), old->second.attribute(QStringLiteral("s")));

        switch (value.kind()) {
        case XlsxCell::Kind::text: {
            cell.setAttribute(QStringLiteral("t"), QStringLiteral("inlineStr"));
            // Text is written as an inline string, matching t="inlineStr". xml:space="preserve" is
            // added when there is leading or trailing white space: " a" trims to "a", so that text
            // gets it.
            QDomElement inline_string = new_element(document, sheet_data, QStringLiteral("is"));
            QDomElement text = new_element(document, sheet_data, QStringLiteral("t"));
            const QString content = xml_safe(value.text());
            if (content != content.trimmed())
                text.setAttribute(QStringLiteral("xml:space"), QStringLiteral("preserve"));
            text.appendChild(document.createTextNode(content));
            inline_string.appendChild(text);
            cell.appendChild(inline_string);
            break;
        }
        case XlsxCell::Kind::number:
        case XlsxCell::Kind::date_time: {
            QDomElement v = new_element(document, sheet_data, QStringLiteral("v"));
            v.appendChild(document.createTextNode(value.kind() == XlsxCell::Kind::number
                                                      ? QString::number(value.number())
                                                      : excel_serial(value.date_time(), date1904_)));
            cell.appendChild(v);
            break;
        }
        }

        // The old cell is replaced in place; otherwise the new one goes before the first existing
        // cell in a later column, keeping the cells ordered by column. For example, with cells at
        // C and E, a value for D goes before E.
        if (old != existing.end()) {
            row.replaceChild(cell, old->second);
        } else {
            const auto later = existing.upper_bound(column);
            insert_before_or_append(row, cell, later == existing.end() ? QDomElement() : later->second);
        }
    }

    // The used range covers every cell, formatted empty ones too, as spreadsheet programs count it.
    const auto [first, last] = used_range(sheet_data);
    // A missing dimension is created after sheetPr, or first when there is no sheetPr, which is
    // the schema order. Its ref is a single cell such as "A1" when the range has one cell,
    // otherwise a span such as "A1:C5".
    QDomElement dimension = first_child(root, QStringLiteral("dimension"));
    if (dimension.isNull()) {
        dimension = new_element(document, root, QStringLiteral("dimension"));
        const QDomElement sheet_properties = first_child(root, QStringLiteral("sheetPr"));
        if (sheet_properties.isNull())
            insert_before_or_append(root, dimension, root.firstChildElement());
        else
            root.insertAfter(dimension, sheet_properties);
    }
    const QString first_ref = column_name(first.column) + QString::number(first.row);
    const QString last_ref = column_name(last.column) + QString::number(last.row);
    dimension.setAttribute(QStringLiteral("ref"),
                           first_ref == last_ref ? first_ref : first_ref + QLatin1Char(':') + last_ref);

    // The flag makes save() include the sheet, and the new row number makes the next call append
    // below it.
    sheet_.changed = true;
    last_used_row_ = number;
}

void XlsxWorkbook::save(const QString& path) const
{
    // Only these four parts are ever edited; the workbook part and the package relationships are
    // not rewritten. When nothing has changed, the bytes that were read are saved as they are.
    std::vector<std::pair<QString, QByteArray>> parts;
    for (const XmlPart* part : {&sheet_, &styles_, &content_types_, &workbook_rels_}) {
        if (part->changed)
            parts.emplace_back(part->name, serialize_xml(part->document));
    }
    save_workbook_file(path, parts.empty() ? archive_ : write_archive(archive_, parts));
}

std::vector<qint64> XlsxWorkbook::column_whole_numbers(int column) const
{
    std::vector<qint64> numbers;
    const QDomElement sheet_data = first_child(sheet_.document.documentElement(), QStringLiteral("sheetData"));
    int number = 0;
    for (const QDomElement& row : child_elements(sheet_data, QStringLiteral("row"))) {
        number = row_number(row, number);
        int cell_column = 0;
        for (const QDomElement& cell : child_elements(row, QStringLiteral("c"))) {
            const auto ref = parse_cell_ref(cell.attribute(QStringLiteral("r")));
            cell_column = ref ? ref->column : cell_column + 1;
            if (cell_column != column)
                continue;
            // A number cell has no type or the type "n"; its value is in <v>.
            const QString type = cell.attribute(QStringLiteral("t"), QStringLiteral("n"));
            const QDomElement value = first_child(cell, QStringLiteral("v"));
            bool ok = false;
            const double figure = value.text().trimmed().toDouble(&ok);
            if (type == QLatin1String("n") && !value.isNull() && ok && std::isfinite(figure)
                && std::abs(figure) < 9e15 && figure == std::floor(figure))
                numbers.push_back(static_cast<qint64>(figure));
            // Only the first cell at the column is looked at; the rest of the row is not read.
            break;
        }
    }
    return numbers;
}

// Each row with at least one value, by number, with its values mapped by column. Inline strings
// are read even without a <v>; any other cell without a <v> is skipped, as is a shared-string
// index outside the list. Numbers must be finite and keep their trimmed text, while other types
// are kept as raw text.
std::vector<XlsxRow> XlsxWorkbook::rows() const
{
    std::vector<XlsxRow> rows;
    const QDomElement sheet_data = first_child(sheet_.document.documentElement(), QStringLiteral("sheetData"));
    int number = 0;
    for (const QDomElement& row : child_elements(sheet_data, QStringLiteral("row"))) {
        number = row_number(row, number);
        XlsxRow read{number, {}};
        int column = 0;
        for (const QDomElement& cell : child_elements(row, QStringLiteral("c"))) {
            const auto ref = parse_cell_ref(cell.attribute(QStringLiteral("r")));
            column = ref ? ref->column : column + 1;
            const QString type = cell.attribute(QStringLiteral("t"), QStringLiteral("n"));
            const QDomElement value = first_child(cell, QStringLiteral("v"));
            XlsxValue cell_value;
            if (type == QLatin1String("inlineStr")) {
                cell_value.text = string_item_text(first_child(cell, QStringLiteral("is")));
            } else if (value.isNull()) {
                continue;
            } else if (type == QLatin1String("s")) {
                bool ok = false;
                const int index = value.text().trimmed().toInt(&ok);
                if (!ok || index < 0 || index >= shared_strings_.size())
                    continue;
                cell_value.text = shared_strings_[index];
            } else if (type == QLatin1String("n")) {
                bool ok = false;
                cell_value.number = value.text().trimmed().toDouble(&ok);
                if (!ok || !std::isfinite(cell_value.number))
                    continue;
                cell_value.is_number = true;
                cell_value.text = value.text().trimmed();
            } else {
                cell_value.text = value.text();
            }
            // A later cell that resolves to the same column replaces the earlier one.
            read.values[column] = cell_value;
        }
        if (!read.values.empty())
            rows.push_back(std::move(read));
    }
    return rows;
}

// The inverse of excel_serial, rounded to the nearest second. For example, 2.5 gives 216000
// seconds, which is two days after the epoch at 12:00. A negative, non-finite or too-large serial
// gives a null QDateTime.
QDateTime excel_date_time(double serial, bool date1904)
{
    // Up to the year 9999, as spreadsheet programs count.
    if (!std::isfinite(serial) || serial < 0 || serial > 2958466)
        return QDateTime();
    const QDate epoch = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const qint64 seconds = std::llround(serial * 86400.0);
    return QDateTime(epoch.addDays(seconds / 86400), QTime(0, 0).addSecs(static_cast<int>(seconds % 86400)));
}

}  // namespace services
