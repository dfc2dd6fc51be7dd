// The rules of a production run, without a window: how a display's device
// work ends, the number the next display gets, the operator's verdict against
// the limits, the report's second row and what the window says at the end.

#include "services/production/run.h"

#include <QtTest>

using namespace services;

// These declarations let QTest columns and QFETCH carry the service's enums and the optional
// verdict.
Q_DECLARE_METATYPE(DeviceWorkEnd)
Q_DECLARE_METATYPE(DisplayResult)
Q_DECLARE_METATYPE(RunOutcome::Next)
Q_DECLARE_METATYPE(SerialDecision::Kind)
Q_DECLARE_METATYPE(std::optional<Verdict>)

class TestProductionRun : public QObject {
    Q_OBJECT

private slots:
    // The worker's end, a failure of the PC's records meanwhile, the window
    // closing and the operator's answer about a display of this bench.
    void run_outcome_data()
    {
        QTest::addColumn<DeviceWorkEnd>("end");
        QTest::addColumn<QString>("worker_reason");
        QTest::addColumn<bool>("port_failed");
        QTest::addColumn<QString>("pc_failure");
        QTest::addColumn<bool>("closing");
        QTest::addColumn<bool>("retest_agreed");
        QTest::addColumn<RunOutcome::Next>("next");
        QTest::addColumn<DisplayResult>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<int>("serial");  // the number the display turned out to carry
        QTest::addColumn<QString>("pc_problem");
        QTest::addColumn<bool>("store_down");
        QTest::addColumn<bool>("read_anew");  // a new number is read from the reports and the pool
        using End = DeviceWorkEnd;
        using Next = RunOutcome::Next;
        using R = DisplayResult;
        // The text of a PC records failure as it arrives; rows that carry it show that it replaces
        // the worker's own end and reason.
        const QString log_failure =
            "ошибка на компьютере: Журнал выпуска не записан: Невозможно открыть журнал выпуска";
        // The reason given when a display already carries a number from this bench; it names 7,
        // the serial that run_outcome assigns to known_display rows.
        const QString known = "на дисплее серийный номер 7, уже выданный этим стендом; повторная проверка не выбрана";

        // A passed display with nothing else wrong goes on to the verdict; result and reason are
        // not compared because next is not finish.
        QTest::newRow("passed: the verdict comes next")
            << End::passed << "" << false << "" << false << false << Next::verdict << R::in_progress << "" << 0 << ""
            << false << false;
        // A window that closes before the operator's verdict stops the display with a reason of
        // its own.
        QTest::newRow("passed, the window closing")
            << End::passed << "" << false << "" << true << false << Next::finish << R::stopped
            << "окно закрыто до оценки оператора" << 0 << "" << false << false;
        QTest::newRow("passed, its log not written")
            << End::passed << "" << false << log_failure << false << false << Next::finish << R::stopped << log_failure
            << 0 << "" << false << false;
        // A records failure outweighs the worker's failed end: the display is stopped with the
        // PC's text, not counted as a reject.
        QTest::newRow("failed, its log not written: the PC's fault, not a reject")
            << End::failed << "Профиль: нет ответа" << false << log_failure << false << false << Next::finish
            << R::stopped << log_failure << 0 << "" << false << false;
        QTest::newRow("silent") << End::silent << "Нет ответа от устройства" << false << "" << false << false
                                << Next::finish << R::silent << "Нет ответа от устройства" << 0 << "" << false << false;
        QTest::newRow("silent, the port would not open")
            << End::silent << "порт не открывается" << true << "" << false << false << Next::finish << R::silent
            << "порт не открывается" << 0 << "" << false << false;
        QTest::newRow("a step failed") << End::failed << "Проверка записанного: дисплей хранит иное" << false << ""
                                       << false << false << Next::finish << R::rejected
                                       << "Проверка записанного: дисплей хранит иное" << 0 << "" << false << false;
        QTest::newRow("stopped") << End::stopped << "остановлен на шаге «Профиль»" << false << "" << false << false
                                 << Next::finish << R::stopped << "остановлен на шаге «Профиль»" << 0 << "" << false
                                 << false;
        // A PC failure's reason gets the prefix «ошибка на компьютере: », pc_problem keeps the
        // worker's bare text, and the numbers are read anew.
        QTest::newRow("the PC failed")
            << End::pc_failed << "Невозможно прочитать файл production_logs/last_serial.txt" << false << "" << false
            << false << Next::finish << R::stopped
            << "ошибка на компьютере: Невозможно прочитать файл production_logs/last_serial.txt" << 0
            << "Невозможно прочитать файл production_logs/last_serial.txt" << false << true;
        // A store failure is prefixed with «нет связи с базой: », marks the store as down, and
        // also causes numbers to be read anew.
        QTest::newRow("the store failed")
            << End::store_failed << "Нет связи с базой выпуска «цех»" << false << "" << false << false << Next::finish
            << R::stopped << "нет связи с базой: Нет связи с базой выпуска «цех»" << 0
            << "Нет связи с базой выпуска «цех»" << true << true;
        // When the operator agrees to a retest, the run checks the display again under its found
        // number 7; result and reason do not apply.
        QTest::newRow("a display of this bench, checked again")
            << End::known_display << "" << false << "" << false << true << Next::check_again << R::stopped << "" << 7
            << "" << false << false;
        // Without agreement the run finishes, still reporting the found serial 7 and the fixed
        // text.
        QTest::newRow("a display of this bench, not checked again")
            << End::known_display << "" << false << "" << false << false << Next::finish << R::stopped << known << 7
            << "" << false << false;
        // Closing the window wins over an agreed retest.
        QTest::newRow("a display of this bench, the window closing")
            << End::known_display << "" << false << "" << true << true << Next::finish << R::stopped << known << 7 << ""
            << false << false;
        // A log failure wins over the found display, and the serial goes back to 0, so the found
        // number is not carried forward.
        QTest::newRow("a display of this bench, its log not written")
            << End::known_display << "" << false << log_failure << false << true << Next::finish << R::stopped
            << log_failure << 0 << "" << false << false;
    }

