#pragma once
// Exchanges made up for the log window's tests.

#include "protocol/traffic_record.h"

#include <QTime>

using namespace protocol;

namespace testing_support {

// A read of input registers 1-2 at 115200 bit/s, answered with 7 and 8 unless `result` says otherwise.
inline Exchange exchange_with(int slave_address, ExchangeResult result = ExchangeResult::answered)
{
    Exchange exchange;
    exchange.time = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 125));
    exchange.port = QStringLiteral("/dev/ttyUSB0");
    exchange.baudrate = 115200;
    exchange.slave_address = slave_address;
    exchange.function_code = 4;
    exchange.first_register = 1;
    exchange.count = 2;
    exchange.result = result;
    if (result == ExchangeResult::answered)
        exchange.read = {7, 8};
    else
        exchange.failure = QStringLiteral("Нет ответа от устройства");
    exchange.duration = std::chrono::microseconds(12400);
    return exchange;
}

}  // namespace testing_support
