/*
 * Runs the five device steps for one display on a thread of its own: run() opens the recorder when
 * the job has a store, work() calls the steps in order, and each step returns an end, or none to
 * go on. Every step is framed by begin() and finish(), which time it, emit the step signals and
 * hand a step record to record(). A store failure is kept in store_failure_, and halted() turns
 * it, or a stop request, into the work's end after a step. request_stop() sets stop_ and wakes
 * pause(), so a stop is seen between steps, inside apply_profile and in the functional test's
 * pauses.
 */
#include "services/production/worker.h"

#include "core/console.h"
#include "core/uncaught.h"
#include "protocol/link_operations.h"
#include "protocol/traffic_record.h"
#include "services/production/journal.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QUuid>

namespace services {

namespace {

// Thrown from a pause of the functional test when a stop is asked for.
struct StopInPause {};

QString differences_text(const std::vector<ProfileDifference>& differences)
{
    // The identity read back, by the names of the engineering menu's fields.
    static const std::pair<const char*, const char*> identity_names[] = {
        {"device_type", "Тип устройства"},
        {"pcb_version", "Версия платы"},
        {"serial_number", "Серийный номер"},
        {"firmware_version", "Версия ПО"},
    };
    QStringList parts;
    // Each difference is taken by copy, so a missing name can be filled in without changing the
    // caller's vector.
    for (ProfileDifference difference : differences) {
        for (const auto& [field, name] : identity_names) {
            // Only an empty name is filled; a name the difference already carries is kept. Fields
            // other than the four identity ones keep whatever name they came with.
            if (difference.name.isEmpty() && difference.field == QLatin1String(field))
                difference.name = QString::fromUtf8(name);
        }
        parts << difference_text(difference);
    }
    return QStringLiteral("дисплей хранит иное: ") + parts.join(QStringLiteral("; "));
}

}  // namespace

QString production_step_name(ProductionStep step)
{
    switch (step) {
    case ProductionStep::poll:
        return QStringLiteral("Опрос");
    case ProductionStep::identity:
        return QStringLiteral("Идентификация");
    case ProductionStep::profile:
        return QStringLiteral("Профиль");
    case ProductionStep::verify:
        return QStringLiteral("Проверка записанного");
    case ProductionStep::functional_test:
        return QStringLiteral("Проверка функционирования");
    }
    // A value outside the enum gives an empty name.
    return QString();
}

QString step_result_name(StepResult result)
{
    switch (result) {
    case StepResult::done:
        return QStringLiteral("выполнен");
    case StepResult::skipped:
        return QStringLiteral("пропущен");
    case StepResult::no_answer:
        return QStringLiteral("нет ответа");
    case StepResult::failed:
        return QStringLiteral("ошибка");
    case StepResult::stopped:
        return QStringLiteral("остановлен");
    }
    return QString();
}

Thread_production_display::Thread_production_display(ProductionJob job, SerialLedger& ledger, QObject* parent)
    : QThread(parent), job_(std::move(job)), ledger_(ledger)
{
}

Thread_production_display::~Thread_production_display()
{
    // Stopping first wakes a functional test waiting in pause(), so wait() returns without sitting
    // out the rest of that pause.
    request_stop();
    wait();
}

void Thread_production_display::request_stop()
{
    {
        // stop_ is set under the mutex that pause() waits with, so a notify cannot fall between
        // pause()'s check of the predicate and its wait.
        const std::lock_guard<std::mutex> lock(stop_mutex_);
        stop_ = true;
    }
    stop_signal_.notify_all();
}

void Thread_production_display::pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(stop_mutex_);
    // The predicate is true at once when a stop was already asked for, so a stop before the pause
    // throws without waiting; a timeout returns false and the test goes on.
    if (stop_signal_.wait_for(lock, duration, [this] { return stop_.load(); }))
        throw StopInPause{};
}

void Thread_production_display::run()
{
    try {
        // Without a store there is no recorder, and record() then keeps nothing.
        if (job_.store)
            recorder_ = std::make_unique<ProductionRecorder>(*job_.store, job_.journal_folder);
        outcome_ = work();
    } catch (...) {
        // Only exceptions that work() does not catch get here, for example ones not derived from
        // std::exception; serial_used_ still tells whether the number had reached the display.
        outcome_ = {DeviceWorkEnd::pc_failed, serial_used_, QStringLiteral("внутренняя ошибка программы")};
        report_uncaught_exception(std::current_exception());
    }
    if (recorder_)
        outcome_.set_aside = recorder_->take_set_aside();
    // The connection belongs to this thread: closed here, not where the worker is destroyed.
    recorder_.reset();
    // Emitted last, after outcome_ is complete, so a slot may read outcome() on this signal.
    emit signal_complete();
}

