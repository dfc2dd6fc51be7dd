/*
 * Builds the production window around a ProductionRun: the run's signals drive the table,
 * counters, progress and hints, while the form supplies the setup and the job for each display.
 * The setup form is filled from the resource lists and the saved ProductionSetup. Next or Enter
 * turns the form into a ProductionJob, and the setup is saved only once a display has actually
 * started. Every question and dialog goes through the Services functions, so tests can answer
 * without a person. Table row N mirrors run_.displays()[N], and each run signal rebuilds the row
 * it names.
 */
#include "ui/production/production_window.h"

#include "core/console.h"
#include "core/file_errors.h"
#include "core/globals.h"
#include "core/serial_ports.h"
#include "core/uncaught.h"
#include "services/production/verdict.h"
#include "ui/production/current_limits_dialog.h"
#include "ui/production/store_settings_dialog.h"
#include "widgets/whole_entries.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QTableWidgetItem>

#include <algorithm>

using namespace services;
using namespace widgets;

namespace {

// Firmware version takes one register.
constexpr int HIGHEST_FIRMWARE_VERSION = 0xFFFF;
const QString TITLE = QStringLiteral("Серийный выпуск");
const QString READY_TEXT = QStringLiteral("Подключите дисплей и нажмите «Следующий прибор» (Enter)");

// These are the table's column indexes, used both for resize modes and for setItem; column_reason
// is left out of ResizeToContents.
enum Column { column_serial, column_check, column_result, column_time, column_reason };

QString duration_text(double seconds)
{
    // Rounds to the nearest second and shows minutes:seconds with minutes uncapped: 125.6 becomes
    // 126 and then "2:06", and 59.5 becomes "1:00".
    const int whole = static_cast<int>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void select_text(QComboBox* box, const QString& text)
{
    // Text not found in the box leaves the current index alone, so an unchosen field stays at -1.
    const int index = box->findText(text);
    if (index >= 0)
        box->setCurrentIndex(index);
}

// "тип прибора, версию платы и оператора"
QString listed(const QStringList& items)
{
    // No items give an empty string and one item gives itself; two give "a и b", joined by the
    // last separator only.
    if (items.size() < 2)
        return items.join(QString());
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" и ") + items.last();
}

}  // namespace

Production_Window::Services Production_Window::Services::standard()
{
    Services services;
    // standard() binds each service to a real Qt dialog; tests pass their own Services instead.
    services.warning_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    services.question_box = [](QWidget* parent, const QString& title, const QString& text) {
        // No is the default button, so pressing Enter on a question keeps things as they are.
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
               QMessageBox::Yes;
    };
    services.open_file_name = [](QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    services.ask_verdict = &Verdict_Dialog::ask;
    services.reject_proposal_box = [](QWidget* parent, const QString& title, const QString& text) {
        // The safe answer is the one a key gives: a display outside its limits is
        // passed by a deliberate click only.
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Да, брак"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Нет, годен"));
        box.setDefaultButton(QMessageBox::Yes);
        box.setEscapeButton(QMessageBox::Yes);
        return box.exec() == QMessageBox::Yes;
    };
    services.serial_ports = available_serial_ports;
    // SETTINGS.port is read at each call, so it reflects the main window's port at that moment.
    services.current_port = [] { return SETTINGS.port; };
    services.ask_current_limits = &Current_Limits_Dialog::ask;
    services.ask_store_settings = &Store_Settings_Dialog::ask;
    return services;
}

