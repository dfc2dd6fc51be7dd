#pragma once
// A window per simulated display: its matrix as it would look now, switches for the
// alarm inputs, the temperature sensor, what it holds in words and the last commands.

#include "sim/display_sim.h"
#include "ui_display_window.h"

#include <QElapsedTimer>
#include <QPoint>
#include <QRect>
#include <QSize>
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
    // Lines kept in the list of commands, and how many it shows at least.
    static constexpr int COMMAND_LINES = 20;
    static constexpr int VISIBLE_COMMAND_LINES = 8;

    // The display must outlive the window; `port` is the link it answers on, named
    // in the title.
    DisplayWindow(Display& display, QString port, QWidget* parent = nullptr);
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
    const QString port_;
    DisplayState state_;
    QTimer refresh_timer_;  // gathers the changes of a burst of requests into one refresh
    QTimer frame_timer_;    // moves a running line, flashes, plays the display test
    QElapsedTimer shown_since_;
    QElapsedTimer clock_since_;  // since command 32 set the clock (or since the window opened)
    QByteArray shown_key_;  // what is shown and how: a change starts its motion afresh
    std::optional<QElapsedTimer> display_test_;
    std::deque<CommandLine> commands_;
};

// Top-left corners for `count` windows of `size` (frame included) in `area`: side by
// side from the right edge leftwards, then a row lower; only when the area is full do
// the next ones go over the first, a step down and to the left, so titles stay in sight.
std::vector<QPoint> tiled_positions(const QRect& area, const QSize& size, int count);

// One window per display of the bus, tiled from the right edge of the screen.
std::vector<std::unique_ptr<DisplayWindow>> show_display_windows(VirtualBus& bus);

}  // namespace sim::window
