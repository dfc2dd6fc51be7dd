#pragma once
// The device work for one display of a production run, off the GUI thread:
// poll, identity with the next serial number, profile, read-back, functional test.

#include "protocol/modbus.h"
#include "services/layer_names.h"
#include "services/production/records.h"
#include "services/production/store.h"
#include "services/profile/profile.h"
#include "services/functional_test.h"

#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace services {

class ProductionRecorder;

// The steps of the device work, in order.
enum class ProductionStep { poll = 1, identity, profile, verify, functional_test };
constexpr int PRODUCTION_STEPS = 5;
// "Опрос", "Идентификация", ...
QString production_step_name(ProductionStep step);

// How a step ended, for the log.
enum class StepResult { done, skipped, no_answer, failed, stopped };
// "выполнен", "пропущен", ...
QString step_result_name(StepResult result);

// What the worker needs for one display. The worker talks to it over a link of
// its own, made from the port, address, speed and timeout; the main window's
// current link is left as it was.
struct ProductionJob {
    QString port;
    int address = 127;
    int baudrate = 115200;
    double timeout = TIMEOUT;
    // The identity as the engineering menu writes it; the serial number is the next one.
    int device_type = 0;
    int pcb_version = 0;
    int serial_number = 0;
    int firmware_version = 0;
    // The number was given before: the display that has it is checked again
    // under it. With `serial_on_display` it was read there, and a display that
    // no longer carries it (another one plugged in meanwhile) is not touched.
    bool retest = false;
    bool serial_on_display = false;
    // The numbers this bench gave, as the ledger held them when the job was made:
    // a display carrying one of them was checked here before.
    std::set<int> given_serials;
    std::optional<Profile> profile;  // none: the display's settings are left as they are
    TestModePauses pauses;
    QString pictures_folder = TEST_PICTURES_FOLDER;
    // The production store: a new display's number comes from its pool, and
    // every step is stored there. None: the ledger alone gives the numbers.
    std::optional<StoreSettings> store;
    // Where what the store could not take is kept until it is back.
    QString journal_folder = PRODUCTION_LOGS_FOLDER;
    int attempt = 0;  // the display's attempt, as the production log names it
    // The identity by the names the setup shows, as the store keeps them.
    QString device_type_name;
    QString pcb_version_name;
    QString operator_name;
};

// How the device work ended.
enum class DeviceWorkEnd {
    passed,   // every step done; the operator's verdict comes next
    silent,   // no answer to the poll (or the port failed): nothing was written
    failed,   // a step failed; `reason` names it
    stopped,  // stopped on request
    // The display carries a number this bench gave (`found_serial`): nothing
    // was written, the operator decides whether it is checked again.
    known_display,
    // The PC failed (its records could not be kept, the program met an
    // internal error): nothing more was written, and the display is not to
    // blame; `reason` says what failed.
    pc_failed,
    // The production store could not be reached or failed: nothing more was
    // written to the display; `reason` names the store and the failure. What
    // it did not take is in the journal.
    store_failed,
};

struct DeviceWorkOutcome {
    DeviceWorkEnd end = DeviceWorkEnd::failed;
    bool serial_used = false;  // the serial number was stored as given and sent to the display
    QString reason;
    bool port_failed = false;  // silent because the port could not be opened
    int found_serial = 0;      // known_display: the number the display carries
    // Records the store refused for what they hold, set aside from the journal, each named with why.
    QStringList set_aside = {};
};

class Thread_production_display : public QThread {
    Q_OBJECT

public:
    // The ledger must outlive the worker.
    Thread_production_display(ProductionJob job, SerialLedger& ledger, QObject* parent = nullptr);
    // Stops and joins a worker that still runs.
    ~Thread_production_display() override;

    // Asks the work to stop: between requests, during an upload (the display
    // is rebooted when a picture was left half-sent) and in the functional
    // test's pauses (the display is rebooted to end the test).
    void request_stop();
    bool stop_requested() const { return stop_; }

    // How the work ended; read it once the thread has finished.
    DeviceWorkOutcome outcome() const { return outcome_; }

signals:
    void signal_step_started(int step);
    // Per cent done of a step that takes long (the profile, the functional test).
    void signal_in_progress(int percent);
    // A step's end for the log: its ProductionStep, its StepResult, what happened.
    void signal_step_finished(int step, int result, const QString& detail, double seconds);
    // The serial number is stored as given and about to be written to the
    // display; `check` counts the checks under it, 1 for a new number.
    void signal_serial_used(int serial_number, int check);
    void signal_complete();

protected:
    void run() override;

private:
    // The five steps in order; each step returns the work's end, or none to go on.
    DeviceWorkOutcome work();
    std::optional<DeviceWorkOutcome> step_poll(std::optional<ModbusInstrument>& link);
    std::optional<DeviceWorkOutcome> step_identity(ModbusInstrument& link);
    std::optional<DeviceWorkOutcome> step_profile(ModbusInstrument& link);
    std::optional<DeviceWorkOutcome> step_verify(ModbusInstrument& link);
    DeviceWorkOutcome step_functional_test(ModbusInstrument& link);
    // A step starts, ends (for the log and the store), or ends the work.
    void begin(ProductionStep step);
    void finish(StepResult result, const QString& detail = QString());
    DeviceWorkOutcome stopped(const QString& detail = QString());
    DeviceWorkOutcome failed(const QString& detail);
    // The end when a stop was asked for or the store failed; none to go on.
    std::optional<DeviceWorkOutcome> halted();
    // Stores a step of this display, or keeps it in the journal; a failure
    // is noted in `store_failure_` and ends the work at the next step.
    void record(const DisplayRecords& records);
    void pause(std::chrono::milliseconds duration);

    ProductionJob job_;
    SerialLedger& ledger_;
    std::atomic<bool> stop_{false};
    std::mutex stop_mutex_;
    std::condition_variable stop_signal_;
    bool serial_used_ = false;
    DeviceWorkOutcome outcome_;
    // Opened in the worker's thread: a database connection is used only where it was made.
    std::unique_ptr<ProductionRecorder> recorder_;
    QString store_failure_;
    ProductionStep current_ = ProductionStep::poll;
    QElapsedTimer step_time_;
    int serial_ = 0;  // the number the steps are stored under
    QString bench_;
};

}  // namespace services
