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
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLockFile>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QTableWidgetItem>
#include <QUuid>

#include <algorithm>

using namespace services;
using namespace widgets;

namespace {

// Serial number and firmware version each take one register.
constexpr int HIGHEST_SERIAL = 0xFFFF;
constexpr int HIGHEST_FIRMWARE_VERSION = 0xFFFF;
const QString TITLE = QStringLiteral("Серийный выпуск");
const QString READY_TEXT = QStringLiteral("Подключите дисплей и нажмите «Следующий прибор» (Enter)");

enum Column { column_serial, column_check, column_result, column_time, column_reason };

QString duration_text(double seconds)
{
    const int whole = static_cast<int>(seconds + 0.5);
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void select_text(QComboBox* box, const QString& text)
{
    const int index = box->findText(text);
    if (index >= 0)
        box->setCurrentIndex(index);
}

// "тип прибора, версию платы и оператора"
QString listed(const QStringList& items)
{
    if (items.size() < 2)
        return items.join(QString());
    return QStringList(items.mid(0, items.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" и ") + items.last();
}

// The currents as the operator gave them; one not measured is said so.
QString verdict_detail(const Verdict& verdict)
{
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
QString with_override(const Production_Window::DisplayRecord& record, const QString& reason)
{
    return record.override_reason.isEmpty() ? reason : record.override_reason + QStringLiteral("; ") + reason;
}

// "проверок: 2, прибор в отчёте"
QString given_text(const GivenSerial& given)
{
    return QStringLiteral("проверок: %1%2")
        .arg(given.checks)
        .arg(given.reported ? QStringLiteral(", прибор в отчёте") : QString());
}

}  // namespace

Production_Window::Services Production_Window::Services::standard()
{
    Services services;
    services.warning_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::warning(parent, title, text);
    };
    services.question_box = [](QWidget* parent, const QString& title, const QString& text) {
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
    services.current_port = [] { return SETTINGS.port; };
    services.ask_current_limits = &Current_Limits_Dialog::ask;
    services.ask_store_settings = &Store_Settings_Dialog::ask;
    return services;
}

QString Production_Window::result_name(Result result)
{
    switch (result) {
    case Result::in_progress:
        return QStringLiteral("проверяется");
    case Result::passed:
        return QStringLiteral("годен");
    case Result::rejected:
        return QStringLiteral("брак");
    case Result::stopped:
        return QStringLiteral("прерван");
    case Result::silent:
        return QStringLiteral("не отвечает");
    case Result::not_in_report:
        return QStringLiteral("не записан в отчёт");
    }
    return QString();
}

Production_Window::Production_Window(QWidget* parent, ResourceLists lists, Services services, ClosedCallback on_closed)
    : QMainWindow(parent, Qt::Window),
      services_(std::move(services)),
      lists_(std::move(lists)),
      on_closed_(std::move(on_closed))
{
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
    const int store_row = gridLayout_setup->rowCount();
    gridLayout_setup->addWidget(pushButton_store_settings, store_row, 1, Qt::AlignLeft);
    gridLayout_setup->addWidget(pushButton_current_limits, store_row, 3, Qt::AlignLeft);

    fill_setup();
    propose_serial_number();
    spinBox_serial->installEventFilter(this);
    look_for_other_programs();
    // Records that a run before could not store wait for the store: told until the next display stores them.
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

    label_step->setText(READY_TEXT);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    set_running(false);
    update_counters();
    pushButton_next->setFocus();
}

Production_Window::~Production_Window()
{
    worker_.reset();  // asks it to stop and joins it
    window_lock_.reset();  // removes the lock file: other programs no longer see this one
}

// ------------------------------------------------------------------ setup

void Production_Window::fill_setup()
{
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
    lineEdit_firmware_version->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{1,5}")), lineEdit_firmware_version));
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
    select_text(comboBox_port, saved_port_present ? setup.port : services_.current_port());
    spinBox_address->setValue(setup.address);
    select_text(comboBox_baudrate, QString::number(setup.baudrate));
    if (!setup.profile_path.isEmpty())
        load_profile(setup.profile_path);
    serial_gap_limit_ = setup.serial_gap_limit;
}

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
    setup.serial_gap_limit = serial_gap_limit_;
    return setup;
}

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

void Production_Window::propose_serial_number()
{
    // One more than the highest number given: in the reports of this month and the
    // last, to any display of a run (a rejected one is in no report), and by the pool.
    const ReportedSerials reported = highest_reported_serial(REPORTS_FOLDER, QDate::currentDate());
    reported_highest_ = reported.highest;
    for (const QString& problem : reported.unreadable)
        console_print(problem);
    if (!reported.unreadable.isEmpty())
        statusbar->showMessage(reported.unreadable.join(QStringLiteral("; ")));
    refresh_proposal();
}

std::optional<int> Production_Window::read_pool_last()
{
    try {
        StoreSettings store = read_store_settings(SETTINGS);
        if (store_busy_timeout)
            store.busy_timeout = *store_busy_timeout;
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

void Production_Window::refresh_proposal()
{
    try {
        last_given_ = ledger_.last_serial();
    } catch (const FileError& error) {
        console_print(QString::fromUtf8(error.what()));
        statusbar->showMessage(QString::fromUtf8(error.what()));
    }
    if (!pool_unknown_)
        read_pool_last();
    SerialSituation situation;
    situation.floor = std::max(reported_highest_, last_given_);
    situation.pool_last = pool_unknown_ ? 0 : pool_last_;
    propose(next_serial(situation));
}

void Production_Window::propose(int serial_number)
{
    proposed_ = std::min(serial_number, HIGHEST_SERIAL);
    spinBox_serial->setValue(proposed_);
    show_serial_hint();
}

void Production_Window::show_serial_hint()
{
    const auto number = [](int serial) { return serial > 0 ? QString::number(serial) : QStringLiteral("нет"); };
    label_serial_hint->setText(QStringLiteral("наибольший в отчётах: %1; последний выданный: %2; в пуле базы: %3")
                                   .arg(number(reported_highest_), number(last_given_),
                                        pool_unknown_ ? QStringLiteral("не прочитан") : number(pool_last_)));
}

bool Production_Window::eventFilter(QObject* watched, QEvent* event)
{
    // Only a proposal is brought up to date: a number the operator typed stays.
    if (watched == spinBox_serial && event->type() == QEvent::FocusIn && !in_progress_
        && spinBox_serial->value() == proposed_)
        reporting_failures([this] { refresh_proposal(); })();
    return QMainWindow::eventFilter(watched, event);
}

void Production_Window::load_profile(const QString& path)
{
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
    const QString folder = profile_path_.isEmpty() ? QString() : QFileInfo(profile_path_).absolutePath();
    const QString path = services_.open_file_name(this, QStringLiteral("Профиль дисплея"), folder,
                                                  QStringLiteral("Профили (*.json);;Все файлы (*)"));
    if (path.isEmpty())
        return;
    // A file that is no profile changes nothing.
    try {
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
    if (device_type.isEmpty()) {
        services_.warning_box(this, QStringLiteral("Пределы токов"), QStringLiteral("Выберите тип прибора"));
        return;
    }
    try {
        ProductionRecorder recorder(read_store_settings(SETTINGS));
        ProductionStore& store = recorder.store();
        const std::map<QString, CurrentLimits> limits = store.current_limits();
        const auto found = limits.find(device_type);
        const std::optional<CurrentLimits> chosen =
            services_.ask_current_limits(this, device_type, found == limits.end() ? CurrentLimits{} : found->second);
        if (!chosen)
            return;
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
    save_setup();
}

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
        if (field->count() > 0 && field->currentIndex() < 0) {
            not_chosen << name;
            first_not_chosen = first_not_chosen ? first_not_chosen : field;
        }
    }
    if (first_not_chosen) {
        first_not_chosen->setFocus();
        return refuse(QStringLiteral("Выберите %1: они записываются в прибор и в отчёт.").arg(listed(not_chosen)));
    }
    ProductionJob job;
    try {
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
    job.firmware_version = lineEdit_firmware_version->text().toInt(&firmware_ok);
    if (!firmware_ok || job.firmware_version > HIGHEST_FIRMWARE_VERSION)
        return refuse(QStringLiteral("Версия ПО: укажите целое число от 0 до 65535"));
    if (!profile_path_.isEmpty() && !profile_)
        return refuse(profile_error_ + QStringLiteral("\nВыберите другой профиль или работайте без профиля."));
    job.profile = profile_;
    job.port = comboBox_port->currentText();
    if (job.port.isEmpty())
        return refuse(QStringLiteral("Порт: не выбран"));
    job.address = spinBox_address->value();
    job.baudrate = comboBox_baudrate->currentText().toInt();

    SerialLedgerState given;
    try {
        given = ledger_.read();
    } catch (const FileError& error) {
        set_pc_problem(QString::fromUtf8(error.what()));
        return refuse(QString::fromUtf8(error.what()) +
                      QStringLiteral("\nБез него нельзя убедиться, что серийный номер не выдан дважды."));
    }
    last_given_ = given.last_serial;
    try {
        job.store = read_store_settings(SETTINGS);
    } catch (const FileError& error) {
        return refuse(QString::fromUtf8(error.what()));
    }
    if (store_busy_timeout)
        job.store->busy_timeout = *store_busy_timeout;
    // The pool as it is now: another bench or program may have taken numbers since the proposal.
    // Without it the worker tells why, before anything is given.
    SerialSituation situation;
    situation.proposed = proposed_;
    situation.typed = spinBox_serial->value();
    situation.floor = std::max(reported_highest_, given.last_serial);
    situation.pool_last = read_pool_last().value_or(0);
    situation.gap_limit = serial_gap_limit_;
    show_serial_hint();
    const SerialChoice choice = choose_serial(situation);
    job.serial_number = choice.serial;
    switch (choice.kind) {
    case SerialChoice::Kind::refuse:
        spinBox_serial->setFocus();
        return refuse(choice.text);
    case SerialChoice::Kind::take:
        if (choice.serial != situation.typed) {
            statusbar->showMessage(QStringLiteral("Серийный номер %1 уже выдан другой программой или стендом; "
                                                  "следующий — %2")
                                       .arg(situation.typed)
                                       .arg(choice.serial));
        }
        propose(choice.serial);
        break;
    case SerialChoice::Kind::ask:
        // Asked once for the number: a display that did not answer does not ask again.
        if (choice.serial != confirmed_serial_ && !services_.question_box(this, TITLE, choice.text))
            return std::nullopt;
        confirmed_serial_ = choice.serial;
        break;
    case SerialChoice::Kind::check_again: {
        // A number given before goes only to the display that has it: a check again.
        const GivenSerial* known = given.find(job.serial_number);
        const int next = next_serial(situation);
        QString text = known ? QStringLiteral("Серийный номер %1 уже выдан этим стендом (%2).")
                                   .arg(job.serial_number)
                                   .arg(given_text(*known))
                             : QStringLiteral("Серийный номер %1 не больше последнего выданного (%2): он мог быть выдан "
                                              "раньше, какому прибору — стенд не записал.")
                                   .arg(job.serial_number)
                                   .arg(situation.floor);
        text += next <= HIGHEST_SERIAL ? QStringLiteral(" Следующий свободный номер — %1.").arg(next)
                                       : QStringLiteral(" Свободных номеров нет.");
        text += QStringLiteral("\n\nПроверить прибор № %1 повторно под этим номером?").arg(job.serial_number);
        if (!services_.question_box(this, TITLE, text))
            return std::nullopt;
        job.retest = true;
        break;
    }
    }
    for (const auto& [serial, record] : given.given)
        job.given_serials.insert(serial);
    job.device_type_name = comboBox_device_type->currentText();
    job.pcb_version_name = comboBox_pcb_version->currentText();
    job.operator_name = comboBox_operator->currentText();
    job.timeout = answer_timeout;
    job.pauses = test_mode_pauses;
    job.pictures_folder = pictures_folder;
    return job;
}

// ------------------------------------------------------------------ one display

void Production_Window::pushButton_next_clicked()
{
    if (in_progress_)
        return;
    look_for_other_programs();
    std::optional<ProductionJob> job = job_from_form();
    if (!job)
        return;
    int attempt = 0;
    try {
        attempt = ledger_.claim_attempt();
    } catch (const FileError& error) {
        const QString text = QString::fromUtf8(error.what());
        set_pc_problem(text);
        services_.warning_box(this, TITLE, text + QStringLiteral("\nПрибор не проверяется: устраните ошибку на компьютере."));
        return;
    }
    set_pc_problem(QString());
    current_setup_ = setup_from_form();
    save_setup();

    current_serial_ = job->retest ? job->serial_number : 0;
    display_pc_failure_.clear();
    job->attempt = attempt;
    recorder_ = std::make_unique<ProductionRecorder>(*job->store);
    pending_ = DisplayRecords{};
    pending_.bench = job->store->bench;
    store_down_ = false;
    DisplayRecord record;
    record.attempt = attempt;
    record.serial_number = current_serial_;
    displays_.push_back(record);
    tableWidget_displays->insertRow(tableWidget_displays->rowCount());
    update_row(static_cast<int>(displays_.size()) - 1);
    tableWidget_displays->scrollToBottom();
    display_time_.start();
    in_progress_ = true;
    set_running(true);
    statusbar->clearMessage();
    console_print(QStringLiteral("Серийный выпуск: следующий прибор, серийный номер %1%2")
                      .arg(job->serial_number)
                      .arg(job->retest ? QStringLiteral(" (повторная проверка)") : QString()));
    start_worker(std::move(*job));
}

void Production_Window::start_worker(ProductionJob job)
{
    current_job_ = job;
    worker_ = std::make_unique<Thread_production_display>(std::move(job), ledger_);
    connect(worker_.get(), &Thread_production_display::signal_step_started, this,
            [this](int step) { reporting_failures([this, step] { step_started(step); })(); }, Qt::QueuedConnection);
    connect(worker_.get(), &Thread_production_display::signal_in_progress, progressBar, &QProgressBar::setValue,
            Qt::QueuedConnection);
    connect(worker_.get(), &Thread_production_display::signal_step_finished, this,
            [this](int step, int result, const QString& detail, double seconds) {
                reporting_failures([=] { step_finished(step, result, detail, seconds); })();
            },
            Qt::QueuedConnection);
    connect(worker_.get(), &Thread_production_display::signal_serial_used, this,
            [this](int serial, int check) { reporting_failures([=] { serial_used(serial, check); })(); },
            Qt::QueuedConnection);
    connect(worker_.get(), &Thread_production_display::signal_complete, this,
            reporting_failures([this] { worker_complete(); }), Qt::QueuedConnection);
    worker_->start();
}

void Production_Window::pushButton_stop_clicked()
{
    if (!worker_)
        return;
    worker_->request_stop();
    label_step->setText(QStringLiteral("Остановка…"));
    pushButton_stop->setEnabled(false);
}

void Production_Window::step_started(int step)
{
    if (!worker_ || worker_->stop_requested())
        return;
    label_step->setText(QStringLiteral("Шаг %1 из %2: %3")
                            .arg(step)
                            .arg(PRODUCTION_STEPS)
                            .arg(production_step_name(static_cast<ProductionStep>(step))));
    progressBar->setValue(0);
}

void Production_Window::step_finished(int step, int result, const QString& detail, double seconds)
{
    write_log_line(displays_.back(), production_step_name(static_cast<ProductionStep>(step)),
                   step_result_name(static_cast<StepResult>(result)), detail, seconds);
}

void Production_Window::serial_used(int serial_number, int check)
{
    current_serial_ = serial_number;
    DisplayRecord& record = displays_.back();
    record.serial_number = serial_number;
    record.check = check;
    update_row(static_cast<int>(displays_.size()) - 1);
    // The number has reached a display: the next one gets the next number,
    // whatever happens now; a check again under an older number changes nothing.
    if (serial_number > last_given_) {
        last_given_ = serial_number;
        pool_last_ = std::max(pool_last_, serial_number);
        confirmed_serial_ = 0;
        propose(serial_number + 1);
    }
}

void Production_Window::worker_complete()
{
    if (!worker_)
        return;  // handled already, when the window closed
    worker_->wait();
    const DeviceWorkOutcome outcome = worker_->outcome();
    worker_.reset();
    note_set_aside(outcome.set_aside);

    // The PC could not keep its records: whatever the display did, the check does not count.
    if (!display_pc_failure_.isEmpty()) {
        finish_display(Result::stopped, display_pc_failure_);
        return;
    }
    switch (outcome.end) {
    case DeviceWorkEnd::silent:
        finish_display(Result::silent, outcome.reason);
        if (outcome.port_failed)
            label_step->setText(QStringLiteral("Порт %1 не открывается: проверьте подключение").arg(current_setup_.port));
        return;
    case DeviceWorkEnd::failed:
        finish_display(Result::rejected, outcome.reason);
        return;
    case DeviceWorkEnd::stopped:
        finish_display(Result::stopped, outcome.reason);
        return;
    case DeviceWorkEnd::pc_failed:
        set_pc_problem(outcome.reason);
        finish_display(Result::stopped, QStringLiteral("ошибка на компьютере: ") + outcome.reason);
        // A number another program gave meanwhile is not proposed again.
        propose_serial_number();
        return;
    case DeviceWorkEnd::store_failed:
        // The records the store did not take are in the journal; the next display stores them.
        store_down_ = true;
        set_pc_problem(outcome.reason
                       + QStringLiteral("\nЗаписи о приборе сохранены в журнале %1 и будут перенесены в "
                                        "базу, когда связь с ней восстановится.")
                             .arg(QDir::toNativeSeparators(recorder_->journal().path())));
        finish_display(Result::stopped, QStringLiteral("нет связи с базой: ") + outcome.reason);
        // A number given from the pool but not written stays given.
        propose_serial_number();
        return;
    case DeviceWorkEnd::known_display:
        current_serial_ = outcome.found_serial;
        displays_.back().serial_number = current_serial_;
        update_row(static_cast<int>(displays_.size()) - 1);
        if (!closing_ && retest_known_display(outcome.found_serial))
            return;
        finish_display(Result::stopped,
                       QStringLiteral("на дисплее серийный номер %1, уже выданный этим стендом; повторная проверка не выбрана")
                           .arg(outcome.found_serial));
        return;
    case DeviceWorkEnd::passed:
        break;
    }
    if (closing_) {
        finish_display(Result::stopped, QStringLiteral("окно закрыто до оценки оператора"));
        return;
    }
    ask_verdict();
}

bool Production_Window::retest_known_display(int serial_number)
{
    SerialLedgerState given;
    try {
        given = ledger_.read();
    } catch (const FileError& error) {
        set_pc_problem(QString::fromUtf8(error.what()));
        return false;
    }
    const GivenSerial* known = given.find(serial_number);
    label_step->setText(QStringLiteral("На дисплее серийный номер %1, уже выданный этим стендом").arg(serial_number));
    const QString text =
        QStringLiteral("На дисплее серийный номер %1: этот номер уже выдан этим стендом (%2).\n\n"
                       "Проверить прибор повторно под тем же номером? Номер останется прежним; "
                       "строка в отчёте добавится, только если вы подтвердите повторную приёмку.")
            .arg(serial_number)
            .arg(known ? given_text(*known) : QStringLiteral("проверок: 1"));
    if (!services_.question_box(this, TITLE, text))
        return false;
    ProductionJob job = current_job_;
    job.serial_number = serial_number;
    job.retest = true;
    job.serial_on_display = true;
    console_print(QStringLiteral("Серийный выпуск: повторная проверка прибора %1").arg(serial_number));
    start_worker(std::move(job));
    return true;
}

void Production_Window::ask_verdict()
{
    label_step->setText(QStringLiteral("Прибор № %1: оценка оператора").arg(current_serial_));
    progressBar->setValue(100);
    QElapsedTimer verdict_time;
    verdict_time.start();
    // The limits of the type, shown beside the currents; a current outside them proposes «Брак».
    std::optional<CurrentLimits> limits;
    try {
        if (!store_down_ && recorder_) {
            const std::map<QString, CurrentLimits> all = recorder_->store().current_limits();
            const auto found = all.find(current_setup_.device_type);
            limits = found == all.end() ? CurrentLimits{} : found->second;
        }
    } catch (const FileError& error) {
        // The records go to the journal when the display ends; the limits are not checked.
        statusbar->showMessage(QStringLiteral("Пределы токов не проверены: ") + QString::fromUtf8(error.what()));
    }
    std::optional<Verdict> verdict = services_.ask_verdict(this, current_serial_, limits);
    const double seconds = static_cast<double>(verdict_time.elapsed()) / 1000.0;
    if (!verdict) {
        log(QStringLiteral("Оценка оператора"), QStringLiteral("не дана"), QString(), seconds);
        finish_display(Result::stopped, QStringLiteral("оценка оператора не дана"));
        return;
    }
    const std::optional<int> standby_ma = read_current_entry(QString(), verdict->standby_current).milliamperes;
    const std::optional<int> fire_ma = read_current_entry(QString(), verdict->fire_current).milliamperes;
    const VerdictProposal proposal = limits ? propose_verdict(*limits, standby_ma, fire_ma) : VerdictProposal();
    DisplayRecord& record = displays_.back();
    if (proposal.proposes_reject() && verdict->passed) {
        if (services_.reject_proposal_box(
                this, TITLE,
                QStringLiteral("Прибор № %1: %2 (пределы для «%3»).\nПредлагается «Брак».\n\n"
                               "Признать прибор браком? «Нет» — прибор годен вопреки пределу, как решил оператор; "
                               "так и будет записано.")
                    .arg(current_serial_)
                    .arg(proposal.reject_reason, current_setup_.device_type))) {
            verdict->passed = false;
            if (verdict->remark.isEmpty())
                verdict->remark = proposal.reject_reason;
        } else {
            record.override_reason = proposal.override_reason;
        }
    }
    QString detail = verdict_detail(*verdict);
    if (proposal.proposes_reject())
        detail += QStringLiteral("; предложен брак: ") + proposal.reject_reason;
    if (!record.override_reason.isEmpty())
        detail += QStringLiteral("; ") + record.override_reason;
    log(QStringLiteral("Оценка оператора"), verdict->passed ? QStringLiteral("годен") : QStringLiteral("брак"), detail,
        seconds);
    // A pass against the limits is said where a reject's reason is.
    const QString verdict_reason = record.override_reason.isEmpty() || verdict->remark.isEmpty()
                                       ? record.override_reason + verdict->remark
                                       : record.override_reason + QStringLiteral("; ") + verdict->remark;
    const QDateTime now = QDateTime::currentDateTime();
    pending_.readings.push_back({now, current_serial_, current_setup_.device_type, current_setup_.pcb_version,
                                 current_setup_.firmware_version, current_setup_.operator_name, standby_ma, fire_ma,
                                 QStringLiteral("run:") + QUuid::createUuid().toString(QUuid::WithoutBraces)});
    pending_.verdicts.push_back({now, current_serial_, current_setup_.operator_name,
                                 verdict->passed ? QStringLiteral("годен") : QStringLiteral("брак"), verdict_reason,
                                 proposal.proposes_reject() ? QStringLiteral("брак") : QString(),
                                 proposal.reject_reason});
    if (!display_pc_failure_.isEmpty()) {
        finish_display(Result::stopped, display_pc_failure_);
        return;
    }
    if (!verdict->passed) {
        finish_display(Result::rejected, verdict->remark.isEmpty() ? QStringLiteral("признан браком оператором")
                                                                   : verdict->remark);
        return;
    }

    // A display checked again has its row already: a second one only on the operator's word.
    bool reported = false;
    try {
        reported = in_report(current_serial_);
    } catch (const FileError& error) {
        const QString text = QString::fromUtf8(error.what());
        set_pc_problem(text);
        finish_display(Result::stopped, QStringLiteral("ошибка на компьютере: ") + text);
        return;
    }
    if (reported &&
        !services_.question_box(this, TITLE,
                                QStringLiteral("Прибор № %1 уже есть в отчёте. Добавить ещё одну строку "
                                               "(повторная приёмка)?")
                                    .arg(current_serial_))) {
        log(QStringLiteral("Отчёт"), QStringLiteral("не добавлен"), QStringLiteral("строка прибора уже есть в отчёте"), 0);
        finish_display(Result::passed,
                       with_override(record, QStringLiteral("строка в отчёте уже есть, вторая не добавлена")));
        return;
    }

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
    if (save_report_row(record))
        finish_display(Result::passed, record.override_reason);
    else
        finish_display(Result::not_in_report, record.reason);
}

bool Production_Window::in_report(int serial_number)
{
    const SerialLedgerState ledger = ledger_.read();
    const GivenSerial* given = ledger.find(serial_number);
    if (given && given->reported)
        return true;
    // Rows the ПСИ button wrote are in the reports only.
    const ReportedSerials reported = highest_reported_serial(REPORTS_FOLDER, QDate::currentDate());
    return reported.serials.count(serial_number) > 0;
}

bool Production_Window::save_report_row(DisplayRecord& record)
{
    const AcceptanceRecord& row = *record.unsaved_row;
    const QString file_name = report_file_name(row.time.date());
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
        reported_highest_ = std::max(reported_highest_, row.serial_number);
        show_serial_hint();
        record.unsaved_row.reset();
        record.reason = record.override_reason;
        try {
            ledger_.mark_reported(row.serial_number);
        } catch (const FileError& error) {
            set_pc_problem(QString::fromUtf8(error.what()));
        }
    } else {
        record.reason = with_override(record, QStringLiteral("отчёт %1: %2").arg(file_name, failure));
    }
    return saved;
}

void Production_Window::finish_display(Result result, const QString& reason)
{
    DisplayRecord& record = displays_.back();
    record.result = result;
    record.reason = reason;
    record.seconds = static_cast<double>(display_time_.elapsed()) / 1000.0;
    record.serial_number = current_serial_;
    log(QStringLiteral("Итог"), result_name(result), reason, record.seconds);
    store_records(pending_);
    const QString bench = pending_.bench;
    pending_ = DisplayRecords{};
    pending_.bench = bench;
    update_row(static_cast<int>(displays_.size()) - 1);
    update_counters();
    in_progress_ = false;
    set_running(false);
    // The next display gets the pool's next number, whatever other benches took
    // meanwhile; after a check again under an older number, it is a new one.
    // A number typed for it stays.
    if (spinBox_serial->value() == proposed_ || spinBox_serial->value() <= last_given_)
        refresh_proposal();

    QString text;
    switch (result) {
    case Result::passed:
        text = reason.isEmpty() ? QStringLiteral("Прибор № %1 годен, записан в отчёт").arg(current_serial_)
                                : QStringLiteral("Прибор № %1 годен").arg(current_serial_);
        break;
    case Result::silent:
        text = QStringLiteral("Дисплей не отвечает: проверьте подключение");
        break;
    case Result::rejected:
        text = current_serial_ > 0 ? QStringLiteral("Прибор № %1: брак").arg(current_serial_)
                                   : QStringLiteral("Брак");
        break;
    case Result::stopped:
        text = current_serial_ > 0 ? QStringLiteral("Прибор № %1: прерван").arg(current_serial_)
                                   : QStringLiteral("Прерван");
        break;
    case Result::not_in_report:
        text = QStringLiteral("Прибор № %1 годен, но не записан в отчёт").arg(current_serial_);
        break;
    case Result::in_progress:
        break;
    }
    label_step->setText(result == Result::passed ? text + QStringLiteral(". Подключите следующий дисплей.") : text);
    statusbar->showMessage(reason.isEmpty() ? label_step->text() : text + QStringLiteral(": ") + reason);
    console_print(QStringLiteral("Серийный выпуск: %1 %2 %3").arg(current_serial_).arg(result_name(result), reason));
    pushButton_next->setFocus();
}

void Production_Window::pushButton_retry_report_clicked()
{
    QStringList saved;
    QStringList failed;
    for (size_t index = 0; index < displays_.size(); ++index) {
        DisplayRecord& record = displays_[index];
        if (record.result != Result::not_in_report || !record.unsaved_row)
            continue;
        if (save_report_row(record)) {
            record.result = Result::passed;
            // The outcome line again, now that the display is in the report.
            log_for(record, QStringLiteral("Итог"), result_name(record.result),
                    QStringLiteral("записан в отчёт повторной попыткой"), record.seconds);
            saved << QString::number(record.serial_number);
        } else {
            failed << QString::number(record.serial_number);
        }
        update_row(static_cast<int>(index));
    }
    update_counters();
    set_running(false);
    QString text;
    if (!saved.isEmpty())
        text = QStringLiteral("Записаны в отчёт: № %1.").arg(saved.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
        text += (text.isEmpty() ? QString() : QStringLiteral(" ")) +
                QStringLiteral("Не записаны в отчёт: № %1.").arg(failed.join(QStringLiteral(", ")));
    if (!text.isEmpty())
        label_step->setText(text);
    statusbar->showMessage(failed.isEmpty()
                               ? QStringLiteral("Записано в отчёт: %1").arg(saved.size())
                               : QStringLiteral("Записано в отчёт: %1, не записано: %2").arg(saved.size()).arg(failed.size()));
}

// ------------------------------------------------------------------ the list, the log, the state

void Production_Window::log(const QString& step, const QString& result, const QString& detail, double seconds)
{
    log_for(displays_.back(), step, result, detail, seconds);
}

void Production_Window::log_for(const DisplayRecord& record, const QString& step, const QString& result,
                                const QString& detail, double seconds)
{
    write_log_line(record, step, result, detail, seconds);
    if (!recorder_)
        return;
    const StoredStep line{QDateTime::currentDateTime(),
                          record.serial_number,
                          record.attempt,
                          step,
                          result,
                          detail,
                          seconds,
                          QStringLiteral("run:") + QUuid::createUuid().toString(QUuid::WithoutBraces)};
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

void Production_Window::store_records(const DisplayRecords& records)
{
    if (!recorder_ || records.empty())
        return;
    QString failure;
    try {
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
    store_down_ = true;
    const QString text = failure
                         + QStringLiteral("\nЗаписи о приборе сохранены в журнале %1 и будут перенесены в базу, "
                                          "когда связь с ней восстановится.")
                               .arg(QDir::toNativeSeparators(recorder_->journal().path()));
    console_print(text);
    set_pc_problem(text);
}

void Production_Window::write_log_line(const DisplayRecord& record, const QString& step, const QString& result,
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

void Production_Window::set_pc_problem(const QString& text)
{
    pc_problem_ = text;
    show_warnings();
}

void Production_Window::note_set_aside(const QStringList& records)
{
    if (records.isEmpty())
        return;
    set_aside_ += records;
    console_print(
        QStringLiteral("Записи, которые база выпуска не принимает, отложены в %1: %2")
            .arg(QDir::toNativeSeparators(StoreJournal().rejected_path()), records.join(QStringLiteral("; "))));
    show_warnings();
}

void Production_Window::look_for_other_programs()
{
    const QDir folder(PRODUCTION_LOGS_FOLDER);
    // Without the folder there is no lock to hold; the first display makes it, or tells why it cannot.
    if (!folder.exists() && !QDir().mkpath(PRODUCTION_LOGS_FOLDER)) {
        show_warnings();
        return;
    }
    if (!window_lock_) {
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
        if (other.getLockInfo(&pid, &host, &program))
            others << QStringLiteral("процесс %1 на компьютере «%2»").arg(pid).arg(host);
    }
    other_programs_ =
        others.isEmpty()
            ? QString()
            : QStringLiteral("В этой рабочей папке (%1) «Серийный выпуск» открыт и в другой программе (%2). "
                             "Серийные номера они не повторят, но журнал выпуска и отчёт у них общие.")
                  .arg(QDir::toNativeSeparators(QDir::currentPath()), others.join(QStringLiteral("; ")));
    show_warnings();
}

void Production_Window::show_warnings()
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
    label_warning->setText(texts.join('\n'));
    label_warning->setVisible(!texts.isEmpty());
}

void Production_Window::update_row(int row)
{
    const DisplayRecord& record = displays_[static_cast<size_t>(row)];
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
    const auto count = [this](Result result) {
        return static_cast<int>(std::count_if(displays_.begin(), displays_.end(),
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
    const bool unsaved = std::any_of(displays_.begin(), displays_.end(),
                                     [](const DisplayRecord& record) { return record.result == Result::not_in_report; });
    pushButton_retry_report->setEnabled(!running && unsaved);
    if (!running)
        progressBar->setValue(0);
}

void Production_Window::keyPressEvent(QKeyEvent* event)
{
    // A held key repeats: the Enter that closed the verdict dialog must not start the next display.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat() &&
        pushButton_next->isEnabled()) {
        event->accept();
        reporting_failures([this] { pushButton_next_clicked(); })();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void Production_Window::closeEvent(QCloseEvent* event)
{
    const long unsaved = std::count_if(displays_.begin(), displays_.end(), [](const DisplayRecord& record) {
        return record.result == Result::not_in_report;
    });
    QStringList questions;
    if (in_progress_)
        questions << QStringLiteral("Идёт проверка прибора: она будет прервана.");
    if (unsaved > 0)
        questions << QStringLiteral("Не записаны в отчёт годные приборы: %1 (они есть в журнале выпуска).").arg(unsaved);
    if (!questions.isEmpty() &&
        !services_.question_box(this, TITLE, questions.join('\n') + QStringLiteral("\nЗакрыть окно?"))) {
        event->ignore();
        return;
    }
    if (worker_) {
        closing_ = true;
        worker_->request_stop();
        worker_->wait();  // its request under way ends within the answer timeout
        // Its last reports (the serial number, the steps, the end) are taken in their order.
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
        worker_complete();
    }
    save_setup();
    console_print(QStringLiteral("Закрыто окно «Серийный выпуск»"));
    event->accept();
    if (on_closed_)
        on_closed_();
}
