// lumta-display-sim: simulated displays on a pseudo-terminal, for trying the
// configurator and its tests without hardware.

#include "core/version.h"
#include "sim/display_sim.h"
#include "sim/window/display_window.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QStringList>

#include <csignal>
#include <iostream>
#include <memory>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <sys/signalfd.h>
#include <unistd.h>

using namespace core;

namespace {

// Written to stdout for --help and to stderr after a command-line error.
const char* const USAGE = R"(Использование:
  lumta-display-sim --link PATH [параметры шины] [параметры дисплея] [--address N [параметры дисплея]]...

Создаёт псевдотерминал, публикует его как символическую ссылку PATH, выводит путь ссылки
и отвечает как дисплей(и) Modbus RTU до SIGINT, SIGTERM или SIGHUP (закрыт терминал);
затем удаляет ссылку.

Параметры шины:
  --link PATH                 символическая ссылка на порт (обязательно)
  --wire-time                 задерживать ответы на время передачи по реальной линии
  --picture-dir DIR           записывать показываемые изображения в DIR как PNG
                              (input1.png, input2.png, temporary.png)
  --window                    окно для каждого дисплея: матрица, сигналы входов,
                              температура, настройки, последние команды; закрытие
                              последнего окна завершает программу
  --tcp PORT                  шлюз Modbus TCP на 127.0.0.1:PORT перед теми же дисплеями
                              (0 — свободный порт; номер выводится строкой tcp://…)
  --rtu-tcp PORT              шлюз «RTU поверх TCP» на 127.0.0.1:PORT (0 — свободный порт;
                              номер выводится строкой rtu-tcp://…); за шлюзом каждый
                              дисплей слышен на своей скорости

Параметры дисплея (каждый --address после первого добавляет дисплей; параметры,
следующие за --address, относятся к этому дисплею, стоящие до первого --address —
к первому дисплею):
  --address N                 адрес Modbus (1..247), по умолчанию 1
  --baud BPS                  скорость: 2400, 4800, 9600, 19200, 38400, 115200 (по умолчанию 115200)
  --reported-baud-index I     индекс скорости, сообщаемый во входном регистре 1
  --busy-reads N              регистр команд читается ненулевым N раз после команды
  --busy-forever              регистр команд никогда не читается нулём
  --state FILE                начальное состояние из файла JSON
  --silent                    не отвечать совсем
  --silent-after N            не отвечать после N запросов
  --bad-crc-after N           портить CRC ответов после N запросов
  --late-answer-after N       на запрос, следующий за первыми N, ответить один раз с
                              опозданием (после тайм-аута мастера): ответ остаётся в линии
  --late-answer-ms MS         на сколько опаздывает такой ответ, мс (по умолчанию 1000)
  --exception-register R[:C]  на запросы с регистром R отвечать исключением C (по умолчанию 2)
  --ignore-command C          команду C принимать с ответом, но не выполнять
  --drop-percent P            не отвечать на P запросов из каждых 100 (равномерно)
  --corrupt-percent P         портить CRC ответов на P запросов из каждых 100 (равномерно)
  --answer-delay-ms MS        отвечать на MS мс позже (медленный дисплей или шлюз)
  --wrong-slave-percent P     на P запросов из каждых 100 отвечать от чужого адреса
  --wrong-echo-percent P      на P записей из каждых 100 отвечать с чужим значением
                              (или числом регистров), выполнив запись

Второй дисплей с тем же адресом (--address 1 --address 1) отвечает вместе с первым:
их ответы накладываются в линии, как у двух приборов с одним адресом.
  --help                      эта справка
  --version                   версия программы
)";

// The optionals tell "not given" apart from a value, so only options actually given override what
// a --state file set.
struct DisplayArguments {
    std::optional<int> address;
    std::optional<int> baud_index;
    std::optional<int> reported_baud_index;
    QString state_file;
    sim::DisplayOptions options;
};

struct Arguments {
    sim::BusOptions bus;
    // One display exists from the start, so options before the first --address apply to it.
    std::vector<DisplayArguments> displays{1};
    bool help = false;
    bool version = false;
    bool window = false;
};

// toInt fails on empty, non-numeric or out-of-int text; the bounds are inclusive.
int to_int(const QString& text, const QString& option, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < low || value > high)
        throw std::invalid_argument(
            QString("%1: ожидается целое число от %2 до %3, получено \"%4\"").arg(option).arg(low).arg(high).arg(text).toStdString());
    return value;
}

// Accepts both "--option value" and "--option=value"; options apply to the last display added so
// far.
Arguments parse(const QStringList& words)
{
    Arguments arguments;
    bool address_seen = false;
    for (int i = 0; i < words.size(); ++i) {
        QString option = words[i];
        std::optional<QString> inline_value;
        // Only the first '=' splits, so "--link=/tmp/a=b" gives the path "/tmp/a=b".
        if (option.startsWith("--") && option.contains('=')) {
            inline_value = option.mid(option.indexOf('=') + 1);
            option = option.left(option.indexOf('='));
        }
        // Without an inline value, this consumes the next word by advancing i, so the loop does
        // not read it again as an option.
        const auto value = [&]() -> QString {
            if (inline_value)
                return *inline_value;
            if (i + 1 >= words.size())
                throw std::invalid_argument((option + ": нет значения").toStdString());
            return words[++i];
        };
        // Taken before --address runs; that branch uses displays.back() afresh, because
        // emplace_back may reallocate and leave this reference dangling.
        DisplayArguments& display = arguments.displays.back();
        if (option == "--help" || option == "-h") {
            arguments.help = true;
        } else if (option == "--version") {
            arguments.version = true;
        } else if (option == "--link") {
            arguments.bus.link_path = value();
        } else if (option == "--window") {
            arguments.window = true;
        } else if (option == "--wire-time") {
            arguments.bus.wire_time = true;
        } else if (option == "--tcp") {
            arguments.bus.tcp_port = to_int(value(), option, 0, 65535);
        } else if (option == "--rtu-tcp") {
            arguments.bus.rtu_tcp_port = to_int(value(), option, 0, 65535);
        } else if (option == "--picture-dir") {
            arguments.bus.picture_dir = value();
        } else if (option == "--address") {
            // The first --address names the initial display and later ones add a display; e.g.
            // "--baud 9600 --address 2 --address 3 --silent" gives address 2 at 9600 and address 3
            // silent.
            if (address_seen)
                arguments.displays.emplace_back();
            address_seen = true;
            arguments.displays.back().address = to_int(value(), option, 1, 247);
        } else if (option == "--baud") {
            const QString text = value();
            // Non-numeric text reaches baud_index_of_rate as 0.
            const int index = sim::baud_index_of_rate(text.toInt());
            if (index < 0)
                throw std::invalid_argument(("--baud: неизвестная скорость \"" + text + "\"").toStdString());
            display.baud_index = index;
        } else if (option == "--reported-baud-index") {
            display.reported_baud_index = to_int(value(), option, 0, 255);
        } else if (option == "--busy-reads") {
            display.options.busy_reads = to_int(value(), option, 0, 1 << 30);
        } else if (option == "--busy-forever") {
            display.options.busy_forever = true;
        } else if (option == "--state") {
            display.state_file = value();
        } else if (option == "--silent") {
            // silent_after 0 means no answer from the very first request.
            display.options.silent_after = 0;
        } else if (option == "--silent-after") {
            display.options.silent_after = to_int(value(), option, 0, 1 << 30);
        } else if (option == "--bad-crc-after") {
            display.options.bad_crc_after = to_int(value(), option, 0, 1 << 30);
        } else if (option == "--late-answer-after") {
            display.options.late_answer_after = to_int(value(), option, 0, 1 << 30);
        } else if (option == "--late-answer-ms") {
            display.options.late_answer_ms = to_int(value(), option, 1, 600000);
        } else if (option == "--exception-register") {
            // "40" sets register 40 with the default code 2, and "40:3" sets code 3; "40:3:1" is
            // refused.
            const QStringList parts = value().split(':');
            if (parts.size() > 2)
                throw std::invalid_argument("--exception-register: ожидается R или R:КОД");
            display.options.exception_register = to_int(parts[0], option, 0, 65535);
            if (parts.size() == 2)
                display.options.exception_code = to_int(parts[1], option, 1, 255);
        } else if (option == "--drop-percent") {
            display.options.drop_percent = to_int(value(), option, 0, 100);
        } else if (option == "--corrupt-percent") {
            display.options.corrupt_percent = to_int(value(), option, 0, 100);
        } else if (option == "--wrong-slave-percent") {
            display.options.wrong_slave_percent = to_int(value(), option, 0, 100);
        } else if (option == "--wrong-echo-percent") {
            display.options.wrong_echo_percent = to_int(value(), option, 0, 100);
        } else if (option == "--answer-delay-ms") {
            display.options.answer_delay_ms = to_int(value(), option, 0, 600000);
        } else if (option == "--ignore-command") {
            display.options.ignored_command = to_int(value(), option, 0, 65535);
        } else {
            // Reports the word as typed, including any "=value", and also catches stray positional
            // words.
            throw std::invalid_argument(("неизвестный параметр \"" + words[i] + "\"").toStdString());
        }
    }
    // --link is mandatory only when the program will actually serve.
    if (!arguments.help && !arguments.version && arguments.bus.link_path.isEmpty())
        throw std::invalid_argument("не задан --link PATH");
    return arguments;
}

sim::DisplayOptions display_options(const DisplayArguments& given)
{
    sim::DisplayOptions options = given.options;
    options.keep_log = false;  // the program runs for hours; nobody reads the log
    // The file is loaded first, then explicit --address, --baud and --reported-baud-index override
    // it.
    options.state = given.state_file.isEmpty() ? sim::default_display_state() : sim::load_display_state(given.state_file);
    if (given.address)
        options.state.address = *given.address;
    if (given.baud_index)
        options.state.baud_index = *given.baud_index;
    if (given.reported_baud_index)
        options.state.reported_baud_index = *given.reported_baud_index;
    return options;
}

}  // namespace

