// The line check against the simulated display: each mix of faults the display
// can be given, the counts it leaves and the verdict it must give; the survey
// of answering addresses; the CSV and the report.

#include "core/console.h"
#include "core/csv_line.h"
#include "protocol/modbus.h"
#include "services/service_kit/line_check.h"
#include "services/service_kit/workers.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

using namespace services;

using testing_support::display_at;
using testing_support::SimBus;

Q_DECLARE_METATYPE(std::vector<sim::DisplayOptions>)
Q_DECLARE_METATYPE(std::vector<int>)
Q_DECLARE_METATYPE(std::vector<double>)

namespace {

// Starts from the display that display_at gives at address 1 and lets a row change only the
// options the row is about, so every other setting stays as it is in the sound-line row.
sim::DisplayOptions display_with(const std::function<void(sim::DisplayOptions&)>& change)
{
    sim::DisplayOptions options = display_at(1);
    change(options);
    return options;
}

}  // namespace

class TestLineCheck : public QObject {
    Q_OBJECT

private slots:
    // Each row sets up the bus, the check's speed and timeout, and the number of polls, then names
    // the findings and exact counts the check must give. The counts are compared exactly, so
    // simulated faults must come out as exact shares of the polls: 10 percent dropped of 20 polls
    // is exactly 2 lost and 18 answered.
    void verdicts_data()
    {
        QTest::addColumn<std::vector<sim::DisplayOptions>>("displays");
        QTest::addColumn<int>("check_baudrate");
        QTest::addColumn<double>("timeout");
        QTest::addColumn<int>("polls");
        // What the check finds, by name; none: the line is in order.
        QTest::addColumn<QStringList>("findings");
        // answers, no answer, bad CRC, exceptions
        QTest::addColumn<std::vector<int>>("counts");

        // A timeout the answers of a loaded machine stay far below; short where silence is waited for.
        constexpr double LONG = 2.0;
        // Rows that wait out dropped or unheard polls use the short timeout, so each lost poll
        // costs only 0.1 s of the run.
        constexpr double SHORT = 0.1;
        QTest::newRow("sound line") << std::vector<sim::DisplayOptions>{display_at(1)} << 115200 << LONG << 20
                                    << QStringList{} << std::vector<int>{20, 0, 0, 0};
        // With exception_register set, every poll is answered with an exception. Exceptions are
        // counted apart from answers, and the finding is refused rather than lost or garbled.
        QTest::newRow("every answer an exception: heard, and refused")
            << std::vector<sim::DisplayOptions>{display_with([](auto& o) { o.exception_register = 1; })} << 115200
            << LONG << 10 << QStringList{"refused"} << std::vector<int>{0, 0, 0, 10};
        QTest::newRow("silent display") << std::vector<sim::DisplayOptions>{display_with([](auto& o) { o.silent_after = 0; })}
                                        << 115200 << SHORT << 5 << QStringList{"no_answer"} << std::vector<int>{0, 5, 0, 0};
        // display_at(1, 4) gives a display that does not answer at the check's 115200, so its
        // counts match those of the silent display.
        QTest::newRow("wrong speed") << std::vector<sim::DisplayOptions>{display_at(1, 4)} << 115200 << SHORT << 5
                                     << QStringList{"no_answer"} << std::vector<int>{0, 5, 0, 0};
        QTest::newRow("one answer in ten dropped: lost, nothing garbled")
            << std::vector<sim::DisplayOptions>{display_with([](auto& o) { o.drop_percent = 10; })} << 115200 << SHORT
            << 20 << QStringList{"lost"} << std::vector<int>{18, 2, 0, 0};
        QTest::newRow("a fifth dropped") << std::vector<sim::DisplayOptions>{display_with([](auto& o) { o.drop_percent = 20; })}
                                         << 115200 << SHORT << 20 << QStringList{"lost"} << std::vector<int>{16, 4, 0, 0};
        QTest::newRow("a fifth of the answers corrupted")
            << std::vector<sim::DisplayOptions>{display_with([](auto& o) { o.corrupt_percent = 20; })} << 115200
            << LONG << 20 << QStringList{"garbled"} << std::vector<int>{16, 0, 4, 0};
        // With every answer corrupted and half of them dropped, 10 polls give 5 lost and 5
        // garbled. Here garbled is half the polls, and unlike the next row it does not bring the
        // two_displays finding.
        QTest::newRow("every answer corrupted, and some dropped: both")
            << std::vector<sim::DisplayOptions>{display_with([](auto& o) {
                   o.corrupt_percent = 100;
                   o.drop_percent = 50;
               })}
            << 115200 << SHORT << 10 << QStringList{"lost", "garbled"} << std::vector<int>{0, 5, 5, 0};
        // All 10 polls garbled by a single display give the same findings as two displays
        // answering at once, because the counts alone cannot tell these cases apart.
        QTest::newRow("one display, every answer corrupted: possibly two")
            << std::vector<sim::DisplayOptions>{display_with([](auto& o) { o.corrupt_percent = 100; })} << 115200
            << LONG << 10 << QStringList{"garbled", "two_displays"} << std::vector<int>{0, 0, 10, 0};
        QTest::newRow("two displays at one address")
            << std::vector<sim::DisplayOptions>{display_at(1), display_at(1)} << 115200 << LONG << 20
            << QStringList{"garbled", "two_displays"} << std::vector<int>{0, 0, 20, 0};
        // Address 127 gets the same verdict as address 1 when two displays share it.
        QTest::newRow("two displays at one address 127")
            << std::vector<sim::DisplayOptions>{display_at(127), display_at(127)} << 115200 << LONG << 10
            << QStringList{"garbled", "two_displays"} << std::vector<int>{0, 0, 10, 0};
        // The display made by display_at(1, 4) stays silent at 115200, as the wrong-speed row
        // shows, so only the first display answers and the line is in order.
        QTest::newRow("the second display of the address at another speed")
            << std::vector<sim::DisplayOptions>{display_at(1), display_at(1, 4)} << 115200 << LONG << 10
            << QStringList{} << std::vector<int>{10, 0, 0, 0};
        // Answers 600 ms late against a timeout of 1 s: more than half of the margin gone.
        QTest::newRow("slow answers")
            << std::vector<sim::DisplayOptions>{display_with([](auto& o) { o.answer_delay_ms = 600; })} << 115200
            << 1.0 << 4 << QStringList{"slow"} << std::vector<int>{4, 0, 0, 0};
        // Half of 4 polls corrupted gives 2 answers and 2 bad CRC. The two whole answers still
        // come 600 ms late, so slow is found next to garbled, in that order.
        QTest::newRow("garbled and slow: both")
            << std::vector<sim::DisplayOptions>{display_with([](auto& o) {
                   o.answer_delay_ms = 600;
                   o.corrupt_percent = 50;
               })}
            << 115200 << 1.0 << 4 << QStringList{"garbled", "slow"} << std::vector<int>{2, 0, 2, 0};
    }

