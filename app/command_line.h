#pragma once
// The configurator's command line: --help, --version, --port PORT (repeatable),
// --traffic-log FILE and --traffic-log-format FORM. Qt's own options (-platform, -style, ...) are taken
// by the application object and never reach this parser's second reading.

#include "core/command_line_fault.h"
#include "core/csv_line.h"

#include <QString>
#include <QStringList>

class QCommandLineParser;

#include <optional>

struct ConfiguratorOptions {
    QStringList ports;    // offered as LUMTA_SERIAL_PORTS offers its ports
    QString traffic_log;  // empty: no traffic log
    // A new traffic log's form: for people (spreadsheet) unless rfc4180 is asked for.
    core::CsvForm traffic_log_form = core::CsvForm::for_people;
};

// The outcome of reading the command line: the options, or the exit status
// the program ends with at once (0 after --help or --version, 2 after a fault),
// its text printed already.
struct CommandLine {
    ConfiguratorOptions options;
    std::optional<int> exit_status;
};

// Before the application object exists (it needs a display): only --help and
// --version are acted on, so that they work over SSH; everything else waits.
CommandLine early_command_line(const QStringList& arguments);
// After the application object has taken Qt's options: the whole line. A fault
// is printed with a hint to --help.
CommandLine configurator_command_line(const QStringList& arguments);
