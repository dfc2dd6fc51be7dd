#pragma once
// A production window in a working folder of its own, on a simulated bus, with
// the operator and the desktop replaced.

#include "services/profile/profile.h"
#include "tests/support/sim_bus.h"
#include "tests/ui_main/main_window_fixture.h"
#include "ui/production/production_window.h"

#include <QImage>
#include <QtTest>

#include <deque>
#include <functional>
#include <memory>

using namespace services;
using namespace widgets;

namespace testing_support {

// What the window asked of the operator.
struct FakeOperator {
    QStringList warnings;   // "title|text"
    QStringList questions;  // "title|text"
    std::deque<bool> answers;  // the next answers, in order; then `answer_yes`
    bool answer_yes = true;
    std::function<void()> while_asked;  // what happens on the bench while a question is open
    QStringList files_to_choose;
    // The next verdicts, in order; when none is left the display is passed with 35 and 120 mA.
    std::deque<std::optional<Verdict>> verdicts;
    QList<int> verdicts_asked;  // serial numbers
    std::vector<std::optional<CurrentLimits>> limits_shown;  // beside the currents, for each verdict asked
    QStringList ports;
    QString main_window_port;  // the port the main window shows
    // The limits the operator sets next (none: cancelled), and the device types asked for.
    std::optional<CurrentLimits> limits_to_give;
    QStringList limits_asked;
    // The store settings the operator sets next (none: cancelled), and those shown to them.
    std::optional<StoreSettings> store_to_give;
    std::vector<StoreSettings> stores_shown;
    // The questions are the program's own message boxes, which the test answers with keys.
    bool programs_own_questions = false;

    Production_Window::Services services()
    {
        Production_Window::Services services;
        services.warning_box = [this](QWidget*, const QString& title, const QString& text) {
            warnings << title + '|' + text;
        };
        services.question_box = [this](QWidget*, const QString& title, const QString& text) {
            questions << title + '|' + text;
            if (while_asked)
                while_asked();
            if (answers.empty())
                return answer_yes;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        services.reject_proposal_box = services.question_box;
        if (programs_own_questions) {
            const Production_Window::Services standard = Production_Window::Services::standard();
            services.question_box = standard.question_box;
            services.reject_proposal_box = standard.reject_proposal_box;
        }
        services.open_file_name = [this](QWidget*, const QString&, const QString&, const QString&) {
            return files_to_choose.isEmpty() ? QString() : files_to_choose.takeFirst();
        };
        services.ask_verdict = [this](QWidget*, int serial,
                                      const std::optional<CurrentLimits>& limits) -> std::optional<Verdict> {
            verdicts_asked << serial;
            limits_shown.push_back(limits);
            if (verdicts.empty())
                return Verdict{true, QStringLiteral("35"), QStringLiteral("120"), QString()};
            const std::optional<Verdict> verdict = verdicts.front();
            verdicts.pop_front();
            return verdict;
        };
        services.serial_ports = [this] { return ports; };
        services.current_port = [this] { return main_window_port; };
        services.ask_current_limits = [this](QWidget*, const QString& device_type, const CurrentLimits&) {
            limits_asked << device_type;
            return limits_to_give;
        };
        services.ask_store_settings = [this](QWidget*, const StoreSettings& shown) {
            stores_shown.push_back(shown);
            return store_to_give;
        };
        return services;
    }
};

inline QImage gradient(int width, int shift = 0)
{
    QImage image(width, 16, QImage::Format_RGB888);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < 16; ++y)
            image.setPixel(x, y, qRgb((x * 4 + shift) % 256, y * 16, (x + y) % 256));
    }
    return image;
}

// A profile with a 48-pixel picture per input.
inline Profile bench_profile()
{
    Profile profile;
    profile.inputs[0] = {1, 3, true, false, gradient(48)};
    profile.inputs[1] = {2, 6, false, true, gradient(48, 100)};
    profile.priority_input = 2;
    profile.power_threshold = 1825;
    profile.time_on_display = true;
    profile.time_mode = 2;
    profile.time_brightness_adjustment = true;
    profile.digits_color = {0, 128, 255};
    return profile;
}

inline QImage picture_image(const sim::Picture& picture)
{
    return QImage(reinterpret_cast<const uchar*>(picture.bitmap.constData()), picture.width, 16, picture.width * 3,
                  QImage::Format_RGB888)
        .copy();
}

// The lists the main window reads at start-up.
inline Production_Window::ResourceLists shipped_lists()
{
    const QDir resources(RESOURCES_FOLDER);
    return {read_pcb_versions(resources.filePath(DEVICE_TYPES_FILENAME)),
            read_pcb_versions(resources.filePath(PCB_VERSIONS_FILENAME)),
            read_list_of_operators(resources.filePath(LIST_OF_OPERATORS_FILENAME))};
}

// The operator picks the identity and their name, as on the first day of a batch.
inline void choose_setup(Production_Window& window)
{
    window.comboBox_device_type->setCurrentIndex(0);
    window.comboBox_pcb_version->setCurrentIndex(0);
    window.comboBox_operator->setCurrentIndex(0);
}

struct ProductionOnBus {
    // With `gateways`, the displays are also behind the simulated Ethernet gateways
    // (bus.tcp_port(), bus.rtu_tcp_port()), which the port list then offers too.
    explicit ProductionOnBus(const std::vector<sim::DisplayOptions>& displays = {display_at(127)}, bool gateways = false)
        : bus(displays, false, gateways)
    {
        desk.ports = QStringList{bus.port()};
        if (gateways)
            desk.ports << bus.tcp_port() << bus.rtu_tcp_port();
        open_window();
        choose_setup();
    }

    void choose_setup() { testing_support::choose_setup(*window); }

    // The bench profile, chosen in the setup as the operator would.
    void choose_bench_profile()
    {
        const QString path = folder.path("bench.json");
        write_profile_file(bench_profile(), path);
        desk.files_to_choose << path;
        window->pushButton_choose_profile_clicked();
    }

    // A new window in the same working folder: the program started anew.
    void open_window()
    {
        window.reset();
        window = std::make_unique<Production_Window>(nullptr, shipped_lists(), desk.services(), [this] { ++closed; });
        window->test_mode_pauses = {std::chrono::milliseconds(1), std::chrono::milliseconds(1)};
        window->answer_timeout = 0.1;
    }

    // Presses "Следующий прибор" and waits for the display's end.
    void next_display()
    {
        const size_t before = window->displays().size();
        window->pushButton_next_clicked();
        QVERIFY2(window->displays().size() == before + 1, qPrintable(desk.warnings.join(";")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->display_in_progress(), 60000);
    }

    // A new display at the factory address and speed, as one fresh from assembly.
    void plug_new_display(const sim::DisplayOptions& options = display_at(127))
    {
        bus.display().set_options(options);
        bus.display().set_state(options.state);
        bus.display().clear_log();
    }

    WorkingFolder folder;
    SimBus bus;
    FakeOperator desk;
    int closed = 0;
    std::unique_ptr<Production_Window> window;
};

}  // namespace testing_support