    // Runs check_address on the row's bus through a link made from the target. It checks the
    // counts, then that the verdict names each finding in the row's order, then that the in-order
    // flag and text agree with an empty finding list.
    void verdicts()
    {
        QFETCH(std::vector<sim::DisplayOptions>, displays);
        QFETCH(int, check_baudrate);
        QFETCH(double, timeout);
        QFETCH(int, polls);
        QFETCH(QStringList, findings);
        QFETCH(std::vector<int>, counts);
        SimBus bus(displays);
        ServiceTarget target;
        target.port = bus.port();
        target.baudrate = check_baudrate;
        target.timeout = timeout;
        // Never set, so the check runs every poll it was asked for.
        const std::atomic<bool> stop{false};
        int progress = 0;
        // The address polled is that of the first display; in the two-display rows both displays
        // share it.
        const LineCheckCounts checked =
            check_address(link_maker(target), displays.front().state.address, polls, stop,
                          [&progress](const LineCheckCounts& so_far) { progress = so_far.polls; });
        // The callback is given the counts so far, so its last polls value must equal the total
        // asked for.
        QCOMPARE(progress, polls);
        QCOMPARE(checked.polls, polls);
        QCOMPARE((std::vector<int>{checked.answers, checked.no_answer, checked.bad_crc, checked.exceptions}), counts);
        // Only the asked address is on the bus, so no answer can come from another address or be
        // malformed; garbling shows as bad CRC.
        QCOMPARE(checked.other_address + checked.malformed, 0);
        // Answer times are kept for each whole reply, answers and exceptions alike, and never for
        // lost or garbled polls.
        QCOMPARE(int(checked.answer_times_ms.size()), checked.answers + checked.exceptions);
        const LineCheckVerdict told = line_verdict(checked);
        QStringList found;
        for (const LineFinding& finding : told.findings) {
            // line_fault_name gives the same names the rows list in findings.
            found << line_fault_name(finding.fault);
            // Its count is told: in the text, or for no answer at all in the reason.
            QVERIFY2(finding.count > 0 && (finding.text + finding.reason).contains(QString::number(finding.count)) &&
                         !finding.reason.isEmpty(),
                     qPrintable(finding.text));
        }
        QVERIFY2(found == findings, qPrintable(found.join(", ") + " — " + told.text));
        // in_order holds exactly when the row expects no findings, and only then is the text the
        // in-order phrase.
        QCOMPARE(told.in_order(), findings.isEmpty());
        QCOMPARE(told.text == QStringLiteral("линия в порядке"), findings.isEmpty());
        QVERIFY(!told.reason.isEmpty());
        // The display heard every poll that reached it.
        if (!findings.contains("no_answer"))
            QCOMPARE(int(bus.display(0).requests().size()), polls);
    }

