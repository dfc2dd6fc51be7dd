#pragma once
// A small XLSX (Office Open XML spreadsheet) workbook layer: just what the
// acceptance-test report needs, built on libzip and Qt's XML classes.
//
// What it does
// - `XlsxWorkbook::create_empty` writes a new workbook with one empty sheet.
// - `XlsxWorkbook::open` reads a workbook, finds its active sheet (the sheet
//   that was selected when the file was last saved: workbook.xml's
//   bookViews/workbookView@activeTab, 0 when absent, counted in the order of
//   the <sheets> list and resolved through xl/_rels/workbook.xml.rels) and that
//   sheet's last used row (the last <row> holding a cell with a value, <v>,
//   <is> or <f>; formatted empty cells and <dimension> do not count).
// - `append_row` puts one row right below the last used row of the active
//   sheet. Texts are inline strings, whole numbers are numbers, date-times are
//   Excel serial numbers (to the second, as wall-clock time, 1900 or 1904 date
//   system as the workbook says) with a "DD.MM.YYYY HH:MM:SS" number format,
//   added to styles.xml once and reused. A cell written over a formatted empty
//   cell keeps that cell's style, except that a date-time always takes the
//   date-time style. The sheet's <dimension> is widened to cover the row.
// - `save` writes the workbook to a temporary file beside the target, flushes
//   it to disk and renames it over the target only when it is complete, so a
//   failure or a crash mid-save leaves the previous file as it was.
//
// What it keeps
// Every zip entry that is not changed is copied as it was (its compressed
// data byte for byte): other sheets, shared strings, themes, defined names,
// printer settings, unknown parts. Of the parts it changes (the active sheet,
// styles.xml, and when styles.xml is missing also [Content_Types].xml and the
// workbook's relationships) it keeps every element, attribute, text, comment,
// processing instruction and whitespace inside the root element, and every
// comment and processing instruction outside it; only attribute order,
// character escapes and the XML declaration may be written differently.
//
// Limits
// What reading may cost is bounded by XlsxLimits (errors.h). Characters that XML
// 1.0 cannot hold (control characters other than tab, line feed and carriage
// return, U+FFFE, U+FFFF, unpaired surrogates) are dropped from texts. A
// date-time before 1900-03-01 is not written as Excel would show it (Excel's
// 1900 leap-year quirk is not reproduced). Parts must be UTF-8 or UTF-16, as
// in every package.
//
// Failures
// `XlsxFormatError`: the file is not a valid XLSX: not a zip, a part that it
// reads damaged (its checksum or length does not match), a required part
// missing or not well-formed XML (also where Qt's reader is lax: a processing
// instruction's target that is not a name, an unpaired surrogate), a part
// holding something else than its role says, one part named for two roles,
// two entries with one name, a row outside the sheet. The message names the
// file and what is wrong. `XlsxLimitError`: the active sheet is full, or the
// workbook is beyond XlsxLimits.
// `XlsxAccessDeniedError`: access refused (read-only file or folder, file
// locked by another program). `XlsxError`: every other failure. The file on
// disk is never changed by a failed call.

#include "services/xlsx/errors.h"

#include <QByteArray>
#include <QDateTime>
#include <QDomDocument>
#include <QString>
#include <QStringList>

#include <map>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace services {

// One cell value: a text, a whole number or a date-time.
class XlsxCell {
public:
    enum class Kind { text, number, date_time };

    XlsxCell(const QString& text) : value_(text) {}
    XlsxCell(const char* text) : value_(QString::fromUtf8(text)) {}
    XlsxCell(qint64 number) : value_(number) {}
    XlsxCell(int number) : value_(qint64{number}) {}
    XlsxCell(const QDateTime& date_time) : value_(date_time) {}

