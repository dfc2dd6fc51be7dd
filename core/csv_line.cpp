#include "core/csv_line.h"

#include "core/system_texts.h"

#include "core/file_errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace core {

namespace {

const QByteArray BYTE_ORDER_MARK("\xEF\xBB\xBF");

char separator(CsvForm form)
{
    return form == CsvForm::for_people ? ';' : ',';
}

QByteArray csv_field(const QString& text, char separator)
{
    QByteArray field = text.toUtf8();
    if (field.contains(separator) || field.contains('"') || field.contains('\n') || field.contains('\r')) {
        field.replace("\"", "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

}  // namespace

QByteArray csv_file_start(CsvForm form)
{
    return form == CsvForm::for_people ? BYTE_ORDER_MARK : QByteArray();
}

QByteArray csv_line(const QStringList& fields, CsvForm form)
{
    QByteArray line;
    for (int i = 0; i < fields.size(); ++i) {
        if (i > 0)
            line += separator(form);
        line += csv_field(fields.at(i), separator(form));
    }
    return line + (form == CsvForm::for_people ? "\r\n" : "\n");
}

QString csv_number(double value, int decimals, CsvForm form)
{
    QString text = QString::number(value, 'f', decimals);
    if (form == CsvForm::for_people)
        text.replace(QLatin1Char('.'), QLatin1Char(','));
    return text;
}

QList<QStringList> csv_records(const QByteArray& bytes, CsvForm form)
{
    const QString text = QString::fromUtf8(bytes);
    const QChar separator_char = QLatin1Char(separator(form));
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == separator_char) {
            record << field;
            field.clear();
        } else if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
            continue;  // the CR of CRLF
        } else if (c == QLatin1Char('\n')) {
            records << (record << field);
            record.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    return records;
}

std::optional<CsvLayout> csv_file_layout(const QString& path, const CsvHeader& header)
{
    // A device or a pipe (/dev/stdout) is not read: it may wait for input for ever.
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Невозможно прочитать файл %1: %2")
                            .arg(QDir::toNativeSeparators(path), file_error_text(file))
                            .toStdString());
    }
    // A header is a few hundred bytes; the first line ends within these.
    const QByteArray start = file.read(4096);
    if (start.isEmpty())
        return std::nullopt;
    const int line_end = start.indexOf('\n');
    const QByteArray first_line = line_end < 0 ? start : start.left(line_end + 1);
    for (const CsvForm form : {CsvForm::for_people, CsvForm::for_programs}) {
        const QStringList columns = header(form);
        for (int count = columns.size(); count > 0; --count) {
            if (first_line == csv_file_start(form) + csv_line(columns.mid(0, count), form))
                return CsvLayout{form, count};
        }
    }
    throw FileError(QStringLiteral("Файл %1 начинается не с заголовка журнала; дописывать в него нельзя, "
                                   "укажите другой файл")
                        .arg(QDir::toNativeSeparators(path))
                        .toStdString());
}

}  // namespace core
