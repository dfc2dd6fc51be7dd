#include "services/xlsx/workbook.h"

#include "core/save_file.h"
#include "core/system_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QTextCodec>
#include <QUrl>
#include <QXmlStreamReader>

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace services {

namespace {

const QString REL_NS = QStringLiteral("http://schemas.openxmlformats.org/officeDocument/2006/relationships");
const QString STRICT_REL_NS = QStringLiteral("http://purl.oclc.org/ooxml/officeDocument/relationships");
const QString STYLES_REL_TYPE = REL_NS + QStringLiteral("/styles");
const QString STYLES_CONTENT_TYPE =
    QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml");
const QString CONTENT_TYPES_PART = QStringLiteral("[Content_Types].xml");
const QString PACKAGE_RELS_PART = QStringLiteral("_rels/.rels");
const QString DATE_TIME_FORMAT = QStringLiteral("DD.MM.YYYY HH:MM:SS");

constexpr int MAX_ROWS = 1048576;
constexpr int MAX_COLUMNS = 16384;
constexpr int FIRST_CUSTOM_NUMBER_FORMAT = 164;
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

[[noreturn]] void throw_format_error(const QString& path, const QString& what)
{
    throw XlsxFormatError(
        QStringLiteral("Файл %1 не является книгой XLSX: %2").arg(QDir::toNativeSeparators(path), what).toStdString());
}

QString size_text(qint64 bytes)
{
    constexpr qint64 megabyte = 1024 * 1024;
    return bytes >= megabyte && bytes % megabyte == 0 ? QStringLiteral("%1 МБ").arg(bytes / megabyte)
                                                      : QStringLiteral("%1 байт").arg(bytes);
}

// The limits of one reading and what is left of them.
struct ReadBudget {
    explicit ReadBudget(const XlsxLimits& limits_)
        : limits(limits_), bytes_left(limits_.parts_size), nodes_left(limits_.nodes)
    {
    }
    XlsxLimits limits;
    qint64 bytes_left;
    qint64 nodes_left;
};

[[noreturn]] void throw_limit_error(const QString& path, const QString& what)
{
    throw XlsxLimitError(QStringLiteral("Файл %1 слишком велик для отчета: %2")
                             .arg(QDir::toNativeSeparators(path), what)
                             .toStdString());
}

// ---------------------------------------------------------------------------
// Access refused or another failure: the operating system's error code decides.

[[noreturn]] void throw_file_error(bool access_refused, const QString& what, const QString& path, const QString& reason)
{
    const std::string message =
        QStringLiteral("%1 %2: %3").arg(what, QDir::toNativeSeparators(path), system_error_text(reason)).toStdString();
    if (access_refused)
        throw XlsxAccessDeniedError(message);
    throw XlsxError(message);
}

// The workbook's failures keep their own kinds for the report's messages.
void save_workbook_file(const QString& path, const QByteArray& data)
{
    try {
        write_file_atomically(path, data);
    } catch (const FileWriteError& error) {
        if (error.access_refused())
            throw XlsxAccessDeniedError(error.what());
        throw XlsxError(error.what());
    }
}

QByteArray read_file(const QString& path, qint64 max_size)
{
    const QString what = QStringLiteral("Невозможно прочитать файл");
    QFile file(path);
    if (!file.exists())
        throw_file_error(false, what, path, QStringLiteral("файл не существует"));
    clear_os_error();
    if (!file.open(QIODevice::ReadOnly)) {
        const OsError error = capture_os_error();
        throw_file_error(is_access_refused(error, file.error()), what, path, file.errorString());
    }
    if (file.size() > max_size)
        throw_limit_error(path, QStringLiteral("файл больше %1").arg(size_text(max_size)));
    QByteArray data = file.readAll();
    if (data.size() > max_size)  // grown since the size was asked
        throw_limit_error(path, QStringLiteral("файл больше %1").arg(size_text(max_size)));
    if (file.error() != QFileDevice::NoError)
        throw_file_error(false, what, path, file.errorString());
    return data;
}

// ---------------------------------------------------------------------------
// Zip archives in memory.

struct ArchiveDeleter {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceDeleter {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct FileCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveDeleter>;
using SourcePtr = std::unique_ptr<zip_source_t, SourceDeleter>;

class ZipError {
public:
    ZipError() { zip_error_init(&error_); }
    ~ZipError() { zip_error_fini(&error_); }
    ZipError(const ZipError&) = delete;
    ZipError& operator=(const ZipError&) = delete;
    zip_error_t* get() { return &error_; }
    QString text() { return QString::fromLocal8Bit(zip_error_strerror(&error_)); }

private:
    zip_error_t error_;
};

QDomDocument parse_xml(const QByteArray& xml, const QString& path, const QString& part, ReadBudget& budget);

bool is_directory_entry(const QString& name)
{
    return name.endsWith(QLatin1Char('/'));
}

// Adds `value`; false when it was there already.
bool insert_unique(QSet<QString>& set, const QString& value)
{
    const int size = set.size();
    set.insert(value);
    return set.size() != size;
}

// Reads the entries of an archive held in memory; `data` must outlive it.
class ZipReader {
public:
    ZipReader(const QByteArray& data, const QString& path, const XlsxLimits& limits) : path_(path), budget_(limits)
    {
        ZipError error;
        SourcePtr source(
            zip_source_buffer_create(data.constData(), static_cast<zip_uint64_t>(data.size()), 0, error.get()));
        if (!source)
            throw XlsxError(error.text().toStdString());
        archive_.reset(zip_open_from_source(source.get(), ZIP_RDONLY, error.get()));
        if (!archive_)
            throw_format_error(path, QStringLiteral("это не архив ZIP (%1)").arg(error.text()));
        source.release();  // the archive owns it now
    }

    // Part names are case-insensitive in a package, so two entries whose names
    // differ only in case would be one part that programs read differently.
    QStringList names() const
    {
        QStringList names;
        QSet<QString> folded;
        const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
        if (count > budget_.limits.entries)
            throw_limit_error(path_, QStringLiteral("в архиве больше %1 записей").arg(budget_.limits.entries));
        for (zip_int64_t i = 0; i < count; ++i) {
            const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(i), 0);
            if (!name)
                throw_format_error(path_, QStringLiteral("запись %1 архива не читается").arg(i));
            names.append(QString::fromUtf8(name));
            if (!is_directory_entry(names.last()) && !insert_unique(folded, names.last().toCaseFolded()))
                throw_format_error(path_, QStringLiteral("часть %1 записана в архиве дважды").arg(names.last()));
        }
        return names;
    }

    // The part `name`, parsed; every part read counts against the limits.
    QDomDocument parse(const QString& name)
    {
        return parse_xml(read(name), path_, name, budget_);
    }

private:
    // Part names are case-insensitive in a package.
    QByteArray read(const QString& name)
    {
        const zip_int64_t index = zip_name_locate(archive_.get(), name.toUtf8().constData(), ZIP_FL_NOCASE);
        if (index < 0)
            throw_format_error(path_, QStringLiteral("нет части %1").arg(name));
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0
            || !(stat.valid & ZIP_STAT_SIZE))
            throw_format_error(path_, QStringLiteral("часть %1 не читается").arg(name));
        if (stat.size > static_cast<zip_uint64_t>(budget_.limits.part_size))
            throw_limit_error(path_, QStringLiteral("часть %1 больше %2").arg(name, size_text(budget_.limits.part_size)));
        if (stat.size > static_cast<zip_uint64_t>(budget_.bytes_left))
            throw_limit_error(path_,
                              QStringLiteral("части книги вместе больше %1").arg(size_text(budget_.limits.parts_size)));
        budget_.bytes_left -= static_cast<qint64>(stat.size);

        const std::unique_ptr<zip_file_t, FileCloser> file(
            zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0));
        if (!file)
            throw_format_error(path_, QStringLiteral("часть %1 не читается (%2)")
                                          .arg(name, QString::fromLocal8Bit(zip_strerror(archive_.get()))));
        // libzip compares the checksum and the size only when a read meets the
        // end of the data, so the reading goes on until a read returns nothing.
        QByteArray content(static_cast<int>(stat.size), Qt::Uninitialized);
        zip_uint64_t done = 0;
        for (;;) {
            char beyond = 0;
            const zip_int64_t read = done < stat.size
                                         ? zip_fread(file.get(), content.data() + done, stat.size - done)
                                         : zip_fread(file.get(), &beyond, 1);
            if (read < 0)
                throw_format_error(path_, QStringLiteral("часть %1 повреждена (%2)")
                                              .arg(name, QString::fromLocal8Bit(zip_file_strerror(file.get()))));
            if (read == 0)
                break;
            done += static_cast<zip_uint64_t>(read);
            if (done > stat.size)
                break;
        }
        if (done != stat.size)
            throw_format_error(path_, QStringLiteral("часть %1 повреждена (её длина не та, что указана в архиве)")
                                          .arg(name));
        return content;
    }

    QString path_;
    ArchivePtr archive_;
    ReadBudget budget_;
};

// Returns `base` (an archive, or empty for a new one) with `parts` replaced or added.
// Entries not named in `parts` keep their compressed data as it was.
QByteArray write_archive(const QByteArray& base, const std::vector<std::pair<QString, QByteArray>>& parts)
{
    ZipError error;
    // The written archive may keep pieces of the old buffer (libzip clones the
    // unchanged beginning), so libzip must own that buffer and free it itself.
    void* owned = nullptr;
    if (!base.isEmpty()) {
        owned = std::malloc(static_cast<size_t>(base.size()));
        if (!owned)
            throw std::bad_alloc();
        std::memcpy(owned, base.constData(), static_cast<size_t>(base.size()));
    }
    SourcePtr source(zip_source_buffer_create(owned, static_cast<zip_uint64_t>(base.size()), 1, error.get()));
    if (!source) {
        std::free(owned);
        throw XlsxError(error.text().toStdString());
    }
    const int flags = base.isEmpty() ? (ZIP_CREATE | ZIP_TRUNCATE) : 0;
    ArchivePtr archive(zip_open_from_source(source.get(), flags, error.get()));
    if (!archive)
        throw XlsxError(QStringLiteral("Невозможно собрать архив: %1").arg(error.text()).toStdString());
    zip_source_keep(source.get());  // read back after the archive is closed

    const auto fail = [&archive](const QString& name) {
        throw XlsxError(QStringLiteral("Невозможно записать часть %1: %2")
                            .arg(name, QString::fromLocal8Bit(zip_strerror(archive.get())))
                            .toStdString());
    };
    for (const auto& [name, content] : parts) {
        zip_source_t* part = zip_source_buffer_create(content.constData(), static_cast<zip_uint64_t>(content.size()),
                                                      0, error.get());
        if (!part)
            throw XlsxError(error.text().toStdString());
        const QByteArray utf8_name = name.toUtf8();
        zip_int64_t index = zip_name_locate(archive.get(), utf8_name.constData(), ZIP_FL_NOCASE);
        if (index >= 0) {
            if (zip_file_replace(archive.get(), static_cast<zip_uint64_t>(index), part, 0) != 0) {
                zip_source_free(part);
                fail(name);
            }
        } else {
            index = zip_file_add(archive.get(), utf8_name.constData(), part, ZIP_FL_ENC_UTF_8);
            if (index < 0) {
                zip_source_free(part);
                fail(name);
            }
        }
        if (zip_set_file_compression(archive.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) != 0)
            fail(name);
    }
    if (zip_close(archive.get()) != 0)
        fail(QStringLiteral("*"));
    archive.release();  // zip_close freed it

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(source.get(), &stat) != 0 || zip_source_open(source.get()) != 0)
        throw XlsxError("Невозможно прочитать собранный архив");
    QByteArray result(static_cast<int>(stat.size), Qt::Uninitialized);
    const zip_int64_t read = zip_source_read(source.get(), result.data(), stat.size);
    zip_source_close(source.get());
    if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size)
        throw XlsxError("Невозможно прочитать собранный архив");
    return result;
}