    void run_outcome()
    {
        QFETCH(DeviceWorkEnd, end);
        QFETCH(QString, worker_reason);
        QFETCH(bool, port_failed);
        QFETCH(QString, pc_failure);
        QFETCH(bool, closing);
        QFETCH(bool, retest_agreed);
        WorkEnd work;
        work.outcome.end = end;
        work.outcome.reason = worker_reason;
        work.outcome.port_failed = port_failed;
        // Only a known display carries a found serial, always 7 here, which matches the serial
        // column of those rows.
        work.outcome.found_serial = end == DeviceWorkEnd::known_display ? 7 : 0;
        work.pc_failure = pc_failure;
        work.closing = closing;
        work.retest_agreed = retest_agreed;
        const RunOutcome outcome = services::run_outcome(work);
        QTEST(outcome.next, "next");
        // Result and reason count only when the run finishes; for the verdict and check_again rows
        // their columns are placeholders.
        if (outcome.next == RunOutcome::Next::finish) {
            QTEST(outcome.result, "result");
            QTEST(outcome.reason, "reason");
        }
        QTEST(outcome.serial, "serial");
        QTEST(outcome.pc_problem, "pc_problem");
        QTEST(outcome.store_down, "store_down");
        QTEST(outcome.numbers_read_anew, "read_anew");
        // A port failure is reported only when there is no PC failure, which shows that the PC
        // failure takes precedence.
        QCOMPARE(outcome.port_failed, port_failed && pc_failure.isEmpty());
    }

