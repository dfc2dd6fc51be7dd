/*
 * Two non-modal service dialogs, a line check and a display identification, share
 * ServiceTargetFields, which pick one address or a survey range on the fixed link they were opened
 * with. In both dialogs start_or_stop toggles: the first press checks that the port opens, makes a
 * worker, connects its queued progress and completion signals and disables the inputs, while a
 * second press only asks the worker to stop. The completion slot waits for the worker, copies its
 * results, releases it, re-enables the inputs and reports any failure. closeEvent stops the
 * worker, waits for it and runs that same slot at once, so a completion signal queued behind it
 * finds no worker and returns. Message boxes and the save prompt go through services_.
 */
#include "ui/service/service_dialogs.h"

#include "core/console.h"
#include "core/save_file.h"
#include "protocol/link_address.h"
#include "protocol/modbus.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace services;

namespace {

QString link_text(const ServiceLink& link)
{
    // The timeout is in seconds and is shown rounded to milliseconds: 0.25 reads "тайм-аут 250
    // мс". The two-string arg fills %1 and %2, and the last arg fills %3; on a network port the
    // speed text gives way to a note that the gateway sets it.
    return QStringLiteral("Порт %1, %2, тайм-аут %3 мс")
        .arg(link.port,
             is_network_port(link.port) ? QStringLiteral("скорость задаёт шлюз")
                                        : QStringLiteral("скорость %1 бит/с").arg(link.baudrate))
        .arg(qRound(link.timeout * 1000));
}

QString failure_text(const std::exception_ptr& failure)
{
    // The pointer is rethrown only to read its message; callers pass it only when it is set.
    // Exceptions not derived from std::exception get a fixed text.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("непредвиденная ошибка");
    }
}

// Opens the port once, so that one that cannot be opened is told at once
// rather than as every poll's failure; false when it was told.
bool port_opens(QWidget* parent, const ServiceTarget& target, const ServiceDialogServices& services)
{
    try {
        // The test instrument is destroyed at once, so the port is free again before the worker
        // opens it. Any std::exception counts as a failure to open, not just serial port errors.
        const ModbusInstrument port_test(target.port, target.address, target.baudrate, target.timeout);
        return true;
    } catch (const std::exception& error) {
        services.critical_box(parent, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
        return false;
    }
}

QString ms_cell(const LineCheckCounts& counts, double ms)
{
    // With no answers there are no times to show, so a dash is written and the ms value is
    // ignored.
    return counts.answer_times_ms.empty() ? QStringLiteral("—") : QString::number(ms, 'f', 1);
}

}  // namespace

ServiceTargetFields::ServiceTargetFields(QWidget* parent, const ServiceLink& link) : link_(link)
{
    box_ = new QWidget(parent);
    auto* const layout = new QHBoxLayout(box_);
    layout->setContentsMargins(0, 0, 0, 0);
    address = new QSpinBox(box_);
    address->setObjectName(QStringLiteral("spinBox_address"));
    // Addresses are limited to 1 to 247; the link's address is clamped into that range, so 0 shows
    // as 1 and 250 as 247.
    address->setRange(1, 247);
    address->setValue(std::clamp(link.address, 1, 247));
    all = new QCheckBox(QStringLiteral("все отвечающие адреса от"), box_);
    all->setObjectName(QStringLiteral("checkBox_all_addresses"));
    from = new QSpinBox(box_);
    from->setObjectName(QStringLiteral("spinBox_from"));
    from->setRange(1, 247);
    from->setValue(1);
    to = new QSpinBox(box_);
    to->setObjectName(QStringLiteral("spinBox_to"));
    to->setRange(1, 247);
    to->setValue(247);
    layout->addWidget(new QLabel(QStringLiteral("Адрес:"), box_));
    layout->addWidget(address);
    layout->addSpacing(12);
    layout->addWidget(all);
    layout->addWidget(from);
    layout->addWidget(new QLabel(QStringLiteral("до"), box_));
    layout->addWidget(to);
    layout->addStretch();
    // The single address is usable only while no survey is chosen, and the range only while one
    // is.
    const auto follow = [this] {
        address->setEnabled(!all->isChecked() && box_->isEnabled());
        from->setEnabled(all->isChecked());
        to->setEnabled(all->isChecked());
    };
    // box_ is the context object, so the connection ends when box_ is destroyed.
    QObject::connect(all, &QCheckBox::toggled, box_, follow);
    // Run once so the initial enabled state matches the unchecked box.
    follow();
}