// ---------------------------------------------------------------------------
// XML. Parts are parsed without namespace processing in the tree (elements
// keep their qualified names and namespace declarations stay attributes), so
// that they are written back as they came; elements are matched by local name.

bool is_xml_char(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
           || (c >= 0x10000 && c <= 0x10FFFF);
}

bool is_name_start_char(char32_t c)
{
    return c == ':' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6)
           || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D)
           || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F)
           || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF)
           || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(char32_t c)
{
    return is_name_start_char(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7
           || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// Code points of `text`; an unpaired surrogate gives 0, which no check accepts.
std::u32string code_points(QStringView text)
{
    std::u32string points;
    points.reserve(static_cast<size_t>(text.size()));
    for (int i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            points.push_back(QChar::surrogateToUcs4(c, text[i + 1].unicode()));
            ++i;
        } else {
            points.push_back(QChar::isSurrogate(c) ? 0 : c);
        }
    }
    return points;
}

// The reader lets an unpaired surrogate of a UTF-16 part through; it could not be written back.
bool is_xml_text(QStringView text)
{
    const std::u32string points = code_points(text);
    return std::all_of(points.begin(), points.end(), is_xml_char);
}

// A processing instruction's target: an XML name without a colon. The reader
// checks it only when data follows the target.
bool is_target_name(QStringView name)
{
    const std::u32string points = code_points(name);
    return !points.empty() && points[0] != ':' && is_name_start_char(points[0])
           && std::all_of(points.begin() + 1, points.end(), [](char32_t c) { return c != ':' && is_name_char(c); });
}

// How Qt's reader decodes a part before any encoding declaration: UTF-16 and
// UTF-32 by byte order mark or a leading '<', UTF-8 otherwise.
enum class XmlEncoding { utf8, utf16, utf32 };

XmlEncoding sniff_encoding(const QByteArray& xml)
{
    if (xml.size() < 4)
        return XmlEncoding::utf8;
    const auto byte = [&xml](int i) { return static_cast<unsigned char>(xml[i]); };
    if ((byte(0) == 0 && byte(1) == 0 && byte(2) == 0xFE && byte(3) == 0xFF)
        || (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0 && byte(3) == 0)
        || (byte(0) == '<' && byte(1) == 0 && byte(2) == 0 && byte(3) == 0)
        || (byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) == '<'))
        return XmlEncoding::utf32;
    if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == '<' && byte(1) == 0)
        || (byte(0) == 0 && byte(1) == '<'))
        return XmlEncoding::utf16;
    return XmlEncoding::utf8;
}