    // The proposal, the number typed, this bench's ledger (and reports), a
    // number another program took, and the pool's top.
    void next_serial_data()
    {
        QTest::addColumn<int>("proposed");
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("floor");      // this bench's ledger and reports
        QTest::addColumn<int>("known");      // a number the ledger lists; 0: none
        QTest::addColumn<bool>("reported");  // and its display has its report row
        QTest::addColumn<int>("pool_last");
        QTest::addColumn<int>("confirmed");  // a typed number agreed to before
        QTest::addColumn<SerialDecision::Kind>("kind");
        QTest::addColumn<int>("serial");
        QTest::addColumn<bool>("retest");
        QTest::addColumn<QString>("text");  // the question or the refusal
        QTest::addColumn<QString>("note");
        using Kind = SerialDecision::Kind;
        // A proposal above the floor and the pool's top is taken as it is, with no note.
        QTest::newRow("the proposal") << 1501 << 1501 << 1500 << 0 << false << 0 << 0 << Kind::take << 1501 << false
                                      << ""
                                      << "";
        // The pool's top, 103, is past the proposal of 101, so the next number after it, 104, is
        // taken and a note explains the skip.
        QTest::newRow("the proposal, overtaken by another bench")
            << 101 << 101 << 100 << 0 << false << 103 << 0 << Kind::take << 104 << false << ""
            << "Серийный номер 101 уже выдан другой программой или стендом; следующий — 104";
        // The proposal of 1 is already listed in this ledger, so 2 is taken instead, with the same
        // note.
        QTest::newRow("the proposal, taken meanwhile by another program in this folder")
            << 1 << 1 << 1 << 1 << false << 0 << 0 << Kind::take << 2 << false << ""
            << "Серийный номер 1 уже выдан другой программой или стендом; следующий — 2";
        // Typing 100 while 8 is next would skip 8…99 for every bench, so the operator is asked
        // first.
        QTest::newRow("typed ahead: asked")
            << 8 << 100 << 7 << 0 << false << 7 << 0 << Kind::ask << 100 << false
            << "номера 8…99 не будут выданы ни одним стендом.\n\nВыдать прибору номер 100?"
            << "";
        // When the same typed number was already agreed to, it is taken without asking again.
        QTest::newRow("typed ahead, agreed before: not asked again")
            << 8 << 100 << 7 << 0 << false << 7 << 100 << Kind::take << 100 << false << ""
            << "";
        // An earlier agreement to 99 does not cover 100, so the question is asked again.
        QTest::newRow("typed ahead, another number agreed before")
            << 8 << 100 << 7 << 0 << false << 7 << 99 << Kind::ask << 100 << false << "номера 8…99"
            << "";
        // Typing 100 while 8 is next is asked about, but typing 5000 while 101 is next is refused
        // outright.
        QTest::newRow("typed far ahead: refused")
            << 101 << 5000 << 100 << 0 << false << 100 << 0 << Kind::refuse << 0 << false
            << "Серийный номер 5000 слишком далеко от следующего свободного (101)"
            << "";
        // 10 is not in this bench's ledger but lies at or below the pool's top of 12, so another
        // taker holds it and it is refused.
        QTest::newRow("typed, taken from the pool by another bench: refused")
            << 13 << 10 << 7 << 0 << false << 12 << 0 << Kind::refuse << 0 << false
            << "Серийный номер 10 уже выдан из общего пула другим стендом или программой"
            << "";
        // A number this ledger lists is offered for a retest: the text gives its check count of 1
        // and the next free number, 1504, which is the floor plus one.
        QTest::newRow("typed, a number of this bench: checked again after asking")
            << 1504 << 1502 << 1503 << 1502 << false << 0 << 0 << Kind::ask << 1502 << true
            << "Серийный номер 1502 уже выдан этим стендом (проверок: 1). Следующий свободный номер — 1504.\n\n"
               "Проверить прибор № 1502 повторно под этим номером?"
            << "";
        // A number whose display is already in the report adds that fact to the check count in the
        // question.
        QTest::newRow("typed, a number of this bench in the report")
            << 3 << 2 << 2 << 2 << true << 2 << 0 << Kind::ask << 2 << true
            << "Серийный номер 2 уже выдан этим стендом (проверок: 1, прибор в отчёте)."
            << "";
        // A number below the floor that is not listed may still be checked again, with a warning
        // that the bench never recorded which device received it.
        QTest::newRow("typed, below the last given, not listed")
            << 1501 << 1200 << 1500 << 0 << false << 0 << 0 << Kind::ask << 1200 << true
            << "Серийный номер 1200 не больше последнего выданного (1500): он мог быть выдан раньше, какому прибору — "
               "стенд не записал. Следующий свободный номер — 1501."
            << "";
        // At the floor of 65535 no new number is free, yet a retest of listed 7 is still asked,
        // and the question says so.
        QTest::newRow("typed again when no number is free")
            << 65535 << 7 << 65535 << 7 << false << 0 << 0 << Kind::ask << 7 << true << "Свободных номеров нет."
            << "";
        // At 65535 with nothing to check again, the request is refused as exhausted.
        QTest::newRow("no number left") << 65535 << 65535 << 65535 << 0 << false << 0 << 0 << Kind::refuse << 0 << false
                                        << "Серийные номера исчерпаны: последний выданный — 65535."
                                        << "";
    }

