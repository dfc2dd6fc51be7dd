// The rules of the operator's verdict: the currents taken from the dialog,
// the limits as shown, the proposal and the text of a pass against it.

#include "services/production/verdict.h"

#include <QtTest>

using namespace services;

// Registering CurrentLimits as a metatype lets it serve as a column type in the QTest data table
// and be read back with QFETCH in proposal().
Q_DECLARE_METATYPE(services::CurrentLimits)

namespace {

// Lets int table columns encode "none": any negative value becomes nullopt, while zero stays a
// real reading. For example, current(-1) gives nullopt and current(0) gives 0.
std::optional<int> current(int milliamperes)
{
    return milliamperes < 0 ? std::nullopt : std::optional<int>(milliamperes);
}

}  // namespace

class ProductionVerdictTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs the two typed texts with the buttons expected to be enabled, the expected
    // hint, and what read_current_entry should take from the fire text alone. Empty fields disable
    // only the pass button; a number that is too large or not a whole number disables both
    // buttons.
    void entries_data()
    {
        QTest::addColumn<QString>("standby");
        QTest::addColumn<QString>("fire");
        QTest::addColumn<bool>("pass");
        QTest::addColumn<bool>("reject");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<int>("fire_taken");  // -1: none

        QTest::newRow("both typed") << "35"
                                    << "120" << true << true << QString() << 120;
        // 10000 is still accepted. The 10001 row below shows that the plausibility bound is
        // inclusive.
        QTest::newRow("zero and the highest plausible") << "0"
                                                        << "10000" << true << true << QString() << 10000;
        // Empty fields keep the reject button available. The hint names each missing field,
        // standby first, joined by "; ".
        QTest::newRow("none typed") << ""
                                    << "" << false << true
                                    << "«Годен» недоступен: не введён ток в режиме «Дежурный»; "
                                       "не введён ток в режиме «Пожар»"
                                    << -1;
        QTest::newRow("fire not typed") << "35"
                                        << "" << false << true << "«Годен» недоступен: не введён ток в режиме «Пожар»"
                                        << -1;
        // Typed 40, clicked beside the next field, typed 250: one number.
        QTest::newRow("two numbers run together") << "40250"
                                                  << "" << false << false
                                                  << "«Годен» и «Брак» недоступны: ток «Дежурный» 40250 мА больше "
                                                     "10 000 мА. Не слились ли два числа?"
                                                  << -1;
        // This sits one above the bound, so the hint flags the fire current as implausible.
        QTest::newRow("just above the plausible") << "35"
                                                  << "10001" << false << false
                                                  << "«Годен» и «Брак» недоступны: ток «Пожар» 10001 мА больше "
                                                     "10 000 мА. Не слились ли два числа?"
                                                  << -1;
        // The fire text is longer than an int can hold, yet the hint repeats the digits exactly as
        // typed. Both problems share one hint, joined by "; ", with a single closing question.
        QTest::newRow("both implausible, beyond the field")
            << "99999"
            << "123456789012" << false << false
            << "«Годен» и «Брак» недоступны: ток «Дежурный» 99999 мА больше 10 000 мА; ток «Пожар» 123456789012 мА "
               "больше 10 000 мА. Не слились ли два числа?"
            << -1;
        // A bad standby text does not stop the fire text from being taken. fire_taken stays 120
        // even though both buttons are disabled.
        QTest::newRow("not a whole number")
            << "3.5"
            << "120" << false << false << "«Годен» и «Брак» недоступны: ток «Дежурный» «3.5» — не целое число мА"
            << 120;
        // A leading minus sign is reported as "not a whole number" rather than read as a negative
        // current.
        QTest::newRow("a sign") << "35"
                                << "-1" << false << false
                                << "«Годен» и «Брак» недоступны: ток «Пожар» «-1» — не целое число мА" << -1;
    }
    // Besides checking the combined verdict, this reads the fire text on its own to check the
    // value taken and whether a problem is reported for that one field.
    void entries()
    {
        QFETCH(QString, standby);
        QFETCH(QString, fire);
        QFETCH(bool, pass);
        QFETCH(bool, reject);
        QFETCH(QString, hint);
        QFETCH(int, fire_taken);
        const VerdictEntries entries = check_verdict_entries(standby, fire);
        QCOMPARE(entries.pass_allowed, pass);
        QCOMPARE(entries.reject_allowed, reject);
        QCOMPARE(entries.hint, hint);
        // What is taken is the number typed, and only when it is taken.
        const CurrentEntry taken = read_current_entry(QStringLiteral("Пожар"), fire);
        QCOMPARE(taken.milliamperes, current(fire_taken));
        // The trailing space after the quoted mode name matches only the implausible and
        // not-a-whole-number messages, where a value follows the name. The "not typed" message
        // ends right at the name, so an empty field is expected to yield nullopt with no problem.
        QCOMPARE(taken.problem.isEmpty(), !hint.contains("«Пожар» "));
    }

    void limits_text_data()
    {
        // -1 marks a missing bound here. Zero is a real bound, as the last row shows.
        QTest::addColumn<int>("low");  // -1: none
        QTest::addColumn<int>("high");
        QTest::addColumn<QString>("text");
        QTest::newRow("both") << 20 << 40 << "от 20 до 40 мА";
        QTest::newRow("upper only") << -1 << 140 << "не больше 140 мА";
        QTest::newRow("lower only") << 20 << -1 << "не меньше 20 мА";
        QTest::newRow("none") << -1 << -1 << "без предела";
        QTest::newRow("zero is a limit") << 0 << 0 << "от 0 до 0 мА";
    }
    void limits_text()
    {
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(QString, text);
        QCOMPARE(current_limits_text(current(low), current(high)), text);
    }

    // The limits are ordered as standby low, standby high, fire low, fire high; the rows that
    // exceed 60, fall below 100 and exceed 140 confirm this order.
    void proposal_data()
    {
        QTest::addColumn<CurrentLimits>("limits");
        QTest::addColumn<int>("standby");  // -1: not measured
        QTest::addColumn<int>("fire");
        QTest::addColumn<QString>("reject_reason");
        QTest::addColumn<QString>("override_reason");

        const CurrentLimits limits{20, 60, 100, 140};
        QTest::newRow("within") << limits << 35 << 120 << QString() << QString();
        // The limits are inclusive, so values exactly on a bound produce no reason.
        QTest::newRow("on the limits") << limits << 60 << 100 << QString() << QString();
        QTest::newRow("standby above") << limits << 95 << 120 << "ток «Дежурный» 95 мА выше предела 60 мА"
                                       << "годен вопреки пределу: «Дежурный» 95 мА > 60 мА";
        QTest::newRow("fire below") << limits << 35 << 10 << "ток «Пожар» 10 мА ниже предела 100 мА"
                                    << "годен вопреки пределу: «Пожар» 10 мА < 100 мА";
        // When several limits are broken, the reasons are joined by ", " and the override text
        // takes the plural form.
        QTest::newRow("both outside")
            << limits << 95 << 150 << "ток «Дежурный» 95 мА выше предела 60 мА, ток «Пожар» 150 мА выше предела 140 мА"
            << "годен вопреки пределам: «Дежурный» 95 мА > 60 мА, «Пожар» 150 мА > 140 мА";
        // A current that was not measured is skipped rather than counted as a breach.
        QTest::newRow("not measured is not checked") << limits << -1 << -1 << QString() << QString();
        // Default-constructed limits have no bounds, so any current passes.
        QTest::newRow("no limits") << CurrentLimits{} << 9999 << 0 << QString() << QString();
        // One bound is enough to be checked: 61 is flagged against 60, while fire 0 has no bound
        // and is not checked.
        QTest::newRow("upper limit only") << CurrentLimits{std::nullopt, 60, std::nullopt, std::nullopt} << 61 << 0
                                          << "ток «Дежурный» 61 мА выше предела 60 мА"
                                          << "годен вопреки пределу: «Дежурный» 61 мА > 60 мА";
    }
    void proposal()
    {
        QFETCH(CurrentLimits, limits);
        QFETCH(int, standby);
        QFETCH(int, fire);
        QFETCH(QString, reject_reason);
        QFETCH(QString, override_reason);
        const VerdictProposal proposal = propose_verdict(limits, current(standby), current(fire));
        QCOMPARE(proposal.reject_reason, reject_reason);
        QCOMPARE(proposal.override_reason, override_reason);
        // proposes_reject() must agree with whether a reject reason was produced.
        QCOMPARE(proposal.proposes_reject(), !reject_reason.isEmpty());
    }
};

// The tests run without a GUI application object, since no widgets are needed.
QTEST_GUILESS_MAIN(ProductionVerdictTest)
#include "test_production_verdict.moc"
