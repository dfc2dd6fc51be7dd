#pragma once
// The kinds of failure the programs tell apart, each a family of exceptions
// with one base class:
// - files: FileError (core/file_errors.h): a picture, a profile, settings.ini,
//   the report and its workbook, the traffic log, the production records and
//   their store (StoreError, services/production/store.h, also for a server);
// - the link: ModbusError (protocol/modbus_errors.h): no answer, an invalid
//   answer, the serial port;
// - the display: it answered but did not do what was asked: an exception
//   answer, a command register that stays busy (also ModbusError), settings
//   read back otherwise than written (ProfileMismatchError).
// A program acts on the kind, never on the operation that failed: lumta-ctl and
// the configurator's command line end with the kind's exit status and one line
// holding the failure's message; the windows show that same message.

#include "services/layer_names.h"

#include <QString>

#include <exception>

namespace services {

// The exit statuses of lumta-ctl; the configurator's command line ends with
// the same status on a failure of the same kind.
enum ExitStatus {
    EXIT_DONE = 0,
    EXIT_FAILURE_OTHER = 1,
    EXIT_USAGE = 2,
    EXIT_NO_ANSWER = 3,
    EXIT_INVALID_ANSWER = 4,
    EXIT_PORT_ERROR = 5,
    EXIT_FILE_ERROR = 6,
    EXIT_PROFILE_MISMATCH = 7,
    EXIT_NOT_READY = 8,
    // lumta-ctl line-check: the check found faults on the line.
    EXIT_LINE_NOT_IN_ORDER = 9,
    EXIT_NOT_FOUND = 10,  // what was asked about is not there (a serial number without records)
    EXIT_INTERRUPTED = 130,  // 128 + SIGINT, as shells report it
};

enum class FailureKind {
    usage,             // what was asked cannot be sent (a value beyond a register, a text the fonts cannot draw)
    no_answer,
    invalid_answer,
    exception_answer,
    port,
    file,
    mismatch,          // the display holds other settings than were written
    not_ready,
    line_faults,       // the line check ended, and found the line not in order
    interrupted,       // stopped by the operator (Ctrl+C)
    not_found,         // what was asked about is not there (lumta-ctl's NotFound)
    other,
};

// The kind of a failure of the shared code. The failures of a program's own
// (a command line that does not say what to do, Ctrl+C) the program names itself.
FailureKind failure_kind(std::exception_ptr failure);

int exit_status(FailureKind kind);

// The kind in a word, as lumta-ctl's --json names it: "file", "no_answer", ...
QString failure_kind_name(FailureKind kind);

}  // namespace services
