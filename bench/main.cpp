// lumta-bench: how close the configurator's picture uploads, polls and bus scans
// come to the serial line's limit, measured against the simulated display with
// wire time on a pseudo-terminal; the same uploads by a peer master that holds
// the port open (bench/peer_upload.py, pymodbus); and the configurator's
// start-up, with its resident memory offscreen and under a virtual X server.
// Prints one table; every figure is the median of several runs.

#include "core/globals.h"
#include "bench/lost_exchange.h"
#include "bench/production_run.h"
#include "bench/picture_editor.h"
#include "bench/store_statistics.h"
#include "bench/store_writes.h"
#include "bench/raw_master.h"
#include "bench/wire_limits.h"
#include "protocol/modbus.h"
#include "protocol/modbus_errors.h"
#include "protocol/picture_transfer.h"
#include "services/service_kit/line_check.h"
#include "services/service_kit/workers.h"
#include "services/traffic_log.h"
#include "sim/display_sim.h"
#include "ui/log/traffic_log_window.h"
#include "ui/search/device_search.h"

#include <QApplication>
#include <QEventLoop>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QStorageInfo>
#include <QSysInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unistd.h>

using namespace services;

namespace {

constexpr int DISPLAY_ADDRESS = 1;
constexpr int SCAN_FIRST_ADDRESS = 1;
constexpr int SCAN_LAST_ADDRESS = 127;
constexpr int SCAN_TIMEOUT_MS = 10;
constexpr int PEER_LIMIT_MS = 10 * 60 * 1000;
constexpr int PEER_ATTEMPTS = 3;
// Tries of one measurement whose exchanges get lost; more in a row is no longer
// the machine's load but a fault.
constexpr int LOST_EXCHANGE_ATTEMPTS = 5;
// A poll lasts some 14 ms at 115200 bit/s, so a single stall of the machine of a
// few milliseconds moves it by tens of percent: each run makes this many polls.
constexpr int POLL_REPEATS = 20;
constexpr int STARTUP_LIMIT_MS = 60 * 1000;
// The traffic log's row: the widest picture at the highest speed, where the
// log's share of the time is the largest.
constexpr int TRAFFIC_WIDTH = 512;
// The gateway row: the same upload over RTU over TCP on the loopback address and
// over the pseudo-terminal, both at the simulator's line time.
constexpr int GATEWAY_WIDTH = 512;
constexpr int GATEWAY_SPEED = 115200;
// Polls of one line check, over each of the two.
constexpr int LINE_CHECK_POLLS = 200;
constexpr int TRAFFIC_SPEED = 115200;
constexpr double TRAFFIC_GOAL = 1.01;
// The same upload with the main window's traffic log window open.
constexpr double LOG_WINDOW_GOAL = 1.02;
// The production run's row: steps 1 to 4 of one display, a picture this wide per input.
constexpr int PRODUCTION_WIDTH = 48;
constexpr double PRODUCTION_GOAL = 1.10;
const std::vector<int> PRODUCTION_SPEEDS{115200, 9600};
// The statistics window's figures over a year of this many displays in a SQLite store.
constexpr int STATISTICS_UNITS = 100000;
constexpr double STATISTICS_GOAL_S = 1.0;
// The store's writes: allocations and displays' records per run, each run's figure their mean.
constexpr int STORE_ALLOCATIONS = 50;
constexpr int STORE_DISPLAYS = 20;
// The picture editor: a text of 512 columns drawn, and the preview of a running
// line of 512 columns at speed 10 for this long.
constexpr double RENDER_GOAL_MS = 20.0;
constexpr double PREVIEW_SECONDS = 3.0;
constexpr double PREVIEW_GOAL_PERCENT = 5.0;

const char* const USAGE = R"(Использование: lumta-bench [--runs N] [--quick] [--only РАЗДЕЛЫ] [--widths W,...]
                   [--speeds B,...] [--python PATH] [--configurator PATH] [--drop-answers N]

Измеряет на имитаторе дисплея (время линии включено, псевдотерминал) загрузку изображения,
опрос и поиск устройств, ту же загрузку сторонним мастером (pymodbus) и запуск
lumta-configurator (offscreen; память также под X на Xvfb, если он установлен);
печатает одну таблицу медиан с разбросом. Обмен, оставшийся без ответа (машина занята и
имитатор не успел ответить), не прерывает замеры: замер повторяется, а потерянные обмены
считаются и печатаются в таблице.

  --runs N            прогонов на каждое значение (по умолчанию 5, с --quick 3)
  --quick             быстрая проверка: только ширина 48
  --only РАЗДЕЛЫ      через запятую: upload, poll, floor, scan, peer, startup, traffic,
                      logwindow, production, statistics, store, editor, gateway, linecheck
                      (по умолчанию все; floor — пол стенда для
                      загрузки и опроса; traffic — загрузка 512 × 115200 без наблюдателей,
                      с историей последних обменов и с журналом обмена; logwindow — та же
                      загрузка с открытым окном «Журнал обмена» и без него; production —
                      шаги 1–4 серийного выпуска одного дисплея; statistics — цифры окна
                      «Статистика…» по базе выпуска SQLite из 100 000 приборов; store — выдача
                      серийного номера и запись проверки одного прибора в базу выпуска SQLite
                      и PostgreSQL (свой временный сервер, fsync включён); editor — текст
                      в 512 столбцов в редакторе изображений и загрузка процессора его просмотром
                      бегущей строки; gateway — загрузка 512 × 115200 через «RTU поверх TCP»
                      (127.0.0.1) рядом с той же загрузкой по псевдотерминалу; linecheck —
                      опросов в секунду проверки линии)
  --widths W,...      ширины изображений (по умолчанию 48,256,512)
  --speeds B,...      скорости загрузки, бит/с (по умолчанию 115200,38400,9600)
  --python PATH       интерпретатор для bench/peer_upload.py (по умолчанию /usr/bin/python3)
  --configurator PATH программа для замера запуска (по умолчанию рядом с lumta-bench);
                      lumta-bare-window рядом с ней — голое окно Qt для сравнения
  --drop-answers N    имитатор оставляет без ответа первый запрос каждого из N первых замеров
                      (проверка счёта потерянных обменов)
)";

const std::set<QString> SECTIONS{"upload",     "poll",   "floor",   "scan",     "peer",      "startup",
                                 "traffic",    "logwindow", "production", "statistics", "editor", "gateway",
                                 "linecheck",  "store"};

struct Options {
    int runs = 5;
    std::vector<int> widths{48, 256, 512};
    std::vector<int> upload_speeds{115200, 38400, 9600};
    std::vector<int> poll_speeds{115200, 9600};
    std::set<QString> sections = SECTIONS;
    QString python = QStringLiteral("/usr/bin/python3");
    QString peer_script = QStringLiteral(LUMTA_SOURCE_DIR "/bench/peer_upload.py");
    QString resources = QStringLiteral(LUMTA_SOURCE_DIR "/resources");
    QString configurator;
    int drop_answers = 0;
    bool help = false;

    bool has(const char* section) const { return sections.count(QString::fromLatin1(section)) > 0; }
};

std::vector<int> number_list(const QString& option, const QString& text)
{
    std::vector<int> numbers;
    for (const QString& word : text.split(',', Qt::SkipEmptyParts)) {
        bool ok = false;
        numbers.push_back(word.toInt(&ok));
        if (!ok || numbers.back() < 1)
            throw std::invalid_argument(option.toStdString() + ": ожидаются целые числа через запятую");
    }
    if (numbers.empty())
        throw std::invalid_argument(option.toStdString() + ": пустой список");
    return numbers;
}