    // Counts are set by hand here, with no bus, to pin the exact verdict text; each row totals 100
    // polls.
    void verdict_texts_data()
    {
        // The counts alone, as a row saved from a line elsewhere would give them.
        QTest::addColumn<int>("answers");
        QTest::addColumn<int>("no_answer");
        QTest::addColumn<int>("bad_crc");
        QTest::addColumn<int>("other_address");
        QTest::addColumn<int>("exceptions");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << 0 << 100 << 0 << 0 << 0 << "нет ответа: проверьте питание, адрес и скорость";
        // With 100 polls, one lost answer still leaves the line in order, while the row with two
        // lost reports them, so the tolerance lies between one and two.
        QTest::newRow("one lost in a hundred") << 99 << 1 << 0 << 0 << 0 << "линия в порядке";
        // other_address counts as a garbled answer: this one garble is tolerated like the single
        // loss, and the two-garbled row gets its 2 of 100 from bad_crc 1 plus other_address 1.
        QTest::newRow("one lost and one garbled in a hundred") << 98 << 1 << 0 << 1 << 0 << "линия в порядке";
        QTest::newRow("one exception in a hundred") << 99 << 0 << 0 << 0 << 1 << "линия в порядке";
        QTest::newRow("two lost in a hundred")
            << 98 << 2 << 0 << 0 << 0
            << "ответы теряются (2 из 100): проверьте соединения линии, согласующие резисторы и тайм-аут";
        QTest::newRow("a fifth lost")
            << 80 << 20 << 0 << 0 << 0
            << "ответы теряются (20 из 100): проверьте соединения линии, согласующие резисторы и тайм-аут";
        QTest::newRow("two garbled in a hundred")
            << 98 << 0 << 1 << 1 << 0 << "искажённые ответы (2 из 100): проверьте согласующие резисторы и экран кабеля";
        // Answers from other addresses alone, 100 of 100, give the garbled text and then the
        // two-displays hint with the same count.
        QTest::newRow("answers from other addresses only")
            << 0 << 0 << 0 << 100 << 0
            << "искажённые ответы (100 из 100): проверьте согласующие резисторы и экран кабеля; возможно, на адресе "
               "два прибора (искажены 100 из 100)";
        // Nine in ten garbled also adds the hint, while 2 of 100 here and 4 of 20 in verdicts do
        // not.
        QTest::newRow("nine in ten garbled")
            << 10 << 0 << 90 << 0 << 0
            << "искажённые ответы (90 из 100): проверьте согласующие резисторы и экран кабеля; возможно, на адресе "
               "два прибора (искажены 90 из 100)";
        QTest::newRow("every answer an exception")
            << 0 << 0 << 0 << 0 << 100
            << "ответы-исключения (100 из 100): прибор слышит запросы, но отказывает в них — проверьте, что на этом "
               "адресе дисплей";
        // Several findings are joined by a semicolon, the lost text before the refused one.
        QTest::newRow("lost and refused")
            << 80 << 10 << 0 << 0 << 10
            << "ответы теряются (10 из 100): проверьте соединения линии, согласующие резисторы и тайм-аут; "
               "ответы-исключения (10 из 100): прибор слышит запросы, но отказывает в них — проверьте, что на этом "
               "адресе дисплей";
    }