ServiceTarget ServiceTargetFields::target() const
{
    ServiceTarget target;
    // Port, speed and timeout come from the link the fields were made with; only the address and
    // the survey come from the widgets.
    target.port = link_.port;
    target.baudrate = link_.baudrate;
    target.timeout = link_.timeout;
    target.address = address->value();
    // The range is passed exactly as entered; a start above the end is not swapped here.
    if (all->isChecked())
        target.survey = std::make_pair(from->value(), to->value());
    return target;
}

void ServiceTargetFields::set_enabled(bool enabled)
{
    box_->setEnabled(enabled);
}

// ---------------------------------------------------------------- line check

Line_Check_Window::Line_Check_Window(QWidget* parent, const ServiceLink& link, ServiceDialogServices services)
    : QDialog(parent), target_fields(this, link), link_(link), services_(std::move(services))
{
    setObjectName(QStringLiteral("Line_Check_Window"));
    setWindowTitle(QStringLiteral("Проверка линии"));
    // The dialog is deleted after it closes, which is why closeEvent must end the worker before
    // returning.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(link_text(link), this));
    layout->addWidget(target_fields.widget());

    auto* const controls = new QHBoxLayout;
    spinBox_polls = new QSpinBox(this);
    spinBox_polls->setObjectName(QStringLiteral("spinBox_polls"));
    spinBox_polls->setRange(1, 100000);
    // Polls per address range from 1 to 100000, with 100 as the default.
    spinBox_polls->setValue(100);
    pushButton_start = new QPushButton(QStringLiteral("Начать"), this);
    pushButton_start->setObjectName(QStringLiteral("pushButton_start"));
    pushButton_save_csv = new QPushButton(QStringLiteral("Сохранить CSV…"), this);
    pushButton_save_csv->setObjectName(QStringLiteral("pushButton_save_csv"));
    pushButton_save_report = new QPushButton(QStringLiteral("Сохранить отчёт…"), this);
    pushButton_save_report->setObjectName(QStringLiteral("pushButton_save_report"));
    controls->addWidget(new QLabel(QStringLiteral("Опросов на адрес:"), this));
    controls->addWidget(spinBox_polls);
    controls->addWidget(pushButton_start);
    controls->addStretch();
    controls->addWidget(pushButton_save_csv);
    controls->addWidget(pushButton_save_report);
    layout->addLayout(controls);

    // Fourteen columns, one for each cell that show_rows builds, in the same order.
    tableWidget_counts = new QTableWidget(0, 14, this);
    tableWidget_counts->setObjectName(QStringLiteral("tableWidget_counts"));
    tableWidget_counts->setHorizontalHeaderLabels(
        {QStringLiteral("Адрес"), QStringLiteral("Скорость"), QStringLiteral("Опросов"), QStringLiteral("Ответов"),
         QStringLiteral("Без ответа"), QStringLiteral("Неверная CRC"), QStringLiteral("Исключений"),
         QStringLiteral("Другой адрес"), QStringLiteral("Прочие"), QStringLiteral("Мин., мс"),
         QStringLiteral("Медиана, мс"), QStringLiteral("99 %, мс"), QStringLiteral("Макс., мс"),
         QStringLiteral("Заключение")});
    tableWidget_counts->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableWidget_counts->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableWidget_counts->setSelectionMode(QAbstractItemView::SingleSelection);
    tableWidget_counts->verticalHeader()->hide();
    tableWidget_counts->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(tableWidget_counts, 1);

    label_verdict = new QLabel(this);
    label_verdict->setObjectName(QStringLiteral("label_verdict"));
    QFont large = label_verdict->font();
    large.setPointSizeF(large.pointSizeF() * 1.4);
    large.setBold(true);
    label_verdict->setFont(large);
    label_verdict->setWordWrap(true);
    label_reason = new QLabel(this);
    label_reason->setObjectName(QStringLiteral("label_reason"));
    label_reason->setWordWrap(true);
    label_status = new QLabel(this);
    label_status->setObjectName(QStringLiteral("label_status"));
    layout->addWidget(label_verdict);
    layout->addWidget(label_reason);
    layout->addWidget(label_status);
    resize(980, 420);

    // Nothing can be saved until a finished check has produced rows.
    pushButton_save_csv->setEnabled(false);
    pushButton_save_report->setEnabled(false);
    connect(pushButton_start, &QPushButton::clicked, this, &Line_Check_Window::start_or_stop);
    connect(pushButton_save_csv, &QPushButton::clicked, this, [this] { save(true); });
    connect(pushButton_save_report, &QPushButton::clicked, this, [this] { save(false); });
    // The row is -1 when no cell is current; show_verdict ignores it.
    connect(tableWidget_counts, &QTableWidget::currentCellChanged, this,
            [this](int row, int, int, int) { show_verdict(row); });
}