Options parse_options(const QStringList& arguments)
{
    Options options;
    std::optional<int> runs;
    std::optional<std::vector<int>> widths;
    bool quick = false;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& option = arguments[i];
        const auto value = [&]() {
            if (i + 1 >= arguments.size())
                throw std::invalid_argument(option.toStdString() + ": нет значения");
            return arguments[++i];
        };
        if (option == "--runs") {
            bool ok = false;
            runs = value().toInt(&ok);
            if (!ok || *runs < 1)
                throw std::invalid_argument("--runs: ожидается целое число не меньше 1");
        } else if (option == "--quick") {
            quick = true;
        } else if (option == "--only") {
            options.sections.clear();
            for (const QString& section : value().split(',', Qt::SkipEmptyParts)) {
                if (!SECTIONS.count(section))
                    throw std::invalid_argument("--only: неизвестный раздел " + section.toStdString());
                options.sections.insert(section);
            }
        } else if (option == "--widths") {
            widths = number_list(option, value());
        } else if (option == "--speeds") {
            options.upload_speeds = number_list(option, value());
        } else if (option == "--python") {
            options.python = value();
        } else if (option == "--configurator") {
            options.configurator = value();
        } else if (option == "--drop-answers") {
            bool ok = false;
            options.drop_answers = value().toInt(&ok);
            if (!ok || options.drop_answers < 0)
                throw std::invalid_argument("--drop-answers: ожидается целое число не меньше 0");
        } else if (option == "--help" || option == "-h") {
            options.help = true;
        } else {
            throw std::invalid_argument("неизвестный параметр " + option.toStdString());
        }
    }
    if (quick) {
        options.runs = 3;
        options.widths = {48};
    }
    if (runs)
        options.runs = *runs;
    if (widths)
        options.widths = *widths;
    return options;
}

// ---------------------------------------------------------------- figures

class Samples {
public:
    void add(double value) { values_.push_back(value); }
    double last() const { return values_.back(); }
    bool empty() const { return values_.empty(); }
    double median() const
    {
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const size_t middle = sorted.size() / 2;
        return sorted.size() % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    }
    double min() const { return *std::min_element(values_.begin(), values_.end()); }
    double max() const { return *std::max_element(values_.begin(), values_.end()); }
    // "median [min–max]"
    QString text(int decimals, double scale = 1) const
    {
        return QStringLiteral("%1 [%2–%3]")
            .arg(median() * scale, 0, 'f', decimals)
            .arg(min() * scale, 0, 'f', decimals)
            .arg(max() * scale, 0, 'f', decimals);
    }

private:
    std::vector<double> values_;
};

using Case = std::pair<int, int>;  // width or 0, speed

struct Results {
    std::map<Case, Samples> upload;
    std::map<Case, Samples> peer;
    int peer_failures = 0;  // runs of the peer that failed and were repeated
    std::map<int, Samples> poll;
    std::map<Case, Samples> floor_upload;
    std::map<int, Samples> floor_poll;
    Samples scan_seconds;
    Samples scan_overhead_ms;
    int scan_polls = 0;
    Samples startup_inside_ms;
    Samples startup_outside_ms;
    Samples rss_mb;
    Samples traffic_plain;    // no observer of the traffic record
    Samples traffic_history;  // the configurator's always-on history of the latest exchanges alone
    Samples traffic_logged;   // the configurator's --traffic-log writing every exchange
    Samples history_us;       // the history's cost of one exchange: described and kept, in microseconds
    Samples log_window_closed;  // the upload with the event loop running, no log window
    Samples log_window_open;    // the same with the traffic log window open and refreshing
    Samples log_search_text_ms;    // the window's search over a full table: a word no row holds
    Samples log_search_value_ms;   // a number, looked for in the values too
    Samples log_search_bytes_ms;   // bytes in hex, looked for in both frames too
    Samples rss_x_mb;    // under Xvfb
    // The same figures of a bare Qt window (lumta-bare-window): the floor the configurator is compared with.
    Samples bare_inside_ms;
    Samples bare_rss_mb;
    Samples bare_rss_x_mb;
    QString x_missing;   // why there is no figure under Xvfb
    std::map<int, Samples> production;  // by speed
    Samples statistics;                 // seconds for the statistics window's figures
    int statistics_steps = 0;           // steps the generated store holds
    Samples store_sqlite_serial_ms;     // one allocate_serial
    Samples store_sqlite_display_ms;    // one display's records
    Samples store_pg_serial_ms;
    Samples store_pg_display_ms;
    QString store_sqlite_place;         // the SQLite file's file system
    QString store_pg_place;             // the server as measured: its fsync
    QString store_pg_missing;           // why PostgreSQL was not measured
    Samples render_ms;                  // a text of 512 columns drawn
    Samples preview_cpu;                // per cent of one core for the editor's running-line preview
    std::map<QString, int> lost_exchanges;  // by section: measurements repeated for a lost exchange
    Samples gateway_pty;       // seconds of the gateway row's upload over the pseudo-terminal
    Samples gateway_rtu_tcp;   // the same over RTU over TCP
    Samples line_check_pty;    // polls per second of the line check
    Samples line_check_rtu_tcp;
};

// ---------------------------------------------------------------- the simulated display

PictureBitmap test_bitmap(int width)
{
    PictureBitmap bitmap(width * BYTES_PER_PICTURE_COLUMN, '\0');
    for (int i = 0; i < bitmap.size(); ++i)
        bitmap[i] = static_cast<char>((i * 7 + i / BYTES_PER_PICTURE_COLUMN) & 0xFF);
    return bitmap;
}

void listen_at(sim::Display& display, int speed)
{
    sim::DisplayState state = display.state();
    state.baud_index = sim::baud_index_of_rate(speed);
    state.picture_input1 = {};
    display.set_state(state);
}

void check_picture(const sim::Display& display, const PictureBitmap& bitmap, int dropped_before, const char* who)
{
    const sim::DisplayState state = display.state();
    if (state.picture_input1.bitmap != bitmap || state.pictures_dropped != dropped_before)
        throw std::runtime_error(std::string(who) + ": дисплей не принял изображение");
}

// ---------------------------------------------------------------- the measurements

// An upload that ended in failure: a missing or garbled answer is a lost
// exchange; anything else is a fault of what is measured.
[[noreturn]] void throw_upload_failure(const std::exception_ptr& failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const NoResponseError& error) {
        throw bench::LostExchange(std::string("загрузка: ") + error.what());
    } catch (const InvalidResponseError& error) {
        throw bench::LostExchange(std::string("загрузка: ") + error.what());
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("загрузка изображения завершилась ошибкой: ") + error.what());
    }
    throw std::runtime_error("загрузка изображения завершилась ошибкой");
}

double upload_seconds(sim::Display& display, const QString& port, int speed, const PictureBitmap& bitmap)
{
    listen_at(display, speed);
    const int dropped = display.state().pictures_dropped;
    modbus_init(port, DISPLAY_ADDRESS, speed);
    Thread_send_picture_via_modbus worker(bitmap, 1);
    std::atomic<bool> failed{false};
    QObject::connect(&worker, &Thread_send_picture_via_modbus::signal_error, [&failed] { failed = true; });
    QElapsedTimer timer;
    timer.start();
    worker.start();
    worker.wait();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (failed)
        throw_upload_failure(worker.failure);
    check_picture(display, bitmap, dropped, "загрузка");
    return seconds;
}

// Polls per second of a line check of the display; every poll must be answered.
double line_check_polls_per_second(const QString& port)
{
    services::ServiceTarget target;
    target.port = port;
    target.baudrate = GATEWAY_SPEED;
    const std::atomic<bool> stop{false};
    QElapsedTimer timer;
    timer.start();
    const services::LineCheckCounts counts =
        services::check_address(services::link_maker(target), DISPLAY_ADDRESS, LINE_CHECK_POLLS, stop);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (counts.answers != LINE_CHECK_POLLS)
        throw bench::LostExchange("проверка линии: ответов " + std::to_string(counts.answers) + " из "
                                  + std::to_string(LINE_CHECK_POLLS));
    return LINE_CHECK_POLLS / seconds;
}

// What observes the traffic record during the traffic log's upload.
enum class TrafficObservers { none, history, log_file };

