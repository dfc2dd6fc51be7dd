/*
 * Shows one simulated display in a Qt window and lets the user drive its alarm signals and
 * temperature. The Display reports each change through an observer. A queued signal carries the
 * report into the window's thread, and a zero-interval single-shot timer folds a burst of changes
 * into one refresh. refresh copies the state and rewrites every label, then show_frame draws the
 * matrix. A 20 ms frame timer runs only while the picture moves or the display test is active.
 * Commands taken through the command register are logged newest first, with repeats merged.
 * tiled_positions and show_display_windows open one window per bus display and tile them from the
 * screen's top-right corner.
 */
#include "sim/window/display_window.h"

#include "sim/window/display_view.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>

#include <algorithm>

namespace sim::window {

namespace {

constexpr int COMMAND_REGISTER = 7;
constexpr int FRAME_INTERVAL_MS = 20;
constexpr int DISPLAY_TEST_COMMAND = 25;
constexpr int SET_CLOCK_COMMAND = 32;

// A command that the display took: a write of one word to the command register that
// met no silence and no exception.
std::optional<int> command_of(const Request& request)
{
    // Modbus functions 6 and 16 both write registers. Only a single value written to register 7
    // counts as a command.
    if ((request.function != 6 && request.function != 16) || request.address != COMMAND_REGISTER
        || request.count != 1 || request.values.size() != 1)
        return std::nullopt;
    // A silent or exception reply, or a non-zero exception code, means the display did not take
    // the command.
    if (request.fault == ReplyFault::Silent || request.fault == ReplyFault::Exception || request.exception_code != 0)
        return std::nullopt;
    return request.values[0];
}

// What is shown and how it moves: when this changes, a running line starts again from
// its beginning and flashing from its lit half.
QByteArray motion_key(const DisplayState& state)
{
    const Source source = shown_source(state);
    QByteArray key;
    // The source leads the key, so switching source restarts the motion even when the picture is
    // the same.
    key.append(static_cast<char>(source));
    if (source == Source::Input1 || source == Source::Input2) {
        const InputMode mode = input_mode(state, source == Source::Input1 ? 1 : 2);
        key.append(QByteArray::number(mode.kind) + ' ' + QByteArray::number(mode.flashing_speed) + ' '
                   + QByteArray::number(mode.ticker_speed) + ' ' + QByteArray::number(mode.ticker_offset) + ' ');
    }
    // For dark and the clock this picks input 2's picture, but nothing of it is appended below.
    const Picture& picture = source == Source::Temporary ? state.temporary_picture
                             : source == Source::Input1  ? state.picture_input1
                                                         : state.picture_input2;
    if (source == Source::Temporary || source == Source::Input1 || source == Source::Input2)
        key.append(QByteArray::number(picture.width) + ' ' + picture.bitmap);
    return key;
}

}  // namespace

DisplayWindow::DisplayWindow(Display& display, QString port, QWidget* parent)
    : QWidget(parent), display_(display), port_(std::move(port))
{
    // A queued connection copies its arguments, so Request must be a registered metatype.
    qRegisterMetaType<sim::Request>("sim::Request");
    setupUi(this);
    setAttribute(Qt::WA_QuitOnClose, true);
    // Room for the last few commands, not only the newest.
    const int row = listWidget_commands->fontMetrics().lineSpacing() + 2;
    listWidget_commands->setMinimumHeight(VISIBLE_COMMAND_LINES * row + 2 * listWidget_commands->frameWidth());
    // The clock runs from the window's creation until command 32 restarts this timer.
    clock_since_.start();

    refresh_timer_.setSingleShot(true);
    // A zero-interval single shot fires after pending events are handled, so several changes give
    // one refresh.
    refresh_timer_.setInterval(0);
    frame_timer_.setInterval(FRAME_INTERVAL_MS);

    // Queued, because the observer is called on the bus thread and the widgets must be touched
    // only on this one.
    connect(this, &DisplayWindow::display_changed, this, &DisplayWindow::on_display_changed, Qt::QueuedConnection);
    connect(&refresh_timer_, &QTimer::timeout, this, &DisplayWindow::refresh);
    connect(&frame_timer_, &QTimer::timeout, this, &DisplayWindow::show_frame);
    connect(checkBox_signal_input1, &QCheckBox::toggled, this, [this](bool raised) { signal_switch_toggled(1, raised); });
    connect(checkBox_signal_input2, &QCheckBox::toggled, this, [this](bool raised) { signal_switch_toggled(2, raised); });
    connect(doubleSpinBox_temperature, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &DisplayWindow::temperature_changed);

    // From here on every change of the display reaches the window, so nothing is missed
    // between this first look and the observer.
    display_.set_observer([this](const Request* request) {
        // A null request becomes an empty Request with by_request false, so only a refresh follows
        // and nothing is logged.
        emit display_changed(request ? *request : Request{}, request != nullptr);
    });
    // The first refresh comes after the observer is set, so no change can fall between the two.
    refresh();
}

DisplayWindow::~DisplayWindow()
{
    // Waits for a call on the bus thread that is under way; none follows.
    display_.set_observer({});
}

QStringList DisplayWindow::command_lines() const
{
    QStringList lines;
    for (int row = 0; row < listWidget_commands->count(); ++row)
        lines << listWidget_commands->item(row)->text();
    return lines;
}

void DisplayWindow::on_display_changed(const Request& request, bool by_request)
{
    if (by_request)
        note_command(request);
    // A refresh already pending covers this change too.
    if (!refresh_timer_.isActive())
        refresh_timer_.start();
}

void DisplayWindow::note_command(const Request& request)
{
    const std::optional<int> code = command_of(request);
    if (!code)
        return;
    if (*code == DISPLAY_TEST_COMMAND) {
        // emplace starts a fresh timer, so a repeated test command restarts the test from red.
        display_test_.emplace();
        display_test_->start();
    }
    if (*code == SET_CLOCK_COMMAND)
        clock_since_.start();  // the clock runs on from the time just set
    const bool broadcast = request.slave == 0;
    // A picture comes as a run of one chunk command: one line with a count.
    if (!commands_.empty() && commands_.front().code == *code && commands_.front().broadcast == broadcast) {
        // Consecutive matches add to the newest line's count and move its time forward, e.g. ten
        // chunk writes show "×10".
        ++commands_.front().times;
        commands_.front().time = QTime::currentTime();
    } else {
        commands_.push_front({*code, broadcast, 1, QTime::currentTime()});
        // Lines older than COMMAND_LINES drop off the end.
        if (commands_.size() > static_cast<size_t>(COMMAND_LINES))
            commands_.pop_back();
    }

    // The list is rebuilt from commands_ each time, keeping counts and order in step.
    listWidget_commands->clear();
    for (const CommandLine& line : commands_) {
        QString text = line.time.toString(QStringLiteral("HH:mm:ss  ")) + command_text(line.code);
        if (line.times > 1)
            text += QStringLiteral(" ×%1").arg(line.times);
        if (line.broadcast)
            text += QStringLiteral(" (всем дисплеям)");
        listWidget_commands->addItem(text);
    }
}

void DisplayWindow::refresh()
{
    // Everything below and show_frame read this copy, not the live display.
    state_ = display_.state();
    setWindowTitle(window_title(state_, port_));

    {
        // The blockers stop setChecked from firing toggled and writing the state back to the
        // display.
        const QSignalBlocker block1(checkBox_signal_input1);
        const QSignalBlocker block2(checkBox_signal_input2);
        checkBox_signal_input1->setChecked(signal_raised(state_, 1));
        checkBox_signal_input2->setChecked(signal_raised(state_, 2));
    }
    // The spin box is reset only when its value maps to a different register, so a typed 21.04
    // (register 210) is left as typed.
    if (temperature_register(doubleSpinBox_temperature->value()) != state_.temperature_raw) {
        const QSignalBlocker block(doubleSpinBox_temperature);
        doubleSpinBox_temperature->setValue(temperature_celsius(state_.temperature_raw));
    }
    label_temperature_register->setText(QStringLiteral("регистр 30: %1").arg(state_.temperature_raw));

    led_siren->setChecked(siren_sounds(state_));
    label_siren->setText(siren_text(state_));
    label_identity->setText(identity_text(state_));
    label_priority->setText(priority_text(state_));
    label_input1->setText(input_settings_text(state_, 1));
    label_input2->setText(input_settings_text(state_, 2));
    label_brightness->setText(brightness_text(state_));
    label_clock->setText(clock_text(state_));
    label_service->setText(service_text(state_));

    QByteArray key = motion_key(state_);
    // An invalid timer means nothing has been shown yet, so motion starts on the first refresh as
    // well.
    if (key != shown_key_ || !shown_since_.isValid()) {
        shown_key_ = std::move(key);
        shown_since_.start();
    }
    show_frame();
}

void DisplayWindow::show_frame()
{
    // The display test overrides the shown source. When it has run through, it is dropped and the
    // normal frame is drawn in the same call.
    if (display_test_) {
        if (const std::optional<QImage> frame = display_test_frame(display_test_->elapsed())) {
            matrix->set_frame(*frame);
            label_shown->setText(QStringLiteral("Тест дисплея"));
            if (!frame_timer_.isActive())
                frame_timer_.start();
            return;
        }
        display_test_.reset();
    }
    matrix->set_frame(
        shown_frame(state_, shown_since_.elapsed(), clock_time_of_day(state_, clock_since_.elapsed())));
    label_shown->setText(source_text(state_, shown_source(state_)));
    if (shown_frame_moves(state_)) {
        if (!frame_timer_.isActive())
            frame_timer_.start();
    } else {
        // A still picture needs no ticks until the next refresh.
        frame_timer_.stop();
    }
}

void DisplayWindow::signal_switch_toggled(int input, bool raised)
{
    const int bit = signal_bit(input);
    display_.update_state([bit, raised](DisplayState& state) {
        // Sets or clears only this input's bit, e.g. raising input 1 turns 0b01 into 0b11.
        state.status_byte = raised ? (state.status_byte | bit) : (state.status_byte & ~bit);
    });
}

void DisplayWindow::temperature_changed(double celsius)
{
    // Goes through temperature_register, so the clamping and sign rule apply.
    const uint16_t raw = temperature_register(celsius);
    display_.update_state([raw](DisplayState& state) { state.temperature_raw = raw; });
}

std::vector<QPoint> tiled_positions(const QRect& area, const QSize& size, int count)
{
    // There is always at least one column and row, and a zero size cannot divide by zero.
    const int columns = std::max(1, area.width() / std::max(1, size.width()));
    const int rows = std::max(1, area.height() / std::max(1, size.height()));
    constexpr int CASCADE_STEP = 32;
    std::vector<QPoint> positions;
    for (int index = 0; index < count; ++index) {
        const int slot = index % (columns * rows);
        const int layer = index / (columns * rows);
        // Slots fill leftward from the right edge, then downward. Each full layer is offset 32 px
        // left and down. E.g. 1280 × 800 with 400 × 300 windows gives 3 × 2 slots: window 0 at x
        // 880, window 6 at (848, 32).
        const int x = area.left() + area.width() - (slot % columns + 1) * size.width() - layer * CASCADE_STEP;
        const int y = area.top() + (slot / columns) * size.height() + layer * CASCADE_STEP;
        // Positions are clamped so no window starts left of or above the area.
        positions.emplace_back(std::max(area.left(), x), std::max(area.top(), y));
    }
    return positions;
}

std::vector<std::unique_ptr<DisplayWindow>> show_display_windows(VirtualBus& bus)
{
    std::vector<std::unique_ptr<DisplayWindow>> windows;
    for (int index = 0; index < bus.display_count(); ++index) {
        windows.push_back(std::make_unique<DisplayWindow>(bus.display(index), bus.link_path()));
        // adjustSize sets each window's size before the layout is computed.
        windows.back()->adjustSize();
    }
    if (windows.empty())
        return windows;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a primary screen, a 1280 × 800 area is assumed.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // The frame that the window manager adds is known only once a window is shown:
    // its title bar is allowed for, with a few pixels of border.
    const int title_bar = windows.front()->style()->pixelMetric(QStyle::PM_TitleBarHeight);
    // Every window is laid out at the first window's size, plus its title bar and 8 px of border.
    const QSize frame = windows.front()->size() + QSize(8, title_bar + 8);
    const std::vector<QPoint> positions = tiled_positions(area, frame, static_cast<int>(windows.size()));
    for (size_t index = 0; index < windows.size(); ++index) {
        windows[index]->move(positions[index]);
        windows[index]->show();
    }
    return windows;
}

}  // namespace sim::window