int main(int argc, char* argv[])
{
    QStringList words;
    // Arguments are decoded with the local 8-bit encoding.
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);

    Arguments arguments;
    try {
        // Command-line errors exit with 2 and print the usage; errors while running exit with 1.
        arguments = parse(words);
    } catch (const std::exception& error) {
        std::cerr << "lumta-display-sim: " << error.what() << "\n\n" << USAGE;
        return 2;
    }
    // --help takes precedence when both --help and --version are given.
    if (arguments.help) {
        std::cout << USAGE;
        return 0;
    }
    if (arguments.version) {
        std::cout << "lumta-display-sim " << VERSION.toStdString() << '\n';
        return 0;
    }

    // The stop signals are blocked in every thread (the bus thread and Qt's inherit the
    // mask) and taken by the main thread: in sigwait, or through a signalfd in the event
    // loop. SIGHUP comes when the terminal it was started from closes.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    for (const int stop_signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stop_signals, stop_signal);
    // Done before QApplication and the bus create their threads, as inheriting the mask depends on
    // it.
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::unique_ptr<QApplication> application;
    // Built only for --window; Qt's own command-line options never get this far, since parse has
    // already rejected them as unknown.
    if (arguments.window)
        application = std::make_unique<QApplication>(argc, argv);

    try {
        // Inside the try, so the bus's destructor also runs when start or signalfd throws.
        sim::VirtualBus bus(arguments.bus);
        for (const DisplayArguments& given : arguments.displays) {
            // The resulting address and speed are read back and printed to stderr, leaving stdout
            // for the lines meant to be read by other programs.
            const sim::Display& display = bus.add_display(display_options(given));
            const sim::DisplayState state = display.state();
            std::cerr << "Дисплей: адрес " << state.address << ", скорость "
                      << sim::baud_rate_of_index(state.baud_index) << " бит/с" << std::endl;
        }
        bus.start();
        // std::endl flushes each line at once, so a parent reading the pipe sees the link path
        // first, then any gateway lines.
        std::cout << bus.link_path().toStdString() << std::endl;
        // Read after start, so a requested port 0 shows the port actually bound.
        if (bus.tcp_port() >= 0)
            std::cout << "tcp://127.0.0.1:" << bus.tcp_port() << std::endl;
        if (bus.rtu_tcp_port() >= 0)
            std::cout << "rtu-tcp://127.0.0.1:" << bus.rtu_tcp_port() << std::endl;

        if (application) {
            const int signal_fd = ::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK);
            if (signal_fd < 0)
                throw std::runtime_error("signalfd");
            QSocketNotifier stop(signal_fd, QSocketNotifier::Read);
            // A pending stop signal makes the descriptor readable, which ends exec().
            QObject::connect(&stop, &QSocketNotifier::activated, application.get(), &QCoreApplication::quit);
            {
                // The windows live only inside this block, so they are destroyed before the
                // descriptor is closed and the bus stopped.
                const auto windows = sim::window::show_display_windows(bus);
                application->exec();
            }
            ::close(signal_fd);
        } else {
            int signal_number = 0;
            // Without windows, the main thread just blocks here until a stop signal arrives.
            sigwait(&stop_signals, &signal_number);
        }
        // Stops serving and removes the link on either path before the bus goes out of scope.
        bus.stop();
    } catch (const std::exception& error) {
        std::cerr << "lumta-display-sim: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
