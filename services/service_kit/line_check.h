#pragma once
// The line check: one address (or every address where something answers)
// polled a number of times at one speed, what came back counted, and a verdict
// in plain words with its reason. The window «Проверка линии…» and lumta-ctl
// line-check show the same counts and the same verdict.

#include "core/csv_line.h"
#include "services/layer_names.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace protocol {
class ModbusInstrument;
}  // namespace protocol

namespace services {

// What came back from one address at one speed.
struct LineCheckCounts {
    int address = 0;
    int baudrate = 0;        // bit/s asked; over a gateway the gateway's own
    bool gateway = false;    // the port names an Ethernet gateway
    double timeout_ms = 0;   // of each poll
    int polls = 0;
    int answers = 0;         // whole answers
    int no_answer = 0;
    int bad_crc = 0;
    int exceptions = 0;      // exception answers: the display heard the request
    int other_address = 0;   // answers from another slave address
    int malformed = 0;       // other wrong answers (function, length)
    std::vector<double> answer_times_ms;  // of whole and exception answers, in order

    int garbled() const { return bad_crc + other_address + malformed; }
};

// Minimum, median, 99th percentile (nearest rank) and maximum, in ms; all 0 without answers.
struct AnswerTimes {
    double min = 0;
    double median = 0;
    double p99 = 0;
    double max = 0;
};
AnswerTimes answer_times(const std::vector<double>& times_ms);

// What a check can find at an address. Each is told apart, with its count, and
// several can hold at once (a line that loses answers and garbles others).
enum class LineFault {
    no_answer,     // nothing came back at all: nothing else can be told
    lost,          // polls left without an answer
    garbled,       // answers with a wrong CRC, from another address, or malformed
    refused,       // exception answers: the request was heard and refused
    slow,          // answers that leave little of the timeout
    two_displays,  // nearly every answer garbled: possibly two displays at one address
};

struct LineFinding {
    LineFault fault = LineFault::no_answer;
    int count = 0;   // the polls it concerns
    QString text;    // "ответы теряются (20 из 100): ...", for the operator
    QString reason;  // the counts and times behind it
};

struct LineCheckVerdict {
    bool checked = false;               // at least one poll
    std::vector<LineFinding> findings;  // none: the line is in order
    QString text;    // "линия в порядке", or the findings' texts
    QString reason;  // the counts that led to it

    bool in_order() const { return checked && findings.empty(); }
    bool has(LineFault fault) const;
};
// The name of a fault for programs (lumta-ctl --json): "lost", "garbled", ...
QString line_fault_name(LineFault fault);
LineCheckVerdict line_verdict(const LineCheckCounts& counts);

// The poll of the check: input registers 1-2, as the main window's poll begins.
// Counts its outcome (and its time) into `counts`. Failures of the port pass on.
void poll_once(protocol::ModbusInstrument& link, LineCheckCounts& counts);

// Makes a link to `address` at the check's port, speed and timeout.
using LinkMaker = std::function<std::unique_ptr<protocol::ModbusInstrument>(int address)>;

// Polls one address `polls` times; `progress` after each poll, `stop` read between them.
LineCheckCounts check_address(const LinkMaker& make_link, int address, int polls, const std::atomic<bool>& stop,
                              const std::function<void(const LineCheckCounts&)>& progress = {});

// One poll to each address of first..last: those where anything answered
// (garbled answers too: two displays at one address answer only so). `progress`
// gets each address before its poll.
std::vector<int> answering_addresses(const LinkMaker& make_link, int first, int last, const std::atomic<bool>& stop,
                                     const std::function<void(int address)>& progress = {});

// The rows as CSV for a spreadsheet (header, one line an address), and a short
// text for the service record: when, which port, each address with its counts,
// times and verdict.
QByteArray line_check_csv(const std::vector<LineCheckCounts>& rows, core::CsvForm form = core::CsvForm::for_people);
QString line_check_report(const QString& port, const std::vector<LineCheckCounts>& rows);

}  // namespace services
