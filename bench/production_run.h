#pragma once
// The production run's device work for one display, steps 1 to 4 (everything
// but the functional test and the operator), timed on the simulated display.

#include "bench/wire_limits.h"
#include "sim/display_sim.h"

#include <QString>

#include <vector>

namespace bench {

// Seconds from the start of the display's worker to the start of its functional
// test, with a profile holding a picture `width` columns wide for each input.
// The display is made a new one at `address` listening at `speed`; `serial` must
// be above every serial number given before in `ledger_folder`. With `exchanges`
// the exchanges of the steps are recorded there (a slower run). Throws
// LostExchange when a step met no answer, std::runtime_error when the display
// did not end up as the profile says.
double production_steps_seconds(sim::Display& display, const QString& port, int address, int speed, int width,
                                int serial, const QString& ledger_folder, std::vector<Exchange>* exchanges = nullptr);

}  // namespace bench