Line_Check_Window::~Line_Check_Window() = default;

void Line_Check_Window::start_or_stop()
{
    // A second press only asks the worker to stop; the poll under way finishes, and the completion
    // signal then does the cleanup.
    if (thread_) {
        thread_->request_stop();
        label_status->setText(QStringLiteral("Остановка после опроса, который идёт…"));
        return;
    }
    const ServiceTarget target = target_fields.target();
    if (!port_opens(this, target, services_))
        return;
    // Earlier rows are dropped before the new worker starts, so they are neither shown nor saved
    // alongside the new ones.
    rows_.clear();
    show_rows();
    label_verdict->clear();
    label_reason->clear();
    thread_ = std::make_unique<Thread_line_check>(target, spinBox_polls->value());
    connect(thread_.get(), &Thread_line_check::signal_progress, this,
            [this](const QString& step) {
                label_status->setText(step);
                // A progress signal still queued after check_finished has released the worker
                // finds no thread_ and only updates the status text.
                if (thread_) {
                    rows_ = thread_->rows();
                    show_rows();
                }
            },
            Qt::QueuedConnection);
    connect(thread_.get(), &Thread_line_check::signal_complete, this, &Line_Check_Window::check_finished,
            Qt::QueuedConnection);
    // The same button now stops the check.
    pushButton_start->setText(QStringLiteral("Стоп"));
    target_fields.set_enabled(false);
    spinBox_polls->setEnabled(false);
    pushButton_save_csv->setEnabled(false);
    pushButton_save_report->setEnabled(false);
    console_print(QStringLiteral("Проверка линии: %1").arg(link_text(link_)));
    thread_->start();
}

void Line_Check_Window::check_finished()
{
    // The worker's end is queued: it may come after closing has already taken the worker in.
    if (!thread_)
        return;
    // The completion signal is sent from inside the worker, so waiting makes sure the thread has
    // returned before its results are read and it is destroyed.
    thread_->wait();
    rows_ = thread_->rows();
    // The failure and the stop flag are read before reset destroys the worker.
    const std::exception_ptr failure = thread_->failure;
    const bool stopped = thread_->stop_requested();
    thread_.reset();
    show_rows();
    pushButton_start->setText(QStringLiteral("Начать"));
    target_fields.set_enabled(true);
    spinBox_polls->setEnabled(true);
    pushButton_save_csv->setEnabled(!rows_.empty());
    pushButton_save_report->setEnabled(!rows_.empty());
    // A failure is reported even when rows were collected; the rows stay shown and can still be
    // saved.
    if (failure) {
        label_status->setText(QStringLiteral("Проверка прервана: ") + failure_text(failure));
        services_.critical_box(this, QStringLiteral("Ошибка"), failure_text(failure));
    } else if (rows_.empty()) {
        label_status->setText(stopped ? QStringLiteral("Проверка остановлена")
                                      : QStringLiteral("На этих адресах никто не ответил"));
    } else {
        label_status->setText(stopped ? QStringLiteral("Проверка остановлена") : QStringLiteral("Проверка завершена"));
    }
    // Emitted after every finish, including the one forced by closing.
    emit signal_check_finished();
}

