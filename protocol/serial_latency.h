#pragma once
// USB-serial adapters hold back what they receive until their latency timer
// runs out (16 ms by default on the common FTDI chips), which on a real line
// doubles a picture upload at 115200 bit/s. On Linux the driver is asked for low
// latency (TIOCSSERIAL with ASYNC_LOW_LATENCY; FTDI drivers then set the timer
// to 1 ms), once per port per run. Pseudo-terminals and many drivers refuse;
// the port then works as before. Elsewhere nothing is asked.

#include "protocol/layer_names.h"

#include <QString>

#include <functional>

namespace protocol {

enum class LowLatencyAnswer { switched_on, already_on, refused };

struct LowLatencyResult {
    LowLatencyAnswer answer;
    QString reason;  // why it was refused
};

// One request on an open serial port; a refusal leaves the port as it was.
LowLatencyResult request_low_latency(int descriptor);

// Where request_low_latency_once says what happened; standard error unless a
// program chooses otherwise (lumta-ctl keeps its standard error for failures and
// tells it only with --verbose). An empty function says nothing.
using LowLatencyReporter = std::function<void(const QString& line)>;
void set_low_latency_reporter(LowLatencyReporter reporter);

// The first time for `port` in this run: asks the driver and says what happened
// through the reporter. Later calls for the same port do nothing.
void request_low_latency_once(const QString& port, int descriptor);

}  // namespace protocol
