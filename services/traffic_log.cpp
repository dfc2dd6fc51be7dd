/*
 * Turns the exchanges of the traffic record into a one-line text, the log window's cell texts and
 * CSV rows, and keeps the CSV traffic log file. exchange_csv_line fills a TrafficRow with each
 * column's text, row_fields orders the columns for the form, and layout_line cuts them to the
 * layout's column count. TrafficLogFile takes its layout from a file begun before, or writes a new
 * file's header in the form asked for, and then subscribes to TRAFFIC_RECORD. Each exchange is
 * appended under a mutex through write_whole, which takes a row cut short back off the file.
 * Failed appends are counted, told once, and later written as one skipped row ahead of the next
 * row that goes out.
 */
#include "services/traffic_log.h"

#include "core/csv_line.h"

#include "core/file_errors.h"
#include "core/system_texts.h"
#include "core/save_file.h"

#include <QDir>
#include <QStringList>

#include <cstdio>

namespace services {

namespace {

QString values_text(const std::vector<uint16_t>& values, const QString& separator)
{
    QStringList parts;
    // One part per value, so an empty vector gives an empty text.
    parts.reserve(static_cast<int>(values.size()));
    for (const uint16_t value : values)
        parts << QString::number(value);
    return parts.join(separator);
}

QString milliseconds_text(const Exchange& exchange)
{
    // The duration's count divided by 1000 with one decimal: a count of 12400 gives "12.4".
    return QString::number(exchange.duration.count() / 1000.0, 'f', 1);
}

// The texts of one row of the traffic log, by column, before they are put in a form's order.
struct TrafficRow {
    QDateTime time;
    QString port;
    QString baudrate;
    QString slave;
    QString function;
    QString first_register;
    QString count;
    QString written;
    QString read;
    QString result;
    QString exception_code;
    QString failure;
    QString duration;
    QString request;
    QString answer;
};

// The people form gives 16 fields: date, time and milliseconds as three cells, and no
// exception-code column. The programs form gives 15 fields: one ISO time with milliseconds and a
// separate exception code. An invalid time gives empty time cells in both forms.
QStringList row_fields(const TrafficRow& row, CsvForm form)
{
    QStringList fields;
    if (form == CsvForm::for_people) {
        // Uses the same time for all three cells, so date, time and milliseconds always agree.
        fields << row.time.toString(QStringLiteral("yyyy-MM-dd")) << row.time.toString(QStringLiteral("HH:mm:ss"))
               << (row.time.isValid() ? QString::number(row.time.time().msec()) : QString());
    } else {
        fields << row.time.toString(Qt::ISODateWithMs);
    }
    fields << row.port << row.baudrate << row.slave << row.function << row.first_register << row.count << row.written
           << row.read << row.result;
    // For people the result says the exception's code.
    if (form == CsvForm::for_programs)
        fields << row.exception_code;
    return fields << row.failure << row.duration << row.request << row.answer;
}

QString values_cell(const std::vector<uint16_t>& values, CsvForm form)
{
    if (form == CsvForm::for_programs)
        return values_text(values, QStringLiteral(" "));
    // No values give an empty cell rather than "[]"; for example {7, 8} gives "[7, 8]" for people
    // and "7 8" for programs.
    return values.empty() ? QString() : QStringLiteral("[%1]").arg(values_text(values, QStringLiteral(", ")));
}

QByteArray layout_line(const QStringList& fields, const CsvLayout& layout)
{
    // Keeps only the first layout.columns fields, so rows added to a file begun with fewer columns
    // keep that file's width.
    return csv_line(fields.mid(0, layout.columns), layout.form);
}

QString time_text(const QDateTime& time)
{
    return time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The reason of the last failed file call: errno's text where the system set it
// (a short write leaves Qt's own error text empty), else Qt's.
QString os_failure(const OsError& error, const QFile& file)
{
    if (error.errno_value != 0)
        return errno_text(error.errno_value);
    return file_error_text(file);
}

void tell_on_standard_error(const QString& line)
{
    // Flushed at once so the line shows while the program keeps running.
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stderr);
    std::fflush(stderr);
}

}  // namespace

QString exchange_text(const Exchange& exchange)
{
    // One arg call takes the time and the port, since both are strings; the numbers follow one by
    // one.
    QString text = QStringLiteral("%1 %2 %3 адрес %4 ф.%5 рег.%6×%7")
                       .arg(exchange.time.toString(QStringLiteral("HH:mm:ss.zzz")), exchange.port)
                       .arg(exchange.baudrate)
                       .arg(exchange.slave_address)
                       .arg(exchange.function_code)
                       .arg(exchange.first_register)
                       .arg(exchange.count);
    if (!exchange.written.empty())
        text += QStringLiteral(" [%1]").arg(values_text(exchange.written, QStringLiteral(", ")));
    text += QStringLiteral(" → ");
    switch (exchange.result) {
    case ExchangeResult::answered:
        // Functions 3 and 4 read registers, so only their answers list values; any other answered
        // function shows "принято".
        text += exchange.function_code == 3 || exchange.function_code == 4
                    ? QStringLiteral("[%1]").arg(values_text(exchange.read, QStringLiteral(", ")))
                    : QStringLiteral("принято");
        break;
    case ExchangeResult::no_answer:
        text += QStringLiteral("нет ответа");
        break;
    case ExchangeResult::invalid_answer:
        text += QStringLiteral("неверный ответ: ") + exchange.failure;
        break;
    case ExchangeResult::exception_answer:
        text += QStringLiteral("исключение %1").arg(exchange.exception_code);
        break;
    case ExchangeResult::port_error:
        text += QStringLiteral("ошибка порта: ") + exchange.failure;
        break;
    }
    // Shows request_frame as it is stored, so a dropped frame shows nothing after the bar.
    return text + QStringLiteral(" %1 мс | %2")
                      .arg(milliseconds_text(exchange), QString::fromLatin1(exchange.request_frame.toHex(' ').toUpper()));
}

QString exchange_function_text(int function_code)
{
    switch (function_code) {
    case 3:
        return QStringLiteral("3: чтение");
    case 4:
        return QStringLiteral("4: чтение входных");
    case 6:
        return QStringLiteral("6: запись");
    case 16:
        return QStringLiteral("16: запись группы");
    }
    return QString::number(function_code);
}

QString exchange_result_text(const Exchange& exchange)
{
    switch (exchange.result) {
    case ExchangeResult::answered:
        return QStringLiteral("ответ");
    case ExchangeResult::no_answer:
        return QStringLiteral("нет ответа");
    case ExchangeResult::invalid_answer:
        return QStringLiteral("неверный ответ");
    case ExchangeResult::exception_answer:
        return QStringLiteral("исключение %1").arg(exchange.exception_code);
    case ExchangeResult::port_error:
        return QStringLiteral("ошибка порта");
    }
    // Reached only for a result value outside the enum.
    return QString();
}

QString exchange_data_text(const Exchange& exchange)
{
    // A write shows what it wrote; any other exchange shows what it read, which is empty when
    // nothing was read.
    return values_text(exchange.written.empty() ? exchange.read : exchange.written, QStringLiteral(" "));
}

QString frame_hex(const QByteArray& frame)
{
    return QString::fromLatin1(frame.toHex(' ').toUpper());
}

QByteArray request_frame_of(const Exchange& exchange)
{
    // A frame that is kept is returned unchanged; otherwise it is rebuilt from the fields.
    if (!exchange.request_frame.isEmpty())
        return exchange.request_frame;
    return rtu_request_frame(exchange.slave_address, exchange.function_code, exchange.first_register, exchange.count,
                             exchange.written);
}

QStringList traffic_csv_header(CsvForm form)
{
    if (form == CsvForm::for_people) {
        return {QStringLiteral("Дата"),      QStringLiteral("Время"),       QStringLiteral("мс"),
                QStringLiteral("Порт"),      QStringLiteral("Скорость"),    QStringLiteral("Адрес"),
                QStringLiteral("Функция"),   QStringLiteral("Регистр"),     QStringLiteral("Количество"),
                QStringLiteral("Записано"),  QStringLiteral("Прочитано"),   QStringLiteral("Результат"),
                QStringLiteral("Ошибка"),    QStringLiteral("Длительность, мс"), QStringLiteral("Запрос"),
                QStringLiteral("Ответ")};
    }
    // Fifteen names, in the order row_fields gives for programs; the people list has sixteen.
    return {QStringLiteral("time"),     QStringLiteral("port"),           QStringLiteral("baudrate"),
            QStringLiteral("slave"),    QStringLiteral("function"),       QStringLiteral("first_register"),
            QStringLiteral("count"),    QStringLiteral("written"),        QStringLiteral("read"),
            QStringLiteral("result"),   QStringLiteral("exception_code"), QStringLiteral("failure"),
            QStringLiteral("duration_ms"), QStringLiteral("request_hex"), QStringLiteral("response_hex")};
}

QByteArray exchange_csv_line(const Exchange& exchange, const CsvLayout& layout)
{
    const CsvForm form = layout.form;
    TrafficRow row;
    row.time = exchange.time;
    row.port = exchange.port;
    row.baudrate = QString::number(exchange.baudrate);
    row.slave = QString::number(exchange.slave_address);
    row.function = form == CsvForm::for_people ? exchange_function_text(exchange.function_code)
                                               : QString::number(exchange.function_code);
    row.first_register = QString::number(exchange.first_register);
    row.count = QString::number(exchange.count);
    row.written = values_cell(exchange.written, form);
    row.read = values_cell(exchange.read, form);
    row.result = form == CsvForm::for_people ? exchange_result_text(exchange) : exchange_result_name(exchange.result);
    // Other results leave the column empty, so a 0 there never reads as an exception code.
    if (exchange.result == ExchangeResult::exception_answer)
        row.exception_code = QString::number(exchange.exception_code);
    row.failure = exchange.failure;
    // Same division as milliseconds_text, but csv_number formats it for the file's form.
    row.duration = csv_number(exchange.duration.count() / 1000.0, 1, form);
    row.request = frame_hex(request_frame_of(exchange));
    row.answer = frame_hex(rtu_answer_frame(exchange));
    return layout_line(row_fields(row, form), layout);
}

// Only time, count, result and failure are filled; every other cell stays empty, in the same
// columns as an exchange row.
QByteArray skipped_csv_line(long long lost, const QDateTime& first, const QDateTime& last, const QString& reason,
                            const CsvLayout& layout)
{
    TrafficRow row;
    row.time = first;
    row.result = layout.form == CsvForm::for_people ? QStringLiteral("пропуск записи") : QStringLiteral("skipped");
    row.count = QString::number(lost);
    row.failure = QStringLiteral("не записано обменов: %1, с %2 по %3: %4")
                      .arg(lost)
                      .arg(time_text(first), time_text(last), reason);
    return layout_line(row_fields(row, layout.form), layout);
}

TrafficLogFile::TrafficLogFile(const QString& path, CsvForm form, Tell tell)
    : file_(path), tell_(tell ? std::move(tell) : Tell(tell_on_standard_error))
{
    // A file that already has a header decides form and column count; otherwise the form asked for
    // gives its full header width.
    const std::optional<CsvLayout> existing = csv_file_layout(path, traffic_csv_header);
    layout_ = existing.value_or(CsvLayout{form, static_cast<int>(traffic_csv_header(form).size())});
    // Append keeps the rows written before; Unbuffered sends each write to the system at once, so
    // a crash loses no row already written.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw FileError(QStringLiteral("Невозможно открыть журнал обмена %1: %2")
                            .arg(QDir::toNativeSeparators(path), file_error_text(file_))
                            .toStdString());
    }
    // Only a new or empty file gets the file start and header; a file begun before goes on from
    // its end.
    if (!existing) {
        const QString failure = write_whole(csv_file_start(form) + csv_line(traffic_csv_header(form), form));
        if (!failure.isEmpty()) {
            throw FileError(QStringLiteral("Невозможно записать журнал обмена %1: %2")
                                .arg(QDir::toNativeSeparators(path), failure)
                                .toStdString());
        }
    }
    // Subscribed last, once the file is open and its header written, so no exchange is appended to
    // a file without a header. The lambda holds this, so the subscription must end before the
    // object does.
    subscription_ = TRAFFIC_RECORD.subscribe([this](const Exchange& exchange) { append(exchange); });
}

