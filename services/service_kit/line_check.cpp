/*
 * Turns polls of one address into counts and a verdict in words. poll_once sorts each poll's
 * outcome, by the exception the read throws, into a LineCheckCounts and records the time of
 * answers that came back whole or as an exception. check_address and answering_addresses drive it
 * over links made by a LinkMaker. line_verdict looks only at the counts, so the CSV and report
 * writers recompute it and answer_times for every row instead of storing either.
 */
#include "services/service_kit/line_check.h"

#include "protocol/link_address.h"
#include "protocol/modbus.h"

#include <QDateTime>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace services {

namespace {

// The poll: input registers 1-2, a request of 8 bytes and an answer of 9.
constexpr int POLL_FIRST_REGISTER = 1;
constexpr int POLL_REGISTERS = 2;
constexpr int POLL_LINE_BYTES = 8 + 9;

// Of every hundred polls, more lost, garbled or refused than this is no line
// in order: a sound RS-485 line loses none, and one lost in a hundred can be a
// stray disturbance.
constexpr double LOSS_LIMIT_PER_CENT = 1.0;
// Two displays at one address answer every request at once: hardly an answer
// comes whole. A poor cable garbles a share of them.
constexpr double COLLISION_SHARE = 0.9;

// The time the poll takes on a line at `baudrate`: 11 bits a character for
// both frames, and the silence of 3.5 characters after each. Over a gateway
// the line's speed is unknown: nothing is counted.
double wire_time_ms(const LineCheckCounts& counts)
{
    if (counts.gateway || counts.baudrate <= 0)
        return 0;
    // 17 bytes at 11 bits is 187 bits, plus 2 × 3.5 × 11 = 77 bits of silence, 264 bits in all:
    // about 2.29 ms at 115200 and 27.5 ms at 9600.
    return (POLL_LINE_BYTES * 11 + 2 * 3.5 * 11) * 1000.0 / counts.baudrate;
}

QString ms_text(double ms)
{
    // One decimal below 10 ms and none above: 2.29 shows as "2.3" and 12.4 as "12".
    return QString::number(ms, 'f', ms < 10 ? 1 : 0);
}

QString speed_text(const LineCheckCounts& counts)
{
    return counts.gateway ? QStringLiteral("шлюз") : QString::number(counts.baudrate);
}

}  // namespace

// Nearest rank, counted from 1: index = ceil(p/100 × n). With 100 times, rank(50) is sorted[49]
// and rank(99) is sorted[98]. With 5 times, rank(50) = ceil(2.5) = 3, which is sorted[2], and
// rank(99) = ceil(4.95) = 5, the maximum. With one time, all four values are equal.
AnswerTimes answer_times(const std::vector<double>& times_ms)
{
    if (times_ms.empty())
        return {};
    std::vector<double> sorted = times_ms;
    std::sort(sorted.begin(), sorted.end());
    const auto rank = [&sorted](double per_cent) {
        const auto index = static_cast<size_t>(std::ceil(per_cent / 100.0 * static_cast<double>(sorted.size())));
        // Keeps the rank at least 1, so a rank that rounds to 0 never makes the index wrap below
        // the first element.
        return sorted[std::max<size_t>(index, 1) - 1];
    };
    return {sorted.front(), rank(50), rank(99), sorted.back()};
}

// True when any finding carries `fault`; the order of the findings does not matter.
bool LineCheckVerdict::has(LineFault fault) const
{
    return std::any_of(findings.begin(), findings.end(),
                       [fault](const LineFinding& finding) { return finding.fault == fault; });
}

QString line_fault_name(LineFault fault)
{
    switch (fault) {
    case LineFault::no_answer:
        return QStringLiteral("no_answer");
    case LineFault::lost:
        return QStringLiteral("lost");
    case LineFault::garbled:
        return QStringLiteral("garbled");
    case LineFault::refused:
        return QStringLiteral("refused");
    case LineFault::slow:
        return QStringLiteral("slow");
    case LineFault::two_displays:
        return QStringLiteral("two_displays");
    }
    // Reached only for a value outside the named faults; it gives an empty name.
    return QString();
}

