#pragma once
// A production run without its window: one display after another, the number
// each gets, how its device work and the operator's verdict end, its records
// in the production log, the store (or the journal) and the report, and the
// lock that shows other programs in this working folder. The window shows it
// and edits its setup; what needs the operator is asked through `Operator`.
// One run drives one position: several positions are several runs.

#include "services/layer_names.h"
#include "services/production/journal.h"
#include "services/production/records.h"
#include "services/production/report_writer.h"
#include "services/production/serial.h"
#include "services/production/setup.h"
#include "services/production/verdict.h"
#include "services/production/worker.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QLockFile;

namespace services {

// How a display of the run ended.
enum class DisplayResult { in_progress, passed, rejected, stopped, silent, not_in_report };
// "годен", "брак", ...
QString display_result_name(DisplayResult result);

// One display of the run, as the list shows it.
struct RunDisplay {
    int attempt = 0;        // the identifier of its lines in the production log
    int serial_number = 0;  // 0: none was given
    int check = 0;          // which check under that number: 1 for a new one, 0 before it is given
    DisplayResult result = DisplayResult::in_progress;
    QString reason;
    // A pass against the limits of the currents, which the reason keeps saying.
    QString override_reason;
    double seconds = 0;
    // The report row of a passed display whose save failed, kept for a retry.
    std::optional<AcceptanceRecord> unsaved_row;
};

// ------------------------------------------------------------------ rules

// What is known when the device work of a display has ended.
struct WorkEnd {
    DeviceWorkOutcome outcome;
    QString pc_failure;          // why the PC failed the display meanwhile (its log); empty when it did not
    bool closing = false;        // the window is closing: nothing more is asked
    bool retest_agreed = false;  // a display carrying a number of this bench: the operator's answer
};

// What the run does next.
struct RunOutcome {
    enum class Next {
        finish,       // the display ends with `result` and `reason`
        verdict,      // the operator's verdict is asked
        check_again,  // the display is checked again under `serial`, the number it carries
    };
    Next next = Next::finish;
    DisplayResult result = DisplayResult::stopped;
    QString reason;
    int serial = 0;                  // the number the display turned out to carry; 0: as it was
    QString pc_problem;              // a failure of the PC's records to tell; empty: none
    bool store_down = false;         // the rest of the display's records go to the journal
    bool numbers_read_anew = false;  // a number may have been given meanwhile: the proposal is read again
    bool port_failed = false;        // silent because the port would not open
};
RunOutcome run_outcome(const WorkEnd& end);

// What decides the number of the next display.
struct SerialRequest {
    SerialSituation situation;  // proposed, typed, floor (ledger and reports), pool's top
    SerialLedgerState ledger;   // what this bench gave, for a number typed again
    int confirmed = 0;          // a typed number the operator already agreed to skip numbers for
};

struct SerialDecision {
    enum class Kind {
        take,    // `serial` is the display's
        ask,     // `serial` after the operator says yes to `text`; `retest`: a check again under it
        refuse,  // nothing is given; `text` says why
    };
    Kind kind = Kind::refuse;
    int serial = 0;
    bool retest = false;
    QString text;
    // Said in passing: the typed number was taken by another program meanwhile.
    QString note;
};
SerialDecision next_display_serial(const SerialRequest& request);

// The operator's verdict, with the proposal «Брак» for currents outside the limits.
struct JudgedVerdict {
    DisplayResult result = DisplayResult::stopped;  // passed: its report row comes next
    QString reason;
    QString override_reason;  // a pass against the proposal
    QString log_result;       // the log's line of the verdict: "годен", "брак", "не дана"
    QString log_detail;
    QString verdict_reason;  // as the store keeps it
    std::optional<int> standby_ma;
    std::optional<int> fire_ma;
};
// `took_proposal`: the operator's answer when a passed display was proposed «Брак».
JudgedVerdict judge_verdict(const std::optional<Verdict>& verdict, const VerdictProposal& proposal, bool took_proposal);

// What the window says of a display that ended: in large type, and in passing.
struct FinishTexts {
    QString headline;
    QString status;
};
FinishTexts finish_texts(DisplayResult result, int serial, const QString& reason);

// A passed display whose number has its report row already gets a second one only on the operator's word.
struct ReportDecision {
    bool add_row = true;
    QString reason;  // of the display when no row is added
};
ReportDecision report_decision(bool in_report, bool add_again);
// Whether `serial` has its row: marked in the ledger, or in the reports (rows the ПСИ button wrote).
bool serial_in_report(const SerialLedgerState& ledger, const std::set<int>& reported, int serial);

// ------------------------------------------------------------------ the run

class ProductionRun : public QObject {
    Q_OBJECT

public:
    // What the run asks of the operator; tests answer without a person.
    struct Operator {
        std::function<void(const QString& text)> warning;
        std::function<bool(const QString& text)> question;  // true for "yes"
        std::function<std::optional<Verdict>(int serial_number, const std::optional<CurrentLimits>& limits)> verdict;
        // True for the proposal «Брак», which a key gives too.
        std::function<bool(const QString& text)> reject_proposal;
    };

    // How a start ended.
    enum class Start { started, refused, refused_serial, declined };

