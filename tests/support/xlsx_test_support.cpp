#include "tests/support/xlsx_test_support.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtGlobal>

#include <zip.h>

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Debian's interpreter: the one that has python3-openpyxl.
const QString PYTHON = QStringLiteral("/usr/bin/python3");

QString checker_script()
{
    return qEnvironmentVariable("LUMTA_SOURCE_DIR") + QStringLiteral("/tests/services/xlsx_check.py");
}

std::optional<QByteArray> run_checker_raw(const QStringList& arguments)
{
    QProcess process;
    process.start(PYTHON, QStringList{checker_script()} + arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        qWarning("xlsx_check.py %s failed: %s %s", qPrintable(arguments.join(' ')),
                 qPrintable(process.errorString()), process.readAllStandardError().constData());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// A zip archive in memory, read with libzip; the bytes must outlive the view.
class ZipView {
public:
    explicit ZipView(const QByteArray& data)
    {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source =
            zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, &error);
        if (source) {
            archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
            if (!archive_)
                zip_source_free(source);
        }
        zip_error_fini(&error);
    }
    ~ZipView()
    {
        if (archive_)
            zip_discard(archive_);
    }
    ZipView(const ZipView&) = delete;
    ZipView& operator=(const ZipView&) = delete;

    bool ok() const { return archive_ != nullptr; }

    QStringList names() const
    {
        QStringList names;
        for (zip_int64_t i = 0; i < zip_get_num_entries(archive_, 0); ++i)
            names << QString::fromUtf8(zip_get_name(archive_, static_cast<zip_uint64_t>(i), 0));
        return names;
    }

    // The entry's sizes, checksum and method with its data, compressed as
    // stored, or (`compressed` false) unpacked and checked.
    std::optional<QByteArray> read(const QString& name, bool compressed) const
    {
        const zip_int64_t index = zip_name_locate(archive_, name.toUtf8().constData(), 0);
        zip_stat_t stat;
        if (index < 0 || zip_stat_index(archive_, static_cast<zip_uint64_t>(index), 0, &stat) != 0)
            return std::nullopt;
        zip_file_t* file =
            zip_fopen_index(archive_, static_cast<zip_uint64_t>(index), compressed ? ZIP_FL_COMPRESSED : 0);
        if (!file)
            return std::nullopt;
        QByteArray data;
        char buffer[65536];
        zip_int64_t read = 0;
        while ((read = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, static_cast<int>(read));
        zip_fclose(file);
        if (read < 0)
            return std::nullopt;
        if (!compressed)
            return data;
        return QByteArray::number(static_cast<qulonglong>(stat.size)) + ' '
               + QByteArray::number(static_cast<qulonglong>(stat.comp_size)) + ' ' + QByteArray::number(stat.crc) + ' '
               + QByteArray::number(stat.comp_method) + ' ' + data;
    }

private:
    zip_t* archive_ = nullptr;
};

enum class PartKind { plain, sheet, styles };

// The nodes of an XML part as lines: "<name a=v" a start tag (attributes and
// namespace declarations sorted), ">" an end tag, "#" text (CDATA included,
// neighbours merged), "!" a comment, "?" a processing instruction. In a sheet
// the rows numbered `row` of the first <sheetData> are left out, and so are
// the reference of <dimension> and a <dimension> with nothing in it; in
// styles the first <numFmts> and <cellXfs> go to `formats`, without counts.
struct PartNodes {
    QStringList main;
    QStringList formats;
    QString error;
};

PartNodes part_nodes(const QByteArray& xml, PartKind kind, qint64 row)
{
    enum class Channel { main, formats, skipped };
    PartNodes nodes;
    QXmlStreamReader reader(xml);
    std::vector<Channel> channels;  // of the open elements
    QString text;
    bool sheet_data_seen = false;
    bool in_sheet_data = false;
    bool num_fmts_seen = false;
    bool cell_xfs_seen = false;
    int dimension_at = -1;
    qint64 row_number = 0;
    const auto channel = [&channels] { return channels.empty() ? Channel::main : channels.back(); };
    const auto put = [&nodes](Channel to, const QString& line) {
        if (to == Channel::main)
            nodes.main << line;
        else if (to == Channel::formats)
            nodes.formats << line;
    };
    const auto flush = [&] {
        if (!text.isEmpty())
            put(channel(), QLatin1Char('#') + text);
        text.clear();
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            flush();
            const size_t depth = channels.size();
            const QString local = reader.name().toString();
            Channel to = channel();
            QString left_out;
            if (to == Channel::main && depth == 1) {
                if (kind == PartKind::sheet && local == QLatin1String("sheetData") && !sheet_data_seen)
                    sheet_data_seen = in_sheet_data = true;
                if (kind == PartKind::sheet && local == QLatin1String("dimension")) {
                    left_out = QStringLiteral("ref");
                    dimension_at = nodes.main.size();
                }
                if (kind == PartKind::styles
                    && ((local == QLatin1String("numFmts") && !std::exchange(num_fmts_seen, true))
                        || (local == QLatin1String("cellXfs") && !std::exchange(cell_xfs_seen, true)))) {
                    to = Channel::formats;
                    left_out = QStringLiteral("count");
                }
            }
            if (to == Channel::main && depth == 2 && in_sheet_data && local == QLatin1String("row")) {
                const QString r = reader.attributes().value(QLatin1String("r")).toString();
                bool ok = false;
                const qint64 number = r.toLongLong(&ok);
                row_number = ok ? number : row_number + 1;
                if (row_number == row)
                    to = Channel::skipped;
            }
            QStringList attributes;
            for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations())
                attributes << QStringLiteral("xmlns:%1=%2").arg(declaration.prefix(), declaration.namespaceUri());
            for (const QXmlStreamAttribute& attribute : reader.attributes()) {
                if (attribute.qualifiedName() != left_out)
                    attributes << attribute.qualifiedName() + QLatin1Char('=') + attribute.value();
            }
            attributes.sort();
            put(to, QLatin1Char('<') + reader.qualifiedName() + QLatin1Char(' ') + attributes.join(QLatin1Char(' ')));
            channels.push_back(to);
            break;
        }
        case QXmlStreamReader::EndElement: {
            flush();
            const Channel to = channel();
            channels.pop_back();
            if (channels.size() == 1 && reader.name() == QLatin1String("sheetData"))
                in_sheet_data = false;
            if (channels.size() == 1 && to == Channel::main && dimension_at >= 0
                && reader.name() == QLatin1String("dimension")) {
                const bool empty = nodes.main.size() == dimension_at + 1;
                dimension_at = -1;
                if (empty) {
                    nodes.main.removeLast();
                    break;
                }
            }
            put(to, QStringLiteral(">"));
            break;
        }
        case QXmlStreamReader::Characters:
            if (!channels.empty())  // outside the root only whitespace
                text += reader.text();
            break;
        case QXmlStreamReader::Comment:
            flush();
            put(channel(), QLatin1Char('!') + reader.text());
            break;
        case QXmlStreamReader::ProcessingInstruction:
            flush();
            put(channel(), QLatin1Char('?') + reader.processingInstructionTarget() + QLatin1Char(' ')
                                + reader.processingInstructionData());
            break;
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            nodes.error = QStringLiteral("unexpected ") + reader.tokenString();
            return nodes;
        default:
            break;
        }
    }
    if (reader.hasError())
        nodes.error = reader.errorString();
    return nodes;
}