    void verdict_texts()
    {
        QFETCH(int, answers);
        QFETCH(int, no_answer);
        QFETCH(int, bad_crc);
        QFETCH(int, other_address);
        QFETCH(int, exceptions);
        QFETCH(QString, text);
        LineCheckCounts counts;
        // Speed and timeout are fixed because the rows give counts only; 300 ms is far above the 3
        // ms answer times, so slow is never found here.
        counts.baudrate = 115200;
        counts.timeout_ms = 300;
        counts.answers = answers;
        counts.no_answer = no_answer;
        counts.bad_crc = bad_crc;
        counts.other_address = other_address;
        counts.exceptions = exceptions;
        // Polls is the sum of every outcome, so each row is checked against 100.
        counts.polls = answers + no_answer + bad_crc + other_address + exceptions;
        // One time is given per answer and exception, the same rule verdicts checks on a real run.
        counts.answer_times_ms.assign(static_cast<size_t>(answers + exceptions), 3.0);
        QCOMPARE(line_verdict(counts).text, text);
    }

    // The rows give times in any order; the expected values show the times are sorted first and
    // that no times at all give zeros throughout.
    void answer_times_data()
    {
        QTest::addColumn<std::vector<double>>("times");
        QTest::addColumn<std::vector<double>>("expected");  // min, median, p99, max
        QTest::newRow("none") << std::vector<double>{} << std::vector<double>{0, 0, 0, 0};
        QTest::newRow("one") << std::vector<double>{4} << std::vector<double>{4, 4, 4, 4};
        // Sorted, {9, 1, 5} is {1, 5, 9}: the median is the middle 5, and p99 and max are both 9.
        QTest::newRow("unsorted") << std::vector<double>{9, 1, 5} << std::vector<double>{1, 5, 9, 9};
        std::vector<double> hundred;
        // Fills 100 down to 1, so the input arrives reversed.
        for (int ms = 100; ms >= 1; --ms)
            hundred.push_back(ms);
        // For the times 1 to 100 the median is 50, the lower of the two middle values, and p99 is
        // 99.
        QTest::newRow("hundred: the 99th is the second slowest")
            << hundred << std::vector<double>{1, 50, 99, 100};
    }

    void answer_times()
    {
        QFETCH(std::vector<double>, times);
        QFETCH(std::vector<double>, expected);
        const AnswerTimes got = services::answer_times(times);
        QCOMPARE((std::vector<double>{got.min, got.median, got.p99, got.max}), expected);
    }

    void survey_finds_every_address_that_answers()
    {
        // Garbled answers count: two displays at 7 answer no other way.
        SimBus bus({display_at(3), display_at(5, 4), display_at(7), display_at(7)});
        // Address 5 is set at another speed and stays silent at the target's speed, so it is asked
        // but not found; addresses 2, 4, 6 and 8 have no display.
        ServiceTarget target;
        target.port = bus.port();
        // A short timeout keeps the silent addresses from slowing the survey.
        target.timeout = 0.1;
        const std::atomic<bool> stop{false};
        std::vector<int> asked;
        const std::vector<int> found =
            answering_addresses(link_maker(target), 8, 2, stop, [&asked](int address) { asked.push_back(address); });
        // The survey reports 7 although the two displays there only give garbled answers.
        QCOMPARE(found, (std::vector<int>{3, 7}));
        // The callback runs once for each address asked, in ascending order, and the range
        // includes both 2 and 8.
        QCOMPARE(asked, (std::vector<int>{2, 3, 4, 5, 6, 7, 8}));
    }

    // The worker surveys addresses 2 to 5, then polls each address found 6 times, giving one row
    // per found address in address order.
    void worker_checks_the_answering_addresses()
    {
        SimBus bus({display_at(3), display_with([](auto& o) {
                        o.state.address = 4;
                        o.drop_percent = 50;
                    })});
        ServiceTarget target;
        target.port = bus.port();
        target.timeout = 0.1;
        // The survey range is 2 to 5 inclusive, as the rows found show.
        target.survey = std::make_pair(2, 5);
        // 6 is the number of polls per found address, as rows[0].answers shows.
        Thread_line_check worker(target, 6);
        QSignalSpy finished(&worker, &Thread_line_check::signal_complete);
        worker.start();
        // Waits up to 30 s for the completion signal, then for the thread itself to end before its
        // results are read.
        QVERIFY(finished.wait(30000));
        worker.wait();
        // failure holds an exception only when the work failed; it is empty here.
        QVERIFY(!worker.failure);
        const std::vector<LineCheckCounts> rows = worker.rows();
        QCOMPARE(int(rows.size()), 2);
        QCOMPARE(rows[0].address, 3);
        QCOMPARE(rows[0].answers, 6);
        QCOMPARE(rows[1].address, 4);
        // The survey's poll was the display's first request, answered; of the six after it three are lost.
        QCOMPARE(rows[1].no_answer, 3);
        // Three lost of six gives the lost finding and no garbled one, because dropping never
        // corrupts an answer.
        QVERIFY(line_verdict(rows[1]).has(LineFault::lost));
        QVERIFY(!line_verdict(rows[1]).has(LineFault::garbled));
    }