void Thread_production_display::record(const DisplayRecords& records)
{
    if (!recorder_)
        return;
    try {
        // Once the store failed, the rest of the display goes to the journal
        // at once, without waiting for the store again.
        if (!store_failure_.isEmpty()) {
            recorder_->journal().append(records);
            return;
        }
        const QString failure = recorder_->record(records);
        // A non-empty text means the store refused and the records went to the journal instead;
        // halted() then ends the work after the current step.
        if (!failure.isEmpty())
            store_failure_ = failure;
    } catch (const FileError& error) {
        // Neither the store nor the journal took it.
        if (store_failure_.isEmpty())
            store_failure_ = QString::fromUtf8(error.what());
    }
}

void Thread_production_display::begin(ProductionStep step)
{
    current_ = step;
    step_time_.start();
    emit signal_step_started(static_cast<int>(step));
}

void Thread_production_display::finish(StepResult result, const QString& detail)
{
    // Milliseconds to seconds: 2500 ms gives 2.5.
    const double seconds = static_cast<double>(step_time_.elapsed()) / 1000.0;
    emit signal_step_finished(static_cast<int>(current_), static_cast<int>(result), detail, seconds);
    DisplayRecords step;
    step.bench = bench_;
    // serial_ is 0 for a new display until step_identity claims its number, so the poll step of a
    // new display is stored under 0. Each step record gets a fresh "run:" source from a new UUID.
    step.steps.push_back({QDateTime::currentDateTime(), serial_, job_.attempt, production_step_name(current_),
                          step_result_name(result), detail, seconds,
                          QStringLiteral("run:") + QUuid::createUuid().toString(QUuid::WithoutBraces)});
    record(step);
}

DeviceWorkOutcome Thread_production_display::stopped(const QString& detail)
{
    finish(StepResult::stopped, detail);
    // For example, a stop during the profile gives the reason «Профиль» step name followed by ": "
    // and the detail, when there is one.
    QString reason = QStringLiteral("остановлен на шаге «%1»").arg(production_step_name(current_));
    if (!detail.isEmpty())
        reason += QStringLiteral(": ") + detail;
    return DeviceWorkOutcome{DeviceWorkEnd::stopped, serial_used_, reason};
}

std::optional<DeviceWorkOutcome> Thread_production_display::halted()
{
    // Either a stop request or a store failure ends the work; when both are present, the store
    // failure wins and the end is store_failed.
    if (!stop_ && store_failure_.isEmpty())
        return std::nullopt;
    // Stopped on request, or because the store no longer takes the records.
    if (store_failure_.isEmpty())
        return stopped();
    finish(StepResult::stopped, QStringLiteral("нет связи с базой"));
    return DeviceWorkOutcome{DeviceWorkEnd::store_failed, serial_used_, store_failure_};
}

DeviceWorkOutcome Thread_production_display::failed(const QString& detail)
{
    finish(StepResult::failed, detail);
    return DeviceWorkOutcome{DeviceWorkEnd::failed, serial_used_,
                             QStringLiteral("%1: %2").arg(production_step_name(current_), detail)};
}

DeviceWorkOutcome Thread_production_display::work()
{
    // Set before any step, so a failure before the first begin() is still named after the poll
    // step.
    current_ = ProductionStep::poll;
    // The number the steps are stored under: none until one is given, unless checked again.
    serial_ = job_.retest ? job_.serial_number : 0;
    bench_ = job_.store ? job_.store->bench : QString();
    try {
        // The link of this run: the main window's current link is not touched,
        // and this one's port is closed when the run ends, however it ends.
        std::optional<ModbusInstrument> link;
        // step_poll returns none only after it has opened the link, so the later steps are only
        // reached with link holding a value.
        if (std::optional<DeviceWorkOutcome> end = step_poll(link))
            return *end;
        if (std::optional<DeviceWorkOutcome> end = step_identity(*link))
            return *end;
        if (std::optional<DeviceWorkOutcome> end = step_profile(*link))
            return *end;
        if (std::optional<DeviceWorkOutcome> end = step_verify(*link))
            return *end;
        return step_functional_test(*link);
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
        // The exception's text becomes the failure reason, under the step that was current when it
        // was thrown.
        return failed(error_text(error));
    }
}

