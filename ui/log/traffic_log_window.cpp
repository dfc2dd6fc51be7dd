#include "ui/log/traffic_log_window.h"

#include "core/console.h"
#include "core/file_errors.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/system_texts.h"
#include "core/uncaught.h"
#include "services/traffic_log.h"
#include "widgets/whole_entries.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QShowEvent>

#include <algorithm>

using namespace services;
using namespace widgets;

namespace {

// The key of the save dialog's folder in settings.ini.
const QString SAVE_DIALOG = QStringLiteral("traffic_log");

// Room beside a cell's text: the margins of the style and the grid line.
constexpr int CELL_PADDING = 16;

}  // namespace

Traffic_Log_Window::Traffic_Log_Window(QWidget* parent, const TrafficHistory& history, Services services,
                                       std::size_t capacity, std::chrono::milliseconds refresh_interval)
    : QWidget(parent, Qt::Window), history_(history), services_(std::move(services)), model_(capacity)
{
    setupUi(this);
    show_entries_whole(comboBox_result_filter);
    tableView_exchanges->setModel(&model_);
    // Fixed row heights and column widths: nothing is measured per row, so
    // a hundred thousand rows cost no more to show than a screenful.
    tableView_exchanges->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView_exchanges->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    QHeaderView* const columns = tableView_exchanges->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::Interactive);
    // Each column as wide as its header and its widest usual cell; the port
    // column grows with the port names that arrive.
    const auto width_of = [this, columns](int column, const QString& sample) {
        const QString header = model_.headerData(column, Qt::Horizontal).toString();
        const int header_width = columns->fontMetrics().horizontalAdvance(header) + 2 * CELL_PADDING;
        columns->resizeSection(column, std::max(fontMetrics().horizontalAdvance(sample) + CELL_PADDING, header_width));
    };
    width_of(TrafficLogModel::time_column, QStringLiteral("00:00:00.000"));
    width_of(TrafficLogModel::port_column, QStringLiteral("/dev/ttyUSB0"));
    width_of(TrafficLogModel::baudrate_column, QStringLiteral("115200"));
    width_of(TrafficLogModel::slave_column, QStringLiteral("247"));
    width_of(TrafficLogModel::function_column, QStringLiteral("16: запись группы"));
    width_of(TrafficLogModel::register_column, QStringLiteral("65535"));
    width_of(TrafficLogModel::count_column, QStringLiteral("123"));
    width_of(TrafficLogModel::result_column, QStringLiteral("неверный ответ"));
    width_of(TrafficLogModel::duration_column, QStringLiteral("0000.0"));
    width_of(TrafficLogModel::data_column, QStringLiteral("32519 65535 65535 65535"));
    width_of(TrafficLogModel::request_column, QStringLiteral("7F 04 00 01 00 24 2A 15"));
    width_of(TrafficLogModel::answer_column, QStringLiteral("7F 04 04 7F 07 00 01 00 00"));

    refresh_timer_.setInterval(refresh_interval);
    connect(&refresh_timer_, &QTimer::timeout, this, reporting_failures([this] { show_waiting(); }));
    connect(pushButton_pause, &QPushButton::toggled, this, [this](bool paused) {
        reporting_failures([this, paused] { pushButton_pause_toggled(paused); })();
    });
    connect(pushButton_clear, &QPushButton::clicked, this, reporting_failures([this] { pushButton_clear_clicked(); }));
    connect(pushButton_save, &QPushButton::clicked, this, reporting_failures([this] { pushButton_save_clicked(); }));
    connect(spinBox_slave_filter, qOverload<int>(&QSpinBox::valueChanged), this,
            reporting_failures([this] { filter_changed(); }));
    connect(comboBox_result_filter, qOverload<int>(&QComboBox::currentIndexChanged), this,
            reporting_failures([this] { filter_changed(); }));
    search_timer_.setSingleShot(true);
    search_timer_.setInterval(SEARCH_DELAY);
    connect(&search_timer_, &QTimer::timeout, this, reporting_failures([this] { filter_changed(); }));
    connect(lineEdit_search, &QLineEdit::textChanged, &search_timer_, qOverload<>(&QTimer::start));
    connect(lineEdit_search, &QLineEdit::returnPressed, this, reporting_failures([this] { filter_changed(); }));
    update_counts();
}

Traffic_Log_Window::~Traffic_Log_Window() = default;

std::size_t Traffic_Log_Window::waiting() const
{
    const unsigned long long recorded = history_.last() - taken_;
    return static_cast<std::size_t>(std::min<unsigned long long>(recorded, history_.capacity()));
}

