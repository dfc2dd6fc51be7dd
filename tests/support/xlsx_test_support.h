#pragma once
// Helpers of the workbook and report tests: an independent reader (openpyxl
// through Debian's python), crafted zip files, and write protection that
// holds even for root.

#include <QByteArray>
#include <QFileDevice>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

using ZipEntries = std::vector<std::pair<QString, QByteArray>>;

// Runs tests/services/xlsx_check.py with `arguments`; its JSON output, or
// nullopt after a warning that tells why.
std::optional<QJsonObject> run_xlsx_check(const QStringList& arguments);

// The workbook as openpyxl reads it: see xlsx_check.py "dump".
std::optional<QJsonObject> dump_workbook(const QString& path);
// Zip entry name -> hash of its content.
std::optional<QJsonObject> zip_entries(const QString& path);
// Writes a template made by openpyxl ("header" or "two_sheets").
bool make_template(const QString& kind, const QString& path);
// Reads and saves the workbook with openpyxl: the same cells as another program writes them.
bool resave_workbook(const QString& path);

// {"type": ..., "value": ..., "format": ...} of a cell; empty when the cell holds nothing.
QJsonObject cell_of(const QJsonObject& dump, const QString& sheet, const QString& ref);

// Hand-made workbooks.
inline const QByteArray DECLARATION = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
// A worksheet part with `body` inside the root element.
QByteArray worksheet(const QByteArray& body);
// The workbook's relationships: sheet rId1 and, unless empty, styles rId2.
QByteArray workbook_rels(const QByteArray& sheet_target, const QByteArray& styles_target);
// Styles with cell format 1 in a bold font, and `number_formats` (a <numFmts> element) when given.
QByteArray crafted_styles(const QByteArray& number_formats = {});
// A workbook with one sheet "Лист1" (xl/worksheets/sheet1.xml) and, when
// `with_styles`, the styles part xl/styles.xml of crafted_styles().
ZipEntries crafted_workbook(const QByteArray& sheet_xml, bool with_styles = true,
                            const QByteArray& workbook_properties = {}, const QByteArray& active_tab = "0");
// `parts` with the content of `name` replaced, or added when it is not there.
ZipEntries with_part(ZipEntries parts, const QString& name, const QByteArray& content);
ZipEntries without_part(ZipEntries parts, const QString& name);

// Writes a zip file with these entries, in this order; deflated, or stored as they are.
bool write_zip(const QString& path, const ZipEntries& entries, bool stored = false);
// The bytes of such a zip file; empty when it cannot be made.
QByteArray zip_bytes(const ZipEntries& entries, bool stored = false);

// What one append may change in a workbook, for append_difference().
struct AppendedRow {
    QString sheet_part;         // zip entry of the active sheet
    QString styles_part;        // zip entry of the styles part after the append
    bool styles_added = false;  // the workbook had no styles part before
    qint64 row = 0;             // number of the appended row
};

// Empty when `after` is the workbook `before` with one row appended as the
// workbook layer promises; otherwise the first difference found. Promised:
// the same entries (and the styles part when it was added); every entry but
// the active sheet and the styles with the same compressed data; in the sheet
// every element, attribute, text, comment and processing instruction the same
// but the appended row and the <dimension> reference; in the styles the same
// but number formats and cell formats added (and their counts); when the
// styles part was added, [Content_Types].xml and relationships only added to.
QString append_difference(const QByteArray& before, const QByteArray& after, const AppendedRow& appended);

// The unpacked content of entry `name` of the zip file at `path`; empty when it cannot be read.
QByteArray zip_part(const QString& path, const QString& name);

QByteArray file_bytes(const QString& path);
// Names in a folder, "." and ".." left out.
QStringList folder_entries(const QString& folder);

// The LibreOffice program, or empty when it is not installed.
QString libreoffice_program();

// Makes a file or folder refuse writes while it lives: the immutable flag
// (chattr +i) when running as root, who passes over permissions, otherwise
// the permission bits.
class WriteProtection {
public:
    explicit WriteProtection(const QString& path);
    ~WriteProtection();
    WriteProtection(const WriteProtection&) = delete;
    WriteProtection& operator=(const WriteProtection&) = delete;

    bool active() const { return method_ != Method::none; }

private:
    enum class Method { none, immutable_flag, permissions };
    QString path_;
    Method method_ = Method::none;
    QFileDevice::Permissions old_permissions_;
};
