#pragma once
// The serial ports offered to the operator.

#include <QStringList>

// Environment variable naming extra ports, such as a simulated display's
// virtual port; separated by ':' on Linux, ';' on Windows.
inline constexpr char SERIAL_PORTS_ENVIRONMENT_VARIABLE[] = "LUMTA_SERIAL_PORTS";

// The machine's serial ports as the operating system opens them (COM3 on
// Windows, /dev/ttyUSB0 elsewhere), in the order Qt lists them.
QStringList machine_serial_ports();

// The machine's serial ports as the operating system opens them (COM3,
// /dev/ttyUSB0), in the order Qt lists them, then every port of
// LUMTA_SERIAL_PORTS not listed yet. Empty entries are skipped.
QStringList available_serial_ports();
