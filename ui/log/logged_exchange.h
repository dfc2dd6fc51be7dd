#pragma once
// One exchange on a link as the traffic log window shows it.

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <vector>

enum class ExchangeResult {
    answered,
    no_answer,
    invalid_answer,
    exception_answer,
    port_error,
};

struct Exchange {
    QDateTime time;  // when the request began
    QString port;
    int baudrate = 0;
    int slave_address = 0;
    int function_code = 0;  // 3, 4, 6 or 16
    int first_register = 0;
    int count = 0;
    std::vector<uint16_t> written;  // function codes 6 and 16
    std::vector<uint16_t> read;     // function codes 3 and 4, when answered
    ExchangeResult result = ExchangeResult::answered;
    QString failure;  // empty when answered
    int exception_code = 0;
    std::chrono::microseconds duration{0};
    QByteArray request_frame;
};
