#pragma once
// The main configurator window: connection, polling, writing settings and
// pictures, the engineering menu, the report, and the device search.

#include "core/utils.h"
#include "protocol/picture_transfer.h"
#include "services/profile/profile.h"
#include "services/settings_form.h"
#include "protocol/traffic_record.h"
#include "services/profile/profile_thread.h"
#include "widgets/led_Indicator_widget.h"
#include "services/functional_test.h"
#include "ui/editor/picture_editor_window.h"
#include "ui/production/production_window.h"

#include "ui_LUMTA_UI_design.h"

#include <QMainWindow>
#include <QPixmap>
#include <QUrl>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class Device_Search_Window;
class Traffic_Log_Window;
class QAction;

class LUMTA_App : public QMainWindow, public LUMTA_UI_design::Ui_MainWindow {
    Q_OBJECT

public:
    // What the window asks of the desktop: message boxes, the file dialog, the
    // default application, the port list and the end of the program. Tests
    // replace them so that nothing waits for a person.
    struct Services {
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical_box;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> warning_box;
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            open_file_name;
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            save_file_name;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> about_box;
        std::function<bool(const QUrl& url)> open_url;
        std::function<QStringList()> serial_ports;
        std::function<void(int status)> exit_program;

        static Services standard();
    };

    // A picture prepared for an alarm input.
    struct PreparedPicture {
        QString file_name;
        QString file_path;
        QPixmap preview;
        core::PictureBitmap bitmap;
    };

    explicit LUMTA_App(Services services = Services::standard());
    ~LUMTA_App() override;

    QStringList serial_ports_list;
    widgets::LedIndicator* led1 = nullptr;
    widgets::LedIndicator* led2 = nullptr;
    std::optional<core::ResourceList> device_types_list;
    std::optional<core::ResourceList> pcb_versions_list;
    std::optional<QStringList> list_of_operators;
    std::unique_ptr<protocol::Thread_send_picture_via_modbus> main_thread;
    std::unique_ptr<services::Thread_start_test_mode> test_mode_thread;
    Device_Search_Window* device_search_window = nullptr;
    // Pauses of the functional test; tests shorten them.
    services::TestModePauses test_mode_pauses;

    // Start-up, connection, polling.
    void initialization_gui();
    QStringList get_serial_ports_list();
    bool mb_instrument_config_from_form_data();
    void pushButton_send_mb_request_clicked();
    void clear_data_into_gui();
    void block_gui(bool partial_blocking = false);
    void unblock_gui(bool partial_unblocking = false);
    void update_settings();

    // Writing settings.
    // The settings controls as they stand, and put into the controls.
    services::SettingsForm settings_form() const;
    void show_settings_form(const services::SettingsForm& form);
    void read_data_into_form();
    void pushButton_set_settings_input_clicked(int input_number);
    void on_start();
    void on_change(int progress);
    void stop_thread();
    void error_thread();
    bool pushButton_apply_current_clicked(int dev_mode = 1);
    void pushButton_set_address_baudrate_clicked();
    void pushButton_rtc_set_current_time_clicked();
    void comboBox_mode_input1_current_index_changed();
    void comboBox_mode_input2_current_index_changed();
    void checkBox_priority_input1_state_changed();
    void checkBox_priority_input2_state_changed();
    void update_time_label();

    // Pictures.
    void open_image_input_clicked(int input_number);
    PreparedPicture open_bmp_image();
    // A chosen file prepared as open_bmp_image prepares it once the dialog has named it.
    PreparedPicture prepare_picture_file(const QString& chosen_path);
    // A picture already fitted to the display, kept in TEMP under `file_name`.
    PreparedPicture prepare_picture(const QImage& fitted, const QString& file_name);
    // The input's picture as the file dialog leaves it, as a right click
    // leaves it (black), and as a poll leaves it (none chosen).
    void show_picture(int input_number, const PreparedPicture& picture);
    void clear_picture_to_black(int input_number);
    void forget_picture(int input_number);
    void scrollArea_1_mousePressEvent(QMouseEvent* event);
    void scrollArea_2_mousePressEvent(QMouseEvent* event);

