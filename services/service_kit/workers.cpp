/*
 * Runs the service menu's work off the GUI thread on links of its own, made fresh from a copy of
 * the target. Both threads first resolve the addresses (the target's one, or a survey's answers),
 * then work address by address, reading the stop flag between addresses and passing it into the
 * work. Any failure is caught and kept in failure, and signal_complete is emitted however run
 * ends. The line check shares its rows with rows() under a mutex; the identify thread fills
 * outcomes only within run.
 */
#include "services/service_kit/workers.h"

#include "protocol/modbus.h"

namespace services {

LinkMaker link_maker(const ServiceTarget& target)
{
    // The target is captured by value, so the maker works after the target it came from is gone.
    return [target](int address) {
        return std::make_unique<ModbusInstrument>(target.port, address, target.baudrate, target.timeout);
    };
}

namespace {

// The addresses of the target: its one address, or those found answering.
std::vector<int> target_addresses(const ServiceTarget& target, const std::atomic<bool>& stop,
                                  const std::function<void(int address)>& progress)
{
    // Without a survey no poll is made and progress is never called.
    if (!target.survey)
        return {target.address};
    return answering_addresses(link_maker(target), target.survey->first, target.survey->second, stop, progress);
}

}  // namespace

Thread_line_check::Thread_line_check(ServiceTarget target, int polls, QObject* parent)
    : QThread(parent), target_(std::move(target)), polls_(polls)
{
}

Thread_line_check::~Thread_line_check()
{
    // Stop comes before wait, so the destructor waits only for the step under way, not for the
    // whole work.
    request_stop();
    wait();
}

std::vector<LineCheckCounts> Thread_line_check::rows() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return rows_;
}

void Thread_line_check::run()
{
    try {
        const std::vector<int> addresses = target_addresses(target_, stop_, [this](int address) {
            emit signal_progress(QStringLiteral("Поиск отвечающих адресов: адрес %1").arg(address));
        });
        for (const int address : addresses) {
            if (stop_)
                break;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                // The row is added before its polls, so rows() lists the address under way. It
                // keeps default counts until the first poll's progress overwrites it.
                rows_.emplace_back();
            }
            check_address(link_maker(target_), address, polls_, stop_, [this, address](const LineCheckCounts& counts) {
                {
                    const std::lock_guard<std::mutex> lock(mutex_);
                    // back() is this address's row, because only run appends to rows_.
                    // check_address's return value is not needed, since this callback has already
                    // copied the final counts.
                    rows_.back() = counts;
                }
                emit signal_progress(QStringLiteral("Адрес %1: опрос %2 из %3").arg(address).arg(counts.polls).arg(polls_));
            });
        }
    } catch (...) {
        // The rows reached so far stay readable after a failure.
        failure = std::current_exception();
    }
    emit signal_complete();
}

Thread_identify::Thread_identify(ServiceTarget target, std::chrono::milliseconds show_for, QObject* parent)
    : QThread(parent), target_(std::move(target)), show_for_(show_for)
{
}

Thread_identify::~Thread_identify()
{
    request_stop();
    wait();
}

void Thread_identify::run()
{
    try {
        const std::vector<int> addresses = target_addresses(target_, stop_, [this](int address) {
            emit signal_progress(QStringLiteral("Поиск отвечающих адресов: адрес %1").arg(address));
        });
        for (const int address : addresses) {
            if (stop_)
                break;
            emit signal_progress(QStringLiteral("Показ на дисплее с адресом %1").arg(address));
            const auto link = link_maker(target_)(address);
            // identify_display reads stop itself and still restarts the display. The next address
            // then ends the loop.
            outcomes.push_back(identify_display(*link, show_for_, stop_));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    emit signal_complete();
}

}  // namespace services