void Line_Check_Window::show_rows()
{
    tableWidget_counts->setRowCount(static_cast<int>(rows_.size()));
    for (size_t index = 0; index < rows_.size(); ++index) {
        const LineCheckCounts& counts = rows_[index];
        // The minimum, median, 99 % and maximum columns are all computed from the row's list of
        // answer times.
        const AnswerTimes times = answer_times(counts.answer_times_ms);
        const QStringList cells = {
            QString::number(counts.address),
            counts.gateway ? QStringLiteral("шлюз") : QString::number(counts.baudrate),
            QString::number(counts.polls),
            QString::number(counts.answers),
            QString::number(counts.no_answer),
            QString::number(counts.bad_crc),
            QString::number(counts.exceptions),
            QString::number(counts.other_address),
            QString::number(counts.malformed),
            ms_cell(counts, times.min),
            ms_cell(counts, times.median),
            ms_cell(counts, times.p99),
            ms_cell(counts, times.max),
            line_verdict(counts).text,
        };
        for (int column = 0; column < cells.size(); ++column) {
            auto* const item = new QTableWidgetItem(cells[column]);
            // Every column except the last, the verdict text, is aligned right.
            if (column < cells.size() - 1)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            tableWidget_counts->setItem(static_cast<int>(index), column, item);
        }
    }
    tableWidget_counts->resizeColumnsToContents();
    const int current = tableWidget_counts->currentRow();
    // The operator's selected row keeps showing its verdict; with no selection the last row is
    // shown, and with no rows the index is -1 and the labels stay as they were cleared.
    show_verdict(current >= 0 ? current : static_cast<int>(rows_.size()) - 1);
}

void Line_Check_Window::show_verdict(int row)
{
    // Guards against -1 from an empty selection and against an index left over from a longer
    // table.
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    const LineCheckVerdict verdict = line_verdict(rows_[static_cast<size_t>(row)]);
    label_verdict->setText(QStringLiteral("Адрес %1: %2").arg(rows_[static_cast<size_t>(row)].address).arg(verdict.text));
    label_reason->setText(verdict.reason);
}

void Line_Check_Window::save(bool csv)
{
    const QString path = services_.save_file_name(
        this, csv ? QStringLiteral("Сохранить счёт проверки линии") : QStringLiteral("Сохранить отчёт о проверке линии"),
        QDir::currentPath(), csv ? QStringLiteral("Таблица CSV (*.csv)") : QStringLiteral("Текст (*.txt)"));
    // An empty path means the operator cancelled the prompt.
    if (path.isEmpty())
        return;
    try {
        // The CSV is written as it comes, the report as UTF-8 text; an error from the write is
        // caught below and shown in a message box.
        core::write_file_atomically(path, csv ? line_check_csv(rows_) : line_check_report(link_.port, rows_).toUtf8());
        label_status->setText(QStringLiteral("Сохранено: %1").arg(QDir::toNativeSeparators(path)));
    } catch (const std::exception& error) {
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
    }
}

void Line_Check_Window::closeEvent(QCloseEvent* event)
{
    // Closing during a check finishes it synchronously, so its results and state are settled
    // before the dialog is deleted.
    if (thread_) {
        thread_->request_stop();
        thread_->wait();  // its poll under way ends within the answer timeout
        check_finished();
    }
    QDialog::closeEvent(event);
}

// ---------------------------------------------------------------- identify

