#pragma once
// The bus scan: the worker that tries a range of addresses at every speed the
// display supports, and the list of devices it found. The search window runs
// it; so does the command-line program.

#include "protocol/layer_names.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace protocol {

// Polls per speed in one run of the scan; the limit is this times the number of speeds.
constexpr int POLLS_PER_SPEED = 256;
// Pause after a poll that ended in a serial-port error.
constexpr std::chrono::milliseconds PORT_ERROR_PAUSE{1000};

// The speeds of BAUDRATES_LIST in bit/s, highest first. Built on first use:
// BAUDRATES_LIST belongs to another module, whose tables may not be initialised
// yet when this one is loaded.
class PollingSpeeds {
public:
    const std::vector<int>& list() const;
    std::vector<int>::const_iterator begin() const { return list().begin(); }
    std::vector<int>::const_iterator end() const { return list().end(); }
    int size() const { return static_cast<int>(list().size()); }
};
extern const PollingSpeeds BAUDRATES_LIST_FOR_POLLING;

// A list shared by the scan worker and the window; every access holds its lock,
// and readers get a copy.
template <class Item>
class LockedList {
public:
    std::vector<Item> copy() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return items_;
    }
    void replace(std::vector<Item> items = {})
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        items_ = std::move(items);
    }

protected:
    mutable std::mutex mutex_;
    std::vector<Item> items_;
};

// One device found by the scan.
struct SlaveForPolling {
    // Made for the address and speed (bit/s) tried; the key against duplicates is fixed here.
    SlaveForPolling(int address, int baudrate);

    QString device_type;  // the scan does not fill it
    int address = 0;      // the address tried, not the one the device reports
    int baudrate = 0;     // the speed tried, then the baud-rate index the device reported
    QString id;           // decimal address followed by the decimal speed tried: 5 at 9600 gives "59600"
    std::optional<int> status_resister;
    std::optional<int> control_register;
};

class SlaveList : public LockedList<SlaveForPolling> {
public:
    // Appends unless a record with the same id is there already (the earlier one
    // stays); true when appended.
    bool append_unless_known(const SlaveForPolling& slave);
};

// Addresses to try, ascending; built by create_slave_list before each scan.
extern LockedList<int> SLAVE_ADDRESSES_LIST_FOR_POLLING;
// Devices found, in the order found; emptied by the window when a scan starts.
extern SlaveList SLAVE_LIST_FOR_POLLING;
// Polls made since the current worker's run began.
extern std::atomic<int> POLL_COUNTER;

// The speeds a scan of `port` tries: all of `speeds`, but over a gateway only the
// first, since the gateway's serial side keeps its own speed whatever is asked.
std::vector<int> speeds_to_try(const QString& port, const std::vector<int>& speeds);

// Fills SLAVE_ADDRESSES_LIST_FOR_POLLING with every address from start to stop,
// both included, ascending; the two are swapped when stop is the smaller.
void create_slave_list(int slave_start_adr, int slave_stop_adr);

// The bus scan: every address of SLAVE_ADDRESSES_LIST_FOR_POLLING at every speed
// of `speeds` (all of BAUDRATES_LIST_FOR_POLLING unless set), pass after pass, until `running` is cleared or
// `poll_count` polls have been made. Each poll makes a link of its own for its
// address and speed; the current link (MB_INSTRUMENT) is never touched.
class Device_polling_via_modbus : public QThread {
    Q_OBJECT
public:
    explicit Device_polling_via_modbus(QObject* parent = nullptr);
    // Stops the scan and waits for it: the thread never outlives its object.
    ~Device_polling_via_modbus() override;

    // Set while the scan goes on; clearing it stops the scan after the poll under way.
    std::atomic<bool> running{false};
    // While set, the worker holds before its next poll.
    std::atomic<bool> pause_flag{false};
    // Set before start.
    QString port;
    // Speed (bit/s) and address of the poll under way.
    std::atomic<int> baudrate{0};
    std::atomic<int> address{0};
    // Answer timeout of one poll in milliseconds.
    int timeout = 100;
    // The speeds tried in each pass, in this order (bit/s); over a gateway only
    // the first (speeds_to_try).
    std::vector<int> speeds = BAUDRATES_LIST_FOR_POLLING.list();
    // Limit on polls in one run, counted across passes.
    int poll_count = POLLS_PER_SPEED * BAUDRATES_LIST_FOR_POLLING.size();
    // Pause after a serial-port error; cut short when `running` is cleared.
    std::chrono::milliseconds port_error_pause{PORT_ERROR_PAUSE};

    // Clears `running`: the scan ends after the poll under way; returns at once. Kept
    // when asked before the run has begun (the run would set `running` itself).
    void request_stop()
    {
        stop_requested_ = true;
        running = false;
    }
    // request_stop(), then waits until the thread has finished.
    void stop_and_wait();

signals:
    // After every poll that did not end in a serial-port error: address and speed tried (bit/s).
    void signal_in_progress(int address, int baudrate);
    // After every poll that ended in a serial-port error, once its pause is over.
    void signal_com_port_error();
    // Once, when the poll limit has ended the scan.
    void signal_complete();

protected:
    void run() override;

private:
    std::atomic<bool> stop_requested_{false};

    void poll(int slave_address, int speed);
    void sleep_unless_stopped(std::chrono::milliseconds pause);
};

}  // namespace protocol