bool starts_with_at(const QString& text, int at, QLatin1String prefix)
{
    return QStringView(text).mid(at).startsWith(prefix);
}

// Walks the markup of `text` as the reader will see it and refuses, before the
// reader runs, what would cost it more than the limits allow.
void check_markup(const QString& text, const QString& path, const QString& part, const XlsxLimits& limits)
{
    const int size = text.size();
    std::vector<int> declarations = {0};  // in scope, per open element
    const auto skip_past = [&text, size](int from, QLatin1String end) {
        const int at = text.indexOf(end, from);
        return at < 0 ? size : at + end.size();
    };
    for (int i = text.indexOf(QLatin1Char('<')); i >= 0 && i < size; i = text.indexOf(QLatin1Char('<'), i)) {
        if (starts_with_at(text, i, QLatin1String("<!--"))) {
            i = skip_past(i + 4, QLatin1String("-->"));
        } else if (starts_with_at(text, i, QLatin1String("<![CDATA["))) {
            i = skip_past(i + 9, QLatin1String("]]>"));
        } else if (starts_with_at(text, i, QLatin1String("<?"))) {
            i = skip_past(i + 2, QLatin1String("?>"));
        } else if (starts_with_at(text, i, QLatin1String("<!"))) {
            throw_format_error(path, QStringLiteral("часть %1 содержит DTD").arg(part));
        } else if (starts_with_at(text, i, QLatin1String("</"))) {
            if (declarations.size() > 1)
                declarations.pop_back();
            i = skip_past(i + 2, QLatin1String(">"));
        } else {
            // A start tag: every '=' outside a quoted value is one attribute.
            int attributes = 0;
            int declared = 0;
            QString word;  // the name before an '=', as far as "xmlns:" tells
            bool in_word = false;
            bool empty_element = false;
            int j = i + 1;
            for (; j < size && text[j] != QLatin1Char('>'); ++j) {
                const QChar c = text[j];
                empty_element = c == QLatin1Char('/');
                if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
                    const int close = text.indexOf(c, j + 1);
                    j = close < 0 ? size - 1 : close;
                    in_word = false;
                } else if (c == QLatin1Char('=')) {
                    ++attributes;
                    if (word == QLatin1String("xmlns") || word.startsWith(QLatin1String("xmlns:")))
                        ++declared;
                    in_word = false;
                } else if (c.isSpace() || c == QLatin1Char('/')) {
                    in_word = false;
                } else {
                    if (!in_word)
                        word.clear();
                    in_word = true;
                    if (word.size() < 6)
                        word += c;
                }
            }
            if (attributes > limits.attributes)
                throw_limit_error(path,
                                  QStringLiteral("у элемента части %1 больше %2 атрибутов").arg(part).arg(limits.attributes));
            if (!empty_element) {
                declarations.push_back(declarations.back() + declared);
                if (declarations.back() > limits.namespace_declarations)
                    throw_limit_error(path, QStringLiteral("в части %1 больше %2 объявлений пространств имен")
                                                .arg(part)
                                                .arg(limits.namespace_declarations));
                if (static_cast<int>(declarations.size()) > limits.depth + 1)
                    throw_limit_error(path, QStringLiteral("элементы части %1 вложены глубже %2 уровней")
                                                .arg(part)
                                                .arg(limits.depth));
            }
            i = j + 1;
        }
    }
}