// The faults are tested in a fixed order: lost, garbled, two_displays, refused, slow. Findings,
// and the joined text and reason, follow that order.
LineCheckVerdict line_verdict(const LineCheckCounts& counts)
{
    LineCheckVerdict verdict;
    // checked stays false here, so in_order() is false even though findings is empty.
    if (counts.polls == 0) {
        verdict.text = QStringLiteral("не проверено");
        verdict.reason = QStringLiteral("ни одного опроса");
        return verdict;
    }
    verdict.checked = true;
    // Anything that came back counts as a reply, garbled answers too, so colliding displays are
    // never told as no answer.
    const int replies = counts.answers + counts.exceptions + counts.garbled();
    if (replies == 0) {
        // Returns at once with this single finding, so no_answer never comes alongside another
        // fault.
        verdict.findings.push_back({LineFault::no_answer, counts.no_answer,
                                    QStringLiteral("нет ответа: проверьте питание, адрес и скорость"),
                                    QStringLiteral("ни одного ответа на %1 запросов за %2 мс каждый")
                                        .arg(counts.polls)
                                        .arg(ms_text(counts.timeout_ms))});
        verdict.text = verdict.findings.front().text;
        verdict.reason = verdict.findings.front().reason;
        return verdict;
    }
    // A count must exceed 1 % of the polls. With 100 polls the limit is 1.0, so 2 lost polls are a
    // finding and 1 is not. With 5 polls the limit is 0.05, so a single lost poll is a finding.
    const double limit = counts.polls * LOSS_LIMIT_PER_CENT / 100.0;
    const auto share = [&counts](int count) { return QStringLiteral("%1 из %2").arg(count).arg(counts.polls); };
    if (counts.no_answer > limit) {
        verdict.findings.push_back(
            {LineFault::lost, counts.no_answer,
             QStringLiteral("ответы теряются (%1): проверьте соединения линии, согласующие резисторы и тайм-аут")
                 .arg(share(counts.no_answer)),
             QStringLiteral("без ответа %1 запросов за %2 мс каждый")
                 .arg(share(counts.no_answer), ms_text(counts.timeout_ms))});
    }
    // The three garbled kinds are judged together; parts names only the kinds that occurred.
    if (counts.garbled() > limit) {
        QStringList parts;
        if (counts.bad_crc > 0)
            parts << QStringLiteral("с неверной CRC %1").arg(counts.bad_crc);
        if (counts.other_address > 0)
            parts << QStringLiteral("от другого адреса %1").arg(counts.other_address);
        if (counts.malformed > 0)
            parts << QStringLiteral("неверных %1").arg(counts.malformed);
        verdict.findings.push_back(
            {LineFault::garbled, counts.garbled(),
             QStringLiteral("искажённые ответы (%1): проверьте согласующие резисторы и экран кабеля")
                 .arg(share(counts.garbled())),
             QStringLiteral("из %1 запросов ответы ").arg(counts.polls) + parts.join(QStringLiteral(", "))});
    }
    // A cable that garbles nearly everything looks the same: told as a possibility.
    if (counts.garbled() >= COLLISION_SHARE * counts.polls) {
        // With 100 polls this needs 90 garbled and with 5 it needs all 5. At that share the
        // garbled finding above is always present too.
        verdict.findings.push_back(
            {LineFault::two_displays, counts.garbled(),
             QStringLiteral("возможно, на адресе два прибора (искажены %1)").arg(share(counts.garbled())),
             QStringLiteral("ответ приходит почти каждый раз, но почти никогда не целым — так накладываются ответы "
                            "двух приборов с одним адресом. Оставьте на линии один из них и повторите проверку: "
                            "если ответы станут целыми, задайте ему другой адрес, затем подключите второй")});
    }
    // Exception answers count as replies: the display heard the request.
    if (counts.exceptions > limit) {
        verdict.findings.push_back(
            {LineFault::refused, counts.exceptions,
             QStringLiteral("ответы-исключения (%1): прибор слышит запросы, но отказывает в них — проверьте, что "
                            "на этом адресе дисплей")
                 .arg(share(counts.exceptions)),
             QStringLiteral("на чтение регистров %1–%2 ответов-исключений %3")
                 .arg(POLL_FIRST_REGISTER)
                 .arg(POLL_FIRST_REGISTER + POLL_REGISTERS - 1)
                 .arg(share(counts.exceptions))});
    }
    // Only whole and exception answers have times. Without any, p99 is 0 and cannot pass the slow
    // limit.
    const AnswerTimes times = answer_times(counts.answer_times_ms);
    const double wire = wire_time_ms(counts);
    // Slow: the answers leave less than half of the margin between their time
    // on the line and the timeout; a little more delay and they are lost.
    const double slow_limit = wire + (counts.timeout_ms - wire) / 2;
    // Example: timeout 300 ms at 115200 gives wire 2.29 ms and a limit of 2.29 + 297.71 / 2 ≈ 151
    // ms. Over a gateway wire is 0, so the limit is half the timeout.
    if (times.p99 > slow_limit) {
        // The finding counts the answers over the limit, not the polls.
        const auto slow = static_cast<int>(std::count_if(counts.answer_times_ms.begin(), counts.answer_times_ms.end(),
                                                         [slow_limit](double ms) { return ms > slow_limit; }));
        verdict.findings.push_back(
            {LineFault::slow, slow,
             QStringLiteral("медленные ответы (%1): увеличьте тайм-аут или проверьте преобразователь и шлюз")
                 .arg(share(slow)),
             QStringLiteral("99 % ответов приходят за %1 мс (медиана %2 мс) при тайм-ауте %3 мс%4")
                 .arg(ms_text(times.p99), ms_text(times.median), ms_text(counts.timeout_ms),
                      counts.gateway ? QString()
                                     : QStringLiteral("; на линии ответ занимает %1 мс").arg(ms_text(wire)))});
    }
    // Any finding replaces the in-order text. Each text and reason is joined with "; " in the
    // order found.
    if (!verdict.findings.empty()) {
        QStringList texts;
        QStringList reasons;
        for (const LineFinding& finding : verdict.findings) {
            texts << finding.text;
            reasons << finding.reason;
        }
        verdict.text = texts.join(QStringLiteral("; "));
        verdict.reason = reasons.join(QStringLiteral("; "));
        return verdict;
    }
    verdict.text = QStringLiteral("линия в порядке");
    verdict.reason = QStringLiteral("%1 из %2 ответов целые, медиана %3 мс, 99 % за %4 мс")
                         .arg(counts.answers + counts.exceptions)
                         .arg(counts.polls)
                         .arg(ms_text(times.median), ms_text(times.p99));
    // Losses, garbling and exceptions at or below the limit still appear in the reason, though
    // they make no finding.
    if (counts.no_answer > 0)
        verdict.reason += QStringLiteral("; без ответа %1").arg(counts.no_answer);
    if (counts.garbled() > 0)
        verdict.reason += QStringLiteral("; искажено %1").arg(counts.garbled());
    if (counts.exceptions > 0)
        verdict.reason += QStringLiteral("; ответов-исключений %1").arg(counts.exceptions);
    return verdict;
}

