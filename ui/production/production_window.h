#pragma once
// The window "Серийный выпуск": one display after another, one key press each.
// It shows a production run (services/production/run: the numbers, the device
// work in a worker, the verdict, the records) and edits its setup (identity,
// profile, link), which is kept in settings.ini.

#include "core/utils.h"
#include "services/functional_test.h"
#include "services/production/report_writer.h"
#include "services/production/run.h"
#include "services/production/setup.h"
#include "services/production/worker.h"
#include "services/profile/profile.h"
#include "ui/production/verdict_dialog.h"

#include "ui_gui_production.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCloseEvent;
class QKeyEvent;

class Production_Window : public QMainWindow, public gui_production::Ui_MainWindow {
    Q_OBJECT

    // First of the members: the references to its constants below are bound to it.
    services::ProductionRun run_;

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

    // How a display of the run ended, and one display as the list shows it: the run's.
    using Result = services::DisplayResult;
    using DisplayRecord = services::RunDisplay;

    using ClosedCallback = std::function<void()>;

    // A top-level window of its own, owned by `parent`; `on_closed` runs when it closes.
    Production_Window(QWidget* parent, ResourceLists lists, Services services = Services::standard(),
                      ClosedCallback on_closed = {});
    // Stops the work of a display under way and waits for it.
    ~Production_Window() override;

    // The run this window shows and starts.
    services::ProductionRun& run() { return run_; }

    // Slow constants of the run; tests shorten them.
    services::TestModePauses& test_mode_pauses = run_.test_mode_pauses;
    double& answer_timeout = run_.answer_timeout;
    QString& pictures_folder = run_.pictures_folder;
    // How long to wait for another program that holds the production store; none: as settings.ini says.
    std::optional<std::chrono::milliseconds>& store_busy_timeout = run_.store_busy_timeout;

    const std::vector<DisplayRecord>& displays() const { return run_.displays(); }
    // "годен", "брак", ...
    static QString result_name(Result result) { return services::display_result_name(result); }
    // True while a display's device work or verdict is under way.
    bool display_in_progress() const { return run_.in_progress(); }
    // The worker of the display under way; empty between displays.
    services::Thread_production_display* worker() const { return run_.worker(); }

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
    // The identity, link and profile of the next display from the form, or none
    // after telling the operator what is wrong; the run gives it its number.
    std::optional<services::ProductionJob> job_from_form();
    void fill_setup();
    services::ProductionSetup setup_from_form() const;
    void save_setup();
    void load_profile(const QString& path);
    void set_running(bool running);
    void show_warnings(const QString& text);
    void update_row(int row);
    void update_counters();

    Services services_;
    ResourceLists lists_;
    ClosedCallback on_closed_;

    std::optional<services::Profile> profile_;
    QString profile_path_;
    QString profile_error_;  // why the profile named in the setup cannot be used
};
