// Main window: start-up, wiring, connection, polling, blocking, closing, and
// the hand-over with the device search window.

#include "ui/main/LUMTA_App.h"

#include "core/console.h"
#include "core/globals.h"
#include "core/resource_files.h"
#include "core/serial_ports.h"
#include "core/settings.h"
#include "core/uncaught.h"
#include "core/version.h"
#include "protocol/modbus.h"
#include "services/settings_form.h"
#include "ui/search/device_search.h"
#include "widgets/whole_entries.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QStatusBar>

#include <cstdlib>

using namespace services;
using namespace widgets;

// Each member is bound to the real Qt dialog, desktop or port-list call, so a window built from
// standard() shows modal boxes and blocks until a person answers. exit_program calls std::exit,
// which ends the process without returning to the event loop or unwinding the caller's stack.
LUMTA_App::Services LUMTA_App::Services::standard()
{
    Services services;
    services.critical_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text);
    };
    services.warning_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    services.open_file_name = [](QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    services.save_file_name = [](QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, folder, filter);
    };
    services.about_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::about(parent, title, text);
    };
    services.open_url = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    services.serial_ports = available_serial_ports;
    services.exit_program = [](int status) { std::exit(status); };
    return services;
}

// The order matters: setupUi must run before anything touches the designer widgets, and led1 and
// led2 must exist before initialization_gui, whose closing block_gui call disables them.
// get_serial_ports_list fills comboBox_COM and the list that initialization_gui checks for
// emptiness. connect_controls runs last so that filling and presetting the combo boxes during
// start-up does not fire the mode and priority handlers.
LUMTA_App::LUMTA_App(Services services) : services_(std::move(services))
{
    setupUi(this);
    create_menus();
    create_production_menu();
    create_service_menu();
    show_entries_whole(comboBox_COM);
    show_entries_whole(comboBox_Baudrate);
    device_search_window = nullptr;
    serial_ports_list = get_serial_ports_list();
    led1 = new LedIndicator(this);
    led1->setEnabled(false);
    led2 = new LedIndicator(this);
    led2->setEnabled(false);
    initialization_gui();
    formLayout->setWidget(0, QFormLayout::SpanningRole, led1);
    formLayout->setWidget(1, QFormLayout::SpanningRole, led2);
    // Presses on the previews (the picture included, the scroll bars not) reach the viewport.
    scrollArea_1->viewport()->installEventFilter(this);
    scrollArea_2->viewport()->installEventFilter(this);
    connect_controls();
    main_thread.reset();
    test_mode_thread.reset();
}

LUMTA_App::~LUMTA_App()
{
    end_workers();
}