Identify_Window::Identify_Window(QWidget* parent, const ServiceLink& link, ServiceDialogServices services)
    : QDialog(parent), target_fields(this, link), link_(link), services_(std::move(services))
{
    setObjectName(QStringLiteral("Identify_Window"));
    setWindowTitle(QStringLiteral("Показать адрес на дисплее"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(link_text(link), this));
    layout->addWidget(target_fields.widget());
    auto* const controls = new QHBoxLayout;
    spinBox_seconds = new QSpinBox(this);
    spinBox_seconds->setObjectName(QStringLiteral("spinBox_seconds"));
    // Seconds from 0 to 3600, with 9 as the default.
    spinBox_seconds->setRange(0, 3600);
    spinBox_seconds->setValue(9);
    spinBox_seconds->setSuffix(QStringLiteral(" с"));
    pushButton_start = new QPushButton(QStringLiteral("Показать"), this);
    pushButton_start->setObjectName(QStringLiteral("pushButton_start"));
    controls->addWidget(new QLabel(QStringLiteral("Показывать:"), this));
    controls->addWidget(spinBox_seconds);
    controls->addWidget(pushButton_start);
    controls->addStretch();
    layout->addLayout(controls);
    auto* const legend = new QLabel(
        QStringLiteral("Дисплей по очереди показывает свой адрес (зелёным), скорость (жёлтым) и серийный номер "
                       "(голубым), затем перезапускается и возвращается к своему изображению. Несколько дисплеев — "
                       "один за другим."),
        this);
    legend->setWordWrap(true);
    layout->addWidget(legend);
    plainTextEdit_outcomes = new QPlainTextEdit(this);
    plainTextEdit_outcomes->setObjectName(QStringLiteral("plainTextEdit_outcomes"));
    plainTextEdit_outcomes->setReadOnly(true);
    layout->addWidget(plainTextEdit_outcomes, 1);
    label_status = new QLabel(this);
    label_status->setObjectName(QStringLiteral("label_status"));
    layout->addWidget(label_status);
    resize(640, 300);
    connect(pushButton_start, &QPushButton::clicked, this, &Identify_Window::start_or_stop);
}

Identify_Window::~Identify_Window() = default;

void Identify_Window::start_or_stop()
{
    if (thread_) {
        thread_->request_stop();
        // The stop is only requested; the completion signal does the cleanup once the display has
        // been restarted.
        label_status->setText(QStringLiteral("Показ прерывается, дисплей перезапускается…"));
        return;
    }
    const ServiceTarget target = target_fields.target();
    if (!port_opens(this, target, services_))
        return;
    plainTextEdit_outcomes->clear();
    thread_ = std::make_unique<Thread_identify>(target, std::chrono::seconds(spinBox_seconds->value()));
    // Progress text goes straight into the status label, on the GUI thread through the queued
    // connection.
    connect(thread_.get(), &Thread_identify::signal_progress, label_status, &QLabel::setText, Qt::QueuedConnection);
    connect(thread_.get(), &Thread_identify::signal_complete, this, &Identify_Window::identify_finished,
            Qt::QueuedConnection);
    pushButton_start->setText(QStringLiteral("Стоп"));
    target_fields.set_enabled(false);
    spinBox_seconds->setEnabled(false);
    thread_->start();
}

void Identify_Window::identify_finished()
{
    // As in the line check: a queued end after closing finds no worker.
    if (!thread_)
        return;
    thread_->wait();
    // The outcomes are listed only when the worker has ended, in the order the worker stored them.
    for (const IdentifyOutcome& outcome : thread_->outcomes)
        plainTextEdit_outcomes->appendPlainText(outcome.text);
    const std::exception_ptr failure = thread_->failure;
    // Read before reset destroys the worker and its outcomes.
    const bool none = thread_->outcomes.empty();
    thread_.reset();
    pushButton_start->setText(QStringLiteral("Показать"));
    target_fields.set_enabled(true);
    spinBox_seconds->setEnabled(true);
    if (failure) {
        label_status->setText(QStringLiteral("Показ прерван: ") + failure_text(failure));
        services_.critical_box(this, QStringLiteral("Ошибка"), failure_text(failure));
    } else {
        // Without a failure, an empty list of outcomes means no display answered.
        label_status->setText(none ? QStringLiteral("Никто не ответил") : QStringLiteral("Готово"));
    }
    emit signal_identify_finished();
}

void Identify_Window::closeEvent(QCloseEvent* event)
{
    // Closing during a run stops and waits for the worker, then finishes it here before the dialog
    // is deleted.
    if (thread_) {
        thread_->request_stop();
        thread_->wait();  // the display under way is restarted first
        identify_finished();
    }
    QDialog::closeEvent(event);
}
