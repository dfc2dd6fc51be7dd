#include "ui/search/device_search.h"

#include "app/console.h"
#include "app/globals.h"
#include "app/serial_ports.h"
#include "app/uncaught.h"
#include "app/utils.h"
#include "protocol/modbus.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QStatusBar>
#include <QTableWidgetItem>

#include <algorithm>

namespace {

QString value_text(const QVariant& value)
{
    if (value.userType() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : value.toList())
            parts << value_text(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return value.toString();
}

// The decoded status answer as the console shows it; "{}" for a silent device.
QString answer_text(const QVariantMap& answer)
{
    QStringList parts;
    for (auto entry = answer.cbegin(); entry != answer.cend(); ++entry)
        parts << entry.key() + QStringLiteral(": ") + value_text(entry.value());
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

std::optional<int> optional_int(const QVariantMap& answer, const QString& key)
{
    if (!answer.contains(key))
        return std::nullopt;
    return answer.value(key).toInt();
}

// The whole number in a cell of the result table, or nothing.
std::optional<int> cell_number(const QTableWidget& table, int row, int column)
{
    const QTableWidgetItem* const item = table.item(row, column);
    if (!item)
        return std::nullopt;
    bool ok = false;
    const int value = item->text().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QTableWidgetItem* centred_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    return item;
}

QVariant optional_variant(const std::optional<int>& value)
{
    return value ? QVariant(*value) : QVariant();
}

}  // namespace

// ---------------------------------------------------------------- module-level state

const std::vector<int>& PollingSpeeds::list() const
{
    static const std::vector<int> speeds = [] {
        std::vector<int> result;
        for (const auto& entry : BAUDRATES_LIST)
            result.push_back(entry.first.toInt());
        std::sort(result.begin(), result.end(), std::greater<int>());
        return result;
    }();
    return speeds;
}

const PollingSpeeds BAUDRATES_LIST_FOR_POLLING;
LockedList<int> SLAVE_ADDRESSES_LIST_FOR_POLLING;
SlaveList SLAVE_LIST_FOR_POLLING;
std::atomic<int> POLL_COUNTER{0};

SlaveForPolling::SlaveForPolling(int slave_address, int speed)
    : address(slave_address), baudrate(speed), id(QString::number(slave_address) + QString::number(speed))
{
}

bool SlaveList::append_unless_known(const SlaveForPolling& slave)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool known = std::any_of(items_.begin(), items_.end(),
                                   [&](const SlaveForPolling& item) { return item.id == slave.id; });
    if (known)
        return false;
    items_.push_back(slave);
    return true;
}

void create_slave_list(int slave_start_adr, int slave_stop_adr)
{
    if (slave_stop_adr < slave_start_adr)
        std::swap(slave_start_adr, slave_stop_adr);
    std::vector<int> addresses;
    for (int slave_address = slave_start_adr; slave_address <= slave_stop_adr; ++slave_address)
        addresses.push_back(slave_address);
    console_print(QStringLiteral("Создан список из %1 slave-устройств ").arg(addresses.size()));
    SLAVE_ADDRESSES_LIST_FOR_POLLING.replace(std::move(addresses));
}

// ---------------------------------------------------------------- the scan worker

Device_polling_via_modbus::Device_polling_via_modbus(QObject* parent) : QThread(parent) {}

Device_polling_via_modbus::~Device_polling_via_modbus()
{
    stop_and_wait();
}

void Device_polling_via_modbus::stop_and_wait()
{
    running = false;
    while (!wait(10))
        running = false;
}

void Device_polling_via_modbus::run()
{
    try {
        running = true;
        console_print(QStringLiteral("--- Запущен поток для опроса приборов ---"));
        POLL_COUNTER = 0;
        bool limit_reached = false;
        while (running) {
            QElapsedTimer pass_time;
            pass_time.start();
            limit_reached = false;
            const std::vector<int> addresses = SLAVE_ADDRESSES_LIST_FOR_POLLING.copy();
            if (addresses.empty()) {
                // A pass without addresses makes no poll and would never reach the limit.
                console_print(QStringLiteral("Список адресов для опроса пуст"));
                running = false;
            }
            for (const int speed : BAUDRATES_LIST_FOR_POLLING) {
                for (const int slave_address : addresses) {
                    if (!running)
                        break;
                    while (pause_flag && running)
                        msleep(10);
                    if (!running)
                        break;
                    poll(slave_address, speed);
                    if (++POLL_COUNTER == poll_count) {
                        console_print(QStringLiteral("Сработал лимит по опросам %1").arg(poll_count));
                        limit_reached = true;
                        running = false;
                    }
                }
            }
            console_print(QStringLiteral("Опрос завершен за %1 с").arg(pass_time.elapsed() / 1000.0, 0, 'f', 1));
        }
        if (limit_reached)
            emit signal_complete();
        console_print(QStringLiteral("--- Поток завершен ---"));
    } catch (...) {
        running = false;
        report_uncaught_exception(std::current_exception());
    }
}

void Device_polling_via_modbus::poll(int slave_address, int speed)
{
    address = slave_address;
    baudrate = speed;
    try {
        modbus_init(port, slave_address, speed, timeout / 1000.0);
        const QVariantMap answer = read_status_register();
        console_print(QStringLiteral("Адрес: %1. Данные: %2").arg(slave_address).arg(answer_text(answer)));
        if (!answer.isEmpty()) {
            SlaveForPolling slave(slave_address, speed);
            slave.status_resister = optional_int(answer, QStringLiteral("status_resister"));
            slave.control_register = optional_int(answer, QStringLiteral("control_register"));
            slave.baudrate = answer.value(QStringLiteral("received_baudrate")).toInt();
            SLAVE_LIST_FOR_POLLING.append_unless_known(slave);
        }
    } catch (const SerialPortError& error) {
        console_print(QStringLiteral("Ошибка последовательного порта: %1").arg(error_text(error)));
        sleep_unless_stopped(port_error_pause);
        emit signal_com_port_error();
        return;
    } catch (const SlaveExceptionError& error) {
        // Something answers at this address, but with no status: it is not listed,
        // and the scan goes on as after a silent address.
        console_print(QStringLiteral("Адрес: %1. Данные не получены: %2").arg(slave_address).arg(error_text(error)));
    } catch (const std::exception& error) {
        console_print(
            QStringLiteral("Адрес: %1. Непредвиденная ошибка опроса: %2").arg(slave_address).arg(error_text(error)));
    } catch (...) {
        console_print(QStringLiteral("Адрес: %1. Непредвиденная ошибка опроса").arg(slave_address));
    }
    emit signal_in_progress(slave_address, speed);
}

void Device_polling_via_modbus::sleep_unless_stopped(std::chrono::milliseconds pause)
{
    QElapsedTimer slept;
    slept.start();
    while (running && slept.elapsed() < pause.count())
        msleep(static_cast<unsigned long>(std::min<qint64>(10, pause.count() - slept.elapsed())));
}

// ---------------------------------------------------------------- the search window

Device_Search_Window::Device_Search_Window(QWidget* parent, ClosedCallback on_closed)
    : QMainWindow(parent, Qt::Window), on_closed_(std::move(on_closed))
{
    setupUi(this);
    for (int slave_address = 1; slave_address <= 126; ++slave_address)
        adresses_list.push_back(slave_address);
    for (const auto& entry : BAUDRATES_LIST)
        baudrates_list << entry.first;

    connect(pushButton_search_start, &QPushButton::clicked, this,
            &Device_Search_Window::pushButton_search_start_clicked);
    connect(pushButton_search_stop, &QPushButton::clicked, this,
            &Device_Search_Window::pushButton_search_stop_clicked);

    serial_ports_list = get_serial_ports_list();

    const QString icon_path = QDir(RESOURCES_FOLDER).filePath(ICON_FILENAME);
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));

    set_column_widths();
    connect(result_table, &QTableWidget::cellClicked, this, [this] { result_table_cell_clicked(); });
    pushButton_search_stop->setEnabled(false);
}

