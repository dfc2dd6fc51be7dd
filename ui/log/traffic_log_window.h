#pragma once
// The traffic log window "Журнал обмена": every exchange on the links of the
// program while it is open, newest at the bottom, with pause, clear, saving as
// CSV and a filter. The traffic record hands exchanges over on the thread of
// each exchange (the GUI thread, the upload or scan worker); they wait in a
// queue that a timer on the GUI thread moves into the table in batches, so
// that no exchange waits for the window and the table is redrawn a few times
// a second at most.

#include "ui/log/traffic_log_model.h"

#include "ui_gui_traffic_log.h"

#include <QTimer>
#include <QWidget>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

class Traffic_Log_Window : public QWidget, public gui_traffic_log::Ui_Form {
    Q_OBJECT
public:
    // The save dialog and the message box; tests replace them.
    struct Services {
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            save_file_name;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical_box;
    };

    // How often waiting exchanges are moved into the table. Each batch redraws
    // the table, which costs the GUI thread a few milliseconds: four times a
    // second keeps the log live and its share of an upload small.
    static constexpr std::chrono::milliseconds REFRESH_INTERVAL{250};

    // A top-level window of its own, owned by `parent`.
    Traffic_Log_Window(QWidget* parent, Services services, std::size_t capacity = TRAFFIC_LOG_CAPACITY,
                       std::chrono::milliseconds refresh_interval = REFRESH_INTERVAL);
    ~Traffic_Log_Window() override;

    // Any thread; never waits for the GUI thread. Beyond the capacity the oldest
    // waiting exchange is dropped and counted. The traffic record calls it while
    // the window is open.
    void add_exchange(const Exchange& exchange);
    // True while the window takes the exchanges of the traffic record.
    bool recording() const { return subscription_.active(); }
    // Moves the waiting exchanges into the table unless paused; the timer calls it.
    void show_waiting();

    TrafficLogModel& model() { return model_; }
    // Exchanges waiting for the next refresh (or for the end of the pause).
    std::size_t waiting() const;

    void pushButton_pause_toggled(bool paused);
    void pushButton_clear_clicked();
    void pushButton_save_clicked();
    void filter_changed();

signals:
    // The operator closed the window.
    void closed();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void update_counts();
    void save_csv(const QString& path) const;

    Services services_;
    std::size_t capacity_;
    TrafficLogModel model_;
    QTimer refresh_timer_;

    mutable std::mutex waiting_mutex_;
    std::deque<Exchange> waiting_;
    long long dropped_while_waiting_ = 0;
    // Last: ended first, so that no exchange arrives while the rest goes away.
    TrafficSubscription subscription_;
};
