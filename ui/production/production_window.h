#pragma once
// The window "Серийный выпуск": one display after another, one key press each.
// The setup (identity, profile, first serial number, link) is kept in
// settings.ini; the device work of each display runs in a worker; the operator
// gives the verdict; a passed display gets its row in the month's report.

#include "core/utils.h"
#include "services/production/journal.h"
#include "services/production/records.h"
#include "services/production/serial.h"
#include "services/production/setup.h"
#include "services/production/worker.h"
#include "services/profile/profile.h"
#include "services/production/report_writer.h"
#include "services/functional_test.h"
#include "ui/production/verdict_dialog.h"

#include "ui_gui_production.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QKeyEvent;
class QLockFile;

class Production_Window : public QMainWindow, public gui_production::Ui_MainWindow {
    Q_OBJECT

public:
    // What the window asks of the operator and the desktop. Tests replace them
    // so that nothing waits for a person.
    struct Services {
        std::function<void(QWidget* parent, const QString& title, const QString& text)> warning_box;
        // True for "yes".
        std::function<bool(QWidget* parent, const QString& title, const QString& text)> question_box;
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            open_file_name;
        // The currents and the verdict on a display, the limits of its type shown
        // (none: unknown); none when the operator gave none.
        std::function<std::optional<Verdict>(QWidget* parent, int serial_number,
                                             const std::optional<services::CurrentLimits>& limits)>
            ask_verdict;
        // Asks whether to take the proposal «Брак» for a display the operator passed;
        // true for the proposal, which Enter and Esc answer too.
        std::function<bool(QWidget* parent, const QString& title, const QString& text)> reject_proposal_box;
        std::function<QStringList()> serial_ports;
        // The port the main window shows: the run's port until one is chosen here.
        std::function<QString()> current_port;
        // The limits of the currents for a device type as the operator set them; none when cancelled.
        std::function<std::optional<services::CurrentLimits>(QWidget* parent, const QString& device_type,
                                                             const services::CurrentLimits& limits)>
            ask_current_limits;
        // Where the production store is, as the operator set it; none when cancelled.
        std::function<std::optional<services::StoreSettings>(QWidget* parent, const services::StoreSettings& settings)>
            ask_store_settings;

        static Services standard();
    };

    // The lists the engineering menu fills its boxes from.
    struct ResourceLists {
        std::optional<core::ResourceList> device_types;
        std::optional<core::ResourceList> pcb_versions;
        std::optional<QStringList> operators;
    };

    // How a display of the run ended.
    enum class Result { in_progress, passed, rejected, stopped, silent, not_in_report };

    // One display of the run, as the list shows it.
    struct DisplayRecord {
        int attempt = 0;        // the identifier of its lines in the production log
        int serial_number = 0;  // 0: none was given
        int check = 0;          // which check under that number: 1 for a new one, 0 before it is given
        Result result = Result::in_progress;
        QString reason;
        // A pass against the limits of the currents, which the reason keeps saying.
        QString override_reason;
        double seconds = 0;
        // The report row of a passed display whose save failed, kept for a retry.
        std::optional<services::AcceptanceRecord> unsaved_row;
    };

    using ClosedCallback = std::function<void()>;

    // A top-level window of its own, owned by `parent`; `on_closed` runs when it closes.
    Production_Window(QWidget* parent, ResourceLists lists, Services services = Services::standard(),
                      ClosedCallback on_closed = {});
    // Stops the work of a display under way and waits for it.
    ~Production_Window() override;

    // Slow constants; tests shorten them.
    services::TestModePauses test_mode_pauses;
    double answer_timeout = protocol::TIMEOUT;
    QString pictures_folder = core::TEST_PICTURES_FOLDER;
    // How long to wait for another program that holds the production store; none: as settings.ini says.
    std::optional<std::chrono::milliseconds> store_busy_timeout;

    const std::vector<DisplayRecord>& displays() const { return displays_; }
    // "годен", "брак", ...
    static QString result_name(Result result);
    // True while a display's device work or verdict is under way.
    bool display_in_progress() const { return in_progress_; }
    // The worker of the display under way; empty between displays.
    services::Thread_production_display* worker() const { return worker_.get(); }

    void pushButton_next_clicked();
    void pushButton_stop_clicked();
    void pushButton_choose_profile_clicked();
    void pushButton_clear_profile_clicked();
    void pushButton_retry_report_clicked();
    // "Пределы токов…": the limits of the chosen device type, kept in the production store.
    void pushButton_current_limits_clicked();