Device_Search_Window::~Device_Search_Window()
{
    if (main_thread)
        main_thread->stop_and_wait();
}

QStringList Device_Search_Window::get_serial_ports_list()
{
    const QStringList ports = available_serial_ports();
    comboBox_COM->clear();
    comboBox_COM->addItems(ports);
    comboBox_COM->setCurrentIndex(ports.size() - 1);
    return ports;
}

void Device_Search_Window::pushButton_search_start_clicked()
{
    console_print(QStringLiteral("pushButton_search_start_clicked"));
    SLAVE_LIST_FOR_POLLING.replace();
    create_slave_list(spinBox_slave_adr_start->value(), spinBox_slave_adr_stop->value());
    result_table->clearContents();

    const QString port = comboBox_COM->currentText();
    const int start_baudrate = baudrates_list.front().toInt();
    try {
        modbus_init(port, adresses_list.front(), start_baudrate);
    } catch (const SerialPortError&) {
        const QString text = QStringLiteral("Невозможно открыть порт %1").arg(port);
        statusbar->showMessage(text);
        console_print(text);
        return;
    }

    main_thread = std::make_unique<Device_polling_via_modbus>();
    connect(main_thread.get(), &Device_polling_via_modbus::signal_in_progress, this, &Device_Search_Window::on_change,
            Qt::QueuedConnection);
    connect(main_thread.get(), &Device_polling_via_modbus::signal_complete, this, &Device_Search_Window::stop_thread,
            Qt::QueuedConnection);
    connect(main_thread.get(), &Device_polling_via_modbus::signal_com_port_error, this,
            &Device_Search_Window::com_port_error_thread, Qt::QueuedConnection);
    main_thread->port = port;
    main_thread->baudrate = start_baudrate;
    main_thread->timeout = spinBox_timeout->value();
    main_thread->poll_count = poll_count;
    main_thread->port_error_pause = port_error_pause;

    scanning_ = true;
    on_start();
    block_gui();
}