// Every node made counts against `nodes_left`.
QDomDocument parse_xml(const QByteArray& xml, const QString& path, const QString& part, ReadBudget& budget)
{
    // A package's parts are UTF-8 or UTF-16; so the markup check can read
    // them as the reader will, whatever an encoding declaration says later.
    const XmlEncoding encoding = sniff_encoding(xml);
    if (encoding == XmlEncoding::utf32)
        throw_format_error(path, QStringLiteral("часть %1 записана в кодировке UTF-32").arg(part));
    const bool big_endian = xml.startsWith("\xfe\xff") || xml.startsWith(QByteArray("\0<", 2));
    const int mib = encoding == XmlEncoding::utf8 ? 106 : big_endian ? 1013 : 1014;  // UTF-8, UTF-16BE, UTF-16LE
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    check_markup(QTextCodec::codecForMib(mib)->toUnicode(xml.constData(), xml.size(), &state), path, part,
                 budget.limits);

    QDomDocument document;
    QXmlStreamReader reader(xml);
    int depth = 0;
    const auto count = [&](qint64 nodes) {
        budget.nodes_left -= nodes;
        if (budget.nodes_left < 0)
            throw_limit_error(path, QStringLiteral("в частях книги больше %1 узлов XML").arg(budget.limits.nodes));
    };
    const auto refuse = [&](const QString& what) {
        throw_format_error(path, QStringLiteral("часть %1 не является правильным XML (строка %2, столбец %3: %4)")
                                     .arg(part)
                                     .arg(reader.lineNumber())
                                     .arg(reader.columnNumber())
                                     .arg(what));
    };
    const auto checked = [&](QStringView text) {
        if (!is_xml_text(text))
            refuse(QStringLiteral("недопустимый символ"));
        return text.toString();
    };
    // A null `current` stands for the document, whose handle becomes valid
    // only when it makes its first node: `node` is made before the handle is taken.
    QDomNode current;
    const auto append = [&document, &current](const QDomNode& node) {
        (current.isNull() ? QDomNode(document) : current).appendChild(node);
    };
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument: {
            const QString declared = reader.documentEncoding().toString();
            if (!declared.isEmpty()
                && declared.compare(encoding == XmlEncoding::utf16 ? QLatin1String("UTF-16") : QLatin1String("UTF-8"),
                                    Qt::CaseInsensitive)
                       != 0)
                refuse(QStringLiteral("кодировка %1 (в книге допустимы UTF-8 и UTF-16)").arg(declared));
            if (reader.documentVersion().isEmpty())
                break;
            QString declaration = QStringLiteral("version=\"%1\" encoding=\"UTF-8\"").arg(reader.documentVersion());
            if (reader.isStandaloneDocument())
                declaration += QStringLiteral(" standalone=\"yes\"");
            append(document.createProcessingInstruction(QStringLiteral("xml"), declaration));
            break;
        }
        case QXmlStreamReader::StartElement: {
            if (++depth > budget.limits.depth)
                throw_limit_error(path, QStringLiteral("элементы части %1 вложены глубже %2 уровней")
                                            .arg(part)
                                            .arg(budget.limits.depth));
            count(1 + reader.namespaceDeclarations().size() + reader.attributes().size());
            QDomElement element = document.createElement(reader.qualifiedName().toString());
            for (const QXmlStreamNamespaceDeclaration& declaration : reader.namespaceDeclarations()) {
                const QString name = declaration.prefix().isEmpty()
                                         ? QStringLiteral("xmlns")
                                         : QStringLiteral("xmlns:") + declaration.prefix().toString();
                element.setAttribute(name, checked(declaration.namespaceUri()));
            }
            for (const QXmlStreamAttribute& attribute : reader.attributes())
                element.setAttribute(attribute.qualifiedName().toString(), checked(attribute.value()));
            append(element);
            current = element;
            break;
        }
        case QXmlStreamReader::EndElement:
            --depth;
            current = current.parentNode();
            break;
        case QXmlStreamReader::Characters:
            // Whitespace outside the root element is not content.
            if (!current.isNull() && !current.isDocument()) {
                count(1);
                const QString text = checked(reader.text());
                append(reader.isCDATA() ? QDomNode(document.createCDATASection(text))
                                        : QDomNode(document.createTextNode(text)));
            }
            break;
        case QXmlStreamReader::Comment:
            count(1);
            append(document.createComment(checked(reader.text())));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            count(1);
            if (!is_target_name(reader.processingInstructionTarget()))
                refuse(QStringLiteral("цель инструкции обработки «%1» не является именем XML")
                           .arg(reader.processingInstructionTarget().toString()));
            append(document.createProcessingInstruction(reader.processingInstructionTarget().toString(),
                                                        checked(reader.processingInstructionData())));
            break;
        case QXmlStreamReader::DTD:
            throw_format_error(path, QStringLiteral("часть %1 содержит DTD").arg(part));
        case QXmlStreamReader::EntityReference:
            refuse(QStringLiteral("ссылка на необъявленную сущность %1").arg(reader.name().toString()));
            break;
        case QXmlStreamReader::NoToken:
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            break;
        }
    }
    if (reader.hasError())
        refuse(reader.errorString());
    if (document.documentElement().isNull())
        throw_format_error(path, QStringLiteral("часть %1 пуста").arg(part));
    return document;
}