// run_ is the first member and is built first; its callbacks reach services_ through this, with
// this window as parent and TITLE as the title.
Production_Window::Production_Window(QWidget* parent, ResourceLists lists, Services services, ClosedCallback on_closed)
    : QMainWindow(parent, Qt::Window),
      run_({[this](const QString& text) { services_.warning_box(this, TITLE, text); },
            [this](const QString& text) { return services_.question_box(this, TITLE, text); },
            [this](int serial_number, const std::optional<CurrentLimits>& limits) {
                return services_.ask_verdict(this, serial_number, limits);
            },
            [this](const QString& text) { return services_.reject_proposal_box(this, TITLE, text); }}),
      services_(std::move(services)),
      lists_(std::move(lists)),
      on_closed_(std::move(on_closed))
{
    // setupUi must come before anything that touches the generated widgets below.
    setupUi(this);
    const QString icon_path = QDir(RESOURCES_FOLDER).filePath(ICON_FILENAME);
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));

    QHeaderView* header = tableWidget_displays->horizontalHeader();
    header->setSectionResizeMode(column_serial, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(column_check, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(column_result, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(column_time, QHeaderView::ResizeToContents);

    // Beside the setup's fields, on a row of its own.
    pushButton_current_limits = new QPushButton(QStringLiteral("Пределы токов…"), groupBox_setup);
    pushButton_current_limits->setObjectName(QStringLiteral("pushButton_current_limits"));
    pushButton_store_settings = new QPushButton(QStringLiteral("База выпуска…"), groupBox_setup);
    pushButton_store_settings->setObjectName(QStringLiteral("pushButton_store_settings"));
    // rowCount gives the first free row under the designed fields; the store button goes in column
    // 1 and the limits button in column 3.
    const int store_row = gridLayout_setup->rowCount();
    gridLayout_setup->addWidget(pushButton_store_settings, store_row, 1, Qt::AlignLeft);
    gridLayout_setup->addWidget(pushButton_current_limits, store_row, 3, Qt::AlignLeft);

    // What the run tells, shown here.
    connect(&run_, &ProductionRun::proposal_changed, spinBox_serial, &QSpinBox::setValue);
    // setValue from a proposal fires valueChanged, so every proposal shown also reaches the run as
    // the typed serial.
    connect(spinBox_serial, QOverload<int>::of(&QSpinBox::valueChanged), &run_, &ProductionRun::set_typed_serial);
    connect(&run_, &ProductionRun::hint_changed, label_serial_hint, &QLabel::setText);
    connect(&run_, &ProductionRun::progress, progressBar, &QProgressBar::setValue);
    connect(&run_, &ProductionRun::headline, label_step, &QLabel::setText);
    connect(&run_, &ProductionRun::status, this, [this](const QString& text) { statusbar->showMessage(text); });
    connect(&run_, &ProductionRun::warnings_changed, this, &Production_Window::show_warnings);
    // The run adds displays at the end, so the new table row has the same index that update_row
    // looks up in displays().
    connect(&run_, &ProductionRun::display_added, this, [this](int row) {
        tableWidget_displays->insertRow(tableWidget_displays->rowCount());
        update_row(row);
        tableWidget_displays->scrollToBottom();
    });
    connect(&run_, &ProductionRun::display_changed, this, [this](int row) {
        update_row(row);
        update_counters();
    });
    connect(&run_, &ProductionRun::running_changed, this, &Production_Window::set_running);
    connect(&run_, &ProductionRun::display_finished, this, [this] { pushButton_next->setFocus(); });

    // fill_setup hands run_ its serial_gap_limit before the first proposal is made.
    fill_setup();
    run_.propose_serial_number();
    // The filter is installed after the first proposal, so a later focus-in can compare the field
    // with run_.proposed().
    spinBox_serial->installEventFilter(this);
    run_.look_for_other_programs();
    run_.tell_waiting_records();

    connect(pushButton_next, &QPushButton::clicked, this, reporting_failures([this] { pushButton_next_clicked(); }));
    connect(pushButton_stop, &QPushButton::clicked, this, reporting_failures([this] { pushButton_stop_clicked(); }));
    connect(pushButton_choose_profile, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_choose_profile_clicked(); }));
    connect(pushButton_clear_profile, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_clear_profile_clicked(); }));
    connect(pushButton_store_settings, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_store_settings_clicked(); }));
    connect(pushButton_current_limits, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_current_limits_clicked(); }));
    connect(pushButton_retry_report, &QPushButton::clicked, this,
            reporting_failures([this] { pushButton_retry_report_clicked(); }));

    // Idle state at start; set_running(false) also enables retry only when the run already has
    // unsaved displays.
    label_step->setText(READY_TEXT);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    set_running(false);
    update_counters();
    pushButton_next->setFocus();
}

Production_Window::~Production_Window() = default;

// ------------------------------------------------------------------ setup