std::optional<DeviceWorkOutcome> Thread_production_display::step_poll(std::optional<ModbusInstrument>& link)
{
    // 1. Is a display there? Nothing is written to a display that does not answer.
    begin(ProductionStep::poll);
    // Nor while the store cannot take its number and records.
    if (recorder_) {
        try {
            // Opening the store also replays the journal; a FileError from it ends the work before
            // the port is opened.
            recorder_->store();
        } catch (const FileError& error) {
            store_failure_ = QString::fromUtf8(error.what());
            finish(StepResult::failed, store_failure_);
            return DeviceWorkOutcome{DeviceWorkEnd::store_failed, false, store_failure_};
        }
    }
    try {
        link.emplace(job_.port, job_.address, job_.baudrate, job_.timeout);
    } catch (const SerialPortError& error) {
        finish(StepResult::failed, error_text(error));
        // The fourth field marks the port as the cause, telling this apart from a display that
        // does not answer.
        return DeviceWorkOutcome{DeviceWorkEnd::silent, false, error_text(error), true};
    }
    {
        const FailedExchangeWatch watch;
        if (read_status_register(*link).isEmpty()) {
            QString reason = QStringLiteral("Нет ответа от устройства");
            try {
                // When the watch throws, the exchange's own error text replaces the generic "no
                // answer" reason.
                watch.throw_if_failed();
            } catch (const std::exception& error) {
                reason = error_text(error);
            }
            finish(StepResult::no_answer, reason);
            return DeviceWorkOutcome{DeviceWorkEnd::silent, false, reason};
        }
    }
    // The number the display carries tells one checked here before from a new one.
    const int found = read_device_information(*link).value(QStringLiteral("serial_number"), 0).toInt();
    const QString carried = QStringLiteral("на дисплее серийный номер %1").arg(found);
    // A retest whose display carries the job's number skips both checks. Otherwise, for example, a
    // retest of 1042 on a display reading 1043 that this bench gave ends as known_display, and one
    // reading 1043 that was never given ends as stopped; in both cases nothing is written.
    if (!(job_.retest && found == job_.serial_number)) {
        if (job_.given_serials.count(found) > 0) {
            finish(StepResult::done, carried + QStringLiteral(", уже выданный этим стендом"));
            DeviceWorkOutcome known{DeviceWorkEnd::known_display, false, QString()};
            known.found_serial = found;
            return known;
        }
        if (job_.retest && job_.serial_on_display) {
            const QString detail =
                carried + QStringLiteral(", а не %1: подключён другой прибор").arg(job_.serial_number);
            finish(StepResult::stopped, detail);
            return DeviceWorkOutcome{DeviceWorkEnd::stopped, false, detail};
        }
    }
    finish(StepResult::done, carried);
    return halted();
}

std::optional<DeviceWorkOutcome> Thread_production_display::step_identity(ModbusInstrument& link)
{
    // 2. The number is stored as given before it goes to the display.
    begin(ProductionStep::identity);
    int check = 0;
    try {
        // A new display's number comes from the store's pool, above what
        // this bench's ledger gave and the number the operator asked for.
        if (recorder_ && !job_.retest) {
            // The larger of the ledger's last number and one below the operator's number is passed
            // as the floor: ledger at 1041 and 1050 asked gives 1049; ledger at 1060 gives 1060.
            job_.serial_number =
                recorder_->store().allocate_serial(bench_, std::max(ledger_.last_serial(), job_.serial_number - 1));
        }
        // claim returns how many checks the number has had; 1 means it is new.
        check = ledger_.claim(job_.serial_number, job_.retest);
    } catch (const StoreError& error) {
        recorder_->drop();
        store_failure_ = QString::fromUtf8(error.what());
        finish(StepResult::failed, store_failure_);
        return DeviceWorkOutcome{DeviceWorkEnd::store_failed, false, store_failure_};
    } catch (const FileError& error) {
        // The PC's fault, not the display's: it is left as it came.
        finish(StepResult::failed, QString::fromUtf8(error.what()));
        return DeviceWorkOutcome{DeviceWorkEnd::pc_failed, false, QString::fromUtf8(error.what())};
    }
    // From here on the step records carry the display's number instead of 0.
    serial_ = job_.serial_number;
    // Only a new number stores the unit; a retest's unit is already known to the store.
    if (check == 1) {
        DisplayRecords unit;
        unit.bench = bench_;
        unit.unit = StoredUnit{QDateTime::currentDateTime(),
                               serial_,
                               job_.device_type_name,
                               job_.pcb_version_name,
                               QString::number(job_.firmware_version),
                               job_.operator_name};
        record(unit);
        // The number is given, but it goes to no display that the store does not know.
        if (!store_failure_.isEmpty()) {
            // The number has been claimed, but serial_used_ stays false because nothing has been
            // written to the display.
            finish(StepResult::failed, store_failure_);
            return DeviceWorkOutcome{DeviceWorkEnd::store_failed, false, store_failure_};
        }
    }
    // Set before the write, so any end after this point reports the number as used, even when the
    // write itself throws.
    serial_used_ = true;
    emit signal_serial_used(job_.serial_number, check);
    set_device_information(link, job_.device_type, job_.pcb_version, job_.serial_number, job_.firmware_version);
    QString identity = QStringLiteral("тип %1, плата %2, серийный номер %3, версия ПО %4")
                           .arg(job_.device_type)
                           .arg(job_.pcb_version)
                           .arg(job_.serial_number)
                           .arg(job_.firmware_version);
    if (check > 1)
        identity += QStringLiteral(", повторная проверка (%1-я)").arg(check);
    finish(StepResult::done, identity);
    return halted();
}