QString first_difference(const QStringList& before, const QStringList& after)
{
    for (int i = 0; i < std::max(before.size(), after.size()); ++i) {
        const QString was = i < before.size() ? before[i] : QStringLiteral("(nothing)");
        const QString is = i < after.size() ? after[i] : QStringLiteral("(nothing)");
        if (was != is)
            return QStringLiteral("node %1 was «%2», is «%3»").arg(i).arg(was.left(200), is.left(200));
    }
    return {};
}

// Every node of `before` is in `after`, in the same order.
bool kept_in_order(const QStringList& before, const QStringList& after)
{
    int at = 0;
    for (const QString& node : after) {
        if (at < before.size() && node == before[at])
            ++at;
    }
    return at == before.size();
}

}  // namespace

QString append_difference(const QByteArray& before, const QByteArray& after, const AppendedRow& appended)
{
    const ZipView old_zip(before);
    const ZipView new_zip(after);
    if (!old_zip.ok() || !new_zip.ok())
        return QStringLiteral("not a zip archive");
    QStringList expected = old_zip.names();
    if (appended.styles_added)
        expected << appended.styles_part;
    QStringList names = new_zip.names();
    expected.sort();
    names.sort();
    if (names != expected)
        return QStringLiteral("entries were %1, are %2").arg(expected.join(QLatin1Char(' ')), names.join(QLatin1Char(' ')));

    for (const QString& name : old_zip.names()) {
        const bool sheet = name.compare(appended.sheet_part, Qt::CaseInsensitive) == 0;
        const bool styles = name.compare(appended.styles_part, Qt::CaseInsensitive) == 0;
        // Part names are case-insensitive.
        const bool added_to = appended.styles_added
                              && (name.compare(QLatin1String("[Content_Types].xml"), Qt::CaseInsensitive) == 0
                                  || name.endsWith(QLatin1String(".rels"), Qt::CaseInsensitive));
        if (!sheet && !styles) {
            const auto was = old_zip.read(name, true);
            const auto is = new_zip.read(name, true);
            if (!was || !is)
                return name + QStringLiteral(": cannot be read");
            if (*was == *is)
                continue;
            if (!added_to)
                return name + QStringLiteral(": changed");
        }
        const auto was = old_zip.read(name, false);
        const auto is = new_zip.read(name, false);
        if (!was || !is)
            return name + QStringLiteral(": cannot be unpacked");
        const PartKind kind = sheet ? PartKind::sheet : styles ? PartKind::styles : PartKind::plain;
        const PartNodes old_nodes = part_nodes(*was, kind, appended.row);
        const PartNodes new_nodes = part_nodes(*is, kind, appended.row);
        if (!old_nodes.error.isEmpty() || !new_nodes.error.isEmpty())
            return name + QStringLiteral(": not well-formed: ") + old_nodes.error + QLatin1Char(' ') + new_nodes.error;
        if (kind == PartKind::plain) {
            if (!kept_in_order(old_nodes.main, new_nodes.main))
                return name + QStringLiteral(": lost nodes");
            continue;
        }
        const QString difference = first_difference(old_nodes.main, new_nodes.main);
        if (!difference.isEmpty())
            return name + QStringLiteral(": ") + difference;
        if (!kept_in_order(old_nodes.formats, new_nodes.formats))
            return name + QStringLiteral(": lost number or cell formats");
    }
    return {};
}