void Production_Window::fill_setup()
{
    // An absent list leaves its box empty, and job_from_form then does not ask for a choice in it.
    const auto fill_names = [](QComboBox* box, const std::optional<ResourceList>& list) {
        if (!list)
            return;
        for (const auto& [name, entry] : *list)
            box->addItem(name);
    };
    fill_names(comboBox_device_type, lists_.device_types);
    fill_names(comboBox_pcb_version, lists_.pcb_versions);
    if (lists_.operators)
        comboBox_operator->addItems(*lists_.operators);
    // Up to five digits are accepted while typing; values above 65535 are refused later in
    // job_from_form.
    lineEdit_firmware_version->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,5}")), lineEdit_firmware_version));
    // Only the speed texts are shown; setup_from_form reads the baud rate back by parsing that
    // text.
    for (const auto& [speed, index] : BAUDRATES_LIST)
        comboBox_baudrate->addItem(speed);
    comboBox_port->addItems(services_.serial_ports());
    for (QComboBox* field : {comboBox_device_type, comboBox_pcb_version, comboBox_operator, comboBox_port, comboBox_baudrate})
        show_entries_whole(field);
    // Until the operator has chosen them once, nothing is taken for them.
    for (QComboBox* field : {comboBox_device_type, comboBox_pcb_version, comboBox_operator})
        field->setCurrentIndex(-1);

    ProductionSetup setup;
    try {
        // When reading fails, the default-constructed setup fills the form and the error appears
        // in the status bar.
        setup = read_production_setup(SETTINGS);
    } catch (const FileError& error) {
        statusbar->showMessage(QString::fromUtf8(error.what()));
    }
    select_text(comboBox_device_type, setup.device_type);
    select_text(comboBox_pcb_version, setup.pcb_version);
    select_text(comboBox_operator, setup.operator_name);
    lineEdit_firmware_version->setText(setup.firmware_version);
    // Without a port of its own, or with one that is gone (an adapter now on
    // another port), the run takes the one the main window shows.
    const bool saved_port_present = !setup.port.isEmpty() && comboBox_port->findText(setup.port) >= 0;
    // select_text leaves the box unchanged if the main window's port is not listed either.
    select_text(comboBox_port, saved_port_present ? setup.port : services_.current_port());
    spinBox_address->setValue(setup.address);
    select_text(comboBox_baudrate, QString::number(setup.baudrate));
    // load_profile remembers the path even when the file cannot be used, so job_from_form refuses
    // until it is replaced or cleared.
    if (!setup.profile_path.isEmpty())
        load_profile(setup.profile_path);
    run_.serial_gap_limit = setup.serial_gap_limit;
}

// This mirrors fill_setup. serial_gap_limit has no field on the form, so it is taken from run_ to
// keep it across saves.
ProductionSetup Production_Window::setup_from_form() const
{
    ProductionSetup setup;
    setup.device_type = comboBox_device_type->currentText();
    setup.pcb_version = comboBox_pcb_version->currentText();
    setup.firmware_version = lineEdit_firmware_version->text();
    setup.operator_name = comboBox_operator->currentText();
    setup.profile_path = profile_path_;
    setup.port = comboBox_port->currentText();
    setup.address = spinBox_address->value();
    setup.baudrate = comboBox_baudrate->currentText().toInt();
    setup.serial_gap_limit = run_.serial_gap_limit;
    return setup;
}

// A failed save is only reported, so starting a display or closing the window goes on regardless.
void Production_Window::save_setup()
{
    try {
        write_production_setup(SETTINGS, setup_from_form());
    } catch (const FileError& error) {
        const QString text = QStringLiteral("Настройка выпуска не сохранена: ") + QString::fromUtf8(error.what());
        console_print(text);
        statusbar->showMessage(text);
    }
}

bool Production_Window::eventFilter(QObject* watched, QEvent* event)
{
    // Only a proposal is brought up to date: a number the operator typed stays.
    if (watched == spinBox_serial && event->type() == QEvent::FocusIn && !run_.in_progress()
        && spinBox_serial->value() == run_.proposed())
        reporting_failures([this] { run_.refresh_proposal(); })();
    // The event always continues to the base class; the filter never swallows it.
    return QMainWindow::eventFilter(watched, event);
}

