#include "ui/log/traffic_log_window.h"

#include "app/console.h"
#include "app/save_file.h"
#include "app/settings.h"
#include "app/system_texts.h"
#include "app/uncaught.h"
#include "protocol/traffic_log.h"
#include "ui/whole_entries.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QScrollBar>
#include <QShowEvent>

#include <iterator>

namespace {

// The key of the save dialog's folder in settings.ini.
const QString SAVE_DIALOG = QStringLiteral("traffic_log");

}  // namespace

Traffic_Log_Window::Traffic_Log_Window(QWidget* parent, Services services, std::size_t capacity,
                                       std::chrono::milliseconds refresh_interval)
    : QWidget(parent, Qt::Window), services_(std::move(services)), capacity_(capacity), model_(capacity)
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
    const auto width_of = [this](const QString& sample) { return fontMetrics().horizontalAdvance(sample) + 16; };
    columns->resizeSection(TrafficLogModel::time_column, width_of(QStringLiteral("00:00:00.000")));
    columns->resizeSection(TrafficLogModel::port_column, width_of(QStringLiteral("/dev/ttyUSB0")));
    columns->resizeSection(TrafficLogModel::baudrate_column, width_of(QStringLiteral("Скорость")));
    columns->resizeSection(TrafficLogModel::slave_column, width_of(QStringLiteral("Адрес")));
    columns->resizeSection(TrafficLogModel::function_column, width_of(QStringLiteral("16: запись группы")));
    columns->resizeSection(TrafficLogModel::register_column, width_of(QStringLiteral("Регистр")));
    columns->resizeSection(TrafficLogModel::count_column, width_of(QStringLiteral("Кол-во")));
    columns->resizeSection(TrafficLogModel::result_column, width_of(QStringLiteral("неверный ответ")));
    columns->resizeSection(TrafficLogModel::duration_column, width_of(QStringLiteral("0000.0")));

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
    refresh_timer_.start();
    update_counts();
}

Traffic_Log_Window::~Traffic_Log_Window() = default;

void Traffic_Log_Window::add_exchange(const Exchange& exchange)
{
    Exchange kept = exchange;
    // The request frame follows from the rest; it is made again when saving.
    kept.request_frame.clear();
    const std::lock_guard<std::mutex> lock(waiting_mutex_);
    if (waiting_.size() >= capacity_) {
        waiting_.pop_front();
        ++dropped_while_waiting_;
    }
    waiting_.push_back(std::move(kept));
}

std::size_t Traffic_Log_Window::waiting() const
{
    const std::lock_guard<std::mutex> lock(waiting_mutex_);
    return waiting_.size();
}

void Traffic_Log_Window::show_waiting()
{
    if (pushButton_pause->isChecked()) {
        update_counts();
        return;
    }
    std::vector<Exchange> batch;
    {
        const std::lock_guard<std::mutex> lock(waiting_mutex_);
        if (waiting_.empty())
            return;
        batch.assign(std::make_move_iterator(waiting_.begin()), std::make_move_iterator(waiting_.end()));
        waiting_.clear();
    }
    // Follow the newest rows unless the operator has scrolled up to read.
    const QScrollBar* const scroll = tableView_exchanges->verticalScrollBar();
    const bool at_bottom = scroll->value() == scroll->maximum();
    model_.append(std::move(batch));
    if (at_bottom)
        tableView_exchanges->scrollToBottom();
    update_counts();
}

void Traffic_Log_Window::update_counts()
{
    long long dropped = model_.dropped();
    std::size_t waiting_count = 0;
    {
        const std::lock_guard<std::mutex> lock(waiting_mutex_);
        dropped += dropped_while_waiting_;
        waiting_count = waiting_.size();
    }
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
    {
        const std::lock_guard<std::mutex> lock(waiting_mutex_);
        waiting_.clear();
        dropped_while_waiting_ = 0;
    }
    model_.clear();
    update_counts();
}

void Traffic_Log_Window::filter_changed()
{
    const int slave = spinBox_slave_filter->value();
    model_.set_filter(slave == spinBox_slave_filter->minimum() ? std::nullopt : std::optional<int>(slave),
                      comboBox_result_filter->currentIndex() == 1);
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
    } catch (const SettingsFileError& error) {
        console_print(QString::fromUtf8(error.what()));
    }
    try {
        save_csv(path);
        console_print(QStringLiteral("Журнал обмена сохранён: ") + path);
    } catch (const std::runtime_error& error) {
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
    }
}

void Traffic_Log_Window::save_csv(const QString& path) const
{
    // The rows the table shows, oldest first; the file is whole or not there.
    QByteArray csv = traffic_csv_header();
    for (int row = 0; row < model_.rowCount(); ++row) {
        Exchange exchange = model_.exchange_at(row);
        exchange.request_frame = rtu_request_frame(exchange.slave_address, exchange.function_code,
                                                   exchange.first_register, exchange.count, exchange.written);
        csv += exchange_csv_line(exchange);
    }
    write_file_atomically(path, csv);
}

void Traffic_Log_Window::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!subscription_.active())
        subscription_ = TRAFFIC_RECORD.subscribe([this](const Exchange& exchange) { add_exchange(exchange); });
}

void Traffic_Log_Window::closeEvent(QCloseEvent* event)
{
    // Closed, the window records nothing and costs the links nothing; what it
    // shows stays for the next time it is opened.
    subscription_.reset();
    show_waiting();
    event->accept();
    emit closed();
}
