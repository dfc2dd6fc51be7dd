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
    explicit SimBus(const std::vector<sim::DisplayOptions>& displays = {sim::DisplayOptions{}},
                    bool wire_time = false)
        : bus_(sim::BusOptions{directory_.filePath(QStringLiteral("display")), wire_time, QString()})
    {
        for (const auto& options : displays)
            bus_.add_display(options);
        bus_.start();
    }

    QString port() const { return bus_.link_path(); }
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