QByteArray worksheet(const QByteArray& body)
{
    return DECLARATION
           + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
             R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
           + body + "</worksheet>";
}

QByteArray workbook_rels(const QByteArray& sheet_target, const QByteArray& styles_target)
{
    const QByteArray kinds = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    QByteArray rels = DECLARATION
                      + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                      + "<Relationship Id=\"rId1\" Type=\"" + kinds + "worksheet\" Target=\"" + sheet_target + "\"/>";
    if (!styles_target.isEmpty())
        rels += "<Relationship Id=\"rId2\" Type=\"" + kinds + "styles\" Target=\"" + styles_target + "\"/>";
    return rels + "</Relationships>";
}

QByteArray crafted_styles(const QByteArray& number_formats)
{
    return DECLARATION + R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)" + number_formats
           + R"(<fonts count="2"><font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font></fonts>)"
             R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
             R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
             R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
             R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
             R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/></cellXfs>)"
             R"(<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles></styleSheet>)";
}

ZipEntries crafted_workbook(const QByteArray& sheet_xml, bool with_styles, const QByteArray& workbook_properties,
                            const QByteArray& active_tab)
{
    QByteArray types = DECLARATION
                       + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                         R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                         R"(<Default Extension="xml" ContentType="application/xml"/>)"
                         R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
                         R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
    if (with_styles)
        types += R"(<Override PartName="/xl/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";
    types += "</Types>";
    ZipEntries parts = {
        {QStringLiteral("[Content_Types].xml"), types},
        {QStringLiteral("_rels/.rels"),
         DECLARATION
             + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
               R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
               R"(</Relationships>)"},
        {QStringLiteral("xl/workbook.xml"),
         DECLARATION
             + R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
             + workbook_properties + R"(<bookViews><workbookView activeTab=")" + active_tab + R"("/></bookViews>)"
             + R"(<sheets><sheet name="Лист1" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
        {QStringLiteral("xl/_rels/workbook.xml.rels"),
         workbook_rels("worksheets/sheet1.xml", with_styles ? QByteArray("styles.xml") : QByteArray())},
        {QStringLiteral("xl/worksheets/sheet1.xml"), sheet_xml},
    };
    if (with_styles)
        parts.emplace_back(QStringLiteral("xl/styles.xml"), crafted_styles());
    return parts;
}

ZipEntries with_part(ZipEntries parts, const QString& name, const QByteArray& content)
{
    const auto found = std::find_if(parts.begin(), parts.end(), [&](const auto& part) { return part.first == name; });
    if (found == parts.end())
        parts.emplace_back(name, content);
    else
        found->second = content;
    return parts;
}

ZipEntries without_part(ZipEntries parts, const QString& name)
{
    parts.erase(std::remove_if(parts.begin(), parts.end(), [&](const auto& part) { return part.first == name; }),
                parts.end());
    return parts;
}

std::optional<QJsonObject> run_xlsx_check(const QStringList& arguments)
{
    const auto output = run_checker_raw(arguments);
    if (!output)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*output, &error);
    if (!document.isObject()) {
        qWarning("xlsx_check.py gave no JSON object: %s", qPrintable(error.errorString()));
        return std::nullopt;
    }
    return document.object();
}

