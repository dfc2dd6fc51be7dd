/*
 * Lists the serial ports the operator can choose: the machine's own, then extra names from an
 * environment variable and from the command line. The command-line names live in a file-level
 * list. set_command_line_serial_ports replaces that list and available_serial_ports reads it, both
 * under one mutex, so the two may run on different threads.
 */
#include "core/serial_ports.h"

#include <QDir>

#ifdef Q_OS_WIN
#include <QSettings>

#include <algorithm>
#else
#include <QSerialPortInfo>
#endif

#include <mutex>

namespace core {

namespace {
std::mutex command_line_mutex;
QStringList command_line_ports;
}  // namespace

QStringList machine_serial_ports()
{
    QStringList ports;
#ifdef Q_OS_WIN
    // Every serial port driver (USB adapters included) publishes its COM name
    // here while the port is present, as Device Manager shows it.
    const QSettings published(QStringLiteral("HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM"),
                              QSettings::NativeFormat);
    for (const QString& key : published.childKeys()) {
        const QString port = published.value(key).toString().trimmed();
        if (!port.isEmpty() && !ports.contains(port))
            ports.append(port);
    }
    // By number: COM3 before COM10.
    std::sort(ports.begin(), ports.end(), [](const QString& a, const QString& b) {
        // Shorter names come first, then text order, so COM3 (4 characters) comes before COM10
        // (5), which a plain text comparison would put after it.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
#else
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        ports.append(info.systemLocation());
#endif
    return ports;
}

QStringList available_serial_ports()
{
    QStringList ports = machine_serial_ports();
    // An unset variable splits into one empty entry, which the loop below skips.
    QStringList extra = qEnvironmentVariable(SERIAL_PORTS_ENVIRONMENT_VARIABLE).split(QDir::listSeparator());
    {
        const std::lock_guard<std::mutex> lock(command_line_mutex);
        extra += command_line_ports;
    }
    for (const QString& entry : extra) {
        const QString port = entry.trimmed();
        if (!port.isEmpty() && !ports.contains(port))
            ports.append(port);
    }
    return ports;
}

void set_command_line_serial_ports(const QStringList& ports)
{
    const std::lock_guard<std::mutex> lock(command_line_mutex);
    command_line_ports = ports;
}

}  // namespace core