    Kind kind() const { return static_cast<Kind>(value_.index()); }
    // Each getter requires the matching kind (std::bad_variant_access otherwise).
    const QString& text() const { return std::get<QString>(value_); }
    qint64 number() const { return std::get<qint64>(value_); }
    const QDateTime& date_time() const { return std::get<QDateTime>(value_); }

private:
    // The order follows Kind.
    std::variant<QString, qint64, QDateTime> value_;
};

// A value of the active sheet as read: a number, or a text (inline, shared,
// a formula's cached text; a boolean or an error as its text).
struct XlsxValue {
    bool is_number = false;
    double number = 0;
    QString text;
};

// A row of the active sheet that holds values: its number (1 for the first),
// and its values by column (1 for A).
struct XlsxRow {
    int number = 0;
    std::map<int, XlsxValue> values;
};

// The date and time, to the second, of a cell's number counted from the
// workbook's epoch; invalid when the number is none.
QDateTime excel_date_time(double serial, bool date1904);

class XlsxWorkbook {
public:
    // Reads the workbook at `path`. Throws XlsxFormatError when it is not a
    // valid XLSX, XlsxLimitError when it is beyond `limits`,
    // XlsxAccessDeniedError when reading is refused, XlsxError when it cannot
    // be read otherwise (e.g. it does not exist).
    static XlsxWorkbook open(const QString& path, const XlsxLimits& limits = XlsxLimits());

    // Writes a new workbook with one empty sheet named `sheet_name` (1 to 31
    // characters, none of []:*?/\) to `path`, the same way `save` writes.
    static void create_empty(const QString& path, const QString& sheet_name);

    XlsxWorkbook(XlsxWorkbook&&) = default;
    XlsxWorkbook& operator=(XlsxWorkbook&&) = default;
    // The parsed parts are shared Qt DOM trees; a copy would share them.
    XlsxWorkbook(const XlsxWorkbook&) = delete;
    XlsxWorkbook& operator=(const XlsxWorkbook&) = delete;

    QString active_sheet_name() const { return active_sheet_name_; }
    // Zip entry names of the active sheet and of the styles part (empty while there is none).
    QString sheet_part_name() const { return sheet_.name; }
    QString styles_part_name() const { return styles_.name; }
    // 1-based number of the active sheet's last used row; 0 when it has none.
    int last_used_row() const { return last_used_row_; }

    // Appends `cells` as one row, in columns A, B, ... of the active sheet,
    // right below its last used row. Throws std::invalid_argument for an empty
    // row or an invalid date-time, XlsxLimitError when the sheet is full.
    void append_row(const std::vector<XlsxCell>& cells);

    // Writes the workbook with every change to `path` (which may be the file
    // it was read from), atomically. Throws XlsxAccessDeniedError or XlsxError.
    void save(const QString& path) const;

    // The whole numbers in column `column` (1 for A) of the active sheet, top
    // to bottom; cells holding anything else (texts, fractions, formulas
    // without a cached number, nothing) are left out.
    std::vector<qint64> column_whole_numbers(int column) const;

    // The rows of the active sheet that hold values, top to bottom.
    std::vector<XlsxRow> rows() const;
    // Whether its dates count from 1904 (else from 1900).
    bool date1904() const { return date1904_; }

private:
    // A part that may be changed, parsed keeping its whitespace.
    struct XmlPart {
        QString name;  // zip entry name
        QDomDocument document;
        bool changed = false;
    };

    XlsxWorkbook() = default;
    int date_time_style();
    void add_styles_part();

    QString path_;             // the file it was read from, for messages
    QByteArray archive_;       // the file as read
    QStringList entries_;      // its zip entry names
    QString active_sheet_name_;
    int last_used_row_ = 0;
    bool date1904_ = false;
    int date_time_style_ = -1;  // cellXfs index, found or made on first use
    XmlPart sheet_;
    XmlPart styles_;            // name empty while the workbook has no styles part
    QStringList shared_strings_;  // the texts that cells of the type "s" point to
    XmlPart content_types_;
    XmlPart workbook_rels_;
    QString workbook_part_;
};

}  // namespace services
