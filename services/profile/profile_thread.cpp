/*
 * Runs apply_profile on a worker thread against the current link. Each total per cent is emitted
 * with the latest step name, and the end, report or caught exception are all set before
 * signal_complete.
 */
#include "services/profile/profile_thread.h"

#include "protocol/modbus.h"

namespace services {

Thread_apply_profile::Thread_apply_profile(Profile profile, QObject* parent)
    : QThread(parent), profile_(std::move(profile))
{
}

Thread_apply_profile::~Thread_apply_profile()
{
    // Asks for a stop before waiting, so destroying a running thread does not block for the whole
    // apply.
    request_stop();
    wait();
}

void Thread_apply_profile::run()
{
    // apply_profile tells the step before the whole's per cent.
    QString current_step;
    try {
        const std::shared_ptr<ModbusInstrument> link = current_instrument();
        end = apply_profile(
            *link, profile_, stop_, [&current_step](const QString& step, int) { current_step = step; },
            [&](int percent) { emit signal_progress(percent, current_step); }, &report);
    } catch (...) {
        // Link errors and ProfileMismatchError are kept here instead of leaving run(), and
        // signal_complete is emitted either way.
        failure = std::current_exception();
    }
    emit signal_complete();
}

}  // namespace services