    explicit ProductionRun(Operator asker, QObject* parent = nullptr);
    // Stops the work of a display under way, waits for it, and lets go of the lock.
    ~ProductionRun() override;

    // Slow constants; tests shorten them.
    TestModePauses test_mode_pauses;
    double answer_timeout = protocol::TIMEOUT;
    QString pictures_folder = TEST_PICTURES_FOLDER;
    // How long to wait for another program that holds the production store; none: as settings.ini says.
    std::optional<std::chrono::milliseconds> store_busy_timeout;
    int serial_gap_limit = DEFAULT_SERIAL_GAP_LIMIT;

    // ---- the numbers
    // Reads the reports again, then proposes the pool's next number.
    void propose_serial_number();
    // Proposes the number the pool gives next, from the ledger and the store as they are now.
    void refresh_proposal();
    // The number in the window's field: the proposal, or one the operator typed.
    void set_typed_serial(int serial) { typed_ = serial; }
    int proposed() const { return proposed_; }
    // "наибольший в отчётах: …; последний выданный: …; в пуле базы: …"
    QString serial_hint() const;

    // ---- a display
    // Starts the next display with `job` (its identity, link and profile) and the
    // `setup` it was made from; the number, the store and the rest are the run's.
    Start start(ProductionJob job, const ProductionSetup& setup);
    // False when no display is under way.
    bool stop();
    // The window closes: a display under way is stopped and ends now, asking nothing.
    void close_down();
    // Saves again the report rows that could not be saved.
    void retry_report();

    const std::vector<RunDisplay>& displays() const { return displays_; }
    bool in_progress() const { return in_progress_; }
    // The worker of the display under way; empty between displays.
    Thread_production_display* worker() const { return worker_.get(); }
    int unsaved_count() const;

    // ---- the PC and other programs
    // Other programs that run production in this working folder, told in the warnings.
    void look_for_other_programs();
    // Records a run before could not store: told until the next display stores them.
    void tell_waiting_records();
    QString warnings() const;

signals:
    void proposal_changed(int serial);
    void hint_changed(const QString& text);
    void step_started(int step);
    void progress(int percent);
    void display_added(int row);
    void display_changed(int row);
    void display_finished(int row);
    void running_changed(bool running);
    void headline(const QString& text);  // what the display under way is at, in large type
    void status(const QString& text);    // a passing word
    void warnings_changed(const QString& text);

private:
    // Gives `job` its number, store and the run's slow constants; anything but `started` leaves it unused.
    Start complete_job(ProductionJob& job);
    std::optional<int> read_pool_last();
    void propose(int serial_number);
    void set_pc_problem(const QString& text);
    void note_set_aside(const QStringList& records);
    void start_worker(ProductionJob job);
    void on_step_started(int step);
    void on_step_finished(int step, int result, const QString& detail, double seconds);
    void on_serial_used(int serial_number, int check);
    void worker_complete();
    bool retest_known_display(int serial_number);
    void ask_verdict();
    bool in_report(int serial_number);
    void finish_display(DisplayResult result, const QString& reason);
    bool save_report_row(RunDisplay& record);
    void log(const QString& step, const QString& result, const QString& detail, double seconds);
    void log_for(const RunDisplay& record, const QString& step, const QString& result, const QString& detail,
                 double seconds);
    void write_log_line(const RunDisplay& record, const QString& step, const QString& result, const QString& detail,
                        double seconds);
    void store_records(const DisplayRecords& records);
    QString journal_text() const;

    Operator asker_;
    SerialLedger ledger_;

    std::unique_ptr<Thread_production_display> worker_;
    bool in_progress_ = false;
    bool closing_ = false;
    ProductionSetup current_setup_;  // the setup the display under way was started with
    ProductionJob current_job_;      // and its job, for a check again under a number it carries
    QElapsedTimer display_time_;
    int reported_highest_ = 0;                // in the reports: when the run began, and saved since
    int last_given_ = 0;                      // to a display, as the ledger holds it
    int proposed_ = 0;                        // the number proposed; one typed differs
    int typed_ = 0;                           // the number in the window's field
    int pool_last_ = 0;                       // the highest the store's pool gave, as last read
    bool pool_unknown_ = false;               // the store could not be read: not tried again until a display starts
    int confirmed_serial_ = 0;                // a typed number the operator agreed to skip numbers for
    int current_serial_ = 0;                  // the serial number of the display under way, once given or known
    QString display_pc_failure_;              // why the PC failed the display under way; empty when it did not
    QString pc_problem_;                      // the last failure of the PC's records, shown until a display starts well
    QString other_programs_;                  // the other programs that run production in this folder
    QStringList set_aside_;                   // records set aside from the journal while the run is open
    std::unique_ptr<QLockFile> window_lock_;  // seen by other programs in this folder
    QString window_lock_name_;
    std::vector<RunDisplay> displays_;
    // The store as this thread uses it, for what the run itself records.
    std::unique_ptr<ProductionRecorder> recorder_;
    DisplayRecords pending_;   // of the display under way, stored when it ends
    bool store_down_ = false;  // the worker met the store failing: the rest goes to the journal
};

}  // namespace services
