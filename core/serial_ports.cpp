#include "core/serial_ports.h"

#include <QDir>
#include <QSerialPortInfo>

#include <mutex>

namespace core {

namespace {
std::mutex command_line_mutex;
QStringList command_line_ports;
}  // namespace

QStringList machine_serial_ports()
{
    QStringList ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        ports.append(info.portName());
#else
        ports.append(info.systemLocation());
#endif
    }
    return ports;
}

QStringList available_serial_ports()
{
    QStringList ports = machine_serial_ports();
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