// The clock runs from before the request until the read returns or throws.
void poll_once(ModbusInstrument& link, LineCheckCounts& counts)
{
    QElapsedTimer time;
    time.start();
    // nsecsElapsed / 1e6 keeps fractions of a millisecond, which fast answers need.
    const auto answered = [&] { counts.answer_times_ms.push_back(time.nsecsElapsed() / 1e6); };
    try {
        link.read_input_registers(POLL_FIRST_REGISTER, POLL_REGISTERS);
        ++counts.answers;
        answered();
    } catch (const NoResponseError&) {
        ++counts.no_answer;
    } catch (const BadCrcError&) {
        ++counts.bad_crc;
    } catch (const WrongSlaveError&) {
        ++counts.other_address;
    } catch (const InvalidResponseError&) {
        ++counts.malformed;
    } catch (const SlaveExceptionError&) {
        ++counts.exceptions;
        answered();
    }
    // polls grows only after one of the caught outcomes. A port failure passes on with this poll
    // not counted at all.
    ++counts.polls;
}

// One link serves every poll. stop is read before each poll, so a stop leaves fewer polls than
// asked, and progress sees the running counts after each one.
LineCheckCounts check_address(const LinkMaker& make_link, int address, int polls, const std::atomic<bool>& stop,
                              const std::function<void(const LineCheckCounts&)>& progress)
{
    const std::unique_ptr<ModbusInstrument> link = make_link(address);
    LineCheckCounts counts;
    counts.address = address;
    counts.baudrate = link->baudrate();
    counts.gateway = is_network_port(link->port());
    counts.timeout_ms = link->timeout() * 1000;
    for (int poll = 0; poll < polls && !stop; ++poll) {
        poll_once(*link, counts);
        if (progress)
            progress(counts);
    }
    // Reached only when polling ends without a failure; on a failure the link is released by its
    // unique_ptr.
    link->close();
    return counts;
}

