#include "protocol/traffic_log.h"

#include "protocol/csv_line.h"

#include "app/console.h"
#include "app/file_errors.h"
#include "app/system_texts.h"

#include <QStringList>

namespace {

QString values_text(const std::vector<uint16_t>& values, const QString& separator)
{
    QStringList parts;
    parts.reserve(static_cast<int>(values.size()));
    for (const uint16_t value : values)
        parts << QString::number(value);
    return parts.join(separator);
}

QString milliseconds_text(const Exchange& exchange)
{
    return QString::number(exchange.duration.count() / 1000.0, 'f', 1);
}

}  // namespace

QString exchange_text(const Exchange& exchange)
{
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
    return text + QStringLiteral(" %1 мс | %2")
                      .arg(milliseconds_text(exchange), QString::fromLatin1(exchange.request_frame.toHex(' ').toUpper()));
}

QByteArray traffic_csv_header()
{
    return "time,port,baudrate,slave,function,first_register,count,written,read,result,exception_code,failure,"
           "duration_ms,request_hex\n";
}

QByteArray exchange_csv_line(const Exchange& exchange)
{
    const QStringList fields = {
        exchange.time.toString(Qt::ISODateWithMs),
        exchange.port,
        QString::number(exchange.baudrate),
        QString::number(exchange.slave_address),
        QString::number(exchange.function_code),
        QString::number(exchange.first_register),
        QString::number(exchange.count),
        values_text(exchange.written, QStringLiteral(" ")),
        values_text(exchange.read, QStringLiteral(" ")),
        exchange_result_name(exchange.result),
        exchange.result == ExchangeResult::exception_answer ? QString::number(exchange.exception_code) : QString(),
        exchange.failure,
        milliseconds_text(exchange),
        QString::fromLatin1(exchange.request_frame.toHex(' ').toUpper()),
    };
    return csv_line(fields);
}

TrafficLogFile::TrafficLogFile(const QString& path) : file_(path)
{
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        throw FileError(
            QStringLiteral("Невозможно открыть журнал обмена %1: %2").arg(path, file_error_text(file_)).toStdString());
    }
    if (file_.size() == 0 && file_.write(traffic_csv_header()) < 0) {
        throw FileError(
            QStringLiteral("Невозможно записать журнал обмена %1: %2").arg(path, file_error_text(file_)).toStdString());
    }
    subscription_ = TRAFFIC_RECORD.subscribe([this](const Exchange& exchange) { append(exchange); });
}

TrafficLogFile::~TrafficLogFile()
{
    subscription_.reset();
}

void TrafficLogFile::append(const Exchange& exchange)
{
    const QByteArray line = exchange_csv_line(exchange);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (file_.write(line) == line.size() && file_.flush())
        return;
    // Told once; the exchanges themselves go on.
    if (!failure_reported_) {
        failure_reported_ = true;
        console_print(QStringLiteral("Ошибка записи журнала обмена %1: %2").arg(file_.fileName(), file_error_text(file_)));
    }
}
