#pragma once
// lumta-ctl: every display operation of the main window from the command line.
// Subcommands are a table of name -> function over the shared protocol code;
// each parses its arguments, does its work and hands a result (a JSON object)
// to the output, which prints it as JSON or for a person. Errors go to
// standard error; the exit status tells the kind of failure (failure_kinds.h).

#include "core/utils.h"
#include "services/failure_kinds.h"
#include "services/picture/text.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace protocol {
class ModbusInstrument;
}  // namespace protocol

namespace ctl {

// lumta-ctl is a layer above services: their names, and those below, as they are.
using namespace services;

// A command line that does not say what to do; the message names the fault.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Long work stopped by the operator (Ctrl+C).
class Interrupted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What was asked about is not there: a serial number the store holds nothing about.
class NotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The line check ended and found the line not in order: its results are printed.
class LineNotInOrder : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The display, read back after a write, holds other settings than were sent.
class ReadBackMismatch : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the program's text goes; the standard streams in the program, buffers in tests.
struct Streams {
    std::function<void(const QByteArray&)> out;  // throws FileError when the text cannot be written
    std::function<void(const QByteArray&)> err;
    bool err_is_terminal = false;  // progress is shown only on a terminal
    // Standard input to its end, or somewhat more than `limit` bytes when it
    // holds more (the caller refuses that); throws FileError. Empty: no input.
    std::function<QByteArray(qint64 limit)> in;
};

// The printing side: results on `out` (JSON lines or text), messages and
// progress on `err`. Safe to use from the worker threads (--verbose).
class Output {
public:
    Output(Streams streams, bool json);
    ~Output() { end_progress(); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    bool json() const { return json_; }
    // One result of the subcommand, printed by `human` unless --json.
    void result(const QJsonObject& result, const std::function<QStringList(const QJsonObject&)>& human);
    // A line on standard error.
    void message(const QString& line);
    // A notice on standard error that is no result: as one JSON object a line
    // with --json, as `line` otherwise.
    void notice(const QJsonObject& object, const QString& line);
    // A document that is the whole of standard output (a profile written to "-").
    void document(const QByteArray& bytes);
    // A progress line, rewritten in place; only on a terminal.
    void progress(const QString& line);
    void end_progress();

private:
    void clear_progress_locked();

    Streams streams_;
    bool json_;
    std::mutex mutex_;
    bool progress_shown_ = false;
};

// Ctrl+C during long work (uploads, scans, applying a profile) sets `flag`
// instead of ending the program, so that the work stops the way the window's
// stop buttons stop it. `catch_interrupts` turns that on and off; tests leave
// it empty and set the flag themselves.
struct StopControl {
    const std::atomic<bool>* flag = nullptr;
    std::function<void(bool catching)> catch_interrupts;
};

struct GlobalOptions {
    QString port;
    int baudrate = 115200;
    int address = 127;
    int timeout_ms = 300;
    bool json = false;
    bool verbose = false;
};

// What a subcommand gets.
struct Context {
    const GlobalOptions& options;
    const QCommandLineParser& parser;  // the subcommand's own options are read from it
    const QStringList& arguments;      // positional arguments after the subcommand's name
    Output& output;
    const StopControl& stop_control;
    const Streams& streams;            // standard input, for a profile read from "-"

    bool stop_requested() const { return stop_control.flag && *stop_control.flag; }
    const std::atomic<bool>& stop_flag() const;

    // While it lives, Ctrl+C asks long work to stop instead of ending the program.
    class LongWork {
    public:
        explicit LongWork(const Context& context);
        ~LongWork();
        LongWork(const LongWork&) = delete;
        LongWork& operator=(const LongWork&) = delete;

    private:
        const StopControl& control_;
    };

    // Makes a link to the display of the global options for this subcommand;
    // the process's current link (MB_INSTRUMENT) is not used.
    std::unique_ptr<ModbusInstrument> connect() const;
    // The value of a subcommand option as a whole number in [low, high]; UsageError otherwise.
    int number_option(const QString& name, int low, int high) const;
    // A positional argument as a whole number in [low, high]; UsageError otherwise.
    int number_argument(int index, const QString& what, int low, int high) const;
};

struct Subcommand {
    QString name;
    QString syntax;       // "1|2 FILE"
    QString description;  // one line
    std::vector<QCommandLineOption> options;
    int min_arguments = 0;
    int max_arguments = 0;
    std::function<void(const Context&)> run;
    bool one_display = true;  // talks to the display of --address (a scan tries many)
    bool needs_port = true;   // false: works without a display (the production store)
};

// The tables of the subcommand groups, one per file.
std::vector<Subcommand> reading_subcommands();
std::vector<Subcommand> writing_subcommands();
std::vector<Subcommand> device_subcommands();
std::vector<Subcommand> scan_subcommands();
std::vector<Subcommand> profile_subcommands();
std::vector<Subcommand> production_subcommands();
std::vector<Subcommand> picture_subcommands();

// The options of a text drawn for the display (render-text, upload --text), and
// the text they give for `lines`; UsageError for a wrong value.
std::vector<QCommandLineOption> text_options();
PictureText text_of_options(const Context& context, const QStringList& lines);
std::vector<Subcommand> service_subcommands();

// A whole number in [low, high] from text; UsageError naming `what` otherwise.
int parse_number(const QString& text, const QString& what, int low, int high);
// "0" or "1".
bool parse_switch(const QString& text, const QString& what);
// A speed of the display's list in bit/s, and its baud-rate index.
int parse_baudrate(const QString& text, const QString& what);
int baudrate_index(int baudrate);

// "да" or "нет", as the program's texts say it.
QString yes_no(bool value);

// The resource list of device types or PCB versions, looked for beside the
// working folder and the program, and the file it was read from.
struct FoundResourceList {
    QString path;
    ResourceList entries;
};
std::optional<FoundResourceList> find_resource_list(const QString& file_name);
// The name a resource list gives `number`; empty when the list is not found or lacks the number.
QString resource_name(const QString& file_name, int number);

// Runs the program on `arguments` (without the program's name) and returns the exit status.
int run(const QStringList& arguments, const Streams& streams, const StopControl& stop_control);

}  // namespace ctl