TrafficLogFile::~TrafficLogFile()
{
    // Ended explicitly before the members go, so no append can start on a file being closed.
    subscription_.reset();
}

// If 1000 bytes are on disk and 120 of a 200-byte row get out, the file is 1120 bytes long and is
// cut back to 1000. If that cut fails, cut_back_to_ keeps 1000 and the next call cuts first; until
// then that call writes nothing.
QString TrafficLogFile::write_whole(const QByteArray& bytes)
{
    if (cut_back_to_ >= 0) {
        // Nothing goes after a row cut short until it is taken off.
        if (!file_.resize(cut_back_to_))
            return file_.errorString();
        cut_back_to_ = -1;
    }
    // A csv_line of no fields supplies just the line end, so the new row starts on its own line
    // after the fragment.
    const QByteArray out = line_end_first_ ? csv_line({}, layout_.form) + bytes : bytes;
    // Cleared before the write, so the error read after a short write belongs to that write.
    clear_os_error();
    const qint64 written = file_.write(out);
    if (written == out.size()) {
        line_end_first_ = false;
        return QString();
    }
    // The failure is read before the resize below, which could change the error.
    const QString failure = os_failure(capture_os_error(), file_);
    // When nothing got out, nothing is cut; only the failure text is returned.
    if (written > 0) {
        // Part of the row went out: take it off, so that the next row starts a line.
        // A terminal or a pipe keeps it; there the next row begins with a line end.
        if (file_.isSequential()) {
            line_end_first_ = true;
        } else {
            // The size minus the part written is the size before the write.
            const qint64 cut_size = file_.size() - written;
            if (!file_.resize(cut_size))
                cut_back_to_ = cut_size;
        }
    }
    return failure;
}