// Characters are escaped where the reader would otherwise read them back
// differently: a carriage return becomes a line feed, and whitespace in an
// attribute value becomes a space.
void append_escaped(QString& out, const QString& text, bool attribute)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += attribute ? QLatin1String("&quot;") : QLatin1String("\"");
            break;
        case '\r':
            out += QLatin1String("&#13;");
            break;
        case '\n':
            out += attribute ? QLatin1String("&#10;") : QLatin1String("\n");
            break;
        case '\t':
            out += attribute ? QLatin1String("&#9;") : QLatin1String("\t");
            break;
        default:
            out += c;
            break;
        }
    }
}

bool is_namespace_declaration(const QString& name)
{
    return name == QLatin1String("xmlns") || name.startsWith(QLatin1String("xmlns:"));
}

// Writes `node` as it was read: nothing is added between nodes.
void append_node(QString& out, const QDomNode& node)
{
    switch (node.nodeType()) {
    case QDomNode::ElementNode: {
        const QDomElement element = node.toElement();
        out += QLatin1Char('<') + element.tagName();
        // The tree keeps no attribute order; namespace declarations go first, then by name.
        const QDomNamedNodeMap map = element.attributes();
        std::vector<std::pair<QString, QString>> attributes;
        for (int i = 0; i < map.count(); ++i) {
            const QDomAttr attribute = map.item(i).toAttr();
            attributes.emplace_back(attribute.name(), attribute.value());
        }
        std::sort(attributes.begin(), attributes.end(), [](const auto& a, const auto& b) {
            return std::make_pair(!is_namespace_declaration(a.first), a.first)
                   < std::make_pair(!is_namespace_declaration(b.first), b.first);
        });
        for (const auto& [name, value] : attributes) {
            out += QLatin1Char(' ') + name + QLatin1String("=\"");
            append_escaped(out, value, true);
            out += QLatin1Char('"');
        }
        if (!element.hasChildNodes()) {
            out += QLatin1String("/>");
            break;
        }
        out += QLatin1Char('>');
        for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
            append_node(out, child);
        out += QLatin1String("</") + element.tagName() + QLatin1Char('>');
        break;
    }
    case QDomNode::TextNode:
        append_escaped(out, node.nodeValue(), false);
        break;
    case QDomNode::CDATASectionNode:
        out += QLatin1String("<![CDATA[") + node.nodeValue() + QLatin1String("]]>");
        break;
    case QDomNode::CommentNode:
        out += QLatin1String("<!--") + node.nodeValue() + QLatin1String("-->");
        break;
    case QDomNode::ProcessingInstructionNode: {
        const QDomProcessingInstruction instruction = node.toProcessingInstruction();
        out += QLatin1String("<?") + instruction.target();
        if (!instruction.data().isEmpty())
            out += QLatin1Char(' ') + instruction.data();
        out += QLatin1String("?>");
        break;
    }
    default:
        break;  // parse_xml makes no other kind of node
    }
}

QByteArray serialize_xml(const QDomDocument& document)
{
    QString out;
    for (QDomNode node = document.firstChild(); !node.isNull(); node = node.nextSibling())
        append_node(out, node);
    return out.toUtf8();
}

QString local_name(const QDomElement& element)
{
    const QString name = element.tagName();
    return name.mid(name.indexOf(QLatin1Char(':')) + 1);
}

QString prefix_of(const QDomElement& element)
{
    const QString name = element.tagName();
    const int colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : name.left(colon);
}

std::vector<QDomElement> child_elements(const QDomNode& parent, const QString& local)
{
    std::vector<QDomElement> found;
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (local_name(child) == local)
            found.push_back(child);
    }
    return found;
}

QDomElement first_child(const QDomNode& parent, const QString& local)
{
    for (QDomElement child = parent.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
        if (local_name(child) == local)
            return child;
    }
    return {};
}

// A new element in the namespace prefix that `kin` uses.
QDomElement new_element(QDomDocument& document, const QDomElement& kin, const QString& local)
{
    const QString prefix = prefix_of(kin);
    return document.createElement(prefix.isEmpty() ? local : prefix + QLatin1Char(':') + local);
}

// Qt puts a node given no reference node first; here it goes last then.
void insert_before_or_append(QDomNode parent, const QDomNode& node, const QDomNode& before)
{
    if (before.isNull())
        parent.appendChild(node);
    else
        parent.insertBefore(node, before);
}