    void next_serial()
    {
        QFETCH(int, known);
        QFETCH(bool, reported);
        QFETCH(QString, text);
        QFETCH(QString, note);
        SerialRequest request;
        QFETCH(int, proposed);
        QFETCH(int, typed);
        QFETCH(int, floor);
        QFETCH(int, pool_last);
        QFETCH(int, confirmed);
        request.situation.proposed = proposed;
        request.situation.typed = typed;
        request.situation.floor = floor;
        request.situation.pool_last = pool_last;
        // The ledger's last serial follows the floor, so both sides of the request agree on what
        // this bench has given.
        request.ledger.last_serial = floor;
        if (known > 0)
            request.ledger.given[known] = GivenSerial{1, reported};
        request.confirmed = confirmed;
        const SerialDecision decision = next_display_serial(request);
        QTEST(decision.kind, "kind");
        QTEST(decision.serial, "serial");
        QTEST(decision.retest, "retest");
        // An empty text column means the decision must carry no text at all; otherwise only a
        // fragment of the expected text must appear.
        if (text.isEmpty())
            QCOMPARE(decision.text, QString());
        else
            QVERIFY2(decision.text.contains(text), qPrintable(decision.text));
        // The note is compared in full.
        QCOMPARE(decision.note, note);
    }

    // The operator's verdict, the proposal «Брак» for currents outside the
    // limits and the answer to it: the display's end, the log's line and the store's verdict.
    void verdict_data()
    {
        QTest::addColumn<std::optional<Verdict>>("verdict");
        QTest::addColumn<bool>("proposal");  // the fire current is outside its limit
        QTest::addColumn<bool>("took_proposal");
        QTest::addColumn<DisplayResult>("result");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("logged");  // the log's line of the verdict: result, then detail
        QTest::addColumn<QString>("stored");  // the store's verdict and its reason
        using R = DisplayResult;
        // With 120 mA against the 100 mA limit set in verdict(), this is the text of the reject
        // proposal.
        const QString outside = "ток «Пожар» 120 мА выше предела 100 мА";
        const QString overridden = "годен вопреки пределу: «Пожар» 120 мА > 100 мА";
        // The log line gives both currents; the store gets the result and an empty reason.
        QTest::newRow("passed") << std::optional<Verdict>(Verdict{true, "35", "120", ""}) << false << false << R::passed
                                << ""
                                << "годен: ток «Дежурный» 35 мА, ток «Пожар» 120 мА"
                                << "годен|";
        // An empty fire current is logged as «не измерен», and the operator's remark becomes both
        // the reason and the stored reason.
        QTest::newRow("rejected with a reason") << std::optional<Verdict>(Verdict{false, "35", "", "мигает строка 7"})
                                                << false << false << R::rejected << "мигает строка 7"
                                                << "брак: ток «Дежурный» 35 мА, ток «Пожар» не измерен, мигает строка 7"
                                                << "брак|мигает строка 7";
        // A reject without a remark gets a default reason for the display, while the stored reason
        // stays empty.
        QTest::newRow("rejected") << std::optional<Verdict>(Verdict{false, "", "", ""}) << false << false << R::rejected
                                  << "признан браком оператором"
                                  << "брак: ток «Дежурный» не измерен, ток «Пожар» не измерен"
                                  << "брак|";
        // Without a verdict the display is stopped; verdict() blanks the stored result of a
        // stopped display, which leaves only the separator.
        QTest::newRow("no verdict") << std::optional<Verdict>() << false << false << R::stopped
                                    << "оценка оператора не дана"
                                    << "не дана: "
                                    << "|";
        // Accepting the proposal turns the operator's pass into a reject whose reason is the limit
        // text, and the log adds the proposal after the verdict.
        QTest::newRow("passed outside the limits, the proposal taken")
            << std::optional<Verdict>(Verdict{true, "35", "120", ""}) << true << true << R::rejected << outside
            << "брак: ток «Дежурный» 35 мА, ток «Пожар» 120 мА, " + outside + "; предложен брак: " + outside
            << "брак|" + outside;
        // Passing again over the proposal keeps the pass but records an override reason that
        // quotes the current and the limit.
        QTest::newRow("passed outside the limits, passed again")
            << std::optional<Verdict>(Verdict{true, "35", "120", ""}) << true << false << R::passed << overridden
            << "годен: ток «Дежурный» 35 мА, ток «Пожар» 120 мА; предложен брак: " + outside + "; " + overridden
            << "годен|" + overridden;
        // A remark is placed before the proposal in the log line and after the override in the
        // stored reason.
        QTest::newRow("passed again with a remark")
            << std::optional<Verdict>(Verdict{true, "35", "120", "мастер разрешил"}) << true << false << R::passed
            << overridden
            << "годен: ток «Дежурный» 35 мА, ток «Пожар» 120 мА, мастер разрешил; предложен брак: " + outside + "; "
                   + overridden
            << "годен|" + overridden + "; мастер разрешил";
        // When the operator rejects anyway, no question is asked; the proposal shows only in the
        // log, and the operator's remark stays the reason.
        QTest::newRow("rejected outside the limits: nothing asked, the proposal noted")
            << std::optional<Verdict>(Verdict{false, "35", "120", "нет звука"}) << true << false << R::rejected
            << "нет звука"
            << "брак: ток «Дежурный» 35 мА, ток «Пожар» 120 мА, нет звука; предложен брак: " + outside
            << "брак|нет звука";
    }