// The same upload with the CSV traffic log of --traffic-log open, with the
// configurator's history of the latest exchanges alone, or without any observer.
double traffic_upload_seconds(sim::Display& display, const QString& port, const PictureBitmap& bitmap,
                              TrafficObservers observers, const QString& log_path)
{
    if (TRAFFIC_RECORD.observed())
        throw std::runtime_error("у записи обмена остался наблюдатель");
    std::optional<TrafficLogFile> log;
    std::optional<TrafficHistory> history;
    if (observers == TrafficObservers::log_file)
        log.emplace(log_path);
    else if (observers == TrafficObservers::history)
        history.emplace();
    return upload_seconds(display, port, TRAFFIC_SPEED, bitmap);
}

// The upload as the window runs it: the GUI thread in its event loop meanwhile,
// the program's history of the latest exchanges recording, with the traffic log
// window open (taking the new exchanges and refreshing its table on its timer)
// or without it.
double log_window_upload_seconds(sim::Display& display, const QString& port, const PictureBitmap& bitmap,
                                 bool window_open)
{
    if (TRAFFIC_RECORD.observed())
        throw std::runtime_error("у записи обмена остался наблюдатель");
    const TrafficHistory history;
    std::optional<Traffic_Log_Window> window;
    if (window_open) {
        window.emplace(nullptr, history, Traffic_Log_Window::Services{});
        window->show();
    }
    listen_at(display, TRAFFIC_SPEED);
    const int dropped = display.state().pictures_dropped;
    modbus_init(port, DISPLAY_ADDRESS, TRAFFIC_SPEED);
    Thread_send_picture_via_modbus worker(bitmap, 1);
    std::atomic<bool> failed{false};
    QObject::connect(&worker, &Thread_send_picture_via_modbus::signal_error, [&failed] { failed = true; });
    QEventLoop loop;
    QObject::connect(&worker, &QThread::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    worker.start();
    loop.exec();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (failed)
        throw_upload_failure(worker.failure);
    check_picture(display, bitmap, dropped, "загрузка с окном журнала");
    if (window) {
        window->show_waiting();
        if (window->model().rowCount() < static_cast<int>(picture_chunks(bitmap).size()) * 2)
            throw std::runtime_error("окно журнала показало не все обмены загрузки");
    }
    return seconds;
}

// An upload's widest write, described as the link describes it once someone
// observes the traffic: the time, the values and the request frame.
Exchange described_chunk()
{
    Exchange chunk;
    chunk.time = QDateTime::currentDateTime();
    chunk.port = QStringLiteral("/dev/ttyUSB0");
    chunk.baudrate = TRAFFIC_SPEED;
    chunk.slave_address = DISPLAY_ADDRESS;
    chunk.function_code = 16;
    chunk.first_register = TRANSFER_DATA_START_REGISTER;
    chunk.count = BUFFER_SIZE;
    chunk.written.assign(BUFFER_SIZE, 0x1234);
    chunk.request_frame =
        rtu_request_frame(DISPLAY_ADDRESS, 16, TRANSFER_DATA_START_REGISTER, BUFFER_SIZE, chunk.written);
    return chunk;
}

// What the always-on history costs the thread of an exchange, in microseconds:
// describing an upload's widest write and keeping it in the ring, full and wrapping.
double history_microseconds_per_exchange()
{
    if (TRAFFIC_RECORD.observed())
        throw std::runtime_error("у записи обмена остался наблюдатель");
    const TrafficHistory history;
    const int exchanges = static_cast<int>(3 * TrafficHistory::DEFAULT_CAPACITY);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < exchanges; ++i)
        TRAFFIC_RECORD.record(described_chunk());
    const double microseconds = timer.nsecsElapsed() / 1e3 / exchanges;
    if (history.last() != static_cast<unsigned long long>(exchanges))
        throw std::runtime_error("история обменов сохранила не все обмены");
    return microseconds;
}

// The log window's search, which runs a moment after the last key typed: a text
// that no row holds over a table as full as the window keeps it, rows of the
// widest writes of an upload.
double log_search_milliseconds(const QString& text)
{
    Exchange chunk = described_chunk();
    chunk.request_frame.clear();  // as the window keeps its rows
    TrafficLogModel model;
    model.append(std::vector<Exchange>(TRAFFIC_LOG_CAPACITY, chunk));
    QElapsedTimer timer;
    timer.start();
    model.set_filter(std::nullopt, false, text);
    const double milliseconds = timer.nsecsElapsed() / 1e6;
    if (model.rowCount() != 0)
        throw std::runtime_error("поиск в окне журнала нашёл то, чего нет");
    return milliseconds;
}

double floor_upload_seconds(sim::Display& display, const QString& port, int speed, const PictureBitmap& bitmap)
{
    listen_at(display, speed);
    const int dropped = display.state().pictures_dropped;
    const double seconds = bench::raw_upload_seconds(port, speed, DISPLAY_ADDRESS, bitmap);
    check_picture(display, bitmap, dropped, "пол стенда");
    return seconds;
}

// What went wrong with a helper program: that it could not be started, crashed,
// did not finish in time or ended with a failure status, and what it wrote on
// its standard error (a Python traceback names a missing module).
QString failure_of(QProcess& process, bool finished, const char* who)
{
    QString what;
    if (process.error() == QProcess::FailedToStart)
        what = QStringLiteral("не запустился: %1: %2").arg(process.program(), process.errorString());
    else if (!finished)
        what = QStringLiteral("не завершился вовремя");
    else if (process.exitStatus() != QProcess::NormalExit)
        what = QStringLiteral("аварийно завершился: ") + process.errorString();
    else
        what = QStringLiteral("завершился с кодом %1").arg(process.exitCode());
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return QString::fromUtf8(who) + ' ' + what + (errors.isEmpty() ? QString() : ":\n" + errors);
}

double peer_seconds(sim::Display& display, const Options& options, const QString& port, int speed,
                    const PictureBitmap& bitmap, const QString& bitmap_file)
{
    listen_at(display, speed);
    const int dropped = display.state().pictures_dropped;
    QProcess process;
    process.start(options.python, {options.peer_script, "--port", port, "--baud", QString::number(speed),
                                   "--bitmap", bitmap_file, "--slave", QString::number(DISPLAY_ADDRESS)});
    const bool finished = process.waitForFinished(PEER_LIMIT_MS);
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error(failure_of(process, finished, "сторонний мастер").toStdString());
    const auto match = QRegularExpression(QStringLiteral("peer_seconds=([0-9.]+)"))
                           .match(QString::fromUtf8(process.readAllStandardOutput()));
    if (!match.hasMatch())
        throw std::runtime_error("сторонний мастер не сообщил время");
    check_picture(display, bitmap, dropped, "сторонний мастер");
    return match.captured(1).toDouble();
}

// pyserial on a pseudo-terminal now and then gives up a read ("device reports
// readiness to read but returned no data"); such a run is repeated and counted,
// so that one stumble of the peer does not end the whole benchmark.
double peer_seconds_with_retries(sim::Display& display, const Options& options, const QString& port, int speed,
                                 const PictureBitmap& bitmap, const QString& bitmap_file, int& failures)
{
    for (int attempt = 1;; ++attempt) {
        try {
            return peer_seconds(display, options, port, speed, bitmap, bitmap_file);
        } catch (const std::runtime_error& error) {
            if (attempt == PEER_ATTEMPTS)
                throw;
            ++failures;
            std::cerr << "сбой стороннего мастера, повтор: " << error.what() << std::endl;
        }
    }
}

double poll_seconds(sim::Display& display, const QString& port, int speed)
{
    listen_at(display, speed);
    modbus_init(port, DISPLAY_ADDRESS, speed);
    QElapsedTimer timer;
    timer.start();
    const QVariantMap status = read_status_register();
    const QVariantMap identity = read_device_information();
    const QVariantMap settings = read_settings_from_device();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (status.isEmpty() || identity.isEmpty() || settings.isEmpty())
        throw bench::LostExchange("опрос не получил ответа");
    return seconds;
}

