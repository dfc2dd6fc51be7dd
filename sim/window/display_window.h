#pragma once
// A window per simulated display: its matrix as it would look now, switches for the
// alarm inputs, the temperature sensor, what it holds in words and the last commands.

#include "sim/display_sim.h"
#include "ui_display_window.h"

#include <QElapsedTimer>
#include <QTime>
#include <QTimer>
#include <QWidget>

#include <deque>
#include <memory>
#include <optional>
#include <vector>

Q_DECLARE_METATYPE(sim::Request)

namespace sim::window {

class DisplayWindow : public QWidget, public Ui::DisplayWindow {
    Q_OBJECT
public:
    // Lines kept in the list of commands.
    static constexpr int COMMAND_LINES = 20;

    // The display must outlive the window.
    explicit DisplayWindow(Display& display, QWidget* parent = nullptr);
    ~DisplayWindow() override;

    // The command list's lines, newest first.
    QStringList command_lines() const;

signals:
    // Emitted on the thread that changed the display (the bus thread for requests);
    // received queued on the window's thread.
    void display_changed(const sim::Request& request, bool by_request);

private:
    void on_display_changed(const sim::Request& request, bool by_request);
    void refresh();
    void show_frame();
    void note_command(const Request& request);
    void signal_switch_toggled(int input, bool raised);
    void temperature_changed(double celsius);

    struct CommandLine {
        int code = 0;
        bool broadcast = false;
        int times = 1;
        QTime time;
    };

    Display& display_;
    DisplayState state_;
    QTimer refresh_timer_;  // gathers the changes of a burst of requests into one refresh
    QTimer frame_timer_;    // moves a running line, flashes, plays the display test
    QElapsedTimer shown_since_;
    QByteArray shown_key_;  // what is shown and how: a change starts its motion afresh
    std::optional<QElapsedTimer> display_test_;
    std::deque<CommandLine> commands_;
};

// One window per display of the bus, at the right edge of the screen, one under another.
std::vector<std::unique_ptr<DisplayWindow>> show_display_windows(VirtualBus& bus);

}  // namespace sim::window