void Production_Window::load_profile(const QString& path)
{
    // The path is stored before reading so the tooltip and the refusal in job_from_form can name
    // it even on failure.
    profile_path_ = path;
    try {
        profile_ = read_profile_file(path);
        profile_error_.clear();
        label_profile->setText(QDir::toNativeSeparators(path));
        label_profile->setStyleSheet(QString());
    } catch (const ProfileError& error) {
        profile_.reset();
        profile_error_ = QString::fromUtf8(error.what());
        label_profile->setText(profile_error_);
        label_profile->setStyleSheet(QStringLiteral("color: #b00000"));
    }
    label_profile->setToolTip(QDir::toNativeSeparators(path));
}

void Production_Window::pushButton_choose_profile_clicked()
{
    // Browsing starts in the current profile's folder; an empty folder leaves the choice to the
    // dialog.
    const QString folder = profile_path_.isEmpty() ? QString() : QFileInfo(profile_path_).absolutePath();
    const QString path = services_.open_file_name(this, QStringLiteral("Профиль дисплея"), folder,
                                                  QStringLiteral("Профили (*.json);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    // A file that is no profile changes nothing.
    try {
        // The file is read once here only to check it; on failure the previous profile and the
        // saved setup stay as they were.
        read_profile_file(path);
    } catch (const ProfileError& error) {
        services_.warning_box(this, QStringLiteral("Профиль"), QString::fromUtf8(error.what()));
        return;
    }
    load_profile(path);
    save_setup();
}

void Production_Window::pushButton_store_settings_clicked()
{
    try {
        // The dialog starts from the stored settings, and cancelling it writes nothing.
        const std::optional<StoreSettings> chosen = services_.ask_store_settings(this, read_store_settings(SETTINGS));
        if (!chosen)
            return;
        write_store_settings(SETTINGS, *chosen);
        // Opened to tell now, not at the next display, whether it can be reached.
        const ProductionStore store(*chosen);
        statusbar->showMessage(QStringLiteral("База выпуска: %1").arg(store.name()));
    } catch (const FileError& error) {
        services_.warning_box(this, QStringLiteral("База выпуска"),
                              QString::fromUtf8(error.what())
                                  + QStringLiteral(
                                      "\nНастройка сохранена; пока база недоступна, приборы не проверяются."));
    }
}

void Production_Window::pushButton_current_limits_clicked()
{
    const QString device_type = comboBox_device_type->currentText();
    // Limits are kept per device type, so they cannot be edited until a type is chosen.
    if (device_type.isEmpty()) {
        services_.warning_box(this, QStringLiteral("Пределы токов"), QStringLiteral("Выберите тип прибора"));
        return;
    }
    try {
        // A recorder is opened only to reach the store; it is read again on each click, so changes
        // made elsewhere are shown.
        ProductionRecorder recorder(read_store_settings(SETTINGS));
        ProductionStore& store = recorder.store();
        const std::map<QString, CurrentLimits> limits = store.current_limits();
        const auto found = limits.find(device_type);
        const std::optional<CurrentLimits> chosen =
            services_.ask_current_limits(this, device_type, found == limits.end() ? CurrentLimits{} : found->second);
        if (!chosen)
            return;
        // The store is written only when the operator confirms; cancelling leaves it untouched.
        store.set_current_limits(device_type, *chosen);
        statusbar->showMessage(
            QStringLiteral("Пределы токов для «%1» сохранены в базе выпуска %2").arg(device_type, store.name()));
    } catch (const FileError& error) {
        services_.warning_box(this, QStringLiteral("Пределы токов"),
                              QString::fromUtf8(error.what()) + QStringLiteral("\nПределы не изменены."));
    }
}

void Production_Window::pushButton_clear_profile_clicked()
{
    profile_.reset();
    profile_path_.clear();
    profile_error_.clear();
    label_profile->setText(QStringLiteral("Без профиля: настройки дисплея не меняются"));
    label_profile->setStyleSheet(QString());
    label_profile->setToolTip(QString());
    // Saving with an empty profile path means the next session also starts without a profile.
    save_setup();
}

// Checks run in order: unchosen boxes, device type and board numbers, firmware, profile, then
// port. The first failure is shown and yields none.
std::optional<ProductionJob> Production_Window::job_from_form()
{
    const auto refuse = [this](const QString& text) {
        services_.warning_box(this, TITLE, text);
        return std::nullopt;
    };
    // They go into every display and report row of the batch: chosen by the
    // operator once (then kept in the setup), never taken from the lists' tops.
    QStringList not_chosen;
    QComboBox* first_not_chosen = nullptr;
    for (const auto& [field, name] : {std::pair{comboBox_device_type, QStringLiteral("тип прибора")},
                                      std::pair{comboBox_pcb_version, QStringLiteral("версию платы")},
                                      std::pair{comboBox_operator, QStringLiteral("оператора")}}) {
        // Only a box that has items but no selection counts; an empty box needs no choice.
        if (field->count() > 0 && field->currentIndex() < 0) {
            not_chosen << name;
            // The first unchosen box in list order gets the focus, while all of them are named in
            // the message.
            first_not_chosen = first_not_chosen ? first_not_chosen : field;
        }
    }
    if (first_not_chosen) {
        first_not_chosen->setFocus();
        return refuse(QStringLiteral("Выберите %1: они записываются в прибор и в отчёт.").arg(listed(not_chosen)));
    }
    ProductionJob job;
    try {
        // resource_number maps the shown name to its number, and its runtime_error message is
        // passed on to the operator.
        job.device_type = resource_number(lists_.device_types, comboBox_device_type->currentText(), DEVICE_TYPES_FILENAME);
    } catch (const std::runtime_error& error) {
        return refuse(QStringLiteral("Тип прибора: ") + QString::fromUtf8(error.what()));
    }
    try {
        job.pcb_version = resource_number(lists_.pcb_versions, comboBox_pcb_version->currentText(), PCB_VERSIONS_FILENAME);
    } catch (const std::runtime_error& error) {
        return refuse(QStringLiteral("Версия платы: ") + QString::fromUtf8(error.what()));
    }
    bool firmware_ok = false;
    // Empty or non-numeric text fails toInt, and "70000" passes the validator but exceeds the
    // limit, so both are refused.
    job.firmware_version = lineEdit_firmware_version->text().toInt(&firmware_ok);
    if (!firmware_ok || job.firmware_version > HIGHEST_FIRMWARE_VERSION)
        return refuse(QStringLiteral("Версия ПО: укажите целое число от 0 до 65535"));
    // A named profile that failed to load blocks the start. With no path at all, job.profile is
    // empty and the display settings are left unchanged.
    if (!profile_path_.isEmpty() && !profile_)
        return refuse(profile_error_ + QStringLiteral("\nВыберите другой профиль или работайте без профиля."));
    job.profile = profile_;
    job.port = comboBox_port->currentText();
    if (job.port.isEmpty())
        return refuse(QStringLiteral("Порт: не выбран"));
    job.address = spinBox_address->value();
    job.baudrate = comboBox_baudrate->currentText().toInt();

    job.device_type_name = comboBox_device_type->currentText();
    job.pcb_version_name = comboBox_pcb_version->currentText();
    job.operator_name = comboBox_operator->currentText();
    return job;
}

// ------------------------------------------------------------------ one display

void Production_Window::pushButton_next_clicked()
{
    // Guards against a second start while a display is under way, whether from a click or Enter.
    if (run_.in_progress())
        return;
    // The check for other programs is repeated before every display, not only when the window
    // opens.
    run_.look_for_other_programs();
    std::optional<ProductionJob> job = job_from_form();
    if (!job)
        return;
    switch (run_.start(std::move(*job), setup_from_form())) {
    case ProductionRun::Start::started:
        // The setup the display was started with is kept for the next day.
        save_setup();
        break;
    case ProductionRun::Start::refused_serial:
        // Focus goes to the serial field so the operator can correct the refused number straight
        // away.
        spinBox_serial->setFocus();
        break;
    case ProductionRun::Start::refused:
    case ProductionRun::Start::declined:
        break;
    }
}

void Production_Window::pushButton_stop_clicked()
{
    // The button is disabled only if the run accepted the stop; set_running enables it again at
    // the next start.
    if (run_.stop())
        pushButton_stop->setEnabled(false);
}

void Production_Window::pushButton_retry_report_clicked()
{
    run_.retry_report();
}

// ------------------------------------------------------------------ the list, the state

void Production_Window::show_warnings(const QString& text)
{
    label_warning->setText(text);
    label_warning->setVisible(!text.isEmpty());
}

void Production_Window::update_row(int row)
{
    // at() throws for a row that displays() does not have.
    const DisplayRecord& record = displays().at(static_cast<size_t>(row));
    // Every call replaces all five items of the row; only the reason column keeps its default
    // alignment.
    const auto set = [this, row](int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        if (column != column_reason)
            item->setTextAlignment(Qt::AlignCenter);
        item->setToolTip(text);
        tableWidget_displays->setItem(row, column, item);
    };
    set(column_serial, record.serial_number > 0 ? QString::number(record.serial_number) : QStringLiteral("—"));
    set(column_check, record.check > 0 ? QStringLiteral("%1-я").arg(record.check) : QString());
    set(column_result, result_name(record.result));
    set(column_time, record.result == Result::in_progress ? QString() : duration_text(record.seconds));
    set(column_reason, record.reason);
    // The colour stays invalid for in_progress, so that row keeps its default background.
    QColor colour;
    switch (record.result) {
    case Result::passed:
        colour = QColor(0xd8, 0xf0, 0xd8);
        break;
    case Result::rejected:
    case Result::not_in_report:
        colour = QColor(0xf6, 0xd0, 0xd0);
        break;
    case Result::stopped:
    case Result::silent:
        colour = QColor(0xf4, 0xec, 0xc8);
        break;
    case Result::in_progress:
        break;
    }
    for (int column = 0; column < tableWidget_displays->columnCount(); ++column) {
        if (colour.isValid())
            tableWidget_displays->item(row, column)->setBackground(colour);
    }
}

void Production_Window::update_counters()
{
    // Each update rescans the whole list; displays still in progress fall into none of the five
    // counts.
    const auto count = [this](Result result) {
        return static_cast<int>(
            std::count_if(displays().begin(), displays().end(),
                          [result](const DisplayRecord& record) { return record.result == result; }));
    };
    label_counters->setText(QStringLiteral("Годен: %1   Брак: %2   Прерван: %3   Не отвечает: %4   Не записан в отчёт: %5")
                                .arg(count(Result::passed))
                                .arg(count(Result::rejected))
                                .arg(count(Result::stopped))
                                .arg(count(Result::silent))
                                .arg(count(Result::not_in_report)));
}

void Production_Window::set_running(bool running)
{
    groupBox_setup->setEnabled(!running);
    pushButton_next->setEnabled(!running);
    pushButton_stop->setEnabled(running);
    // Retrying the report is offered only between displays and only while some passed displays are
    // still unsaved.
    pushButton_retry_report->setEnabled(!running && run_.unsaved_count() > 0);
    if (!running)
        progressBar->setValue(0);
}

void Production_Window::keyPressEvent(QKeyEvent* event)
{
    // A held key repeats: the Enter that closed the verdict dialog must not start the next display.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat() &&
        pushButton_next->isEnabled()) {
        // Accepted here so the key does not also reach the focused widget; Enter does nothing
        // while Next is disabled.
        event->accept();
        reporting_failures([this] { pushButton_next_clicked(); })();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void Production_Window::closeEvent(QCloseEvent* event)
{
    // The question is asked only when a display is under way or passed displays are unsaved;
    // otherwise the window closes at once.
    const int unsaved = run_.unsaved_count();
    QStringList questions;
    if (run_.in_progress())
        questions << QStringLiteral("Идёт проверка прибора: она будет прервана.");
    if (unsaved > 0)
        questions << QStringLiteral("Не записаны в отчёт годные приборы: %1 (они есть в журнале выпуска).").arg(unsaved);
    if (!questions.isEmpty() &&
        !services_.question_box(this, TITLE, questions.join('\n') + QStringLiteral("\nЗакрыть окно?"))) {
        // Ignoring the event keeps the window open, and the run is not closed down.
        event->ignore();
        return;
    }
    // The run is closed down first, then the setup is saved, and on_closed_ runs only after the
    // close is accepted.
    run_.close_down();
    save_setup();
    console_print(QStringLiteral("Закрыто окно «Серийный выпуск»"));
    event->accept();
    if (on_closed_)
        on_closed_();
}