// One whole pass of the scan over a bus where nobody answers.
double scan_seconds(const QString& silent_port, int polls)
{
    create_slave_list(SCAN_FIRST_ADDRESS, SCAN_LAST_ADDRESS);
    SLAVE_LIST_FOR_POLLING.replace();
    Device_polling_via_modbus worker;
    worker.port = silent_port;
    worker.timeout = SCAN_TIMEOUT_MS;
    worker.poll_count = polls;
    std::atomic<bool> completed{false};
    QObject::connect(&worker, &Device_polling_via_modbus::signal_complete, [&completed] { completed = true; });
    QElapsedTimer timer;
    timer.start();
    worker.start();
    worker.wait();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (!completed || POLL_COUNTER != polls || !SLAVE_LIST_FOR_POLLING.copy().empty())
        throw std::runtime_error("поиск не сделал ровно один проход по молчащей шине");
    return seconds;
}

struct Startup {
    double inside_ms;
    double outside_ms;
    double rss_kb;
};

// A virtual X server (Xvfb) for the start-up on a desktop's platform, running
// while the object lives; empty display name when Xvfb cannot be started.
class VirtualDisplay {
public:
    VirtualDisplay()
    {
        // Xvfb writes the number of the display it took to the descriptor given.
        server_.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1400x900x24", "-nolisten", "tcp"});
        while (server_.waitForReadyRead(STARTUP_LIMIT_MS)) {
            output_ += server_.readAllStandardOutput();
            if (output_.endsWith('\n')) {
                name_ = ':' + QString::fromLatin1(output_.trimmed());
                return;
            }
        }
        error_ = failure_of(server_, false, "Xvfb");
    }
    ~VirtualDisplay()
    {
        server_.terminate();
        if (!server_.waitForFinished(STARTUP_LIMIT_MS))
            server_.kill();
        server_.waitForFinished();
    }
    QString name() const { return name_; }
    QString error() const { return error_; }

private:
    QProcess server_;
    QByteArray output_;
    QString name_;
    QString error_;
};

// A program with LUMTA_STARTUP_PROBE=1 (the configurator, or the bare Qt window beside
// it) reports on stderr once its window is shown, then quits. On the offscreen
// platform, or under the X server `display`.
Startup startup(const QString& program, const QString& working_dir, const QString& port,
                const QString& display = QString())
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (display.isEmpty()) {
        environment.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("DISPLAY", display);
        // The program's own choice is measured, not the caller's.
        environment.remove("QT_XCB_GL_INTEGRATION");
    }
    environment.insert("LUMTA_STARTUP_PROBE", "1");
    environment.insert("LUMTA_SERIAL_PORTS", port);
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(working_dir);
    process.setStandardOutputFile(QProcess::nullDevice());
    const QRegularExpression probe(QStringLiteral("startup_ms=([0-9.]+) rss_kb=([0-9]+)"));
    QString errors;
    QElapsedTimer timer;
    timer.start();
    process.setReadChannel(QProcess::StandardError);
    process.start(program, QStringList());
    std::optional<Startup> result;
    while (!result && process.waitForReadyRead(STARTUP_LIMIT_MS)) {
        errors += QString::fromUtf8(process.readAllStandardError());
        const auto match = probe.match(errors);
        if (match.hasMatch())
            result = Startup{match.captured(1).toDouble(), timer.nsecsElapsed() / 1e6, match.captured(2).toDouble()};
    }
    process.waitForFinished(STARTUP_LIMIT_MS);
    if (!result || process.exitCode() != 0)
        throw std::runtime_error(QFileInfo(program).fileName().toStdString()
                                 + " не сообщил о запуске: " + process.errorString().toStdString()
                                 + "\n" + errors.toStdString());
    return *result;
}

// ---------------------------------------------------------------- the table

QString cell(const QString& text, int width)
{
    return text.leftJustified(width);
}

