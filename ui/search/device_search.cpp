/*
 * Runs a Modbus bus scan in a worker thread and lets the operator pick a found device. A start
 * press first checks that the port opens, then sets up the shared SLAVE_LIST_FOR_POLLING for the
 * chosen address range and starts a Device_polling_via_modbus worker with the port, starting speed
 * and timeout. The worker's queued signals redraw the result table from that shared list, report
 * port errors, or end the scan through stop_thread. Clicking a row records its port, speed and
 * address, and closing the window stops the scan and hands that selection to on_closed_ once.
 */
#include "ui/search/device_search.h"

#include "core/console.h"
#include "core/globals.h"
#include "core/serial_ports.h"
#include "core/uncaught.h"
#include "core/utils.h"
#include "protocol/modbus.h"
#include "widgets/whole_entries.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QIcon>
#include <QStatusBar>
#include <QTableWidgetItem>

#include <algorithm>

using namespace protocol;
using namespace widgets;

namespace {

// The whole number in a cell of the result table, or nothing.
std::optional<int> cell_number(const QTableWidget& table, int row, int column)
{
    const QTableWidgetItem* const item = table.item(row, column);
    // A cell that was never filled has no item.
    if (!item)
        return std::nullopt;
    bool ok = false;
    const int value = item->text().toInt(&ok);
    // Text that is not a whole number, such as "?3", gives nothing rather than 0.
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
    // An absent register becomes an invalid QVariant for value_to_str_0b, instead of a number that
    // could be mistaken for a read value.
    return value ? QVariant(*value) : QVariant();
}

}  // namespace

// ---------------------------------------------------------------- the search window

Device_Search_Window::Device_Search_Window(QWidget* parent, ClosedCallback on_closed)
    : QMainWindow(parent, Qt::Window), on_closed_(std::move(on_closed))
{
    setupUi(this);
    show_entries_whole(comboBox_COM);
    // All 126 addresses are listed, but only the first is used in this window: it is the address
    // of the port test.
    for (int slave_address = 1; slave_address <= 126; ++slave_address)
        adresses_list.push_back(slave_address);
    // The keys are kept in BAUDRATES_LIST's order, since the first one is the starting speed.
    for (const auto& entry : BAUDRATES_LIST)
        baudrates_list << entry.first;

    connect(pushButton_search_start, &QPushButton::clicked, this,
            &Device_Search_Window::pushButton_search_start_clicked);
    connect(pushButton_search_stop, &QPushButton::clicked, this,
            &Device_Search_Window::pushButton_search_stop_clicked);

    // The list is read once, here; nothing shown in this window refreshes it later.
    serial_ports_list = get_serial_ports_list();

    const QString icon_path = QDir(RESOURCES_FOLDER).filePath(ICON_FILENAME);
    if (QFileInfo::exists(icon_path))
        setWindowIcon(QIcon(icon_path));

    set_column_widths();
    // The lambda ignores the clicked row and column and reads currentRow instead.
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
    // The list is shared with the worker and with update_result_table, and it is set up here,
    // before any worker is made for this scan.
    SLAVE_LIST_FOR_POLLING.replace();
    create_slave_list(spinBox_slave_adr_start->value(), spinBox_slave_adr_stop->value());
    // clearContents keeps the old row count; update_result_table sets the new one.
    result_table->clearContents();

    const QString port = comboBox_COM->currentText();
    const int start_baudrate = baudrates_list.front().toInt();
    // The test instrument lives only inside the try block, so the port is released again before
    // the worker opens its own link.
    try {
        // Only whether the port opens: the scan makes links of its own, and the
        // main window's link stays as its last action left it.
        const ModbusInstrument port_test(port, adresses_list.front(), start_baudrate, TIMEOUT);
    } catch (const SerialPortError&) {
        const QString text = QStringLiteral("Невозможно открыть порт %1").arg(port);
        statusbar->showMessage(text);
        console_print(text);
        return;
    }

    // A previous worker is released here; the start button is only enabled again after stop_thread
    // or the stop button has ended it.
    main_thread = std::make_unique<Device_polling_via_modbus>();
    // Queued connections deliver the worker's signals on the GUI thread, where the widgets may be
    // touched.
    connect(main_thread.get(), &Device_polling_via_modbus::signal_in_progress, this, &Device_Search_Window::on_change,
            Qt::QueuedConnection);
    connect(main_thread.get(), &Device_polling_via_modbus::signal_complete, this, &Device_Search_Window::stop_thread,
            Qt::QueuedConnection);
    connect(main_thread.get(), &Device_polling_via_modbus::signal_com_port_error, this,
            &Device_Search_Window::com_port_error_thread, Qt::QueuedConnection);
    // These fields are set before on_start starts the thread, so the worker sees them from its
    // first poll.
    main_thread->port = port;
    main_thread->baudrate = start_baudrate;
    main_thread->timeout = spinBox_timeout->value();
    main_thread->poll_count = poll_count;
    main_thread->port_error_pause = port_error_pause;

    // Set before the worker starts, so its first progress signal already shows the status text.
    scanning_ = true;
    on_start();
    block_gui();
}