    void verdict()
    {
        QFETCH(std::optional<Verdict>, verdict);
        QFETCH(bool, proposal);
        QFETCH(bool, took_proposal);
        // Only the last limit is set, to 100; with currents of 35 and 120, propose_verdict must
        // propose a reject, while a default VerdictProposal proposes nothing.
        const CurrentLimits limits{std::nullopt, std::nullopt, std::nullopt, 100};
        const VerdictProposal proposed = proposal ? propose_verdict(limits, 35, 120) : VerdictProposal();
        QCOMPARE(proposed.proposes_reject(), proposal);
        const JudgedVerdict judged = judge_verdict(verdict, proposed, took_proposal);
        QTEST(judged.result, "result");
        QTEST(judged.reason, "reason");
        QTEST(judged.log_result + ": " + judged.log_detail, "logged");
        // A stopped display stores no result, so for the no-verdict row only "|" and the empty
        // reason remain.
        QTEST((judged.result == DisplayResult::stopped ? QString() : judged.log_result) + '|' + judged.verdict_reason,
              "stored");
        // The judged currents must match what read_current_entry parses from the typed entries,
        // empty entries included.
        if (verdict) {
            QCOMPARE(judged.standby_ma, read_current_entry(QString(), verdict->standby_current).milliamperes);
            QCOMPARE(judged.fire_ma, read_current_entry(QString(), verdict->fire_current).milliamperes);
        }
    }

    // A passed display whose number has its report row already: a second row on the operator's word only.
    void report_row_data()
    {
        QTest::addColumn<bool>("in_ledger");   // marked reported in the ledger
        QTest::addColumn<bool>("in_reports");  // a row the ПСИ button wrote
        QTest::addColumn<bool>("add_again");
        QTest::addColumn<bool>("add_row");
        QTest::addColumn<QString>("reason");
        const QString kept = "строка в отчёте уже есть, вторая не добавлена";
        // A display in neither the ledger nor the reports gets its row without a question.
        QTest::newRow("a new display") << false << false << false << true << "";
        QTest::newRow("reported, its row kept") << true << false << false << false << kept;
        // The operator's word adds a second row even though the ledger says the display was
        // reported.
        QTest::newRow("reported, accepted again") << true << false << true << true << "";
        // A row written by the ПСИ button counts the same as the ledger's reported flag.
        QTest::newRow("in a report by the ПСИ button, its row kept") << false << true << false << false << kept;
    }

