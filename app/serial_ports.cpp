#include "app/serial_ports.h"

#include <QDir>
#include <QSerialPortInfo>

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
    const QString extra = qEnvironmentVariable(SERIAL_PORTS_ENVIRONMENT_VARIABLE);
    for (const QString& entry : extra.split(QDir::listSeparator())) {
        const QString port = entry.trimmed();
        if (!port.isEmpty() && !ports.contains(port))
            ports.append(port);
    }
    return ports;
}
