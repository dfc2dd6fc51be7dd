#pragma once
// The statistics window's figures over a generated production store.

#include "services/production/store.h"

#include <QDate>

namespace bench {

// What the generator made.
struct GeneratedStore {
    QDate first_day;
    QDate last_day;
    int units = 0;
    int steps = 0;
};

// Fills an empty store with `units` displays over a year from `first_day`:
// each its allocation (up to the pool's last number), identity, steps of one to three attempts with their
// outcomes, and the two currents of the passed ones; the same figures for the
// same seed. Throws std::runtime_error.
GeneratedStore generate_production(const services::ProductionStore& store, int units, const QDate& first_day,
                                   unsigned seed);

// Seconds to compute every figure of the statistics window for the whole period.
double statistics_seconds(const services::ProductionStore& store, const GeneratedStore& generated);

}  // namespace bench