// Every slot is wrapped by reporting_failures and uses this window as the connection context, so
// Qt drops the connections when the window is destroyed.
void LUMTA_App::connect_controls()
{
    connect(pushButton_send_mb_request, &QPushButton::clicked, this, reporting_failures([this] { pushButton_send_mb_request_clicked(); }));
    connect(pushButton_open_image_input1, &QPushButton::clicked, this, reporting_failures([this] { open_image_input_clicked(1); }));
    connect(pushButton_open_image_input2, &QPushButton::clicked, this, reporting_failures([this] { open_image_input_clicked(2); }));
    connect(pushButton_set_address_baudrate, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_set_address_baudrate_clicked(); }));
    // The same handler serves two buttons: dev_mode 1 for applying the current and 0 for setting
    // the brightness.
    connect(pushButton_apply_current, &QPushButton::clicked, this, reporting_failures([this] { pushButton_apply_current_clicked(1); }));
    connect(pushButton_set_brightness, &QPushButton::clicked, this, reporting_failures([this] { pushButton_apply_current_clicked(0); }));
    connect(pushButton_set_screen_color_red, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_set_screen_color(QStringLiteral("red")); }));
    connect(pushButton_set_screen_color_green, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_set_screen_color(QStringLiteral("green")); }));
    connect(pushButton_set_screen_color_blue, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_set_screen_color(QStringLiteral("blue")); }));
    connect(pushButton_set_screen_color_white, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_set_screen_color(QStringLiteral("white")); }));
    connect(pushButton_set_screen_color_black, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_set_screen_color(QStringLiteral("black")); }));
    connect(pushButton_debug_enable, &QPushButton::clicked, this, reporting_failures([this] { pushButton_debug_enable_clicked(); }));
    connect(pushButton_buzzer_enable, &QPushButton::clicked, this, reporting_failures([this] { pushButton_buzzer_enable_clicked(); }));
    connect(pushButton_buzzer_set_frq, &QPushButton::clicked, this, reporting_failures([this] { pushButton_buzzer_set_frq_clicked(); }));
    connect(pushButton_display_test_mode_enable, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_display_test_mode_enable_clicked(); }));
    connect(pushButton_set_device_data, &QPushButton::clicked, this, reporting_failures([this] { pushButton_set_device_data_clicked(); }));
    connect(pushButton_start_test_mode, &QPushButton::clicked, this, reporting_failures([this] { pushButton_start_test_mode_clicked(); }));
    connect(pushButton_add_to_report, &QPushButton::clicked, this, reporting_failures([this] { pushButton_add_to_report_clicked(); }));
    connect(pushButton_reboot, &QPushButton::clicked, this, reporting_failures([this] { pushButton_reboot_current_clicked(); }));
    connect(pushButton_factory_reset, &QPushButton::clicked, this, reporting_failures([this] { pushButton_factory_reset_clicked(); }));
    connect(pushButton_clear_flash, &QPushButton::clicked, this, reporting_failures([this] { pushButton_clear_flash_clicked(); }));
    connect(pushButton_rtc_set_current_time, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_rtc_set_current_time_clicked(); }));
    connect(pushButton_stop, &QPushButton::clicked, this, reporting_failures([this] { stop_thread(); }));
    connect(pushButton_set_settings_input1, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_set_settings_input_clicked(1); }));
    connect(pushButton_set_settings_input2, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_set_settings_input_clicked(2); }));
    connect(pushButton_device_search, &QPushButton::clicked, this, reporting_failures([this] { pushButton_device_search_clicked(); }));
    connect(checkBox_priority_input1, &QCheckBox::stateChanged, this,
            reporting_failures([this] { checkBox_priority_input1_state_changed(); }));
    connect(checkBox_priority_input2, &QCheckBox::stateChanged, this,
            reporting_failures([this] { checkBox_priority_input2_state_changed(); }));
    connect(comboBox_mode_input1, qOverload<int>(&QComboBox::currentIndexChanged), this,
            reporting_failures([this] { comboBox_mode_input1_current_index_changed(); }));
    connect(comboBox_mode_input2, qOverload<int>(&QComboBox::currentIndexChanged), this,
            reporting_failures([this] { comboBox_mode_input2_current_index_changed(); }));
    // The time label is refreshed on a tab switch and on every change of the three digit-colour
    // spin boxes.
    connect(tabWidget_device_settings, &QTabWidget::currentChanged, this, reporting_failures([this] { update_time_label(); }));
    connect(spinBox_digits_color_r, qOverload<int>(&QSpinBox::valueChanged), this, reporting_failures([this] { update_time_label(); }));
    connect(spinBox_digits_color_g, qOverload<int>(&QSpinBox::valueChanged), this, reporting_failures([this] { update_time_label(); }));
    connect(spinBox_digits_color_b, qOverload<int>(&QSpinBox::valueChanged), this, reporting_failures([this] { update_time_label(); }));
}

void LUMTA_App::show_status(const QString& text)
{
    statusBar()->showMessage(text);
}