void Traffic_Log_Window::show_waiting()
{
    if (pushButton_pause->isChecked()) {
        update_counts();
        return;
    }
    TrafficHistory::Since batch = history_.since(taken_);
    taken_ = batch.last;
    lost_before_shown_ += static_cast<long long>(batch.lost);
    if (batch.exchanges.empty())
        return;
    // The request frame follows from the rest; the table makes it again when shown.
    for (Exchange& exchange : batch.exchanges)
        exchange.request_frame.clear();
    fit_port_column(batch.exchanges);
    // Follow the newest rows unless the operator has scrolled up to read.
    const QScrollBar* const scroll = tableView_exchanges->verticalScrollBar();
    const bool at_bottom = scroll->value() == scroll->maximum();
    model_.append(std::move(batch.exchanges));
    if (at_bottom)
        tableView_exchanges->scrollToBottom();
    update_counts();
}

void Traffic_Log_Window::fit_port_column(const std::vector<Exchange>& batch)
{
    QHeaderView* const columns = tableView_exchanges->horizontalHeader();
    for (const Exchange& exchange : batch) {
        if (measured_ports_.contains(exchange.port))
            continue;
        measured_ports_.insert(exchange.port);
        const int needed = fontMetrics().horizontalAdvance(exchange.port) + CELL_PADDING;
        if (needed > columns->sectionSize(TrafficLogModel::port_column))
            columns->resizeSection(TrafficLogModel::port_column, needed);
    }
}

void Traffic_Log_Window::update_counts()
{
    // What the history dropped before the window could take it, while paused or closed.
    const unsigned long long recorded = history_.last() - taken_;
    const std::size_t waiting_count = waiting();
    const long long dropped = model_.dropped() + lost_before_shown_ + static_cast<long long>(recorded - waiting_count);
    QString text = QStringLiteral("Обменов: %1, показано: %2").arg(model_.held()).arg(model_.rowCount());
    if (dropped > 0)
        text += QStringLiteral(", старых отброшено: %1").arg(dropped);
    if (pushButton_pause->isChecked())
        text += QStringLiteral(". Пауза, ждут показа: %1").arg(waiting_count);
    label_counts->setText(text);
}

void Traffic_Log_Window::pushButton_pause_toggled(bool paused)
{
    if (!paused)
        show_waiting();
    update_counts();
}

void Traffic_Log_Window::pushButton_clear_clicked()
{
    taken_ = history_.last();
    lost_before_shown_ = 0;
    model_.clear();
    update_counts();
}

void Traffic_Log_Window::filter_changed()
{
    search_timer_.stop();
    const int slave = spinBox_slave_filter->value();
    model_.set_filter(slave == spinBox_slave_filter->minimum() ? std::nullopt : std::optional<int>(slave),
                      comboBox_result_filter->currentIndex() == 1, lineEdit_search->text());
    tableView_exchanges->scrollToBottom();
    update_counts();
}

void Traffic_Log_Window::pushButton_save_clicked()
{
    QString folder = SETTINGS.dialog_folder(SAVE_DIALOG);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::currentPath();
    const QString suggested = QDir(folder).filePath(
        QDateTime::currentDateTime().toString(QStringLiteral("'журнал_обмена_'yyyy-MM-dd_HH-mm-ss'.csv'")));
    const QString path = services_.save_file_name(this, QStringLiteral("Сохранить журнал обмена"), suggested,
                                                  QStringLiteral("CSV (*.csv)"));
    if (path.isEmpty())
        return;
    try {
        SETTINGS.remember_dialog_folder(SAVE_DIALOG, QFileInfo(path).absolutePath());
    } catch (const FileError& error) {
        console_print(QString::fromUtf8(error.what()));
    }
    try {
        save_csv(path);
        console_print(QStringLiteral("Журнал обмена сохранён: ") + path);
    } catch (const FileError& error) {
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
    }
}

void Traffic_Log_Window::save_csv(const QString& path) const
{
    // The rows the table shows, oldest first, for a person to open (the
    // --traffic-log option writes the form for programs too).
    const CsvLayout layout{CsvForm::for_people, static_cast<int>(traffic_csv_header(CsvForm::for_people).size())};
    QByteArray text = csv_file_start(layout.form) + csv_line(traffic_csv_header(layout.form), layout.form);
    for (int row = 0; row < model_.rowCount(); ++row)
        text += exchange_csv_line(model_.exchange_at(row), layout);
    write_file_atomically(path, text);
}

void Traffic_Log_Window::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // What happened before the window opened, and while it was closed, at once.
    show_waiting();
    refresh_timer_.start();
}

void Traffic_Log_Window::closeEvent(QCloseEvent* event)
{
    // Closed, the window costs nothing; the history goes on recording, and the
    // window shows it when it opens again.
    refresh_timer_.stop();
    event->accept();
    emit closed();
}