std::optional<QJsonObject> dump_workbook(const QString& path)
{
    return run_xlsx_check({QStringLiteral("dump"), path});
}

std::optional<QJsonObject> zip_entries(const QString& path)
{
    return run_xlsx_check({QStringLiteral("entries"), path});
}

bool make_template(const QString& kind, const QString& path)
{
    return run_checker_raw({QStringLiteral("make"), kind, path}).has_value();
}

bool resave_workbook(const QString& path)
{
    return run_checker_raw({QStringLiteral("resave"), path}).has_value();
}

QJsonObject cell_of(const QJsonObject& dump, const QString& sheet, const QString& ref)
{
    return dump[QStringLiteral("cells")].toObject()[sheet].toObject()[ref].toObject();
}

bool write_zip(const QString& path, const ZipEntries& entries, bool stored)
{
    int error = 0;
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const auto& [name, content] : entries) {
        zip_source_t* source =
            zip_source_buffer(archive, content.constData(), static_cast<zip_uint64_t>(content.size()), 0);
        const zip_int64_t index =
            source ? zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        if (stored && zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
            zip_discard(archive);
            return false;
        }
    }
    return zip_close(archive) == 0;
}

QByteArray zip_bytes(const ZipEntries& entries, bool stored)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("made.zip"));
    return dir.isValid() && write_zip(path, entries, stored) ? file_bytes(path) : QByteArray();
}

QByteArray zip_part(const QString& path, const QString& name)
{
    const QByteArray bytes = file_bytes(path);  // the view reads it in place
    const ZipView zip(bytes);
    return zip.ok() ? zip.read(name, false).value_or(QByteArray()) : QByteArray();
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList folder_entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

QString libreoffice_program()
{
    for (const QString& name : {QStringLiteral("libreoffice"), QStringLiteral("soffice")}) {
        const QString program = QStandardPaths::findExecutable(name);
        if (!program.isEmpty())
            return program;
    }
    return {};
}

WriteProtection::WriteProtection(const QString& path) : path_(path), old_permissions_(QFile::permissions(path))
{
    if (geteuid() == 0) {
        if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path_}) == 0)
            method_ = Method::immutable_flag;
        return;
    }
    const QFileDevice::Permissions write =
        QFileDevice::WriteOwner | QFileDevice::WriteUser | QFileDevice::WriteGroup | QFileDevice::WriteOther;
    if (QFile::setPermissions(path_, old_permissions_ & ~write))
        method_ = Method::permissions;
}

WriteProtection::~WriteProtection()
{
    if (method_ == Method::immutable_flag)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), path_});
    else if (method_ == Method::permissions)
        QFile::setPermissions(path_, old_permissions_);
}