    void report_row()
    {
        QFETCH(bool, in_ledger);
        QFETCH(bool, in_reports);
        QFETCH(bool, add_again);
        SerialLedgerState ledger;
        ledger.last_serial = 5;
        ledger.given[5] = GivenSerial{2, in_ledger};
        // Number 4 is marked reported, but that must not count for number 5.
        ledger.given[4] = GivenSerial{1, true};  // another number's row says nothing of this one
        const std::set<int> reported = in_reports ? std::set<int>{3, 5} : std::set<int>{3};
        const bool in_report = serial_in_report(ledger, reported, 5);
        // A display counts as in the report if either the ledger flag or the set of reported
        // numbers says so.
        QCOMPARE(in_report, in_ledger || in_reports);
        const ReportDecision decision = report_decision(in_report, add_again);
        QTEST(decision.add_row, "add_row");
        QTEST(decision.reason, "reason");
    }

    // What the window says of a display that ended, with its number or before one was given.
    void finish_texts_data()
    {
        QTest::addColumn<DisplayResult>("result");
        QTest::addColumn<int>("serial");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("status");
        using R = DisplayResult;
        // When the reason is empty, the status repeats the headline for a passed and reported
        // display.
        QTest::newRow("passed and reported") << R::passed << 1 << ""
                                             << "Прибор № 1 годен, записан в отчёт. Подключите следующий дисплей."
                                             << "Прибор № 1 годен, записан в отчёт. Подключите следующий дисплей.";
        // A passed display with a reason drops the report clause and the instruction from the
        // status and puts the reason after «годен:».
        QTest::newRow("passed, its row kept") << R::passed << 1 << "строка в отчёте уже есть, вторая не добавлена"
                                              << "Прибор № 1 годен. Подключите следующий дисплей."
                                              << "Прибор № 1 годен: строка в отчёте уже есть, вторая не добавлена";
        // For the other results the status is the headline, then ": " and the reason.
        QTest::newRow("silent") << R::silent << 0 << "Нет ответа от устройства"
                                << "Дисплей не отвечает: проверьте подключение"
                                << "Дисплей не отвечает: проверьте подключение: Нет ответа от устройства";
        QTest::newRow("rejected") << R::rejected << 1502 << "мигает"
                                  << "Прибор № 1502: брак"
                                  << "Прибор № 1502: брак: мигает";
        // With serial 0 the number is left out; with no reason the status equals the headline.
        QTest::newRow("rejected before a number") << R::rejected << 0 << ""
                                                  << "Брак"
                                                  << "Брак";
        QTest::newRow("stopped") << R::stopped << 1 << "нет связи с базой: X"
                                 << "Прибор № 1: прерван"
                                 << "Прибор № 1: прерван: нет связи с базой: X";
        QTest::newRow("stopped before a number") << R::stopped << 0 << "ошибка"
                                                 << "Прерван"
                                                 << "Прерван: ошибка";
        // A display that passed but failed to reach the report gets its own headline, with the
        // report's error as the reason.
        QTest::newRow("not in the report") << R::not_in_report << 2 << "отчёт r.xlsx: занят"
                                           << "Прибор № 2 годен, но не записан в отчёт"
                                           << "Прибор № 2 годен, но не записан в отчёт: отчёт r.xlsx: занят";
    }

    void finish_texts()
    {
        QFETCH(DisplayResult, result);
        QFETCH(int, serial);
        QFETCH(QString, reason);
        const FinishTexts texts = services::finish_texts(result, serial, reason);
        QTEST(texts.headline, "headline");
        QTEST(texts.status, "status");
    }
};

QTEST_GUILESS_MAIN(TestProductionRun)
#include "test_production_run.moc"
