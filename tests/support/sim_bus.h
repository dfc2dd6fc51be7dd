#pragma once
// A simulated bus for tests: displays on a pseudo-terminal in a temporary folder.

#include "sim/display_sim.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace testing_support {

class SimBus {
public:
    // With `gateways`, the displays are also behind a Modbus TCP and an RTU-over-TCP
    // gateway on the loopback address, at free ports.
    explicit SimBus(const std::vector<sim::DisplayOptions>& displays = {sim::DisplayOptions{}},
                    bool wire_time = false, bool gateways = false)
        : bus_(sim::BusOptions{directory_.filePath(QStringLiteral("display")), wire_time, QString(), 50,
                               gateways ? 0 : -1, gateways ? 0 : -1})
    {
        for (const auto& options : displays)
            bus_.add_display(options);
        bus_.start();
    }

    QString port() const { return bus_.link_path(); }
    // The gateways' port names: tcp://127.0.0.1:N and rtu-tcp://127.0.0.1:N.
    QString tcp_port() const { return QStringLiteral("tcp://127.0.0.1:%1").arg(bus_.tcp_port()); }
    QString rtu_tcp_port() const { return QStringLiteral("rtu-tcp://127.0.0.1:%1").arg(bus_.rtu_tcp_port()); }
    // The port of a link kind: "serial", "tcp" or "rtu-tcp".
    QString port_of(const QString& kind) const
    {
        return kind == QLatin1String("tcp") ? tcp_port() : kind == QLatin1String("rtu-tcp") ? rtu_tcp_port() : port();
    }
    sim::Display& display(int index = 0) { return bus_.display(index); }
    sim::VirtualBus& bus() { return bus_; }

private:
    QTemporaryDir directory_;
    sim::VirtualBus bus_;
};

// Options of one display at an address and speed (bit/s).
inline sim::DisplayOptions display_at(int address, int baud_index = 7)
{
    sim::DisplayOptions options;
    options.state.address = address;
    options.state.baud_index = baud_index;
    return options;
}

// How many descriptors of this process are open on `device` (the port is never
// to be held between requests).
int open_descriptors_to(const QString& device);

}  // namespace testing_support