void LUMTA_App::initialization_gui()
{
    setWindowTitle(QStringLiteral("LUMTA_configurator ") + VERSION);

    const QDir resources(RESOURCES_FOLDER);
    // The icon and logo are set only when the required files pass the check; otherwise start-up
    // goes on without them and only logs the problem.
    if (check_required_files(REQUIRED_FILES_PATH_LIST, REQUIRED_FILES_TOTAL_SIZE)) {
        setWindowIcon(QIcon(resources.filePath(ICON_FILENAME)));
        // KeepAspectRatioByExpanding scales the logo to cover 10×49 while keeping its proportions.
        // For example, a 200×100 logo gets factor max(10/200, 49/100) = 0.49 and becomes 98×49.
        label_logo->setPixmap(QPixmap(resources.filePath(LOGO_FILENAME))
                                  .scaled(QSize(10, 49), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    } else {
        console_print(QStringLiteral("Проверяемые файлы отсутствуют или повреждены!"));
    }

    // The lists where lumta-ctl finds them too: the working folder's first.
    device_types_list = read_pcb_versions(find_resource(DEVICE_TYPES_FILENAME));
    pcb_versions_list = read_pcb_versions(find_resource(PCB_VERSIONS_FILENAME));
    list_of_operators = read_list_of_operators(find_resource(LIST_OF_OPERATORS_FILENAME));

    // With no ports the program cannot work, so it reports this and exits. The return matters when
    // a test replaces exit_program with a function that comes back: without it, set-up would go on
    // with an empty port list.
    if (serial_ports_list.isEmpty()) {
        console_print(QStringLiteral("Нет доступных COM-портов. Выход"));
        services_.critical_box(this, QStringLiteral("Ошибка"),
                               QStringLiteral("В системе не обнаружено доступных COM-портов.\n"
                                              "Приложение будет закрыто."));
        services_.exit_program(0);
        return;
    }

    QStringList speeds;
    // Only the text half of each BAUDRATES_LIST pair is used. The same list later fills
    // comboBox_new_baudrate.
    for (const auto& [speed, index] : BAUDRATES_LIST)
        speeds << speed;
    comboBox_Baudrate->addItems(speeds);
    // The last speed is the default. The saved speed replaces it only when its text is in the
    // list, because findText returns -1 otherwise.
    comboBox_Baudrate->setCurrentIndex(comboBox_Baudrate->count() - 1);
    const int saved_speed = comboBox_Baudrate->findText(QString::number(SETTINGS.baudrate));
    if (saved_speed >= 0)
        comboBox_Baudrate->setCurrentIndex(saved_speed);

    comboBox_mode_input1->addItems(DEVICE_MODE);
    comboBox_mode_input2->addItems(DEVICE_MODE);
    QStringList speed_numbers;
    for (const auto& [number, value] : FLASHING_MODE_SPEED)
        speed_numbers << number;
    comboBox_speed_input1->addItems(speed_numbers);
    comboBox_speed_input2->addItems(speed_numbers);
    for (const auto& [level, limit] : BRIGHTNESS_MODES)
        comboBox_brightness->addItem(level);
    for (const auto& [mode, value] : TIME_ON_DISPLAY_MODES)
        comboBox_time_mode->addItem(mode);
    // Presetting index 0 has no effect on a list that stayed empty, which keeps index -1.
    for (QComboBox* list : {comboBox_mode_input1, comboBox_mode_input2, comboBox_speed_input1, comboBox_speed_input2,
                            comboBox_brightness, comboBox_time_mode})
        list->setCurrentIndex(0);

    // A nullopt list means its file could not be read. The combo box is then left empty and only a
    // console message records it.
    const auto fill_names = [](QComboBox* list, const std::optional<ResourceList>& entries, const QString& file_name) {
        if (!entries) {
            console_print(QStringLiteral("Ошибка! Проблема с файлом ") + file_name);
            return;
        }
        for (const auto& [name, entry] : *entries)
            list->addItem(name);
    };
    fill_names(comboBox_new_device_type, device_types_list, DEVICE_TYPES_FILENAME);
    fill_names(comboBox_new_pcb_version, pcb_versions_list, PCB_VERSIONS_FILENAME);
    if (list_of_operators)
        comboBox_operator_name->addItems(*list_of_operators);
    else
        console_print(QStringLiteral("Ошибка! Проблема с файлом ") + LIST_OF_OPERATORS_FILENAME);

    // Each field accepts one to five digits, so 0 to 99999. Longer or non-digit input is refused
    // while typing. Each validator is parented to its field and deleted with it.
    const QRegularExpression five_digits(QStringLiteral("[0-9]{1,5}"));
    for (QLineEdit* field : {lineEdit_new_firmware_version, lineEdit_standby_mode_current, lineEdit_fire_mode_current})
        field->setValidator(new QRegularExpressionValidator(five_digits, field));

    spinBox_slave_address->setValue(127);
    spinBox_new_address->clear();
    comboBox_new_baudrate->addItems(speeds);
    // Index -1 shows no speed until a poll fills in the one the device reports.
    comboBox_new_baudrate->setCurrentIndex(-1);

    label_device_type->clear();
    label_pcb_version->clear();
    label_serial->clear();
    label_firmware_version->clear();

    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    // The progress bar and the stop button stay hidden until an upload shows them.
    progressBar->hide();
    pushButton_stop->hide();

    // Until a device has answered a poll, only the connection group and the search button are
    // usable.
    block_gui(true);
    pushButton_device_search->setEnabled(true);
}

QStringList LUMTA_App::get_serial_ports_list()
{
    // The last port is selected by default, and the saved port replaces it when it is still
    // present. An empty list leaves index -1. The returned names are kept in serial_ports_list and
    // used later to match the port a search reports.
    const QStringList names = services_.serial_ports();
    comboBox_COM->clear();
    comboBox_COM->addItems(names);
    comboBox_COM->setCurrentIndex(names.size() - 1);
    const int saved_port = names.indexOf(SETTINGS.port);
    if (saved_port >= 0)
        comboBox_COM->setCurrentIndex(saved_port);
    return names;
}

bool LUMTA_App::mb_instrument_config_from_form_data()
{
    try {
        bool speed_ok = false;
        // An unselected or non-numeric speed, for example the empty text of index -1, fails the
        // conversion. It is turned into an exception so that it takes the same error path as a
        // port that will not open.
        const int baudrate = comboBox_Baudrate->currentText().toInt(&speed_ok);
        if (!speed_ok)
            throw std::invalid_argument("no speed selected");
        modbus_init(comboBox_COM->currentText(), spinBox_slave_address->value(), baudrate);
    } catch (const std::exception&) {
        // Any std::exception from modbus_init also ends here, with a box that has no parent
        // window. The false return tells the caller not to send anything.
        services_.critical_box(nullptr, QStringLiteral("Ошибка"), QStringLiteral("Ошибка открытия порта"));
        return false;
    }
    return true;
}

void LUMTA_App::pushButton_send_mb_request_clicked()
{
    // The form is cleared and unblocked before anything is read, so each later failure path starts
    // from an empty form.
    clear_data_into_gui();
    unblock_gui();
    if (!mb_instrument_config_from_form_data())
        return;

    // The status register, the device information and the settings are read in that order. An
    // exception stops the later reads, and the fields already filled stay as they are.
    try {
        const QVariantMap status = read_status_register();
        led1->setChecked(status.value(QStringLiteral("signal_on_input_1"), 0).toInt() == 1);
        led2->setChecked(status.value(QStringLiteral("signal_on_input_2"), 0).toInt() == 1);
        const int address = status.value(QStringLiteral("received_address"), 0).toInt();
        spinBox_new_address->setValue(address);
        const int baudrate_index = status.value(QStringLiteral("received_baudrate"), 0).toInt();
        // Reported speed codes 2 to 7 map to list indexes 0 to 5; for example, code 4 selects
        // index 2. Any other code selects nothing.
        comboBox_new_baudrate->setCurrentIndex(baudrate_index >= 2 && baudrate_index <= 7 ? baudrate_index - 2 : -1);
        show_status(QStringLiteral("Ответ получен (адрес %1)").arg(address));

        const QVariantMap information = read_device_information();
        // The numeric device type is looked up by value in the device-type list. An unknown type
        // or a missing list gives an empty label.
        label_device_type->setText(
            get_key(device_types_list, information.value(QStringLiteral("device_type"), 0)).value_or(QString()));
        label_pcb_version->setText(QString::number(information.value(QStringLiteral("pcb_version"), 0).toInt()));
        label_serial->setText(QString::number(information.value(QStringLiteral("serial_number"), 0).toInt()));
        const QString firmware = QString::number(information.value(QStringLiteral("firmware_version"), 0).toInt());
        // Splitting on an empty separator yields single characters, with empty parts at the ends
        // that SkipEmptyParts drops. Firmware 123 is therefore shown as "1.2.3".
        label_firmware_version->setText(firmware.split(QString(), Qt::SkipEmptyParts).join(QLatin1Char('.')));

        const QVariantMap settings = read_settings_from_device();
        const SettingsForm form = settings_form_from_device(settings);
        show_settings_form(form);
        temp_sensor_value->setText(
            QString::number(settings.value(QStringLiteral("temp_sensor_value"), 0.0).toDouble(), 'f', 1));
        label_default_setting->setText(QString::number(settings.value(QStringLiteral("settings_is_default"), 0).toInt()));

        take_polled_settings(settings, DEVICE_SETTINGS);
    } catch (const NoResponseError&) {
        const QString text = QStringLiteral("Нет ответа от устройства с адресом %1").arg(spinBox_slave_address->value());
        console_print(text);
        show_status(text);
        // With no answer, the form is emptied again and reduced to the connection controls, so
        // nothing can be written to a device that is not there.
        clear_data_into_gui();
        block_gui(true);
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
    // This runs after both a successful poll and a caught error, so the chosen port and speed are
    // saved either way. It is skipped only when the port could not be opened.
    update_settings();
}

void LUMTA_App::clear_data_into_gui()
{
    led1->setChecked(false);
    led2->setChecked(false);
    label_device_type->clear();
    label_pcb_version->clear();
    label_serial->clear();
    label_firmware_version->clear();
    spinBox_new_address->clear();
    comboBox_new_baudrate->setCurrentIndex(-1);

    // Both inputs have the same set of controls, so a table of them lets one loop reset each input
    // identically.
    struct InputControls {
        QComboBox* mode;
        QComboBox* speed;
        QCheckBox* imitation;
        QCheckBox* siren;
        QCheckBox* priority;
        QLabel* image_path;
        QScrollArea* preview;
    };
    const InputControls inputs[] = {
        {comboBox_mode_input1, comboBox_speed_input1, checkBox_signal_imitation_input1, checkBox_allow_siren_input1,
         checkBox_priority_input1, label_image_path_input1, scrollArea_1},
        {comboBox_mode_input2, comboBox_speed_input2, checkBox_signal_imitation_input2, checkBox_allow_siren_input2,
         checkBox_priority_input2, label_image_path_input2, scrollArea_2},
    };
    for (const InputControls& input : inputs) {
        input.mode->setCurrentIndex(-1);
        input.speed->setCurrentIndex(-1);
        input.imitation->setChecked(false);
        input.siren->setChecked(false);
        input.priority->setChecked(false);
        input.image_path->setText(QStringLiteral("Изображение не выбрано"));
        // The preview is cleared only when the scroll area holds a QLabel. Any other widget is
        // left untouched.
        if (auto* picture = qobject_cast<QLabel*>(input.preview->widget()))
            picture->clear();
    }
    checkBox_allow_image_sending_input1->setChecked(false);
    checkBox_allow_image_sending_input2->setChecked(false);
    checkBox_allow_time_on_display->setChecked(false);
    checkBox_allow_time_brightness_adjustment->setChecked(false);
}

// Disabling a group box also disables every widget inside it. With partial_blocking, the
// connection group and the search button are enabled again so the operator can still poll or
// search.
void LUMTA_App::block_gui(bool partial_blocking)
{
    const std::initializer_list<QWidget*> controls = {
        pushButton_set_address_baudrate, pushButton_open_image_input1, pushButton_open_image_input2,
        pushButton_set_settings_input1,  pushButton_set_settings_input2, pushButton_device_search,
        groupBox_connection,             groupBox_device_info,         groupBox_inputs_state,
        groupBox_set_address,            groupBox_brightness,          groupBox_device_control,
        groupBox_input_1,                groupBox_input_2,             groupBox_dev_menu,
        tabWidget_device_settings,       led1,                         led2,
    };
    for (QWidget* control : controls)
        control->setEnabled(false);
    if (partial_blocking) {
        groupBox_connection->setEnabled(true);
        pushButton_device_search->setEnabled(true);
    }
    // The profile actions are recomputed after every change of the form's enabled state.
    update_profile_actions();
}

void LUMTA_App::unblock_gui(bool partial_unblocking)
{
    const std::initializer_list<QWidget*> controls = {
        pushButton_send_mb_request,      pushButton_set_address_baudrate, pushButton_open_image_input1,
        pushButton_open_image_input2,    pushButton_set_settings_input1,  pushButton_set_settings_input2,
        pushButton_device_search,        groupBox_connection,             groupBox_device_info,
        groupBox_inputs_state,           groupBox_set_address,            groupBox_brightness,
        groupBox_device_control,         groupBox_input_1,                groupBox_input_2,
        groupBox_dev_menu,               tabWidget_device_settings,       led1,
        led2,
    };
    for (QWidget* control : controls)
        control->setEnabled(true);
    // Partial unblocking enables everything and then blocks it fully again, so the net result is
    // the same as block_gui(true): only the connection group and the search button stay enabled.
    if (partial_unblocking) {
        block_gui();
        pushButton_device_search->setEnabled(true);
        groupBox_connection->setEnabled(true);
    }
    update_profile_actions();
}

void LUMTA_App::update_settings()
{
    SETTINGS.write_ini(comboBox_COM->currentText(), comboBox_Baudrate->currentText());
}

// The search and production windows are deleted, and their pointers are reset so that a second
// call skips them. This happens when the destructor runs after closeEvent has already called this.
// The upload worker is stopped by clearing its running flag; the functional test and the profile
// worker are asked to stop. Each one is then waited for.
void LUMTA_App::end_workers()
{
    if (device_search_window) {
        device_search_window->close();
        delete device_search_window;
        device_search_window = nullptr;
    }
    if (production_window) {
        delete production_window;  // stops the display under way and waits for it
        production_window = nullptr;
    }
    if (main_thread) {
        main_thread->running = false;
        main_thread->wait();  // its request under way ends within the link's timeout
    }
    if (test_mode_thread) {
        test_mode_thread->request_stop();
        test_mode_thread->wait();
    }
    if (profile_thread) {
        profile_thread->request_stop();
        profile_thread->wait();
    }
}

void LUMTA_App::closeEvent(QCloseEvent* event)
{
    // The production window asks before it stops a display; its "no" keeps both open.
    if (production_window && !production_window->close()) {
        event->ignore();
        return;
    }
    // The picture editor asks about unsaved work; its "cancel" keeps both open.
    if (picture_editor_window && !picture_editor_window->close()) {
        event->ignore();
        return;
    }
    // The window is hidden first, so it disappears while the upload worker gets up to 5000 ms to
    // stop. end_workers then waits for it again, this time without a limit.
    hide();
    if (main_thread) {
        main_thread->running = false;
        main_thread->wait(5000);
    }
    // The search window and the functional test must not outlive the window.
    end_workers();
    action_traffic_log->setChecked(false);  // the log window closes with it
    event->accept();
}

void LUMTA_App::pushButton_device_search_clicked()
{
    console_print(QStringLiteral("\nСоздан новый экземпляр окна ПОИСК"));
    // The previous search window is only scheduled for deletion. A new one replaces it with a
    // callback that reports its result to device_search_closed.
    if (device_search_window)
        device_search_window->deleteLater();
    device_search_window = new Device_Search_Window(
        this, [this](const QString& port, std::optional<int> baudrate, std::optional<int> address) {
            device_search_closed(port, baudrate, address);
        });
    device_search_window->show();
    // A full block also disables the search button, so no second search window can be started from
    // it while this one is open.
    block_gui();
}

void LUMTA_App::device_search_closed(const QString& selected_port, std::optional<int> selected_baudrate,
                                     std::optional<int> selected_address)
{
    // A missing value prints as empty text. For example, port "COM3" with no address and no speed
    // logs "COM3" followed by two blanks.
    const auto text = [](std::optional<int> number) { return number ? QString::number(*number) : QString(); };
    console_print(QStringLiteral("Закрыто окно поиска. Получены данные %1 %2 %3")
                      .arg(selected_port, text(selected_address), text(selected_baudrate)));
    // The form returns to the partially unblocked state whatever the search found. Without both a
    // speed and an address, nothing on the form is changed.
    unblock_gui(true);
    if (!selected_baudrate || !selected_address)
        return;
    console_print(QStringLiteral("Данные корректны, присваиваем значения на форме"));
    // The port is matched against the list read at start-up, and the speed by its text. A port or
    // speed that is not listed leaves the current selection as it is.
    const int port = serial_ports_list.indexOf(selected_port);
    if (port >= 0)
        comboBox_COM->setCurrentIndex(port);
    const int speed = comboBox_Baudrate->findText(QString::number(*selected_baudrate));
    if (speed >= 0)
        comboBox_Baudrate->setCurrentIndex(speed);
    spinBox_slave_address->setValue(*selected_address);
}