    // Engineering menu.
    void pushButton_set_device_data_clicked();
    void pushButton_reboot_current_clicked();
    void pushButton_factory_reset_clicked();
    void pushButton_clear_flash_clicked();
    void pushButton_debug_enable_clicked();
    void pushButton_set_screen_color(const QString& color);
    void pushButton_buzzer_enable_clicked();
    void pushButton_buzzer_set_frq_clicked();
    void pushButton_display_test_mode_enable_clicked();
    void pushButton_start_test_mode_clicked();
    void test_mode_thread_stop();
    void pushButton_add_to_report_clicked();

    // Device search.
    void pushButton_device_search_clicked();
    void device_search_closed(const QString& selected_port, std::optional<int> selected_baudrate,
                              std::optional<int> selected_address);

    // The menu bar: profiles, the traffic log window, "About".
    QAction* action_open_profile = nullptr;
    QAction* action_save_profile = nullptr;
    QAction* action_apply_profile = nullptr;
    QAction* action_exit = nullptr;
    QAction* action_traffic_log = nullptr;
    QAction* action_about = nullptr;
    void show_about();
    // The text of the "About" box.
    QString about_text() const;
    // The latest exchanges from the start of the program, which the traffic log
    // window shows when it opens.
    protocol::TrafficHistory traffic_history;
    // Made when first shown; closed with the main window.
    Traffic_Log_Window* traffic_log_window = nullptr;
    void action_traffic_log_toggled(bool shown);

    // Profiles: the form to a file, a file into the form, a file to the polled display.
    void save_profile_clicked();
    void open_profile_clicked();
    void apply_profile_clicked();
    // The profile of the form as it stands, pictures included.
    services::Profile form_profile() const;
    // Puts a profile into the form, pictures included; nothing is sent.
    void show_profile(const services::Profile& profile, const QString& path);
    std::unique_ptr<services::Thread_apply_profile> profile_thread;
    void profile_thread_finished();

    // The menu "Производство": the production run window, which keeps this window
    // blocked while it is open.
    QAction* action_production = nullptr;
    Production_Window* production_window = nullptr;
    // What the production window asks of the operator; tests replace it. Its
    // port list is this window's.
    Production_Window::Services production_services = Production_Window::Services::standard();
    void open_production_window();
    // The production store's figures and a display's history: windows of their own, read only.
    void open_statistics_window();
    void open_unit_history_window();
    // A bench's old ledger, logs and reports into the store: a window of its own.
    void open_records_import_window();
    void production_window_closed();

    // "Файл" → "Редактор изображений…" and the picture of an input opened in it;
    // the editor hands a picture back as if its file had been chosen for the input.
    QAction* action_picture_editor = nullptr;
    std::array<QAction*, 2> action_edit_picture_input{};
    Picture_Editor_Window* picture_editor_window = nullptr;
    // What the editor asks of the operator; tests replace it.
    Picture_Editor_Window::Services picture_editor_services = Picture_Editor_Window::Services::standard();
    // Opens the editor; with an input (1 or 2), on that input's chosen picture.
    void open_picture_editor(int input = 0);
    // The picture file from the editor as the input's chosen picture; why not, or empty.
    QString picture_from_editor(int input, const QString& path);
    // The menu «Сервис»: the line check and a display's own address on its
    // matrix, in windows of their own over links of their own.
    QAction* action_line_check = nullptr;
    QAction* action_identify = nullptr;
    void open_service_window(bool identify);
    // Over an Ethernet gateway the speed is the gateway's setting: the speed
    // field is disabled and its tooltip says why.
    void update_speed_field();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void connect_controls();
    void show_status(const QString& text);
    void preview_mouse_press(int input_number, QMouseEvent* event);
    void end_workers();
    void create_menus();
    void create_production_menu();
    void create_service_menu();
    // The folder the profile dialogs open in; remembering the one a file was chosen in.
    QString profile_folder() const;
    void remember_profile_folder(const QString& file_path) const;
    // A profile's pictures kept as files (none for no picture and for black),
    // and the three kinds shown for the inputs.
    std::array<std::optional<PreparedPicture>, 2> prepared_profile_pictures(const services::Profile& profile,
                                                                            const QString& path);
    void show_profile_pictures(const services::Profile& profile, const std::array<std::optional<PreparedPicture>, 2>& pictures);
    // The profile actions follow the form: usable while the input groups are.
    void update_profile_actions();

    Services services_;
    // Set when the upload worker has reported its completion; until then the
    // stop button only asks it to stop.
    bool upload_completion_reported_ = false;
    // The file of the profile being applied.
    QString applied_profile_path_;
};
