/*
 * Runs the serial production of displays: choosing each display's serial number, driving a worker
 * thread through the checks, taking the operator's verdict, and recording the result. start checks
 * the ledger, the store settings and the pool through complete_job, claims an attempt, adds a
 * RunDisplay and starts the worker. The worker reports back over queued signals, and
 * worker_complete turns its end into a RunOutcome: a check again, the operator's verdict
 * (ask_verdict), or finish_display. While a display runs, displays_.back() is that display, and
 * pending_ gathers its steps, readings and verdicts until finish_display stores them in the store,
 * or in the journal when store_down_ is set. The free functions above the class are rules that
 * read only their arguments.
 */
#include "services/production/run.h"

#include "core/console.h"
#include "core/file_errors.h"
#include "core/globals.h"
#include "core/uncaught.h"
#include "services/production/report_writer.h"

#include <QCoreApplication>
#include <QDir>
#include <QLockFile>
#include <QUuid>

#include <algorithm>

namespace services {

namespace {

// The currents as the operator gave them; one not measured is said so.
QString verdict_detail(const Verdict& verdict)
{
    // An empty entry means the current was not measured. For example, standby "12" with an empty
    // fire entry gives "ток «Дежурный» 12 мА, ток «Пожар» не измерен".
    const auto current = [](const QString& mode, const QString& milliamperes) {
        return milliamperes.isEmpty() ? QStringLiteral("ток «%1» не измерен").arg(mode)
                                      : QStringLiteral("ток «%1» %2 мА").arg(mode, milliamperes);
    };
    QString text = current(QStringLiteral("Дежурный"), verdict.standby_current) + QStringLiteral(", ") +
                   current(QStringLiteral("Пожар"), verdict.fire_current);
    if (!verdict.remark.isEmpty())
        text += QStringLiteral(", ") + verdict.remark;
    return text;
}

// The reason a passed display shows, after its pass against the limits if it was one.
QString with_override(const RunDisplay& record, const QString& reason)
{
    // With override "A" and reason "B" the result is "A; B"; with no override it is "B" alone.
    return record.override_reason.isEmpty() ? reason : record.override_reason + QStringLiteral("; ") + reason;
}

// "проверок: 2, прибор в отчёте"
QString given_text(const GivenSerial& given)
{
    // The suffix appears only for a reported serial, so two checks of an unreported display give
    // "проверок: 2".
    return QStringLiteral("проверок: %1%2")
        .arg(given.checks)
        .arg(given.reported ? QStringLiteral(", прибор в отчёте") : QString());
}

QString source_id()
{
    // A new UUID is made on each call, so every stored step, reading and verdict carries an id of
    // its own.
    return QStringLiteral("run:") + QUuid::createUuid().toString(QUuid::WithoutBraces);
}

}  // namespace

QString display_result_name(DisplayResult result)
{
    switch (result) {
    case DisplayResult::in_progress:
        return QStringLiteral("проверяется");
    case DisplayResult::passed:
        return QStringLiteral("годен");
    case DisplayResult::rejected:
        return QStringLiteral("брак");
    case DisplayResult::stopped:
        return QStringLiteral("прерван");
    case DisplayResult::silent:
        return QStringLiteral("не отвечает");
    case DisplayResult::not_in_report:
        return QStringLiteral("не записан в отчёт");
    }
    // Reached only for a value outside the enumerators listed above.
    return QString();
}

// ------------------------------------------------------------------ rules

RunOutcome run_outcome(const WorkEnd& end)
{
    // Fields not set below keep the defaults of RunOutcome, and those defaults are what
    // finish_display receives.
    const DeviceWorkOutcome& outcome = end.outcome;
    RunOutcome next;
    // The PC could not keep its records: whatever the display did, the check does not count.
    if (!end.pc_failure.isEmpty()) {
        next.reason = end.pc_failure;
        return next;
    }
    switch (outcome.end) {
    // port_failed is passed on so worker_complete can add the headline about the port that does
    // not open.
    case DeviceWorkEnd::silent:
        next.result = DisplayResult::silent;
        next.reason = outcome.reason;
        next.port_failed = outcome.port_failed;
        return next;
    case DeviceWorkEnd::failed:
        next.result = DisplayResult::rejected;
        next.reason = outcome.reason;
        return next;
    case DeviceWorkEnd::stopped:
        next.reason = outcome.reason;
        return next;
    // numbers_read_anew makes worker_complete call propose_serial_number, which reads the reports,
    // the ledger and the pool again.
    case DeviceWorkEnd::pc_failed:
        next.reason = QStringLiteral("ошибка на компьютере: ") + outcome.reason;
        next.pc_problem = outcome.reason;
        // A number another program gave meanwhile is not proposed again.
        next.numbers_read_anew = true;
        return next;
    case DeviceWorkEnd::store_failed:
        // The records the store did not take are in the journal; the next display stores them.
        next.reason = QStringLiteral("нет связи с базой: ") + outcome.reason;
        next.pc_problem = outcome.reason;
        next.store_down = true;
        // A number given from the pool but not written stays given.
        next.numbers_read_anew = true;
        return next;
    // The found serial becomes the outcome's serial. A check again needs both an open window and
    // the operator's agreement; otherwise the display finishes with this reason.
    case DeviceWorkEnd::known_display:
        next.serial = outcome.found_serial;
        if (!end.closing && end.retest_agreed) {
            next.next = RunOutcome::Next::check_again;
            return next;
        }
        next.reason = QStringLiteral("на дисплее серийный номер %1, уже выданный этим стендом; повторная проверка не "
                                     "выбрана")
                          .arg(outcome.found_serial);
        return next;
    case DeviceWorkEnd::passed:
        break;
    }
    // A passed display still needs the operator's verdict, which a closing window cannot give.
    if (end.closing) {
        next.reason = QStringLiteral("окно закрыто до оценки оператора");
        return next;
    }
    next.next = RunOutcome::Next::verdict;
    next.result = DisplayResult::in_progress;
    return next;
}

// choose_serial decides and this function turns its choice into what the operator is told or
// asked. For example, typed 120 with a choice of 121 gives a take with a note naming both numbers.
SerialDecision next_display_serial(const SerialRequest& request)
{
    const SerialSituation& situation = request.situation;
    const SerialChoice choice = choose_serial(situation);
    SerialDecision decision;
    decision.serial = choice.serial;
    switch (choice.kind) {
    case SerialChoice::Kind::refuse:
        decision.kind = SerialDecision::Kind::refuse;
        decision.text = choice.text;
        return decision;
    case SerialChoice::Kind::take:
        decision.kind = SerialDecision::Kind::take;
        if (choice.serial != situation.typed) {
            decision.note = QStringLiteral("Серийный номер %1 уже выдан другой программой или стендом; следующий — %2")
                                .arg(situation.typed)
                                .arg(choice.serial);
        }
        return decision;
    case SerialChoice::Kind::ask:
        // Asked once for the number: a display that did not answer does not ask again.
        if (choice.serial == request.confirmed) {
            decision.kind = SerialDecision::Kind::take;
            return decision;
        }
        decision.kind = SerialDecision::Kind::ask;
        decision.text = choice.text;
        return decision;
    case SerialChoice::Kind::check_again:
        break;
    }
    // A number given before goes only to the display that has it: a check again.
    const GivenSerial* known = request.ledger.find(choice.serial);
    const int next = next_serial(situation);
    QString text = known ? QStringLiteral("Серийный номер %1 уже выдан этим стендом (%2).")
                               .arg(choice.serial)
                               .arg(given_text(*known))
                         : QStringLiteral("Серийный номер %1 не больше последнего выданного (%2): он мог быть выдан "
                                          "раньше, какому прибору — стенд не записал.")
                               .arg(choice.serial)
                               .arg(situation.floor);
    text += next <= situation.highest ? QStringLiteral(" Следующий свободный номер — %1.").arg(next)
                                      : QStringLiteral(" Свободных номеров нет.");
    text += QStringLiteral("\n\nПроверить прибор № %1 повторно под этим номером?").arg(choice.serial);
    decision.kind = SerialDecision::Kind::ask;
    // retest makes complete_job mark the job as a check again instead of storing
    // confirmed_serial_.
    decision.retest = true;
    decision.text = text;
    return decision;
}

JudgedVerdict judge_verdict(const std::optional<Verdict>& given, const VerdictProposal& proposal, bool took_proposal)
{
    JudgedVerdict judged;
    // With no verdict the currents are not parsed and the result keeps the default of
    // JudgedVerdict.
    if (!given) {
        judged.reason = QStringLiteral("оценка оператора не дана");
        judged.log_result = QStringLiteral("не дана");
        return judged;
    }
    Verdict verdict = *given;
    judged.standby_ma = read_current_entry(QString(), verdict.standby_current).milliamperes;
    judged.fire_ma = read_current_entry(QString(), verdict.fire_current).milliamperes;
    // Only a pass that contradicts a proposed reject is adjusted. Taking the proposal turns it
    // into a reject whose remark is the proposal's reason, unless the operator wrote one;
    // declining it keeps the pass and records why.
    if (proposal.proposes_reject() && verdict.passed) {
        if (took_proposal) {
            verdict.passed = false;
            if (verdict.remark.isEmpty())
                verdict.remark = proposal.reject_reason;
        } else {
            judged.override_reason = proposal.override_reason;
        }
    }
    judged.log_detail = verdict_detail(verdict);
    if (proposal.proposes_reject())
        judged.log_detail += QStringLiteral("; предложен брак: ") + proposal.reject_reason;
    if (!judged.override_reason.isEmpty())
        judged.log_detail += QStringLiteral("; ") + judged.override_reason;
    judged.log_result = verdict.passed ? QStringLiteral("годен") : QStringLiteral("брак");
    // A pass against the limits is said where a reject's reason is.
    judged.verdict_reason = judged.override_reason.isEmpty() || verdict.remark.isEmpty()
                                ? judged.override_reason + verdict.remark
                                : judged.override_reason + QStringLiteral("; ") + verdict.remark;
    if (verdict.passed) {
        judged.result = DisplayResult::passed;
        judged.reason = judged.override_reason;
    } else {
        judged.result = DisplayResult::rejected;
        // A reject with no remark still gets a reason, so finish_texts and the log always show
        // why.
        judged.reason = verdict.remark.isEmpty() ? QStringLiteral("признан браком оператором") : verdict.remark;
    }
    return judged;
}

FinishTexts finish_texts(DisplayResult result, int serial, const QString& reason)
{
    QString text;
    switch (result) {
    case DisplayResult::passed:
        // A pass with no reason is the normal case of a saved row; a non-empty reason (an override
        // or a report failure) drops the "записан в отчёт" claim.
        text = reason.isEmpty() ? QStringLiteral("Прибор № %1 годен, записан в отчёт").arg(serial)
                                : QStringLiteral("Прибор № %1 годен").arg(serial);
        break;
    case DisplayResult::silent:
        text = QStringLiteral("Дисплей не отвечает: проверьте подключение");
        break;
    case DisplayResult::rejected:
        text = serial > 0 ? QStringLiteral("Прибор № %1: брак").arg(serial) : QStringLiteral("Брак");
        break;
    case DisplayResult::stopped:
        text = serial > 0 ? QStringLiteral("Прибор № %1: прерван").arg(serial) : QStringLiteral("Прерван");
        break;
    case DisplayResult::not_in_report:
        text = QStringLiteral("Прибор № %1 годен, но не записан в отчёт").arg(serial);
        break;
    case DisplayResult::in_progress:
        break;
    }
    // Only a pass adds the prompt for the next display. The status adds ": reason" when there is
    // one; otherwise it equals the headline.
    const QString headline =
        result == DisplayResult::passed ? text + QStringLiteral(". Подключите следующий дисплей.") : text;
    return {headline, reason.isEmpty() ? headline : text + QStringLiteral(": ") + reason};
}

ReportDecision report_decision(bool in_report, bool add_again)
{
    // With no row yet, or with the operator asking for a repeat acceptance, the default
    // ReportDecision is returned.
    if (!in_report || add_again)
        return {};
    return {false, QStringLiteral("строка в отчёте уже есть, вторая не добавлена")};
}

bool serial_in_report(const SerialLedgerState& ledger, const std::set<int>& reported, int serial)
{
    const GivenSerial* given = ledger.find(serial);
    // The ledger covers rows this run wrote, and the reports set covers rows written any other
    // way.
    return (given && given->reported) || reported.count(serial) > 0;
}

// ------------------------------------------------------------------ the run

ProductionRun::ProductionRun(Operator asker, QObject* parent) : QObject(parent), asker_(std::move(asker)) {}

ProductionRun::~ProductionRun()
{
    // The worker goes first, so its queued signals and its use of the ledger end before the lock
    // that announces this program is released.
    worker_.reset();       // asks it to stop and joins it
    window_lock_.reset();  // removes the lock file: other programs no longer see this one
}

void ProductionRun::propose_serial_number()
{
    // One more than the highest number given: in the reports of this month and the
    // last, to any display of a run (a rejected one is in no report), and by the pool.
    const ReportedSerials reported = highest_reported_serial(REPORTS_FOLDER, QDate::currentDate());
    reported_highest_ = reported.highest;
    for (const QString& problem : reported.unreadable)
        console_print(problem);
    if (!reported.unreadable.isEmpty())
        emit status(reported.unreadable.join(QStringLiteral("; ")));
    refresh_proposal();
}

std::optional<int> ProductionRun::read_pool_last()
{
    try {
        StoreSettings store = read_store_settings(SETTINGS);
        if (store_busy_timeout)
            store.busy_timeout = *store_busy_timeout;
        // A success clears pool_unknown_, which lets refresh_proposal read the pool again after an
        // earlier failure.
        pool_last_ = pool_last_serial(store);
        pool_unknown_ = false;
        return pool_last_;
    } catch (const FileError& error) {
        // A server that is down would hold the window at each look: the next display tries it again.
        pool_unknown_ = true;
        console_print(QString::fromUtf8(error.what()));
        return std::nullopt;
    }
}

void ProductionRun::refresh_proposal()
{
    // A ledger that cannot be read leaves last_given_ at its earlier value, so the proposal still
    // has a floor.
    try {
        last_given_ = ledger_.last_serial();
    } catch (const FileError& error) {
        console_print(QString::fromUtf8(error.what()));
        emit status(QString::fromUtf8(error.what()));
    }
    // After a pool failure only complete_job tries the pool again, so refreshing the proposal does
    // not wait on a server that is down.
    if (!pool_unknown_)
        read_pool_last();
    SerialSituation situation;
    situation.floor = std::max(reported_highest_, last_given_);
    situation.pool_last = pool_unknown_ ? 0 : pool_last_;
    propose(next_serial(situation));
}

void ProductionRun::propose(int serial_number)
{
    // Clamped to the store's highest serial, so a pool at that limit proposes the limit itself.
    // Typing is reset to the proposal.
    proposed_ = std::min(serial_number, ProductionStore::HIGHEST_SERIAL);
    typed_ = proposed_;
    emit proposal_changed(proposed_);
    emit hint_changed(serial_hint());
}

QString ProductionRun::serial_hint() const
{
    // Zero means none known and is shown as "нет".
    const auto number = [](int serial) { return serial > 0 ? QString::number(serial) : QStringLiteral("нет"); };
    return QStringLiteral("наибольший в отчётах: %1; последний выданный: %2; в пуле базы: %3")
        .arg(number(reported_highest_), number(last_given_),
             pool_unknown_ ? QStringLiteral("не прочитан") : number(pool_last_));
}

ProductionRun::Start ProductionRun::complete_job(ProductionJob& job)
{
    SerialLedgerState given;
    try {
        // The ledger is required: without it a number could be given twice, so the display is
        // refused.
        given = ledger_.read();
    } catch (const FileError& error) {
        set_pc_problem(QString::fromUtf8(error.what()));
        asker_.warning(QString::fromUtf8(error.what()) +
                       QStringLiteral("\nБез него нельзя убедиться, что серийный номер не выдан дважды."));
        return Start::refused;
    }
    last_given_ = given.last_serial;
    try {
        job.store = read_store_settings(SETTINGS);
    } catch (const FileError& error) {
        asker_.warning(QString::fromUtf8(error.what()));
        return Start::refused;
    }
    if (store_busy_timeout)
        job.store->busy_timeout = *store_busy_timeout;
    // The pool as it is now: another bench or program may have taken numbers since the proposal.
    // Without it the worker tells why, before anything is given.
    SerialRequest request;
    request.situation.proposed = proposed_;
    request.situation.typed = typed_;
    // The floor uses the ledger just read, not the cached value, in case another run wrote to it
    // since the proposal.
    request.situation.floor = std::max(reported_highest_, given.last_serial);
    // A pool that cannot be read counts as 0 here, and read_pool_last has already printed why.
    request.situation.pool_last = read_pool_last().value_or(0);
    request.situation.gap_limit = serial_gap_limit;
    request.ledger = given;
    request.confirmed = confirmed_serial_;
    emit hint_changed(serial_hint());
    const SerialDecision decision = next_display_serial(request);
    job.serial_number = decision.serial;
    switch (decision.kind) {
    case SerialDecision::Kind::refuse:
        asker_.warning(decision.text);
        return Start::refused_serial;
    case SerialDecision::Kind::take:
        if (!decision.note.isEmpty())
            emit status(decision.note);
        // The pool's next is shown as the proposal; a typed number agreed to before stays as typed.
        if (decision.serial == next_serial(request.situation))
            propose(decision.serial);
        break;
    case SerialDecision::Kind::ask:
        if (!asker_.question(decision.text))
            return Start::declined;
        if (decision.retest)
            job.retest = true;
        else
            confirmed_serial_ = decision.serial;
        break;
    }
    // The worker gets every serial in the ledger, so it can recognise a display that already
    // carries one.
    for (const auto& [serial, record] : given.given)
        job.given_serials.insert(serial);
    job.timeout = answer_timeout;
    job.pauses = test_mode_pauses;
    job.pictures_folder = pictures_folder;
    return Start::started;
}

ProductionRun::Start ProductionRun::start(ProductionJob job, const ProductionSetup& setup)
{
    // One display at a time; a second start while one is under way is declined without any checks.
    if (in_progress_)
        return Start::declined;
    const Start completed = complete_job(job);
    if (completed != Start::started)
        return completed;
    int attempt = 0;
    try {
        // The attempt is claimed only after the serial is settled, so a refusal or a no from the
        // operator uses no attempt number.
        attempt = ledger_.claim_attempt();
    } catch (const FileError& error) {
        const QString text = QString::fromUtf8(error.what());
        set_pc_problem(text);
        asker_.warning(text + QStringLiteral("\nПрибор не проверяется: устраните ошибку на компьютере."));
        return Start::refused;
    }
    // A successful claim shows the ledger works again, so an earlier PC problem is cleared.
    set_pc_problem(QString());
    current_setup_ = setup;

    // Outside a check again the number is 0 until the worker reports it in signal_serial_used.
    current_serial_ = job.retest ? job.serial_number : 0;
    display_pc_failure_.clear();
    job.attempt = attempt;
    // Each display gets its own recorder built from the store settings read in complete_job.
    // pending_ starts empty but keeps the bench name for store_records.
    recorder_ = std::make_unique<ProductionRecorder>(*job.store);
    pending_ = DisplayRecords{};
    pending_.bench = job.store->bench;
    store_down_ = false;
    RunDisplay record;
    record.attempt = attempt;
    record.serial_number = current_serial_;
    // From here on displays_.back() is this display, for log, finish_display and every worker
    // handler.
    displays_.push_back(record);
    emit display_added(static_cast<int>(displays_.size()) - 1);
    display_time_.start();
    in_progress_ = true;
    emit running_changed(true);
    emit status(QString());
    console_print(QStringLiteral("Серийный выпуск: следующий прибор, серийный номер %1%2")
                      .arg(job.serial_number)
                      .arg(job.retest ? QStringLiteral(" (повторная проверка)") : QString()));
    start_worker(std::move(job));
    return Start::started;
}

void ProductionRun::start_worker(ProductionJob job)
{
    // The job is kept, so a check again can restart the worker with the same settings and a
    // changed serial.
    current_job_ = job;
    worker_ = std::make_unique<Thread_production_display>(std::move(job), ledger_);
    // The connections are queued, so each handler runs on this object's thread in emission order.
    // Each is wrapped in reporting_failures.
    connect(worker_.get(), &Thread_production_display::signal_step_started, this,
            [this](int step) { reporting_failures([this, step] { on_step_started(step); })(); }, Qt::QueuedConnection);
    connect(worker_.get(), &Thread_production_display::signal_in_progress, this, &ProductionRun::progress,
            Qt::QueuedConnection);
    connect(worker_.get(), &Thread_production_display::signal_step_finished, this,
            [this](int step, int result, const QString& detail, double seconds) {
                reporting_failures([=] { on_step_finished(step, result, detail, seconds); })();
            },
            Qt::QueuedConnection);
    connect(worker_.get(), &Thread_production_display::signal_serial_used, this,
            [this](int serial, int check) { reporting_failures([=] { on_serial_used(serial, check); })(); },
            Qt::QueuedConnection);
    connect(worker_.get(), &Thread_production_display::signal_complete, this,
            reporting_failures([this] { worker_complete(); }), Qt::QueuedConnection);
    worker_->start();
}

bool ProductionRun::stop()
{
    if (!worker_)
        return false;
    // Only asks the worker to stop; the display ends later through signal_complete and
    // worker_complete.
    worker_->request_stop();
    emit headline(QStringLiteral("Остановка…"));
    return true;
}

void ProductionRun::close_down()
{
    if (!worker_)
        return;
    // Set before the stop, so run_outcome ends a passed or known display without asking the
    // operator.
    closing_ = true;
    worker_->request_stop();
    worker_->wait();  // its request under way ends within the answer timeout
    // Its last reports (the serial number, the steps, the end) are taken in their order.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    worker_complete();
}

void ProductionRun::on_step_started(int step)
{
    // Steps after a stop request are not shown, so the "Остановка…" headline stays.
    if (!worker_ || worker_->stop_requested())
        return;
    emit step_started(step);
    emit headline(QStringLiteral("Шаг %1 из %2: %3")
                      .arg(step)
                      .arg(PRODUCTION_STEPS)
                      .arg(production_step_name(static_cast<ProductionStep>(step))));
    emit progress(0);
}

void ProductionRun::on_step_finished(int step, int result, const QString& detail, double seconds)
{
    // Steps go only to the production log file, not to pending_ and the store.
    write_log_line(displays_.back(), production_step_name(static_cast<ProductionStep>(step)),
                   step_result_name(static_cast<StepResult>(result)), detail, seconds);
}

void ProductionRun::on_serial_used(int serial_number, int check)
{
    current_serial_ = serial_number;
    RunDisplay& record = displays_.back();
    record.serial_number = serial_number;
    record.check = check;
    emit display_changed(static_cast<int>(displays_.size()) - 1);
    // The number has reached a display: the next one gets the next number,
    // whatever happens now; a check again under an older number changes nothing.
    if (serial_number > last_given_) {
        last_given_ = serial_number;
        pool_last_ = std::max(pool_last_, serial_number);
        confirmed_serial_ = 0;
        propose(serial_number + 1);
    }
}

void ProductionRun::worker_complete()
{
    if (!worker_)
        return;  // handled already, when the window closed
    // The worker has finished or is finishing; waiting makes outcome() final before the thread
    // object is destroyed.
    worker_->wait();
    WorkEnd end;
    end.outcome = worker_->outcome();
    worker_.reset();
    // Records the store set aside during the worker are reported before the outcome is judged.
    note_set_aside(end.outcome.set_aside);
    end.pc_failure = display_pc_failure_;
    end.closing = closing_;
    // A known display is only checked against the ledger and put to the operator when the PC kept
    // its records.
    if (end.pc_failure.isEmpty() && end.outcome.end == DeviceWorkEnd::known_display) {
        current_serial_ = end.outcome.found_serial;
        displays_.back().serial_number = current_serial_;
        emit display_changed(static_cast<int>(displays_.size()) - 1);
        end.retest_agreed = !closing_ && retest_known_display(end.outcome.found_serial);
    }
    const RunOutcome outcome = run_outcome(end);
    // store_down_ stays set until the next start, so later records of this display go to the
    // journal.
    if (outcome.store_down)
        store_down_ = true;
    if (!outcome.pc_problem.isEmpty())
        set_pc_problem(outcome.store_down ? outcome.pc_problem + journal_text() : outcome.pc_problem);
    switch (outcome.next) {
    case RunOutcome::Next::check_again: {
        // A check again keeps the same RunDisplay and attempt with in_progress_ still true, and
        // marks that the serial is already on the display.
        ProductionJob job = current_job_;
        job.serial_number = outcome.serial;
        job.retest = true;
        job.serial_on_display = true;
        console_print(QStringLiteral("Серийный выпуск: повторная проверка прибора %1").arg(outcome.serial));
        start_worker(std::move(job));
        return;
    }
    case RunOutcome::Next::verdict:
        ask_verdict();
        return;
    case RunOutcome::Next::finish:
        break;
    }
    finish_display(outcome.result, outcome.reason);
    if (outcome.port_failed)
        emit headline(QStringLiteral("Порт %1 не открывается: проверьте подключение").arg(current_setup_.port));
    // After a PC or store failure the proposal is rebuilt from the reports, the ledger and the
    // pool.
    if (outcome.numbers_read_anew)
        propose_serial_number();
}

bool ProductionRun::retest_known_display(int serial_number)
{
    SerialLedgerState given;
    try {
        // An unreadable ledger refuses the check again, and the display finishes as known but not
        // retested.
        given = ledger_.read();
    } catch (const FileError& error) {
        set_pc_problem(QString::fromUtf8(error.what()));
        return false;
    }
    const GivenSerial* known = given.find(serial_number);
    emit headline(QStringLiteral("На дисплее серийный номер %1, уже выданный этим стендом").arg(serial_number));
    return asker_.question(QStringLiteral("На дисплее серийный номер %1: этот номер уже выдан этим стендом (%2).\n\n"
                                          "Проверить прибор повторно под тем же номером? Номер останется прежним; "
                                          "строка в отчёте добавится, только если вы подтвердите повторную приёмку.")
                               .arg(serial_number)
                               .arg(known ? given_text(*known) : QStringLiteral("проверок: 1")));
}

void ProductionRun::ask_verdict()
{
    emit headline(QStringLiteral("Прибор № %1: оценка оператора").arg(current_serial_));
    emit progress(100);
    QElapsedTimer verdict_time;
    verdict_time.start();
    // The limits of the type, shown beside the currents; a current outside them proposes «Брак».
    std::optional<CurrentLimits> limits;
    try {
        // Limits are read only while the store works. A device type absent from the map gets a
        // default CurrentLimits, so limits are still present.
        if (!store_down_ && recorder_) {
            const std::map<QString, CurrentLimits> all = recorder_->store().current_limits();
            const auto found = all.find(current_setup_.device_type);
            limits = found == all.end() ? CurrentLimits{} : found->second;
        }
    } catch (const FileError& error) {
        // The records go to the journal when the display ends; the limits are not checked.
        emit status(QStringLiteral("Пределы токов не проверены: ") + QString::fromUtf8(error.what()));
    }
    const std::optional<Verdict> verdict = asker_.verdict(current_serial_, limits);
    // The time covers the dialog only and is logged with the verdict.
    const double seconds = static_cast<double>(verdict_time.elapsed()) / 1000.0;
    VerdictProposal proposal;
    if (verdict && limits) {
        proposal = propose_verdict(*limits, read_current_entry(QString(), verdict->standby_current).milliamperes,
                                   read_current_entry(QString(), verdict->fire_current).milliamperes);
    }
    // The operator is asked only when they passed the display and the limits propose a reject,
    // because the && chain stops early.
    const bool took_proposal =
        verdict && verdict->passed && proposal.proposes_reject() &&
        asker_.reject_proposal(QStringLiteral("Прибор № %1: %2 (пределы для «%3»).\nПредлагается «Брак».\n\n"
                                              "Признать прибор браком? «Нет» — прибор годен вопреки пределу, как "
                                              "решил оператор; так и будет записано.")
                                   .arg(current_serial_)
                                   .arg(proposal.reject_reason, current_setup_.device_type));
    const JudgedVerdict judged = judge_verdict(verdict, proposal, took_proposal);
    RunDisplay& record = displays_.back();
    record.override_reason = judged.override_reason;
    log(QStringLiteral("Оценка оператора"), judged.log_result, judged.log_detail, seconds);
    if (!verdict) {
        finish_display(judged.result, judged.reason);
        return;
    }
    const QDateTime now = QDateTime::currentDateTime();
    // The reading and the verdict go into pending_ before any early finish below, so a stopped or
    // rejected display still stores them.
    pending_.readings.push_back({now, current_serial_, current_setup_.device_type, current_setup_.pcb_version,
                                 current_setup_.firmware_version, current_setup_.operator_name, judged.standby_ma,
                                 judged.fire_ma, source_id()});
    pending_.verdicts.push_back({now, current_serial_, current_setup_.operator_name, judged.log_result,
                                 judged.verdict_reason, proposal.proposes_reject() ? QStringLiteral("брак") : QString(),
                                 proposal.reject_reason});
    // A PC failure during the display turns even a pass into stopped, after the verdict is
    // recorded.
    if (!display_pc_failure_.isEmpty()) {
        finish_display(DisplayResult::stopped, display_pc_failure_);
        return;
    }
    if (judged.result != DisplayResult::passed) {
        finish_display(judged.result, judged.reason);
        return;
    }

    // A display checked again has its row already: a second one only on the operator's word.
    bool reported = false;
    try {
        // This reads both the ledger and the reports; either can throw, which stops the display.
        reported = in_report(current_serial_);
    } catch (const FileError& error) {
        const QString text = QString::fromUtf8(error.what());
        set_pc_problem(text);
        finish_display(DisplayResult::stopped, QStringLiteral("ошибка на компьютере: ") + text);
        return;
    }
    // The question is asked only for a serial already in a report, because && skips it otherwise.
    const ReportDecision report =
        report_decision(reported, reported && asker_.question(QStringLiteral("Прибор № %1 уже есть в отчёте. Добавить "
                                                                             "ещё одну строку (повторная приёмка)?")
                                                                  .arg(current_serial_)));
    if (!report.add_row) {
        log(QStringLiteral("Отчёт"), QStringLiteral("не добавлен"), QStringLiteral("строка прибора уже есть в отчёте"), 0);
        finish_display(DisplayResult::passed, with_override(record, report.reason));
        return;
    }

    // The row's time sets the report file, so a row saved later by retry_report goes to the month
    // it was judged in.
    record.unsaved_row = AcceptanceRecord{
        QDateTime::currentDateTime(),
        current_setup_.device_type,
        current_setup_.pcb_version,
        current_serial_,
        current_setup_.firmware_version,
        verdict->standby_current,
        verdict->fire_current,
        current_setup_.operator_name,
    };
    // Both branches pass the reason save_report_row left, which on failure also names the file and
    // the cause.
    if (save_report_row(record))
        finish_display(DisplayResult::passed, record.override_reason);
    else
        finish_display(DisplayResult::not_in_report, record.reason);
}

bool ProductionRun::in_report(int serial_number)
{
    // Rows the ПСИ button wrote are in the reports only.
    return serial_in_report(ledger_.read(), highest_reported_serial(REPORTS_FOLDER, QDate::currentDate()).serials,
                            serial_number);
}

bool ProductionRun::save_report_row(RunDisplay& record)
{
    const AcceptanceRecord& row = *record.unsaved_row;
    const QString file_name = report_file_name(row.time.date());
    // This text covers a false return; an exception replaces it with the exception's message.
    QString failure = QStringLiteral("Невозможно сохранить данные! Закройте файл отчета!");
    bool saved = false;
    try {
        saved = add_data_to_excel(report_row(row), REPORTS_TEMPLATES_FOLDER, REPORTS_TEMPLATES_FILENAME,
                                  REPORTS_FOLDER, file_name);
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    }
    log_for(record, QStringLiteral("Отчёт"), saved ? QStringLiteral("записан") : QStringLiteral("не записан"),
            saved ? file_name : failure, 0);
    if (saved) {
        console_print(QStringLiteral("Добавлены данные прибора %1 в отчет %2").arg(row.serial_number).arg(file_name));
        // The hint and the floor of the next proposal rise with the saved row.
        reported_highest_ = std::max(reported_highest_, row.serial_number);
        emit hint_changed(serial_hint());
        const int serial = row.serial_number;
        // Clearing the row keeps retry_report from saving it twice; the ledger mark then lets
        // serial_in_report see it.
        record.unsaved_row.reset();
        record.reason = record.override_reason;
        try {
            ledger_.mark_reported(serial);
        } catch (const FileError& error) {
            set_pc_problem(QString::fromUtf8(error.what()));
        }
    } else {
        record.reason = with_override(record, QStringLiteral("отчёт %1: %2").arg(file_name, failure));
    }
    return saved;
}

void ProductionRun::finish_display(DisplayResult result, const QString& reason)
{
    RunDisplay& record = displays_.back();
    record.result = result;
    record.reason = reason;
    record.seconds = static_cast<double>(display_time_.elapsed()) / 1000.0;
    record.serial_number = current_serial_;
    // Logged while in_progress_ is still true, so log_for puts this line into pending_ and it is
    // stored with the display's other records below.
    log(QStringLiteral("Итог"), display_result_name(result), reason, record.seconds);
    store_records(pending_);
    const QString bench = pending_.bench;
    // Cleared with the bench kept, so lines logged later by log_for use the same bench.
    pending_ = DisplayRecords{};
    pending_.bench = bench;
    const int row = static_cast<int>(displays_.size()) - 1;
    emit display_changed(row);
    in_progress_ = false;
    emit running_changed(false);
    // The next display gets the pool's next number, whatever other benches took
    // meanwhile; after a check again under an older number, it is a new one.
    // A number typed for it stays.
    if (typed_ == proposed_ || typed_ <= last_given_)
        refresh_proposal();

    const FinishTexts texts = finish_texts(result, current_serial_, reason);
    emit headline(texts.headline);
    emit status(texts.status);
    console_print(
        QStringLiteral("Серийный выпуск: %1 %2 %3").arg(current_serial_).arg(display_result_name(result), reason));
    emit display_finished(row);
}

void ProductionRun::retry_report()
{
    QStringList saved;
    QStringList failed;
    for (size_t index = 0; index < displays_.size(); ++index) {
        RunDisplay& record = displays_[index];
        // Only rows still unsaved are tried, and each goes to the report of the month it was
        // judged in.
        if (record.result != DisplayResult::not_in_report || !record.unsaved_row)
            continue;
        if (save_report_row(record)) {
            record.result = DisplayResult::passed;
            // The outcome line again, now that the display is in the report.
            log_for(record, QStringLiteral("Итог"), display_result_name(record.result),
                    QStringLiteral("записан в отчёт повторной попыткой"), record.seconds);
            saved << QString::number(record.serial_number);
        } else {
            failed << QString::number(record.serial_number);
        }
        emit display_changed(static_cast<int>(index));
    }
    emit running_changed(false);
    QString text;
    if (!saved.isEmpty())
        text = QStringLiteral("Записаны в отчёт: № %1.").arg(saved.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) +
                QStringLiteral("Не записаны в отчёт: № %1.").arg(failed.join(QStringLiteral(", ")));
    if (!text.isEmpty())
        emit headline(text);
    // The counts cover only the rows tried; with none tried the status reads zero saved.
    emit status(failed.isEmpty() ? QStringLiteral("Записано в отчёт: %1").arg(saved.size())
                                 : QStringLiteral("Записано в отчёт: %1, не записано: %2")
                                       .arg(saved.size())
                                       .arg(failed.size()));
}

int ProductionRun::unsaved_count() const
{
    // Counts every not_in_report display, with or without a row still waiting.
    return static_cast<int>(std::count_if(displays_.begin(), displays_.end(), [](const RunDisplay& record) {
        return record.result == DisplayResult::not_in_report;
    }));
}

// ------------------------------------------------------------------ the records

void ProductionRun::log(const QString& step, const QString& result, const QString& detail, double seconds)
{
    log_for(displays_.back(), step, result, detail, seconds);
}

void ProductionRun::log_for(const RunDisplay& record, const QString& step, const QString& result,
                            const QString& detail, double seconds)
{
    write_log_line(record, step, result, detail, seconds);
    // Without a recorder (before any display) the line goes only to the log file.
    if (!recorder_)
        return;
    const StoredStep line{QDateTime::currentDateTime(),
                          record.serial_number,
                          record.attempt,
                          step,
                          result,
                          detail,
                          seconds,
                          source_id()};
    // The display under way stores its lines when it ends; a later line (a report saved again) at once.
    if (in_progress_ && &record == &displays_.back()) {
        pending_.steps.push_back(line);
        return;
    }
    DisplayRecords later;
    later.bench = pending_.bench;
    later.steps.push_back(line);
    store_records(later);
}

QString ProductionRun::journal_text() const
{
    return QStringLiteral("\nЗаписи о приборе сохранены в журнале %1 и будут перенесены в базу, когда связь с ней "
                          "восстановится.")
        .arg(QDir::toNativeSeparators(recorder_ ? recorder_->journal().path() : StoreJournal().path()));
}

void ProductionRun::store_records(const DisplayRecords& records)
{
    if (!recorder_ || records.empty())
        return;
    QString failure;
    try {
        // Once the store has failed, records go straight to the journal and the store is not tried
        // again until the next start.
        if (store_down_) {
            recorder_->journal().append(records);
            return;
        }
        failure = recorder_->record(records);
        note_set_aside(recorder_->take_set_aside());
    } catch (const FileError& error) {
        failure = QString::fromUtf8(error.what());
        const QString text =
            QStringLiteral("Записи о приборе не сохранены ни в базе выпуска, ни в журнале: ") + failure;
        console_print(text);
        set_pc_problem(text);
        return;
    }
    if (failure.isEmpty())
        return;
    // A non-empty failure text means the journal took the records, and later records of the
    // display follow them there.
    store_down_ = true;
    const QString text = failure + journal_text();
    console_print(text);
    set_pc_problem(text);
}

void ProductionRun::write_log_line(const RunDisplay& record, const QString& step, const QString& result,
                                   const QString& detail, double seconds)
{
    try {
        append_production_log(PRODUCTION_LOGS_FOLDER, {QDateTime::currentDateTime(), record.serial_number, step, result,
                                                       detail, seconds, record.attempt});
    } catch (const FileError& error) {
        const QString text = QStringLiteral("Журнал выпуска не записан: ") + QString::fromUtf8(error.what());
        console_print(text);
        set_pc_problem(text);
        // A display whose steps are not recorded is not passed: the check stops here.
        if (in_progress_ && display_pc_failure_.isEmpty()) {
            display_pc_failure_ = QStringLiteral("ошибка на компьютере: ") + text;
            if (worker_)
                worker_->request_stop();
        }
    }
}

// ------------------------------------------------------------------ the PC and other programs

void ProductionRun::set_pc_problem(const QString& text)
{
    pc_problem_ = text;
    // Every change rebuilds the whole warning text from its three parts.
    emit warnings_changed(warnings());
}

void ProductionRun::note_set_aside(const QStringList& records)
{
    if (records.isEmpty())
        return;
    // Set-aside records add up over the run and stay listed in warnings().
    set_aside_ += records;
    console_print(
        QStringLiteral("Записи, которые база выпуска не принимает, отложены в %1: %2")
            .arg(QDir::toNativeSeparators(StoreJournal().rejected_path()), records.join(QStringLiteral("; "))));
    emit warnings_changed(warnings());
}

void ProductionRun::tell_waiting_records()
{
    try {
        const StoreJournal journal;
        size_t waiting = 0;
        for (const DisplayRecords& records : journal.read().records)
            waiting +=
                (records.unit ? 1 : 0) + records.steps.size() + records.readings.size() + records.verdicts.size();
        if (waiting > 0)
            set_pc_problem(QStringLiteral("Записей о приборах ждут переноса в базу выпуска: %1 (журнал %2); они будут "
                                          "перенесены при проверке следующего прибора.")
                               .arg(waiting)
                               .arg(QDir::toNativeSeparators(journal.path())));
    } catch (const FileError& error) {
        set_pc_problem(QString::fromUtf8(error.what()));
    }
}

void ProductionRun::look_for_other_programs()
{
    const QDir folder(PRODUCTION_LOGS_FOLDER);
    // Without the folder there is no lock to hold; the first display makes it, or tells why it cannot.
    if (!folder.exists() && !QDir().mkpath(PRODUCTION_LOGS_FOLDER)) {
        emit warnings_changed(warnings());
        return;
    }
    if (!window_lock_) {
        // A UUID makes each program's lock name unique, so several programs can hold locks in the
        // same folder.
        window_lock_name_ = PRODUCTION_WINDOW_LOCK_PREFIX + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                            QStringLiteral(".lock");
        window_lock_ = std::make_unique<QLockFile>(folder.filePath(window_lock_name_));
        // Held for hours: only the lock of a program that has ended is left behind.
        window_lock_->setStaleLockTime(0);
        if (!window_lock_->tryLock(0))
            window_lock_.reset();  // e.g. a folder that cannot be written: the ledger tells it
    }
    QStringList others;
    for (const QString& name : folder.entryList({PRODUCTION_WINDOW_LOCK_PREFIX + QStringLiteral("*.lock")}, QDir::Files)) {
        if (window_lock_ && name == window_lock_name_)
            continue;
        QLockFile other(folder.filePath(name));
        other.setStaleLockTime(0);
        // Taken, it was left by a program that has ended: it goes with `other`.
        if (other.tryLock(0) || other.error() != QLockFile::LockFailedError)
            continue;
        qint64 pid = 0;
        QString host;
        QString program;
        // Only locks whose holder information can be read are named in the warning.
        if (other.getLockInfo(&pid, &host, &program))
            others << QStringLiteral("процесс %1 на компьютере «%2»").arg(pid).arg(host);
    }
    other_programs_ =
        others.isEmpty()
            ? QString()
            : QStringLiteral("В этой рабочей папке (%1) «Серийный выпуск» открыт и в другой программе (%2). "
                             "Серийные номера они не повторят, но журнал выпуска и отчёт у них общие.")
                  .arg(QDir::toNativeSeparators(QDir::currentPath()), others.join(QStringLiteral("; ")));
    emit warnings_changed(warnings());
}

QString ProductionRun::warnings() const
{
    QStringList texts;
    if (!other_programs_.isEmpty())
        texts << other_programs_;
    if (!pc_problem_.isEmpty())
        texts << QStringLiteral("Ошибка на компьютере: ") + pc_problem_;
    if (!set_aside_.isEmpty()) {
        texts << QStringLiteral("База выпуска не принимает записи (%1); они отложены в %2, работа продолжается: %3")
                     .arg(set_aside_.size())
                     .arg(QDir::toNativeSeparators(StoreJournal().rejected_path()),
                          set_aside_.join(QStringLiteral("; ")));
    }
    // Warnings come in a fixed order: other programs, then the PC problem, then records set aside,
    // one per line.
    return texts.join('\n');
}

}  // namespace services
