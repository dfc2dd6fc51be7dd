#pragma once
// The setup of a production run, kept between runs in settings.ini under a
// section of its own.

#include "core/settings.h"
#include "services/layer_names.h"

#include <QString>

namespace services {

// A new display answers at its factory address and speed.
constexpr int FACTORY_SLAVE_ADDRESS = 127;
constexpr int FACTORY_BAUDRATE = 115200;
// How many numbers of the shared pool a typed serial number may skip, unless settings.ini says otherwise.
constexpr int DEFAULT_SERIAL_GAP_LIMIT = 1000;

struct ProductionSetup {
    QString device_type;       // names as the resource lists hold them
    QString pcb_version;
    QString firmware_version;  // one to five digits, as the engineering menu takes it
    QString operator_name;
    QString profile_path;      // empty: the display's settings are left as they are
    QString port;
    int address = FACTORY_SLAVE_ADDRESS;
    int baudrate = FACTORY_BAUDRATE;
    // Not in the window: a typo near 65535 would use up the pool of every bench.
    int serial_gap_limit = DEFAULT_SERIAL_GAP_LIMIT;
};

// The setup the file holds; the defaults for what it lacks or holds out of range.
// Throws SettingsFileError when the file cannot be read or parsed.
ProductionSetup read_production_setup(const Settings& settings);
// Throws SettingsFileError.
void write_production_setup(const Settings& settings, const ProductionSetup& setup);

}  // namespace services