    QPushButton* pushButton_current_limits = nullptr;
    // "База выпуска…": where the production store is, kept in settings.ini.
    void pushButton_store_settings_clicked();
    QPushButton* pushButton_store_settings = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter starts the next display, as the button does.
    void keyPressEvent(QKeyEvent* event) override;
    // The serial number field shows the pool's next number again when it gets the focus.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fill_setup();
    services::ProductionSetup setup_from_form() const;
    void save_setup();
    // The job of the next display, or none after telling the operator what is
    // wrong (or the operator declined to check a display again).
    std::optional<services::ProductionJob> job_from_form();
    void propose_serial_number();
    // Proposes the number the pool gives next, from the ledger and the store as they are now.
    void refresh_proposal();
    // The highest number the store's pool gave; none when it cannot be read now.
    std::optional<int> read_pool_last();
    void propose(int serial_number);
    void show_serial_hint();
    // Other programs that run production in this working folder, told in the window.
    void look_for_other_programs();
    void set_pc_problem(const QString& text);
    // Records the store refused for what they hold: told in red, with the file they are in.
    void note_set_aside(const QStringList& records);
    void show_warnings();
    void load_profile(const QString& path);
    void set_running(bool running);

    void start_worker(services::ProductionJob job);
    void step_started(int step);
    void step_finished(int step, int result, const QString& detail, double seconds);
    void serial_used(int serial_number, int check);
    void worker_complete();
    // The display carries a number this bench gave: true when it is checked again under it.
    bool retest_known_display(int serial_number);
    void ask_verdict();
    // Whether the display of `serial_number` has its row in the report already; throws FileError.
    bool in_report(int serial_number);
    void finish_display(Result result, const QString& reason);
    bool save_report_row(DisplayRecord& record);

    // A line of the display under way, or of `record`, in the production log.
    void log(const QString& step, const QString& result, const QString& detail, double seconds);
    void log_for(const DisplayRecord& record, const QString& step, const QString& result, const QString& detail,
                 double seconds);
    // The line in the production log only: the worker stores its steps itself.
    void write_log_line(const DisplayRecord& record, const QString& step, const QString& result, const QString& detail,
                        double seconds);
    // Stores what the window recorded of a display, or keeps it in the journal.
    void store_records(const services::DisplayRecords& records);
    void update_row(int row);
    void update_counters();

    Services services_;
    ResourceLists lists_;
    ClosedCallback on_closed_;
    services::SerialLedger ledger_;

    std::optional<services::Profile> profile_;
    QString profile_path_;
    QString profile_error_;  // why the profile named in the setup cannot be used

    std::unique_ptr<services::Thread_production_display> worker_;
    bool in_progress_ = false;
    bool closing_ = false;
    services::ProductionSetup current_setup_;  // the setup the display under way was started with
    services::ProductionJob current_job_;      // and its job, for a check again under a number it carries
    QElapsedTimer display_time_;
    int reported_highest_ = 0;  // in the reports: when the window opened, and saved since
    int last_given_ = 0;        // to a display, as the ledger holds it
    int proposed_ = 0;          // the number the window proposed; one typed differs
    int pool_last_ = 0;         // the highest the store's pool gave, as last read
    bool pool_unknown_ = false;  // the store could not be read: not tried again until a display starts
    int confirmed_serial_ = 0;   // a typed number the operator agreed to skip numbers for
    int serial_gap_limit_ = services::DEFAULT_SERIAL_GAP_LIMIT;
    int current_serial_ = 0;  // the serial number of the display under way, once given or known
    // Why the PC failed the display under way (its log could not be written); empty when it did not.
    QString display_pc_failure_;
    QString pc_problem_;       // the last failure of the PC's records, shown until a display starts well
    QString other_programs_;   // the other programs that run production in this folder
    QStringList set_aside_;    // records set aside from the journal while the window is open
    std::unique_ptr<QLockFile> window_lock_;  // seen by other programs in this folder
    QString window_lock_name_;
    std::vector<DisplayRecord> displays_;
    // The store as this window's thread uses it, for what the window itself records.
    std::unique_ptr<services::ProductionRecorder> recorder_;
    services::DisplayRecords pending_;  // of the display under way, stored when it ends
    bool store_down_ = false;           // the worker met the store failing: the rest goes to the journal
};