    // Opening a port that does not exist fails. The worker still emits its completion signal and
    // keeps the error in failure for the caller.
    void port_failure_ends_the_worker()
    {
        ServiceTarget target;
        target.port = QStringLiteral("/nonexistent/ttyUSB9");
        Thread_line_check worker(target, 3);
        QSignalSpy finished(&worker, &Thread_line_check::signal_complete);
        worker.start();
        QVERIFY(finished.wait(10000));
        worker.wait();
        // The stored error is rethrown and must be of the serial port error type.
        QVERIFY_EXCEPTION_THROWN(std::rethrow_exception(worker.failure), SerialPortError);
        QVERIFY(worker.rows().size() <= 1);
    }

    // Builds one sound row and one gateway row with no answers. It then checks the program CSV
    // field by field, the people CSV's form, and the report text.
    void csv_and_report()
    {
        LineCheckCounts sound;
        sound.address = 12;
        sound.baudrate = 19200;
        sound.timeout_ms = 300;
        // Three polls, all answered, with three answer times and nothing else counted.
        sound.polls = sound.answers = 3;
        sound.answer_times_ms = {2.5, 3.5, 4.25};
        LineCheckCounts gateway;
        gateway.address = 13;
        // No baudrate is set for the gateway row; the CSV puts a gateway word where the speed
        // would be, and the report says the gateway sets the speed.
        gateway.gateway = true;
        gateway.timeout_ms = 300;
        gateway.polls = gateway.no_answer = 2;

        // The CSV is written and parsed again in the program form, giving one header record and
        // one record per row.
        const QList<QStringList> records =
            core::csv_records(line_check_csv({sound, gateway}, core::CsvForm::for_programs), core::CsvForm::for_programs);
        QCOMPARE(records.size(), 3);
        QCOMPARE(records[0].first(), QStringLiteral("Адрес"));
        // Times are written to one decimal, so 4.25 becomes 4.3 for both p99 and max, while 2.5
        // and 3.5 stay as they are; the five zeros are the remaining outcome counts.
        QCOMPARE(records[1].mid(0, 13), (QStringList{"12", "19200", "3", "3", "0", "0", "0", "0", "0", "2.5", "3.5",
                                                     "4.3", "4.3"}));
        // Field 13 holds the verdict text after the thirteen count and time fields.
        QCOMPARE(records[1].at(13), QStringLiteral("линия в порядке"));
        // After the gateway word come polls 2, answers 0 and no answer 2.
        QCOMPARE(records[2].mid(0, 5), (QStringList{"13", "шлюз", "2", "0", "2"}));
        QCOMPARE(records[2].at(13), QStringLiteral("нет ответа: проверьте питание, адрес и скорость"));
        // For people: the mark, semicolons and the decimal comma.
        const QByteArray for_people = line_check_csv({sound});
        QVERIFY(for_people.startsWith("\xEF\xBB\xBF"));
        // 2.5 appears with a decimal comma, set between semicolons.
        QVERIFY(for_people.contains(";2,5;"));

        const QString report = line_check_report(QStringLiteral("/dev/ttyUSB0"), {sound, gateway});
        QVERIFY(report.contains(QStringLiteral("Порт: /dev/ttyUSB0")));
        QVERIFY(report.contains(QStringLiteral("Адрес 12, скорость 19200 бит/с: линия в порядке")));
        QVERIFY(report.contains(QStringLiteral("Адрес 13, скорость задаёт шлюз: нет ответа")));
        // The gateway row has no answer times, so the report says there were no whole answers
        // instead of showing figures.
        QVERIFY(report.contains(QStringLiteral("время ответа: целых ответов не было")));
    }
};

QTEST_GUILESS_MAIN(TestLineCheck)
#include "test_line_check.moc"
