#pragma once
// The traffic log window "Журнал обмена": the exchanges on the links of the
// program, those made before it was opened included, newest at the bottom,
// with pause, clear, saving as CSV, a filter and a text search. The exchanges
// wait in the program's TrafficHistory (filled on the thread of each exchange:
// the GUI thread, the upload or scan worker); while the window is open a timer
// on the GUI thread moves the new ones into the table in batches, so that no
// exchange waits for the window and the table is redrawn a few times a second
// at most.

#include "ui/log/traffic_log_model.h"

#include "ui_gui_traffic_log.h"

#include <QTimer>
#include <QWidget>

#include <QSet>

#include <chrono>
#include <functional>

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
    // The search runs this long after the last key (Enter runs it at once): over
    // a full table it takes a good part of a second for a text of digits.
    static constexpr std::chrono::milliseconds SEARCH_DELAY{300};

    // A top-level window of its own, owned by `parent`, showing what `history`
    // recorded. The window reads the history in its timer and handlers only, so
    // the history may end while the window is being destroyed.
    Traffic_Log_Window(QWidget* parent, const protocol::TrafficHistory& history, Services services,
                       std::size_t capacity = TRAFFIC_LOG_CAPACITY,
                       std::chrono::milliseconds refresh_interval = REFRESH_INTERVAL);
    ~Traffic_Log_Window() override;

    // Moves the exchanges recorded since the last call into the table unless
    // paused; the timer calls it, and showing the window.
    void show_waiting();

    TrafficLogModel& model() { return model_; }
    // Exchanges recorded and not yet in the table that the history still holds.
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
    // Widens the port column for a port name it would cut.
    void fit_port_column(const std::vector<protocol::Exchange>& batch);
    void save_csv(const QString& path) const;

    const protocol::TrafficHistory& history_;
    Services services_;
    TrafficLogModel model_;
    QTimer refresh_timer_;
    QTimer search_timer_;
    // The number of the newest exchange of the history taken into the table,
    // and how many the history dropped before the window took them.
    unsigned long long taken_ = 0;
    long long lost_before_shown_ = 0;
    QSet<QString> measured_ports_;
};