void TrafficLogFile::append(const Exchange& exchange)
{
    // The row is built before locking, since it needs only the exchange and the fixed layout.
    const QByteArray row = exchange_csv_line(exchange, layout_);
    const std::lock_guard<std::mutex> lock(mutex_);
    // Built under the lock, since lost_ and the times change in append.
    const QByteArray marker =
        lost_ > 0 ? skipped_csv_line(lost_, first_lost_, last_lost_, failure_, layout_) : QByteArray();
    // Marker and row go out in one write, so both are taken off if it fails and the marker is
    // built again next time.
    const QString failure = write_whole(marker + row);
    const QString where = QDir::toNativeSeparators(file_.fileName());
    if (failure.isEmpty()) {
        if (lost_ > 0) {
            // Told only after a spell of failures, and the count is reset only once the marker is
            // in the file.
            tell_(QStringLiteral("Журнал обмена %1 снова записывается; не записано обменов: %2").arg(where).arg(lost_));
            lost_ = 0;
        }
        return;
    }
    if (lost_ == 0) {
        // Told once for the whole spell; the exchanges themselves go on.
        tell_(QStringLiteral("Ошибка записи журнала обмена %1: %2. Обмены, которые не удастся записать, "
                             "будут отмечены в файле одной строкой, когда запись снова пойдёт")
                  .arg(where, failure));
        // The first failure keeps its time and reason; later failures of the same spell only move
        // last_lost_ and the count.
        first_lost_ = exchange.time;
        failure_ = failure;
    }
    ++lost_;
    last_lost_ = exchange.time;
}

}  // namespace services
