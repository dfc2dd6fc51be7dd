#pragma once

// The start-up figures the benchmark reads: with LUMTA_STARTUP_PROBE=1 a program
// prints "startup_ms=<ms> rss_kb=<kB>" on standard error once its event loop runs
// (its first window shown), then quits. Without the variable nothing changes.
// The configurator and the bare Qt window it is measured against share it, so
// both are measured the same way.

class QCoreApplication;

namespace core {

// Queued behind the events of showing the window: call after show().
void arm_startup_probe(QCoreApplication& app);

}  // namespace core