// Value of the attribute `local` in one of `namespaces`, prefixes resolved by
// the declarations on the element and its ancestors.
QString attribute_in_namespace(const QDomElement& element, const QStringList& namespaces, const QString& local)
{
    const QDomNamedNodeMap attributes = element.attributes();
    for (int i = 0; i < attributes.count(); ++i) {
        const QDomAttr attribute = attributes.item(i).toAttr();
        const QString name = attribute.name();
        const int colon = name.indexOf(QLatin1Char(':'));
        if (colon < 0 || name.mid(colon + 1) != local)
            continue;
        const QString declaration = QStringLiteral("xmlns:") + name.left(colon);
        for (QDomNode node = element; node.isElement(); node = node.parentNode()) {
            const QDomElement scope = node.toElement();
            if (scope.hasAttribute(declaration)) {
                if (namespaces.contains(scope.attribute(declaration)))
                    return attribute.value();
                break;
            }
        }
    }
    return {};
}

void require_root(const QDomDocument& document, const QString& local, const QString& path, const QString& part)
{
    if (local_name(document.documentElement()) != local)
        throw_format_error(path, QStringLiteral("корневой элемент части %1 не %2").arg(part, local));
}

// ---------------------------------------------------------------------------
// Package relationships.

struct Relationship {
    QString id;
    QString type;
    QString target_part;  // zip entry name of an internal target
};

QString rels_part_for(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return part.left(slash + 1) + QStringLiteral("_rels/") + part.mid(slash + 1) + QStringLiteral(".rels");
}

QString folder_of(const QString& part)
{
    const int slash = part.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : part.left(slash);
}

QString resolve_target(const QString& source_part, const QString& target)
{
    const QString decoded = QUrl::fromPercentEncoding(target.toUtf8());
    if (decoded.startsWith(QLatin1Char('/')))
        return QDir::cleanPath(decoded.mid(1));
    const QString folder = folder_of(source_part);
    return QDir::cleanPath(folder.isEmpty() ? decoded : folder + QLatin1Char('/') + decoded);
}

std::vector<Relationship> read_relationships(const QDomDocument& rels, const QString& source_part)
{
    std::vector<Relationship> found;
    for (const QDomElement& element : child_elements(rels.documentElement(), QStringLiteral("Relationship"))) {
        if (element.attribute(QStringLiteral("TargetMode")).compare(QStringLiteral("External"), Qt::CaseInsensitive)
            == 0)
            continue;
        found.push_back({element.attribute(QStringLiteral("Id")), element.attribute(QStringLiteral("Type")),
                         resolve_target(source_part, element.attribute(QStringLiteral("Target")))});
    }
    return found;
}