std::optional<DeviceWorkOutcome> Thread_production_display::step_profile(ModbusInstrument& link)
{
    // 3. The profile; apply_profile reads the settings back itself.
    begin(ProductionStep::profile);
    if (!job_.profile) {
        finish(StepResult::skipped, QStringLiteral("профиль не задан"));
        return halted();
    }
    try {
        // stop_ is passed so the upload can end early; progress comes back as a per cent through
        // signal_in_progress.
        const ProfileApplyEnd end =
            apply_profile(link, *job_.profile, stop_, {}, [this](int percent) { emit signal_in_progress(percent); });
        if (end == ProfileApplyEnd::stopped)
            return stopped();
    } catch (const ProfileMismatchError& mismatch) {
        // The profile step is logged as done, and the read-back mismatch is then reported as a
        // failure of the verify step.
        finish(StepResult::done);
        begin(ProductionStep::verify);
        return failed(differences_text(mismatch.differences()));
    }
    finish(StepResult::done);
    return halted();
}

std::optional<DeviceWorkOutcome> Thread_production_display::step_verify(ModbusInstrument& link)
{
    // 4. The identity read back.
    begin(ProductionStep::verify);
    const QVariantMap information = read_device_information(link);
    const std::pair<const char*, int> written[] = {
        {"device_type", job_.device_type},
        {"pcb_version", job_.pcb_version},
        {"serial_number", job_.serial_number},
        {"firmware_version", job_.firmware_version},
    };
    std::vector<ProfileDifference> differences;
    for (const auto& [field, value] : written) {
        // A field missing from the read-back reads as -1, which counts as a difference.
        const int found = information.value(QString::fromLatin1(field), -1).toInt();
        // For example, 1049 written and 1048 read gives the difference {"serial_number", "1049",
        // "1048"}, which differences_text names by its menu label.
        if (found != value)
            differences.push_back({QString::fromLatin1(field), QString::number(value), QString::number(found)});
    }
    if (!differences.empty())
        return failed(differences_text(differences));
    finish(StepResult::done);
    return halted();
}

DeviceWorkOutcome Thread_production_display::step_functional_test(ModbusInstrument& link)
{
    // 5. The functional test, as the engineering menu runs it, while the operator watches.
    begin(ProductionStep::functional_test);
    try {
        // The pause callback is how a stop request reaches the test: pause() throws StopInPause
        // out of run_functional_test.
        run_functional_test(
            link, job_.pauses, job_.pictures_folder, [this](std::chrono::milliseconds duration) { pause(duration); },
            [this](int done) { emit signal_in_progress(done * 100 / FUNCTIONAL_TEST_STEPS); });
    } catch (const StopInPause&) {
        // The restart that ends the test also silences the siren and drops the test picture.
        try {
            reboot(link);
        } catch (const std::exception& error) {
            return stopped(QStringLiteral("перезапуск не удался: ") + error_text(error));
        }
        return stopped(QStringLiteral("дисплей перезапущен"));
    }
    finish(StepResult::done);
    // halted() is not called here: a stop asked for after the test has ended does not change the
    // end, and only a store failure turns it into store_failed.
    if (!store_failure_.isEmpty())
        return {DeviceWorkEnd::store_failed, true, store_failure_};
    return {DeviceWorkEnd::passed, true, QString()};
}

}  // namespace services
