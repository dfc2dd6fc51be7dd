#pragma once
// The serial ports offered to the operator.

#include <QStringList>

namespace core {

// Environment variable naming extra ports, such as a simulated display's
// virtual port; separated by ':' on Linux, ';' on Windows.
inline constexpr char SERIAL_PORTS_ENVIRONMENT_VARIABLE[] = "LUMTA_SERIAL_PORTS";

// The machine's serial ports as the operating system opens them (COM3 on
// Windows, /dev/ttyUSB0 elsewhere): on Windows those the drivers publish in the
// registry (SERIALCOMM), by number; elsewhere in the order Qt lists them.
QStringList machine_serial_ports();

// The machine's serial ports as the operating system opens them (COM3,
// /dev/ttyUSB0), in the order Qt lists them, then every port of
// LUMTA_SERIAL_PORTS and of the command line not listed yet. Empty entries
// are skipped.
QStringList available_serial_ports();

// Ports named on the configurator's command line (--port), offered after those
// of LUMTA_SERIAL_PORTS in the same way; replaces the ports set before.
void set_command_line_serial_ports(const QStringList& ports);

}  // namespace core