// first and last may come in either order: 10..3 polls 3 through 10.
std::vector<int> answering_addresses(const LinkMaker& make_link, int first, int last, const std::atomic<bool>& stop,
                                     const std::function<void(int address)>& progress)
{
    std::vector<int> found;
    for (int address = std::min(first, last); address <= std::max(first, last) && !stop; ++address) {
        if (progress)
            progress(address);
        LineCheckCounts counts;
        // A new link for each address, released after its single poll. A port failure passes on
        // and ends the survey.
        poll_once(*make_link(address), counts);
        // Garbled and exception answers count as found; only silence is left out.
        if (counts.no_answer == 0)
            found.push_back(address);
    }
    return found;
}

// 15 columns: the header first, then one line per row with the counts, the times to one decimal,
// the verdict text and its reason.
QByteArray line_check_csv(const std::vector<LineCheckCounts>& rows, core::CsvForm form)
{
    QByteArray text = core::csv_file_start(form);
    text += core::csv_line({QStringLiteral("Адрес"), QStringLiteral("Скорость, бит/с"), QStringLiteral("Опросов"),
                            QStringLiteral("Ответов"), QStringLiteral("Без ответа"), QStringLiteral("Неверная CRC"),
                            QStringLiteral("Исключений"), QStringLiteral("От другого адреса"),
                            QStringLiteral("Прочие неверные"), QStringLiteral("Время мин., мс"),
                            QStringLiteral("Медиана, мс"), QStringLiteral("99 %, мс"), QStringLiteral("Время макс., мс"),
                            QStringLiteral("Заключение"), QStringLiteral("Причина")},
                           form);
    for (const LineCheckCounts& row : rows) {
        const AnswerTimes times = answer_times(row.answer_times_ms);
        const LineCheckVerdict verdict = line_verdict(row);
        text += core::csv_line({QString::number(row.address), speed_text(row), QString::number(row.polls),
                                QString::number(row.answers), QString::number(row.no_answer),
                                QString::number(row.bad_crc), QString::number(row.exceptions),
                                QString::number(row.other_address), QString::number(row.malformed),
                                core::csv_number(times.min, 1, form), core::csv_number(times.median, 1, form),
                                core::csv_number(times.p99, 1, form), core::csv_number(times.max, 1, form),
                                verdict.text, verdict.reason},
                               form);
    }
    return text;
}

QString line_check_report(const QString& port, const std::vector<LineCheckCounts>& rows)
{
    QStringList lines;
    // The time is taken when the report is written, not when the check ran.
    lines << QStringLiteral("Проверка линии %1").arg(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")))
          << QStringLiteral("Порт: %1").arg(port);
    if (rows.empty())
        lines << QStringLiteral("Не найдено ни одного отвечающего адреса.");
    for (const LineCheckCounts& row : rows) {
        const AnswerTimes times = answer_times(row.answer_times_ms);
        const LineCheckVerdict verdict = line_verdict(row);
        // Each address begins with an empty line. The time line falls back to a fixed text when
        // nothing came back whole or as an exception.
        lines << QString()
              << QStringLiteral("Адрес %1, скорость %2: %3")
                     .arg(row.address)
                     .arg(row.gateway ? QStringLiteral("задаёт шлюз") : QStringLiteral("%1 бит/с").arg(row.baudrate),
                          verdict.text)
              << QStringLiteral("  %1").arg(verdict.reason)
              << QStringLiteral("  опросов %1: ответов %2, без ответа %3, неверная CRC %4, исключений %5, "
                                "от другого адреса %6, прочих неверных %7")
                     .arg(row.polls)
                     .arg(row.answers)
                     .arg(row.no_answer)
                     .arg(row.bad_crc)
                     .arg(row.exceptions)
                     .arg(row.other_address)
                     .arg(row.malformed)
              << (row.answer_times_ms.empty()
                      ? QStringLiteral("  время ответа: целых ответов не было")
                      : QStringLiteral("  время ответа, мс: мин. %1, медиана %2, 99 % %3, макс. %4")
                            .arg(ms_text(times.min), ms_text(times.median), ms_text(times.p99), ms_text(times.max)));
    }
    // Ends with a newline, so reports can be appended one after another.
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace services