void Device_Search_Window::pushButton_search_stop_clicked()
{
    console_print(QStringLiteral("pushButton_search_stop_clicked"));
    if (main_thread && main_thread->isRunning())
        stop_thread();
    unblock_gui();
}

void Device_Search_Window::on_start()
{
    if (main_thread && !main_thread->isRunning())
        main_thread->start();
}

void Device_Search_Window::on_change(int address, int baudrate)
{
    update_result_table();
    if (!scanning_)
        return;
    statusbar->showMessage(QStringLiteral("Выполняется опрос... %1, скорость: %2, адрес: %3")
                                 .arg(comboBox_COM->currentText())
                                 .arg(baudrate)
                                 .arg(address));
}

void Device_Search_Window::com_port_error_thread()
{
    if (!scanning_)
        return;
    statusbar->showMessage(QStringLiteral("Невозможно открыть порт %1").arg(comboBox_COM->currentText()));
}

void Device_Search_Window::stop_thread()
{
    console_print(QStringLiteral("Остановка потока..."));
    scanning_ = false;
    if (main_thread && main_thread->isRunning())
        main_thread->stop_and_wait();
    statusbar->showMessage(QStringLiteral("Опрос завершен"));
    unblock_gui();
}

void Device_Search_Window::block_gui()
{
    pushButton_search_start->setEnabled(false);
    pushButton_search_stop->setEnabled(true);
}

void Device_Search_Window::unblock_gui()
{
    pushButton_search_start->setEnabled(true);
    pushButton_search_stop->setEnabled(false);
}

void Device_Search_Window::update_result_table()
{
    const std::vector<SlaveForPolling> slaves = SLAVE_LIST_FOR_POLLING.copy();
    result_table->clearContents();
    result_table->setRowCount(static_cast<int>(slaves.size()));
    for (int row = 0; row < static_cast<int>(slaves.size()); ++row) {
        const SlaveForPolling& slave = slaves[static_cast<size_t>(row)];
        // An index the program does not know reads "?{index}": no whole number, so choosing it selects nothing.
        const QString speed =
            get_key(BAUDRATES_LIST, slave.baudrate).value_or(QStringLiteral("?%1").arg(slave.baudrate));
        result_table->setItem(row, 0, centred_item(speed));
        result_table->setItem(row, 1, centred_item(QString::number(slave.address)));
        result_table->setItem(row, 2, centred_item(value_to_str_0b(optional_variant(slave.status_resister), 8)));
        result_table->setItem(row, 3, centred_item(value_to_str_0b(optional_variant(slave.control_register), 8)));
    }
    result_table->verticalHeader()->hide();
    set_column_widths();
}

void Device_Search_Window::result_table_cell_clicked()
{
    const int row = result_table->currentRow();
    const std::optional<int> speed = cell_number(*result_table, row, 0);
    const std::optional<int> slave_address = cell_number(*result_table, row, 1);
    if (speed && slave_address) {
        selected_port = comboBox_COM->currentText();
        selected_baudrate = speed;
        selected_address = slave_address;
    } else {
        selected_port.clear();
        selected_baudrate.reset();
        selected_address.reset();
    }
}

void Device_Search_Window::closeEvent(QCloseEvent* event)
{
    // A hidden window can be closed again (the main window closes it when it
    // closes itself): its scan was stopped and its selection handed over the first time.
    if (handed_over_) {
        event->accept();
        return;
    }
    console_print(QStringLiteral("Закрытие окна поиска, вызов функции главного окна"));
    pushButton_search_stop_clicked();
    handed_over_ = true;
    if (on_closed_)
        on_closed_(selected_port, selected_baudrate, selected_address);
    event->accept();
}

void Device_Search_Window::set_column_widths()
{
    result_table->setColumnWidth(0, 60);
    result_table->setColumnWidth(1, 50);
    result_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    result_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
}