QString number(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// "-" where a figure was not measured.
QString figure_or_dash(const std::map<Case, Samples>& samples, const Case& key, int decimals)
{
    const auto found = samples.find(key);
    return found == samples.end() ? QStringLiteral("-") : found->second.text(decimals);
}

QString table(const Options& options, const Results& results)
{
    QStringList lines;
    lines << QStringLiteral("lumta-bench %1; %2; прогонов на значение: %3, медиана [мин–макс]")
                 .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                      QSysInfo::prettyProductName())
                 .arg(options.runs);
    lines << QStringLiteral("Имитатор дисплея с временем линии на псевдотерминале. Предел линии: байты запросов"
                            " и ответов по 11 бит + 3,5 символа тишины на кадр.");
    lines << QStringLiteral("Пол стенда: те же запросы без библиотеки, порт открыт всё время, — столько стенд добавляет"
                            " к пределу любому мастеру.");
    double worst_ratio = 0;
    double worst_peer = 0;
    // No master can beat the line: a floor below the limit means that the limit
    // here and the simulator's delay disagree, and the ratios cannot be trusted.
    QStringList disagreements;

    // One row of measured seconds against the limit, with the rig's floor beside it.
    const auto limit_row = [&](const QString& head, const Samples& measured, const std::optional<Samples>& floor,
                               double limit, int decimals) {
        const double ratio = measured.median() / limit;
        worst_ratio = std::max(worst_ratio, ratio);
        if (floor && floor->min() < limit)
            disagreements << head.simplified();
        return head + cell(measured.text(decimals), 28) + cell(number(limit, decimals), 11) + cell(number(ratio, 3), 13)
               + (floor ? cell(floor->text(decimals), 28) + number(floor->median() / limit, 3) : QString());
    };
    const QString limit_header = cell("измерено, с", 28) + cell("предел, с", 11) + cell("изм./предел", 13)
                                 + cell("пол стенда, с", 28) + "пол/предел";

    if (!results.upload.empty()) {
        lines << QString() << QStringLiteral("Загрузка изображения (полный прогон потока, вход 1)");
        lines << cell("ширина", 8) + cell("бит/с", 8) + limit_header;
        for (const int width : options.widths) {
            for (const int speed : options.upload_speeds) {
                const Case key{width, speed};
                const auto floor = results.floor_upload.find(key);
                lines << limit_row(cell(QString::number(width), 8) + cell(QString::number(speed), 8),
                                   results.upload.at(key),
                                   floor == results.floor_upload.end() ? std::nullopt
                                                                       : std::optional<Samples>(floor->second),
                                   bench::wire_seconds(bench::upload_exchanges(width), speed), 3);
            }
        }
    }
    if (!results.poll.empty()) {
        lines << QString()
              << QStringLiteral("Опрос: состояние, сведения об устройстве, настройки (три чтения); медиана %1 опросов,"
                                " по %2 за прогон")
                     .arg(options.runs * POLL_REPEATS)
                     .arg(POLL_REPEATS);
        lines << cell("", 8) + cell("бит/с", 8) + limit_header;
        for (const int speed : options.poll_speeds) {
            const auto floor = results.floor_poll.find(speed);
            lines << limit_row(cell("", 8) + cell(QString::number(speed), 8), results.poll.at(speed),
                               floor == results.floor_poll.end() ? std::nullopt : std::optional<Samples>(floor->second),
                               bench::wire_seconds(bench::poll_exchanges(), speed), 4);
        }
    }
    if (!results.scan_seconds.empty()) {
        lines << QString()
              << QStringLiteral("Поиск: адреса %1–%2 на всех скоростях (один проход), шина молчит, таймаут %3 мс")
                     .arg(SCAN_FIRST_ADDRESS)
                     .arg(SCAN_LAST_ADDRESS)
                     .arg(SCAN_TIMEOUT_MS);
        lines << cell("опросов", 16) + cell("измерено, с", 28) + cell("опросы × таймаут, с", 24)
                     + "сверх таймаута на опрос, мс";
        lines << cell(QString::number(results.scan_polls), 16) + cell(results.scan_seconds.text(3), 28)
                     + cell(number(results.scan_polls * SCAN_TIMEOUT_MS / 1000.0, 3), 24)
                     + results.scan_overhead_ms.text(2);
    }
    if (!results.peer.empty()) {
        lines << QString() << QStringLiteral("Та же загрузка сторонним мастером (pymodbus 3.0, порт открыт всё время)");
        lines << cell("ширина", 8) + cell("бит/с", 8) + cell("сторонний, с", 28) + cell("наш, с", 28) + "наш/сторонний";
        for (const int width : options.widths) {
            for (const int speed : options.upload_speeds) {
                const Case key{width, speed};
                const Samples& peer = results.peer.at(key);
                QString ratio = QStringLiteral("-");
                const auto ours = results.upload.find(key);
                if (ours != results.upload.end()) {
                    const double value = ours->second.median() / peer.median();
                    worst_peer = std::max(worst_peer, value);
                    ratio = number(value, 3);
                }
                lines << cell(QString::number(width), 8) + cell(QString::number(speed), 8) + cell(peer.text(3), 28)
                             + cell(figure_or_dash(results.upload, key, 3), 28) + ratio;
            }
        }
        if (results.peer_failures > 0)
            lines << QStringLiteral("Сбоев стороннего мастера (прогон повторён): %1").arg(results.peer_failures);
    }
    QString traffic_ratio = QStringLiteral("-");
    if (!results.traffic_plain.empty()) {
        const double ratio = results.traffic_logged.median() / results.traffic_plain.median();
        traffic_ratio = number(ratio, 3);
        lines << QString()
              << QStringLiteral("Журнал обмена (история последних обменов; --traffic-log, CSV): загрузка %1 × %2 бит/с, "
                                "цель история/без и с журналом/без ≤ %3")
                     .arg(TRAFFIC_WIDTH)
                     .arg(TRAFFIC_SPEED)
                     .arg(TRAFFIC_GOAL, 0, 'f', 2);
        const double history_ratio = results.traffic_history.median() / results.traffic_plain.median();
        lines << cell("без наблюдателей, с", 28) + cell("с историей, с", 28) + cell("с журналом, с", 28)
                     + cell("история/без", 14) + "с журналом/без";
        lines << cell(results.traffic_plain.text(3), 28) + cell(results.traffic_history.text(3), 28)
                     + cell(results.traffic_logged.text(3), 28) + cell(number(history_ratio, 3), 14) + traffic_ratio
                     + (ratio <= TRAFFIC_GOAL && history_ratio <= TRAFFIC_GOAL ? QString()
                                                                                : QStringLiteral("  (выше цели)"));
        lines << QStringLiteral("История: описать и сохранить одну запись группы из %1 регистров, мкс: %2")
                     .arg(BUFFER_SIZE)
                     .arg(results.history_us.text(1));
    }
    QString log_window_ratio = QStringLiteral("-");
    if (!results.log_window_closed.empty()) {
        const double ratio = results.log_window_open.median() / results.log_window_closed.median();
        log_window_ratio = number(ratio, 3);
        lines << QString()
              << QStringLiteral("Окно «Журнал обмена» (offscreen): загрузка %1 × %2 бит/с, цель с окном/без ≤ %3")
                     .arg(TRAFFIC_WIDTH)
                     .arg(TRAFFIC_SPEED)
                     .arg(LOG_WINDOW_GOAL, 0, 'f', 2);
        lines << cell("без окна, с", 28) + cell("с окном, с", 28) + "с окном/без";
        lines << cell(results.log_window_closed.text(3), 28) + cell(results.log_window_open.text(3), 28)
                     + log_window_ratio + (ratio <= LOG_WINDOW_GOAL ? QString() : QStringLiteral("  (выше цели)"));
        lines << QStringLiteral("Поиск в окне по %1 строкам (текста нет ни в одной), мс: слово %2; число %3; байты %4")
                     .arg(TRAFFIC_LOG_CAPACITY)
                     .arg(results.log_search_text_ms.text(0), results.log_search_value_ms.text(0),
                          results.log_search_bytes_ms.text(0));
    }
    QString production_ratio = QStringLiteral("-");
    if (!results.production.empty()) {
        lines << QString()
              << QStringLiteral("Серийный выпуск: шаги 1–4 одного дисплея (опрос, идентификация, профиль с изображением"
                                " %1 на каждый вход, проверка), цель изм./предел ≤ %2")
                     .arg(PRODUCTION_WIDTH)
                     .arg(PRODUCTION_GOAL, 0, 'f', 2);
        lines << cell("", 8) + cell("бит/с", 8) + cell("измерено, с", 28) + cell("предел, с", 11) + "изм./предел";
        double worst = 0;
        for (const auto& [speed, measured] : results.production) {
            const double limit = bench::wire_seconds(bench::production_exchanges(PRODUCTION_WIDTH), speed);
            const double ratio = measured.median() / limit;
            worst = std::max(worst, ratio);
            lines << cell("", 8) + cell(QString::number(speed), 8) + cell(measured.text(3), 28)
                         + cell(number(limit, 3), 11) + number(ratio, 3)
                         + (ratio <= PRODUCTION_GOAL ? QString() : QStringLiteral("  (выше цели)"));
        }
        production_ratio = number(worst, 3);
    }
    QString statistics_figure = QStringLiteral("-");
    if (!results.statistics.empty()) {
        statistics_figure = number(results.statistics.median(), 3) + " s";
        lines << QString()
              << QStringLiteral("Статистика выпуска: все цифры окна «Статистика…» за год, %1 приборов (%2 шагов),"
                                " база SQLite, цель ≤ %3 с")
                     .arg(STATISTICS_UNITS)
                     .arg(results.statistics_steps)
                     .arg(STATISTICS_GOAL_S, 0, 'f', 1);
        lines << cell("измерено, с", 28);
        lines << cell(results.statistics.text(3), 28)
                     + (results.statistics.median() <= STATISTICS_GOAL_S ? QString() : QStringLiteral("  (выше цели)"));
    }
    QString store_figure = QStringLiteral("-");
    if (!results.store_sqlite_serial_ms.empty()) {
        lines << QString()
              << QStringLiteral("База выпуска: выдача серийного номера (среднее %1 подряд) и запись проверки одного"
                                " годного прибора (%2 записей, как их делает серийный выпуск; среднее %3 приборов), мс")
                     .arg(STORE_ALLOCATIONS)
                     .arg(bench::display_records(1, QStringLiteral("bench")).size())
                     .arg(STORE_DISPLAYS);
        lines << cell("", 44) + cell("номер, мс", 28) + "прибор, мс";
        lines << cell(QStringLiteral("SQLite, файл на ") + results.store_sqlite_place, 44)
                     + cell(results.store_sqlite_serial_ms.text(2), 28) + results.store_sqlite_display_ms.text(2);
        store_figure = QStringLiteral("serial %1 ms, display %2 ms (sqlite)")
                           .arg(number(results.store_sqlite_serial_ms.median(), 2),
                                number(results.store_sqlite_display_ms.median(), 2));
        if (!results.store_pg_serial_ms.empty()) {
            lines << cell(QStringLiteral("PostgreSQL, ") + results.store_pg_place, 44)
                         + cell(results.store_pg_serial_ms.text(2), 28) + results.store_pg_display_ms.text(2);
            store_figure += QStringLiteral(", serial %1 ms, display %2 ms (postgresql)")
                                .arg(number(results.store_pg_serial_ms.median(), 2),
                                     number(results.store_pg_display_ms.median(), 2));
        } else {
            lines << cell(QStringLiteral("PostgreSQL"), 44) + QStringLiteral("не измерено: ") + results.store_pg_missing;
        }
    }
    QString editor_figure = QStringLiteral("-");
    if (!results.render_ms.empty()) {
        editor_figure = number(results.render_ms.median(), 2) + " ms, preview " + number(results.preview_cpu.median(), 1) + " %";
        lines << QString()
              << QStringLiteral("Редактор изображений: текст в 512 столбцов (цель ≤ %1 мс); просмотр бегущей строки "
                                "512 столбцов, скорость 10, %2 с (offscreen; цель ≤ %3 процентов одного ядра)")
                     .arg(RENDER_GOAL_MS, 0, 'f', 0)
                     .arg(PREVIEW_SECONDS, 0, 'f', 0)
                     .arg(PREVIEW_GOAL_PERCENT, 0, 'f', 0);
        lines << cell("текст, мс", 28) + "просмотр, % ядра";
        lines << cell(results.render_ms.text(2), 28) + results.preview_cpu.text(1)
                     + (results.render_ms.median() <= RENDER_GOAL_MS && results.preview_cpu.median() <= PREVIEW_GOAL_PERCENT
                            ? QString()
                            : QStringLiteral("  (выше цели)"));
    }
    if (!results.startup_inside_ms.empty()) {
        lines << QString() << QStringLiteral("Запуск lumta-configurator до показа окна (offscreen; память и под X)");
        lines << cell("изнутри, мс", 28) + cell("снаружи, мс", 28) + cell("память (RSS), МБ", 28)
                     + "под X (Xvfb), МБ";
        lines << cell(results.startup_inside_ms.text(0), 28) + cell(results.startup_outside_ms.text(0), 28)
                     + cell(results.rss_mb.text(1), 28)
                     + (results.rss_x_mb.empty() ? QStringLiteral("-") : results.rss_x_mb.text(1));
        if (!results.bare_inside_ms.empty()) {
            const auto ratio = [](const Samples& program, const Samples& floor) {
                return program.empty() || floor.empty() || floor.median() <= 0
                           ? QStringLiteral("-")
                           : QStringLiteral("%1 ×").arg(program.median() / floor.median(), 0, 'f', 2);
            };
            lines << cell(results.bare_inside_ms.text(0), 28) + cell(QStringLiteral("(голое окно Qt)"), 28)
                         + cell(results.bare_rss_mb.text(1), 28)
                         + (results.bare_rss_x_mb.empty() ? QStringLiteral("-") : results.bare_rss_x_mb.text(1));
            lines << cell(ratio(results.startup_inside_ms, results.bare_inside_ms), 28)
                         + cell(QStringLiteral("(к голому окну Qt)"), 28)
                         + cell(ratio(results.rss_mb, results.bare_rss_mb), 28)
                         + ratio(results.rss_x_mb, results.bare_rss_x_mb);
        }
        if (!results.x_missing.isEmpty())
            lines << QStringLiteral("Под X не измерено: ") + results.x_missing;
    }

    if (!disagreements.isEmpty()) {
        lines << QString()
              << QStringLiteral("ВНИМАНИЕ: пол стенда быстрее предела линии (%1): предел или задержка имитатора"
                                " посчитаны неверно")
                     .arg(disagreements.join(QStringLiteral("; ")));
    }

    if (!results.gateway_pty.empty()) {
        lines << QString()
              << QStringLiteral("Шлюз: загрузка %1 × %2 через «RTU поверх TCP» на 127.0.0.1 и по псевдотерминалу,"
                                " оба со временем линии")
                     .arg(GATEWAY_WIDTH)
                     .arg(GATEWAY_SPEED);
        lines << cell("псевдотерминал, с", 28) + cell("rtu-tcp, с", 28) + cell("предел, с", 11) + "rtu-tcp/псевдотерминал";
        lines << cell(results.gateway_pty.text(3), 28) + cell(results.gateway_rtu_tcp.text(3), 28)
                     + cell(number(bench::wire_seconds(bench::upload_exchanges(GATEWAY_WIDTH), GATEWAY_SPEED), 3), 11)
                     + number(results.gateway_rtu_tcp.median() / results.gateway_pty.median(), 3);
    }
    if (!results.line_check_pty.empty()) {
        lines << QString()
              << QStringLiteral("Проверка линии: опросов в секунду (%1 опросов, %2 бит/с, время линии включено)")
                     .arg(LINE_CHECK_POLLS)
                     .arg(GATEWAY_SPEED);
        lines << cell("псевдотерминал", 28) + "rtu-tcp";
        lines << cell(results.line_check_pty.text(0), 28) + results.line_check_rtu_tcp.text(0);
    }

    // Always printed: a count of 0 says that no figure above hides a repeat.
    int lost_total = 0;
    QStringList lost_by_section;
    static const std::map<QString, QString> section_names{
        {"upload", "загрузка"},         {"floor", "пол стенда"},          {"traffic", "журнал обмена"},
        {"logwindow", "окно журнала"}, {"production", "серийный выпуск"}, {"poll", "опрос"},
        {"gateway", "шлюз"},           {"linecheck", "проверка линии"}};
    for (const auto& [section, count] : results.lost_exchanges) {
        lost_total += count;
        lost_by_section << QStringLiteral("%1 %2").arg(section_names.at(section)).arg(count);
    }
    lines << QString()
          << (lost_total == 0 ? QStringLiteral("Потерянных обменов нет")
                              : QStringLiteral("Потерянные обмены (замер повторён): %1; всего %2")
                                    .arg(lost_by_section.join(QStringLiteral(", ")))
                                    .arg(lost_total));

    // A figure of a section left out reads "-".
    const QString scan_overhead =
        results.scan_overhead_ms.empty() ? QStringLiteral("-") : number(results.scan_overhead_ms.median(), 1);
    lines << QString()
          << QStringLiteral(
                 "worst ratio to wire-time limit: %1; worst ours/peer: %2; scan overhead per poll: %3 ms;"
                 " traffic log: %4; log window: %5; production steps 1-4: %6; statistics: %8; store: %10; editor: %9;"
                 " lost exchanges: %7")
                 .arg(worst_ratio > 0 ? number(worst_ratio, 2) : QStringLiteral("-"),
                      worst_peer > 0 ? number(worst_peer, 2) : QStringLiteral("-"), scan_overhead, traffic_ratio,
                      log_window_ratio, production_ratio, QString::number(lost_total), statistics_figure, editor_figure)
                 .arg(store_figure);
    return lines.join('\n') + '\n';
}