// The first relationship whose type ends with "/" + `kind` (transitional and strict namespaces alike).
std::optional<Relationship> find_relationship_of_kind(const std::vector<Relationship>& rels, const QString& kind)
{
    const QString suffix = QLatin1Char('/') + kind;
    for (const Relationship& rel : rels) {
        if (rel.type.endsWith(suffix))
            return rel;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------
// Cells and rows.

QString column_name(int column)
{
    QString name;
    for (; column > 0; column = (column - 1) / 26)
        name.prepend(QChar('A' + (column - 1) % 26));
    return name;
}

struct CellRef {
    int column = 0;
    int row = 0;
};

std::optional<CellRef> parse_cell_ref(const QString& text)
{
    CellRef ref;
    int i = 0;
    const QString upper = text.toUpper();
    for (; i < upper.size() && upper[i] >= QLatin1Char('A') && upper[i] <= QLatin1Char('Z'); ++i) {
        ref.column = ref.column * 26 + (upper[i].unicode() - 'A' + 1);
        if (ref.column > MAX_COLUMNS)
            return std::nullopt;
    }
    bool ok = false;
    ref.row = upper.mid(i).toInt(&ok);
    if (i == 0 || !ok || ref.row < 1 || ref.row > MAX_ROWS)
        return std::nullopt;
    return ref;
}

// A cell is used when it holds a value, an inline string or a formula.
bool cell_has_value(const QDomElement& cell)
{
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
    return row.hasAttribute(QStringLiteral("r")) ? row.attribute(QStringLiteral("r")).toInt() : previous + 1;
}

// Every row number, given or implied, on the sheet (counted in 64 bits: a
// number may be as large as the file says).
void check_row_numbers(const QDomElement& sheet_data, const QString& path, const QString& sheet_name)
{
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

// XML 1.0 cannot hold most control characters, U+FFFE, U+FFFF or an unpaired surrogate.
QString xml_safe(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (const char32_t c : code_points(text)) {
        if (is_xml_char(c))
            safe.append(QString::fromUcs4(&c, 1));
    }
    return safe;
}

// The text of a shared string or an inline one: its <t>, or the <t> of each
// run (<r>); phonetic hints (<rPh>) are no part of it.
QString string_item_text(const QDomElement& item)
{
    QString text = first_child(item, QStringLiteral("t")).text();
    for (const QDomElement& run : child_elements(item, QStringLiteral("r")))
        text += first_child(run, QStringLiteral("t")).text();
    return text;
}

QString excel_serial(const QDateTime& date_time, bool date1904)
{
    const QDate epoch = date1904 ? QDate(1904, 1, 1) : QDate(1899, 12, 30);
    const qint64 days = epoch.daysTo(date_time.date());
    const int seconds = date_time.time().msecsSinceStartOfDay() / 1000;
    return QString::number(static_cast<double>(days) + seconds / 86400.0, 'g', QLocale::FloatingPointShortest);
}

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
    XlsxWorkbook book;
    book.path_ = path;
    book.archive_ = read_file(path, limits.file_size);
    ZipReader zip(book.archive_, path, limits);
    book.entries_ = zip.names();

    book.content_types_ = {CONTENT_TYPES_PART, zip.parse(CONTENT_TYPES_PART)};
    if (local_name(book.content_types_.document.documentElement()) != QLatin1String("Types"))
        throw_format_error(path, QStringLiteral("часть %1 не описывает типы частей").arg(CONTENT_TYPES_PART));

    const QDomDocument package_rels = zip.parse(PACKAGE_RELS_PART);
    require_root(package_rels, QStringLiteral("Relationships"), path, PACKAGE_RELS_PART);
    const auto office_document =
        find_relationship_of_kind(read_relationships(package_rels, QString()), QStringLiteral("officeDocument"));
    if (!office_document)
        throw_format_error(path, QStringLiteral("в %1 не указана книга").arg(PACKAGE_RELS_PART));
    book.workbook_part_ = office_document->target_part;

    const QDomDocument workbook = zip.parse(book.workbook_part_);
    const QDomElement workbook_root = workbook.documentElement();
    if (local_name(workbook_root) != QLatin1String("workbook"))
        throw_format_error(path, QStringLiteral("часть %1 не является книгой").arg(book.workbook_part_));
    const QString date1904 = first_child(workbook_root, QStringLiteral("workbookPr")).attribute(QStringLiteral("date1904"));
    book.date1904_ = date1904 == QLatin1String("1") || date1904 == QLatin1String("true");

    const std::vector<QDomElement> sheets =
        child_elements(first_child(workbook_root, QStringLiteral("sheets")), QStringLiteral("sheet"));
    if (sheets.empty())
        throw_format_error(path, QStringLiteral("в книге нет листов"));
    const QString active_tab = first_child(first_child(workbook_root, QStringLiteral("bookViews")),
                                           QStringLiteral("workbookView"))
                                   .attribute(QStringLiteral("activeTab"), QStringLiteral("0"));
    bool ok = false;
    const int active = active_tab.toInt(&ok);
    if (!ok || active < 0 || active >= static_cast<int>(sheets.size()))
        throw_format_error(path, QStringLiteral("активного листа %1 нет в книге").arg(active_tab));
    const QDomElement active_sheet = sheets[static_cast<size_t>(active)];
    book.active_sheet_name_ = active_sheet.attribute(QStringLiteral("name"));
    const QString sheet_rel_id = attribute_in_namespace(active_sheet, {REL_NS, STRICT_REL_NS}, QStringLiteral("id"));

    const QString workbook_rels_part = rels_part_for(book.workbook_part_);
    book.workbook_rels_ = {workbook_rels_part, zip.parse(workbook_rels_part)};
    require_root(book.workbook_rels_.document, QStringLiteral("Relationships"), path, workbook_rels_part);
    const std::vector<Relationship> workbook_rels =
        read_relationships(book.workbook_rels_.document, book.workbook_part_);
    const auto sheet_rel = std::find_if(workbook_rels.begin(), workbook_rels.end(),
                                        [&sheet_rel_id](const Relationship& rel) { return rel.id == sheet_rel_id; });
    if (sheet_rel_id.isEmpty() || sheet_rel == workbook_rels.end())
        throw_format_error(path, QStringLiteral("не найдена часть активного листа «%1»").arg(book.active_sheet_name_));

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
    for (size_t i = 0; i < roles.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            if (roles[i].first.compare(roles[j].first, Qt::CaseInsensitive) == 0)
                throw_format_error(path, QStringLiteral("часть %1 указана и как %2, и как %3")
                                             .arg(roles[i].first, roles[j].second, roles[i].second));
        }
    }

    book.sheet_ = {sheet_rel->target_part, zip.parse(sheet_rel->target_part)};
    const QDomElement sheet_root = book.sheet_.document.documentElement();
    const QDomElement sheet_data = first_child(sheet_root, QStringLiteral("sheetData"));
    if (local_name(sheet_root) != QLatin1String("worksheet") || sheet_data.isNull())
        throw_format_error(path, QStringLiteral("активный лист «%1» не является листом с ячейками")
                                     .arg(book.active_sheet_name_));
    check_row_numbers(sheet_data, path, book.active_sheet_name_);
    book.last_used_row_ = last_used_row_of(sheet_data);

    if (styles) {
        book.styles_ = {styles->target_part, zip.parse(styles->target_part)};
        require_root(book.styles_.document, QStringLiteral("styleSheet"), path, styles->target_part);
    }
    // Written by spreadsheet programs (this one writes inline strings); read only.
    if (const auto shared = find_relationship_of_kind(workbook_rels, QStringLiteral("sharedStrings"))) {
        const QDomDocument strings = zip.parse(shared->target_part);
        require_root(strings, QStringLiteral("sst"), path, shared->target_part);
        for (const QDomElement& item : child_elements(strings.documentElement(), QStringLiteral("si")))
            book.shared_strings_ << string_item_text(item);
    }
    return book;
}

void XlsxWorkbook::create_empty(const QString& path, const QString& sheet_name)
{
    if (!is_valid_sheet_name(sheet_name))
        throw std::invalid_argument(QStringLiteral("Недопустимое имя листа «%1»").arg(sheet_name).toStdString());
    const QString name = sheet_name.toHtmlEscaped();
    const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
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
    const QString folder = folder_of(workbook_part_);
    QSet<QString> taken;
    for (const QString& entry : entries_)
        taken.insert(entry.toCaseFolded());
    QString name;
    for (int n = 0; name.isEmpty() || taken.contains(name.toCaseFolded()); ++n) {
        name = (folder.isEmpty() ? QString() : folder + QLatin1Char('/'))
               + (n == 0 ? QStringLiteral("styles.xml") : QStringLiteral("styles%1.xml").arg(n));
    }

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
    for (int n = ids.size() + 1; id.isEmpty() || ids.contains(id); ++n)
        id = QStringLiteral("rId%1").arg(n);
    QDomElement rel = new_element(rels, rels_root, QStringLiteral("Relationship"));
    rel.setAttribute(QStringLiteral("Id"), id);
    rel.setAttribute(QStringLiteral("Type"), STYLES_REL_TYPE);
    rel.setAttribute(QStringLiteral("Target"),
                     folder.isEmpty() ? name : name.mid(folder.size() + 1));
    rels_root.appendChild(rel);
    workbook_rels_.changed = true;

    ReadBudget budget{XlsxLimits()};
    styles_ = {name, parse_xml(MINIMAL_STYLES, path_, name, budget), true};
    entries_.append(name);
}

int XlsxWorkbook::date_time_style()
{
    if (date_time_style_ >= 0)
        return date_time_style_;
    if (styles_.name.isEmpty())
        add_styles_part();
    QDomDocument& document = styles_.document;
    QDomElement root = document.documentElement();

    // Reuse our format and a plain cell style with it when the file has them.
    QDomElement number_formats = first_child(root, QStringLiteral("numFmts"));
    qint64 format_id = -1;
    std::set<qint64> used_ids;
    for (const QDomElement& format : child_elements(number_formats, QStringLiteral("numFmt"))) {
        bool ok = false;
        const qint64 id = format.attribute(QStringLiteral("numFmtId")).toLongLong(&ok);
        if (!ok)
            continue;
        used_ids.insert(id);
        if (format_id < 0 && id >= 0 && format.attribute(QStringLiteral("formatCode")) == DATE_TIME_FORMAT)
            format_id = id;
    }
    QDomElement cell_formats = first_child(root, QStringLiteral("cellXfs"));
    const auto is_plain = [](const QDomElement& xf, const QString& attribute) {
        const QString value = xf.attribute(attribute, QStringLiteral("0"));
        return value == QLatin1String("0");
    };
    if (format_id >= 0) {
        int index = 0;
        for (const QDomElement& xf : child_elements(cell_formats, QStringLiteral("xf"))) {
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
        number_formats.setAttribute(
            QStringLiteral("count"),
            static_cast<int>(child_elements(number_formats, QStringLiteral("numFmt")).size()));
    }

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
    const int count = static_cast<int>(child_elements(cell_formats, QStringLiteral("xf")).size());
    cell_formats.setAttribute(QStringLiteral("count"), count);
    styles_.changed = true;
    date_time_style_ = count - 1;
    return date_time_style_;
}

void XlsxWorkbook::append_row(const std::vector<XlsxCell>& cells)
{
    if (cells.empty())
        throw std::invalid_argument("Пустая строка не добавляется");
    if (cells.size() > static_cast<size_t>(MAX_COLUMNS))
        throw std::invalid_argument("В строке больше ячеек, чем столбцов на листе");
    for (const XlsxCell& cell : cells) {
        if (cell.kind() == XlsxCell::Kind::date_time
            && (!cell.date_time().isValid()
                || cell.date_time().date() < (date1904_ ? QDate(1904, 1, 1) : QDate(1899, 12, 30))))
            throw std::invalid_argument("Дата и время вне диапазона книги");
    }
    if (last_used_row_ >= MAX_ROWS)
        throw XlsxLimitError(QStringLiteral("Лист «%1» файла %2 заполнен")
                                 .arg(active_sheet_name_, QDir::toNativeSeparators(path_))
                                 .toStdString());
    const int number = last_used_row_ + 1;
    const bool has_date_time = std::any_of(cells.begin(), cells.end(), [](const XlsxCell& cell) {
        return cell.kind() == XlsxCell::Kind::date_time;
    });
    const int date_style = has_date_time ? date_time_style() : -1;

    QDomDocument& document = sheet_.document;
    QDomElement root = document.documentElement();
    QDomElement sheet_data = first_child(root, QStringLiteral("sheetData"));

    // The row may already exist holding only formatted empty cells; then it is filled in.
    QDomElement row;
    QDomElement next_row;
    int current = 0;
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
        row.removeAttribute(QStringLiteral("spans"));  // an optional hint that would go stale
        int column = 0;
        for (QDomElement cell : child_elements(row, QStringLiteral("c"))) {
            const auto ref = parse_cell_ref(cell.attribute(QStringLiteral("r")));
            column = ref ? ref->column : column + 1;
            cell.setAttribute(QStringLiteral("r"), column_name(column) + QString::number(number));
            existing[column] = cell;
        }
    }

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

        if (old != existing.end()) {
            row.replaceChild(cell, old->second);
        } else {
            const auto later = existing.upper_bound(column);
            insert_before_or_append(row, cell, later == existing.end() ? QDomElement() : later->second);
        }
    }

    // The used range covers every cell, formatted empty ones too, as spreadsheet programs count it.
    const auto [first, last] = used_range(sheet_data);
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

    sheet_.changed = true;
    last_used_row_ = number;
}

void XlsxWorkbook::save(const QString& path) const
{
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
            break;
        }
    }
    return numbers;
}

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
            read.values[column] = cell_value;
        }
        if (!read.values.empty())
            rows.push_back(std::move(read));
    }
    return rows;
}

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