void Device_Search_Window::pushButton_search_stop_clicked()
{
    console_print(QStringLiteral("pushButton_search_stop_clicked"));
    // stop_thread also unblocks the buttons; the second unblock here covers a worker that had
    // already ended.
    if (main_thread && main_thread->isRunning())
        stop_thread();
    unblock_gui();
}

void Device_Search_Window::on_start()
{
    // The isRunning check keeps a second call from starting the same worker twice.
    if (main_thread && !main_thread->isRunning())
        main_thread->start();
}

void Device_Search_Window::on_change(int address, int baudrate)
{
    // The table is refreshed even after a stop, so rows reported by signals still in the queue are
    // not lost.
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
    // A port error queued before the stop must not replace "Опрос завершен".
    if (!scanning_)
        return;
    statusbar->showMessage(QStringLiteral("Невозможно открыть порт %1").arg(comboBox_COM->currentText()));
}

void Device_Search_Window::stop_thread()
{
    console_print(QStringLiteral("Остановка потока..."));
    // Cleared before waiting, so progress and error signals still queued behind this one leave the
    // final status text alone.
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
    // The table is drawn from a copy, so the worker can keep changing the shared list while the
    // rows are being filled.
    const std::vector<SlaveForPolling> slaves = SLAVE_LIST_FOR_POLLING.copy();
    result_table->clearContents();
    // Every row is rewritten on each refresh, so the row count always equals the list size.
    result_table->setRowCount(static_cast<int>(slaves.size()));
    for (int row = 0; row < static_cast<int>(slaves.size()); ++row) {
        const SlaveForPolling& slave = slaves[static_cast<size_t>(row)];
        // An index the program does not know reads "?{index}": no whole number, so choosing it selects nothing.
        const QString speed =
            get_key(BAUDRATES_LIST, slave.baudrate).value_or(QStringLiteral("?%1").arg(slave.baudrate));
        result_table->setItem(row, 0, centred_item(speed));
        result_table->setItem(row, 1, centred_item(QString::number(slave.address)));
        // Each register is shown in binary with eight digits.
        result_table->setItem(row, 2, centred_item(value_to_str_0b(optional_variant(slave.status_resister), 8)));
        result_table->setItem(row, 3, centred_item(value_to_str_0b(optional_variant(slave.control_register), 8)));
    }
    result_table->verticalHeader()->hide();
    // Widths are applied again after every refresh, together with the stretch of the two register
    // columns.
    set_column_widths();
}

void Device_Search_Window::result_table_cell_clicked()
{
    const int row = result_table->currentRow();
    const std::optional<int> speed = cell_number(*result_table, row, 0);
    const std::optional<int> slave_address = cell_number(*result_table, row, 1);
    // Both cells must hold numbers; a row whose speed reads "?5" clears any earlier selection
    // instead of keeping it.
    if (speed && slave_address) {
        // The port is taken from the combo box at the moment of the click.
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
    // The scan is stopped before the selection is handed over.
    pushButton_search_stop_clicked();
    // Set before the callback, so that a close reached again from inside the callback is accepted
    // at once and hands nothing over a second time.
    handed_over_ = true;
    if (on_closed_)
        on_closed_(selected_port, selected_baudrate, selected_address);
    event->accept();
}

void Device_Search_Window::set_column_widths()
{
    // The speed and address columns have fixed widths of 60 and 50 pixels; the two register
    // columns share the rest.
    result_table->setColumnWidth(0, 60);
    result_table->setColumnWidth(1, 50);
    result_table->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    result_table->horizontalHeader()->setSectionResizeMode(3, QHeaderView::Stretch);
}