// "48 × 115200 бит/с: 0.298 с"
QString case_text(const Case& key, double seconds)
{
    return QStringLiteral("%1 × %2 бит/с: %3 с").arg(key.first).arg(key.second).arg(seconds, 0, 'f', 3);
}

void progress(const QString& text)
{
    std::cerr << text.toStdString() << std::endl;
}

// The protocol's console trace goes to standard output; the table must stand alone
// there, so the trace is sent to /dev/null and the table to the saved descriptor.
int divert_console_trace()
{
    std::fflush(stdout);
    const int table_fd = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (table_fd < 0 || null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0)
        throw std::runtime_error("не удалось перенаправить вывод протокола");
    ::close(null_fd);
    return table_fd;
}

void run(const Options& options, int table_fd)
{
    QTemporaryDir directory;
    if (!directory.isValid())
        throw std::runtime_error("не удалось создать временную папку");

    sim::BusOptions bus_options;
    bus_options.link_path = directory.filePath(QStringLiteral("display"));
    bus_options.wire_time = true;
    if (options.has("gateway") || options.has("linecheck"))
        bus_options.rtu_tcp_port = 0;
    sim::VirtualBus bus(bus_options);
    sim::DisplayOptions display_options;
    display_options.state.address = DISPLAY_ADDRESS;
    display_options.keep_log = false;
    sim::Display& display = bus.add_display(display_options);
    bus.start();
    const QString port = bus.link_path();
    const QString rtu_tcp_port = QStringLiteral("rtu-tcp://127.0.0.1:%1").arg(bus.rtu_tcp_port());

    Results results;
    std::map<int, PictureBitmap> bitmaps;
    std::map<int, QString> bitmap_files;
    for (const int width : options.widths) {
        bitmaps[width] = test_bitmap(width);
        bitmap_files[width] = directory.filePath(QStringLiteral("picture%1.rgb").arg(width));
        QFile file(bitmap_files[width]);
        if (!file.open(QIODevice::WriteOnly) || file.write(bitmaps[width]) != bitmaps[width].size())
            throw std::runtime_error("не удалось записать " + bitmap_files[width].toStdString());
    }

    std::optional<sim::VirtualBus> silent_bus;
    if (options.has("scan")) {
        sim::BusOptions silent_options = bus_options;
        silent_options.link_path = directory.filePath(QStringLiteral("silent"));
        silent_bus.emplace(silent_options);
        silent_bus->start();
        results.scan_polls = (SCAN_LAST_ADDRESS - SCAN_FIRST_ADDRESS + 1) * BAUDRATES_LIST_FOR_POLLING.size();
    }

    std::optional<VirtualDisplay> x_display;
    if (options.has("startup")) {
        x_display.emplace();
        results.x_missing = x_display->error();
    }

    // The statistics row's store, made once: generating it takes longer than all its runs.
    std::optional<services::ProductionStore> statistics_store;
    bench::GeneratedStore generated;
    if (options.has("statistics")) {
        services::StoreSettings settings;
        settings.sqlite_path = directory.filePath(QStringLiteral("statistics.sqlite"));
        statistics_store.emplace(settings);
        progress(QStringLiteral("база выпуска из %1 приборов…").arg(STATISTICS_UNITS));
        generated = bench::generate_production(*statistics_store, STATISTICS_UNITS, QDate(2025, 1, 6), 21);
        results.statistics_steps = generated.steps;
    }

    // The store row's stores: a SQLite file, and a PostgreSQL server of the benchmark's
    // own, stopped when this function ends, however it ends (declared before its
    // connection, so that the connection closes first).
    std::optional<services::ProductionStore> sqlite_store;
    std::optional<bench::ThrowAwayPostgres> postgres;
    std::optional<services::ProductionStore> postgres_store;
    const QString store_bench = QStringLiteral("Стенд замера");
    if (options.has("store")) {
        services::StoreSettings settings;
        settings.sqlite_path = directory.filePath(QStringLiteral("store.sqlite"));
        sqlite_store.emplace(settings);
        const QStorageInfo volume(directory.path());
        results.store_sqlite_place = QString::fromUtf8(volume.fileSystemType()) + QStringLiteral(" ")
                                     + QDir::toNativeSeparators(volume.rootPath());
        progress(QStringLiteral("временный сервер PostgreSQL…"));
        try {
            postgres.emplace(QStringLiteral(LUMTA_SOURCE_DIR "/tests/support/postgres-cluster.sh"),
                             directory.filePath(QStringLiteral("postgres")));
            postgres_store.emplace(postgres->settings());
            // The figure means something only with the server's fsync as it says.
            QSqlQuery fsync(postgres_store->database());
            results.store_pg_place = fsync.exec(QStringLiteral("SHOW fsync")) && fsync.next()
                                         ? QStringLiteral("Unix-сокет, fsync ") + fsync.value(0).toString()
                                         : QStringLiteral("Unix-сокет, fsync не прочитан");
        } catch (const std::exception& error) {
            postgres_store.reset();
            postgres.reset();
            results.store_pg_missing = QString::fromUtf8(error.what());
            progress(QStringLiteral("PostgreSQL не измеряется: ") + results.store_pg_missing);
        }
    }
    int store_serial = 0;

    // Serial numbers of the production rows, recorded as given in a folder of their own.
    const QString ledger_folder = directory.filePath(QStringLiteral("production_logs"));
    int production_serial = 0;

    // One measurement of a section. A lost exchange is counted under the section
    // and the measurement made again, so that a busy spell of the machine shows
    // in the table as a figure instead of ending the benchmark without one.
    int answers_to_drop = options.drop_answers;
    const auto measured = [&](const char* section, const auto& measurement) -> double {
        for (int attempt = 1;; ++attempt) {
            if (attempt == 1 && answers_to_drop > 0) {
                --answers_to_drop;
                display.script_replies({sim::ScriptedReply{sim::ReplyFault::Silent}});
            }
            try {
                return measurement();
            } catch (const bench::LostExchange& loss) {
                ++results.lost_exchanges[QString::fromLatin1(section)];
                progress(QStringLiteral("обмен потерян (%1), замер повторён").arg(QString::fromUtf8(loss.what())));
                if (attempt == LOST_EXCHANGE_ATTEMPTS)
                    throw std::runtime_error(std::string(section) + ": обмены потеряны "
                                             + std::to_string(LOST_EXCHANGE_ATTEMPTS) + " раз подряд: " + loss.what());
            }
        }
    };

    // Runs interleave the cases, ours next to the peer's, so that a slow spell of
    // the machine touches every figure alike.
    for (int run = 1; run <= options.runs; ++run) {
        const QString prefix = QStringLiteral("[%1/%2] ").arg(run).arg(options.runs);
        for (const int speed : options.upload_speeds) {
            for (const int width : options.widths) {
                const Case key{width, speed};
                if (options.has("upload")) {
                    const double seconds =
                        measured("upload", [&] { return upload_seconds(display, port, speed, bitmaps[width]); });
                    results.upload[key].add(seconds);
                    progress(prefix + QStringLiteral("загрузка ") + case_text(key, seconds));
                }
                if (options.has("floor")) {
                    const double seconds = measured(
                        "floor", [&] { return floor_upload_seconds(display, port, speed, bitmaps[width]); });
                    results.floor_upload[key].add(seconds);
                    progress(prefix + QStringLiteral("пол стенда ") + case_text(key, seconds));
                }
                if (options.has("peer")) {
                    const double seconds = peer_seconds_with_retries(display, options, port, speed, bitmaps[width],
                                                                     bitmap_files[width], results.peer_failures);
                    results.peer[key].add(seconds);
                    progress(prefix + QStringLiteral("сторонний ") + case_text(key, seconds));
                }
            }
        }
        if (options.has("traffic")) {
            // Both orders in turn, so that a drift of the machine does not favour one.
            const PictureBitmap bitmap = test_bitmap(TRAFFIC_WIDTH);
            const QString log_path = directory.filePath(QStringLiteral("traffic.csv"));
            const auto plain = [&] {
                results.traffic_plain.add(
                    measured("traffic", [&] {
                        return traffic_upload_seconds(display, port, bitmap, TrafficObservers::none, log_path);
                    }));
            };
            const auto history = [&] {
                results.traffic_history.add(measured("traffic", [&] {
                    return traffic_upload_seconds(display, port, bitmap, TrafficObservers::history, log_path);
                }));
            };
            const auto logged = [&] {
                results.traffic_logged.add(measured("traffic", [&] {
                    return traffic_upload_seconds(display, port, bitmap, TrafficObservers::log_file, log_path);
                }));
            };
            if (run % 2) {
                plain();
                history();
                logged();
            } else {
                logged();
                history();
                plain();
            }
            results.history_us.add(history_microseconds_per_exchange());
            progress(prefix
                     + QStringLiteral("журнал обмена: без %1 с, с историей %2 с, с журналом %3 с")
                           .arg(results.traffic_plain.last(), 0, 'f', 3)
                           .arg(results.traffic_history.last(), 0, 'f', 3)
                           .arg(results.traffic_logged.last(), 0, 'f', 3));
        }
        if (options.has("logwindow")) {
            const PictureBitmap bitmap = test_bitmap(TRAFFIC_WIDTH);
            const auto closed = [&] {
                results.log_window_closed.add(
                    measured("logwindow", [&] { return log_window_upload_seconds(display, port, bitmap, false); }));
            };
            const auto open = [&] {
                results.log_window_open.add(
                    measured("logwindow", [&] { return log_window_upload_seconds(display, port, bitmap, true); }));
            };
            if (run % 2) {
                closed();
                open();
            } else {
                open();
                closed();
            }
            results.log_search_text_ms.add(log_search_milliseconds(QStringLiteral("нет такого")));
            results.log_search_value_ms.add(log_search_milliseconds(QStringLiteral("54321")));
            results.log_search_bytes_ms.add(log_search_milliseconds(QStringLiteral("FF EE")));
            progress(prefix
                     + QStringLiteral("окно журнала: без %1 с, с окном %2 с, поиск %3, %4 и %5 мс")
                           .arg(results.log_window_closed.last(), 0, 'f', 3)
                           .arg(results.log_window_open.last(), 0, 'f', 3)
                           .arg(results.log_search_text_ms.last(), 0, 'f', 0)
                           .arg(results.log_search_value_ms.last(), 0, 'f', 0)
                           .arg(results.log_search_bytes_ms.last(), 0, 'f', 0));
        }
        if (options.has("production")) {
            for (const int speed : PRODUCTION_SPEEDS) {
                // The first run also checks that the limit counts every exchange the steps make.
                std::vector<bench::Exchange> made;
                const double seconds = measured("production", [&] {
                    made.clear();
                    return bench::production_steps_seconds(display, port, DISPLAY_ADDRESS, speed, PRODUCTION_WIDTH,
                                                           ++production_serial, ledger_folder,
                                                           run == 1 ? &made : nullptr);
                });
                if (run == 1) {
                    const std::vector<bench::Exchange> counted = bench::production_exchanges(PRODUCTION_WIDTH);
                    const auto same = [](const bench::Exchange& a, const bench::Exchange& b) {
                        return a.request_bytes == b.request_bytes && a.answer_bytes == b.answer_bytes;
                    };
                    if (!std::equal(made.begin(), made.end(), counted.begin(), counted.end(), same))
                        throw std::runtime_error("серийный выпуск: обменов " + std::to_string(made.size())
                                                 + ", предел считает " + std::to_string(counted.size()));
                }
                results.production[speed].add(seconds);
                progress(prefix + QStringLiteral("серийный выпуск, шаги 1–4 ")
                         + case_text({PRODUCTION_WIDTH, speed}, seconds));
            }
        }
        if (options.has("editor")) {
            results.render_ms.add(bench::render_widest_text_ms());
            results.preview_cpu.add(bench::preview_cpu_percent(PREVIEW_SECONDS));
            progress(prefix + QStringLiteral("редактор: текст %1 мс, просмотр %2 % ядра")
                                  .arg(results.render_ms.last(), 0, 'f', 2)
                                  .arg(results.preview_cpu.last(), 0, 'f', 1));
        }
        if (options.has("statistics")) {
            results.statistics.add(bench::statistics_seconds(*statistics_store, generated));
            progress(prefix + QStringLiteral("статистика выпуска: %1 с").arg(results.statistics.last(), 0, 'f', 3));
        }
        if (options.has("store")) {
            const int first = store_serial + 1;
            store_serial += STORE_DISPLAYS;
            results.store_sqlite_serial_ms.add(bench::allocation_ms(*sqlite_store, store_bench, STORE_ALLOCATIONS));
            results.store_sqlite_display_ms.add(
                bench::display_records_ms(*sqlite_store, store_bench, first, STORE_DISPLAYS));
            QString text = QStringLiteral("база выпуска SQLite: номер %1 мс, прибор %2 мс")
                               .arg(results.store_sqlite_serial_ms.last(), 0, 'f', 2)
                               .arg(results.store_sqlite_display_ms.last(), 0, 'f', 2);
            if (postgres_store) {
                results.store_pg_serial_ms.add(
                    bench::allocation_ms(*postgres_store, store_bench, STORE_ALLOCATIONS));
                results.store_pg_display_ms.add(
                    bench::display_records_ms(*postgres_store, store_bench, first, STORE_DISPLAYS));
                text += QStringLiteral("; PostgreSQL: номер %1 мс, прибор %2 мс")
                            .arg(results.store_pg_serial_ms.last(), 0, 'f', 2)
                            .arg(results.store_pg_display_ms.last(), 0, 'f', 2);
            }
            progress(prefix + text);
        }
        if (options.has("poll")) {
            for (const int speed : options.poll_speeds) {
                Samples ours;
                Samples floor;
                for (int repeat = 0; repeat < POLL_REPEATS; ++repeat) {
                    ours.add(measured("poll", [&] { return poll_seconds(display, port, speed); }));
                    results.poll[speed].add(ours.last());
                    if (options.has("floor")) {
                        floor.add(measured("floor", [&] { return bench::raw_poll_seconds(port, speed, DISPLAY_ADDRESS); }));
                        results.floor_poll[speed].add(floor.last());
                    }
                }
                progress(prefix
                         + QStringLiteral("опрос %1 бит/с, %2 раз: %3 с").arg(speed).arg(POLL_REPEATS).arg(ours.text(4))
                         + (floor.empty() ? QString() : QStringLiteral("; пол стенда %1 с").arg(floor.text(4))));
            }
        }
        if (options.has("gateway")) {
            // Both in turn, the order changed every run, so that a drift of the machine favours neither.
            const PictureBitmap bitmap = test_bitmap(GATEWAY_WIDTH);
            for (const bool over_gateway : {run % 2 == 0, run % 2 != 0}) {
                const double seconds = measured("gateway", [&] {
                    return upload_seconds(display, over_gateway ? rtu_tcp_port : port, GATEWAY_SPEED, bitmap);
                });
                (over_gateway ? results.gateway_rtu_tcp : results.gateway_pty).add(seconds);
                progress(prefix + QStringLiteral("загрузка %1: %2 с")
                                      .arg(over_gateway ? QStringLiteral("rtu-tcp") : QStringLiteral("псевдотерминал"))
                                      .arg(seconds, 0, 'f', 3));
            }
        }
        if (options.has("linecheck")) {
            listen_at(display, GATEWAY_SPEED);
            for (const bool over_gateway : {run % 2 == 0, run % 2 != 0}) {
                const double rate = measured("linecheck", [&] {
                    return line_check_polls_per_second(over_gateway ? rtu_tcp_port : port);
                });
                (over_gateway ? results.line_check_rtu_tcp : results.line_check_pty).add(rate);
                progress(prefix + QStringLiteral("проверка линии %1: %2 опросов/с")
                                      .arg(over_gateway ? QStringLiteral("rtu-tcp") : QStringLiteral("псевдотерминал"))
                                      .arg(rate, 0, 'f', 0));
            }
        }
        if (options.has("scan")) {
            const double seconds = scan_seconds(silent_bus->link_path(), results.scan_polls);
            results.scan_seconds.add(seconds);
            results.scan_overhead_ms.add((seconds / results.scan_polls - SCAN_TIMEOUT_MS / 1000.0) * 1000.0);
            progress(prefix + QStringLiteral("поиск: %1 с").arg(seconds, 0, 'f', 3));
        }
        if (options.has("startup")) {
            // Run from a folder of its own with the resources, as the operator's copy is.
            QTemporaryDir working_dir;
            if (!working_dir.isValid()
                || !QFile::link(options.resources, working_dir.filePath(RESOURCES_FOLDER)))
                throw std::runtime_error("не удалось подготовить папку для запуска lumta-configurator");
            const Startup figures = startup(options.configurator, working_dir.path(), port);
            results.startup_inside_ms.add(figures.inside_ms);
            results.startup_outside_ms.add(figures.outside_ms);
            results.rss_mb.add(figures.rss_kb / 1024.0);
            const QString bare_window = QFileInfo(options.configurator).dir().filePath("lumta-bare-window");
            const Startup bare = startup(bare_window, working_dir.path(), port);
            results.bare_inside_ms.add(bare.inside_ms);
            results.bare_rss_mb.add(bare.rss_kb / 1024.0);
            QString under_x;
            if (x_display && !x_display->name().isEmpty()) {
                const Startup on_x = startup(options.configurator, working_dir.path(), port, x_display->name());
                results.rss_x_mb.add(on_x.rss_kb / 1024.0);
                results.bare_rss_x_mb.add(startup(bare_window, working_dir.path(), port, x_display->name()).rss_kb
                                          / 1024.0);
                under_x = QStringLiteral(", под X %1 МБ").arg(on_x.rss_kb / 1024.0, 0, 'f', 1);
            }
            progress(prefix
                     + QStringLiteral("запуск: %1 мс, %2 МБ")
                           .arg(figures.outside_ms, 0, 'f', 0)
                           .arg(figures.rss_kb / 1024.0, 0, 'f', 1)
                     + under_x);
        }
    }

    const QByteArray text = table(options, results).toUtf8();
    if (::write(table_fd, text.constData(), static_cast<size_t>(text.size())) != text.size())
        throw std::runtime_error("не удалось вывести таблицу");
}

}  // namespace

int main(int argc, char* argv[])
{
    // The log window's row shows a window; no screen is needed for it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    try {
        Options options = parse_options(QCoreApplication::arguments());
        if (options.help) {
            std::cout << USAGE;
            return 0;
        }
        if (options.configurator.isEmpty())
            options.configurator = QDir(QCoreApplication::applicationDirPath()).filePath("lumta-configurator");
        run(options, divert_console_trace());
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "lumta-bench: " << error.what() << std::endl;
        return 1;
    }
}
