#pragma once
// Device search: the search window that runs the bus scan (protocol/bus_scan.h)
// and hands the chosen device back to the main window.

#include "protocol/bus_scan.h"

#include "ui_gui_device_search.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class QCloseEvent;

// The search window: scans one port and lets the operator choose a found device,
// which it hands to `on_closed` when it closes.
class Device_Search_Window : public QMainWindow, public gui_device_search::Ui_MainWindow {
    Q_OBJECT
public:
    // Port, speed in bit/s and address of the chosen device; the speed and the
    // address are empty when no valid row was chosen.
    using ClosedCallback =
        std::function<void(const QString& port, std::optional<int> baudrate, std::optional<int> address)>;

    // A top-level window of its own, owned by `parent`.
    Device_Search_Window(QWidget* parent, ClosedCallback on_closed);
    // Stops a running scan and waits for it.
    ~Device_Search_Window() override;

    // Addresses 1 to 126; the first is the address of the port test at start.
    std::vector<int> adresses_list;
    // Speed keys of BAUDRATES_LIST; the first is the speed of the port test and the worker's starting speed.
    QStringList baudrates_list;
    // The current scan worker; empty before the first start.
    std::unique_ptr<protocol::Device_polling_via_modbus> main_thread;
    QString selected_port;
    std::optional<int> selected_baudrate;
    std::optional<int> selected_address;
    // The ports found when the window was made.
    QStringList serial_ports_list;
    // Handed to every worker this window starts; tests make them small.
    int poll_count = protocol::POLLS_PER_SPEED * protocol::BAUDRATES_LIST_FOR_POLLING.size();
    std::chrono::milliseconds port_error_pause{protocol::PORT_ERROR_PAUSE};

    // Fills comboBox_COM with the serial ports and selects the last one.
    QStringList get_serial_ports_list();

    void pushButton_search_start_clicked();
    void pushButton_search_stop_clicked();
    void on_start();
    void on_change(int address, int baudrate);
    void com_port_error_thread();
    void stop_thread();
    void block_gui();
    void unblock_gui();
    void update_result_table();
    void result_table_cell_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void set_column_widths();

    ClosedCallback on_closed_;
    // True from a successful start until the scan is ended: signals that were
    // still queued when the scan was stopped refresh the table but leave the
    // status text "Опрос завершен" in place.
    bool scanning_ = false;
    // Set by the first close: the selection goes back once per window.
    bool handed_over_ = false;
};
