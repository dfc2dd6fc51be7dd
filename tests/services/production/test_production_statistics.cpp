// The figures of the production store, against both back-ends from one table:
// a store filled with displays whose figures are known, an empty period, a
// serial number never given.

#include "services/production/statistics.h"
#include "services/production/store.h"
#include "tests/support/store_rows.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace services;
using testing_support::Rows;

namespace {

// Runs production_statistics and unit_history over a store that fill loads with displays whose
// figures were worked out by hand, on both back-ends. SQLite lives in a per-row temporary folder;
// PostgreSQL gets a fresh database for each row on the server whose host the fixture recorded. The
// helpers outcomes, yields and by_name flatten the results into strings so that whole tables
// compare at once. check_reconciled asserts that every table adds up to the period's total.
const QString SQLITE = QStringLiteral("sqlite");
const QString POSTGRESQL = QStringLiteral("postgresql");

// Displays of December 2026 (7 and 14 are Mondays) whose figures are worked out by hand.
void fill(const ProductionStore& store)
{
    const Rows rows(store);
    // 101: passed at once.
    rows.unit(101, "LUMTA-A", "v1", "Стенд 1", "Иванов");
    rows.step(101, 1, "2026-12-07 09:00", "Стенд 1", "Опрос", "выполнен");
    // Only the rows named OUTCOME_STEP carry a check's result. The expected failures_by_step
    // counts only the named steps of 102, 104 and 109 that did not succeed.
    rows.step(101, 1, "2026-12-07 09:01", "Стенд 1", OUTCOME_STEP, "годен");
    rows.reading(101, "2026-12-07 09:01", 30, 120);
    // 102: its profile failed, passed the next day.
    rows.allocation(102, "2026-12-07 09:10", "Стенд 2");
    rows.unit(102, "LUMTA-A", "v2", "Стенд 2", "Петров");
    // 102's first attempt is rejected, so it is not first-pass. It still counts as passed, because
    // its last outcome, on the next day, is a pass. It is placed on the day of its first check.
    rows.step(102, 2, "2026-12-07 09:11", "Стенд 2", "Профиль", "ошибка", "нет ответа на запись");
    rows.step(102, 2, "2026-12-07 09:12", "Стенд 2", OUTCOME_STEP, "брак", "ошибка шага «Профиль»");
    rows.step(102, 3, "2026-12-08 10:00", "Стенд 2", OUTCOME_STEP, "годен");
    rows.verdict(102, "2026-12-08 10:00", "годен", "брак", "ток дежурного режима 45 мА выше 40 мА");
    rows.reading(102, "2026-12-08 10:00", 45, 150);
    // 103: passed; its report row was not saved.
    rows.unit(103, "LUMTA-A", "v1", "Стенд 1", "Иванов");
    // 103's only outcome is none of the usual results, yet the expected tables count it as passed
    // and first-pass.
    rows.step(103, 4, "2026-12-08 11:00", "Стенд 1", OUTCOME_STEP, "не записан в отчёт");
    // 104: rejected by the operator, the next week.
    rows.unit(104, "LUMTA-B", "v1", "Стенд 1", "Иванов");
    rows.step(104, 5, "2026-12-14 08:00", "Стенд 1", "Оценка оператора", "брак");
    rows.step(104, 5, "2026-12-14 08:00", "Стенд 1", OUTCOME_STEP, "брак");
    rows.reading(104, "2026-12-14 08:00", 60, std::nullopt);
    // 105: passed before the period, rejected in it when checked again; no unit row.
    rows.step(105, 6, "2026-12-05 12:00", "Стенд 1", OUTCOME_STEP, "годен");
    rows.step(105, 7, "2026-12-09 12:00", "Стенд 1", OUTCOME_STEP, "брак");
    // 106: after the period.
    rows.step(106, 8, "2026-12-21 12:00", "Стенд 1", OUTCOME_STEP, "годен");
    rows.reading(106, "2026-12-21 12:00", 10, 10);
    // 107: stopped, then passed.
    rows.step(107, 9, "2026-12-15 12:00", "Стенд 2", OUTCOME_STEP, "прерван");
    rows.step(107, 10, "2026-12-15 12:30", "Стенд 2", OUTCOME_STEP, "годен");
    // 108: stopped, never checked again.
    rows.allocation(108, "2026-12-16 09:00", "Стенд 2");
    rows.unit(108, "LUMTA-A", "v2", "Стенд 2", "Петров");
    rows.step(108, 12, "2026-12-16 09:01", "Стенд 2", "Опрос", "выполнен");
    rows.step(108, 12, "2026-12-16 09:02", "Стенд 2", OUTCOME_STEP, "прерван", "нет связи с базой");
    // 109: its check has steps and no outcome (under way, or the program was closed); no unit row.
    rows.allocation(109, "2026-12-17 09:00", "Стенд 1");
    // 109 has steps but no outcome, so it is unfinished. With no unit row it falls under the
    // unnamed version and operator, but the steps still give it a bench.
    rows.step(109, 13, "2026-12-17 09:01", "Стенд 1", "Профиль", "ошибка");
    // 110: a number given to a script, never checked: no display of the figures.
    rows.allocation(110, "2026-12-17 10:00", "Сценарий");
    // A display that did not answer: no serial number.
    rows.step(0, 11, "2026-12-07 13:00", "Стенд 1", "Опрос", "нет ответа");
    // Serial 0, like 110 which has only an allocation, is no display of the figures. Serial 0
    // appears only under attempts_without_serial.
    rows.step(0, 11, "2026-12-07 13:00", "Стенд 1", OUTCOME_STEP, "не отвечает");
}

// "units passed rejected stopped unfinished"
QString outcomes(const OutcomeCounts& counts)
{
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(counts.units)
        .arg(counts.passed)
        .arg(counts.rejected)
        .arg(counts.stopped)
        .arg(counts.unfinished);
}

// "label first-pass | units passed rejected stopped unfinished" per row.
QStringList yields(const std::vector<YieldRow>& rows)
{
    QStringList lines;
    for (const YieldRow& row : rows)
        lines << QStringLiteral("%1 %2 | %3").arg(row.label).arg(row.passed_first).arg(outcomes(row));
    return lines;
}

// "name: units passed rejected stopped unfinished" per name.
QStringList by_name(const OutcomesByName& units)
{
    QStringList lines;
    for (const auto& [name, counts] : units)
        lines << name + ": " + outcomes(counts);
    return lines;
}

// Every display in one outcome, and every table adding up to the period's displays.
void check_reconciled(const ProductionStatistics& figures)
{
    // A row is whole when its four outcomes add up to its units.
    const auto whole = [](const OutcomeCounts& counts) {
        return counts.passed + counts.rejected + counts.stopped + counts.unfinished == counts.units;
    };
    // The sum returns -1 as soon as a row is not whole, so the comparison with the total fails
    // instead of hiding the mismatch.
    const auto sum = [&](const auto& rows) {
        int units = 0;
        for (const auto& row : rows) {
            if (!whole(row))
                return -1;
            units += row.units;
        }
        return units;
    };
    // The counts are copied out of the map's entries so that the same sum serves the by-name
    // tables.
    const auto sum_by = [&](const OutcomesByName& units) {
        std::vector<OutcomeCounts> rows;
        for (const auto& entry : units)
            rows.push_back(entry.second);
        return sum(rows);
    };
    QVERIFY(whole(figures.total));
    QCOMPARE(sum(figures.days), figures.total.units);
    QCOMPARE(sum(figures.weeks), figures.total.units);
    QCOMPARE(sum(figures.months), figures.total.units);
    QCOMPARE(sum_by(figures.units_by_pcb_version), figures.total.units);
    QCOMPARE(sum_by(figures.units_by_operator), figures.total.units);
    QCOMPARE(sum_by(figures.units_by_bench), figures.total.units);
}

}  // namespace

class TestProductionStatistics : public QObject {
    Q_OBJECT

    QString postgres_host_;
    // init recreates this folder before every test row, so each SQLite store starts in an empty
    // folder of its own.
    std::unique_ptr<QTemporaryDir> folder_;

    // A new, empty store of the back-end named by the row's "backend".
    StoreSettings fresh_store()
    {
        QFETCH(QString, backend);
        StoreSettings settings;
        settings.bench = QStringLiteral("Стенд 1");
        if (backend == SQLITE) {
            settings.sqlite_path = QDir(folder_->path()).filePath(PRODUCTION_STORE_FILENAME);
            return settings;
        }
        settings.backend = StoreBackend::postgresql;
        settings.host = postgres_host_;
        settings.user = QStringLiteral("lumta");
        // Id128 gives the UUID as bare hex digits, a name that CREATE DATABASE accepts without
        // quotes.
        const QString database = QStringLiteral("stats_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        {
            // The handle lives only inside this block, so no copy of it remains when
            // removeDatabase runs. The database is created through the server's postgres database.
            QSqlDatabase server = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), database);
            server.setHostName(settings.host);
            server.setUserName(settings.user);
            server.setDatabaseName(QStringLiteral("postgres"));
            // A failure to connect or to create the database throws with the server's message, and
            // the row fails.
            if (!server.open() || !QSqlQuery(server).exec(QStringLiteral("CREATE DATABASE %1").arg(database)))
                throw std::runtime_error(server.lastError().text().toStdString());
            server.close();
        }
        QSqlDatabase::removeDatabase(database);
        settings.database = database;
        return settings;
    }

    static void backends()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << SQLITE;
        QTest::newRow("postgresql") << POSTGRESQL;
    }

private slots:
    void initTestCase()
    {
        // POSTGRES_STATE is the folder where the fixture left the server's host and password
        // files. With no host, initTestCase fails and none of the tests run.
        const QString state = QStringLiteral(POSTGRES_STATE);
        QFile host(QDir(state).filePath("host"));
        if (host.open(QIODevice::ReadOnly))
            postgres_host_ = QString::fromUtf8(host.readAll()).trimmed();
        QVERIFY2(!postgres_host_.isEmpty(),
                 qPrintable("no PostgreSQL server: start it with tests/support/postgres-cluster.sh start " + state));
        // libpq reads the password from the file that PGPASSFILE names.
        qputenv("PGPASSFILE", QDir(state).filePath("pgpass").toUtf8());
    }

    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
    }

    void figures_of_known_displays_data() { backends(); }
    void figures_of_known_displays()
    {
        const ProductionStore store(fresh_store());
        fill(store);
        CurrentLimitTable limits;
        limits["LUMTA-A"] = CurrentLimits{20, 40, 100, 140};
        // The period covers two whole weeks, Monday to Sunday, so 106, checked on the following
        // Monday, lies outside it.
        const ProductionStatistics figures =
            production_statistics(store, QDate(2026, 12, 7), QDate(2026, 12, 20), limits);

        // Each display counts once, on the day of its first check, with its last outcome. 102
        // falls on the first day beside 101 and ends passed. The second day holds only 103.
        QCOMPARE(yields(figures.days),
                 QStringList({"2026-12-07 1 | 2 2 0 0 0", "2026-12-08 1 | 1 1 0 0 0", "2026-12-14 0 | 1 0 1 0 0",
                              "2026-12-15 0 | 1 1 0 0 0", "2026-12-16 0 | 1 0 0 1 0", "2026-12-17 0 | 1 0 0 0 1"}));
        // These are ISO weeks. The first holds 101 to 103, all passed, two of them first time. The
        // second holds 104, 107, 108 and 109, one of each outcome.
        QCOMPARE(yields(figures.weeks), QStringList({"2026-W50 2 | 3 3 0 0 0", "2026-W51 0 | 4 1 1 1 1"}));
        QCOMPARE(yields(figures.months), QStringList({"2026-12 2 | 7 4 1 1 1"}));
        QCOMPARE(yields({figures.total}), QStringList({"2026-12-07 — 2026-12-20 2 | 7 4 1 1 1"}));
        // Two of seven pass first time (101 and 103), and four of seven pass in the end (101, 102,
        // 103 and 107).
        QCOMPARE(figures.total.first_pass_yield(), 100.0 * 2 / 7);
        QCOMPARE(figures.total.final_yield(), 100.0 * 4 / 7);

        // The silent display's poll is no failed step of a display: it is a check without a number.
        QCOMPARE(figures.failures_by_step, FailureCounts({{"Оценка оператора", 1}, {"Профиль", 2}}));
        QCOMPARE(figures.attempts_without_serial, FailureCounts({{"не отвечает", 1}}));
        // Version and operator come from the unit rows. 101, 103 and 104 share one version, and
        // 102 and 108 share the other. 107 and 109 have no unit row and so are unnamed. Benches
        // come from the steps, so every display has one.
        QCOMPARE(by_name(figures.units_by_pcb_version),
                 QStringList({"v1: 3 2 1 0 0", "v2: 2 1 0 1 0", "не указан: 2 1 0 0 1"}));
        QCOMPARE(by_name(figures.units_by_operator),
                 QStringList({"Иванов: 3 2 1 0 0", "Петров: 2 1 0 1 0", "не указан: 2 1 0 0 1"}));
        QCOMPARE(by_name(figures.units_by_bench), QStringList({"Стенд 1: 4 2 1 0 1", "Стенд 2: 3 2 0 1 0"}));
        check_reconciled(figures);

        const CurrentDistribution& standby = figures.standby_current;
        // The standby readings of 101, 102 and 104 fall in the period. Only the first type has
        // limits: 30 is within 20 to 40 and 45 is above. 104's 60 is unchecked because its type
        // has no limits.
        QCOMPARE(standby.values, std::vector<int>({30, 45, 60}));
        QCOMPARE(std::vector<int>({standby.below, standby.within, standby.above, standby.unchecked}),
                 std::vector<int>({0, 1, 1, 1}));
        QCOMPARE(*standby.median(), 45.0);
        QCOMPARE(*standby.mean(), 45.0);
        // Three bins over 30 to 60 hold one reading each. The expected edges put the first bin at
        // 30 to 40 and the last at 52 to 62.
        const auto bins = standby.histogram(3);
        QCOMPARE(int(bins.size()), 3);
        QCOMPARE(std::vector<int>({bins[0].count, bins[1].count, bins[2].count}), std::vector<int>({1, 1, 1}));
        QCOMPARE(std::vector<int>({bins[0].from, bins[0].to, bins[2].from, bins[2].to}),
                 std::vector<int>({30, 40, 52, 62}));
        const CurrentDistribution& fire = figures.fire_current;
        // 104 has no fire reading, so it adds no value and is not counted even as unchecked. 120
        // is within 100 to 140, and 150 is above.
        QCOMPARE(fire.values, std::vector<int>({120, 150}));
        QCOMPARE(std::vector<int>({fire.below, fire.within, fire.above, fire.unchecked}),
                 std::vector<int>({0, 1, 1, 0}));

        // Without limits every reading is only counted.
        const ProductionStatistics unlimited = production_statistics(store, QDate(2026, 12, 7), QDate(2026, 12, 20));
        QVERIFY(!unlimited.limits_known);
        QCOMPARE(unlimited.standby_current.unchecked, 3);
        QCOMPARE(unlimited.standby_current.within + unlimited.standby_current.above, 0);
    }

    // A period with nothing in it, and one whose end is before its start.
    void an_empty_period_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QDate>("from");
        QTest::addColumn<QDate>("to");
        for (const QString& backend : {SQLITE, POSTGRESQL}) {
            // The first row is a month after all the data. The second is the same two weeks given
            // end first.
            QTest::addRow("%s nothing", qPrintable(backend)) << backend << QDate(2027, 1, 1) << QDate(2027, 1, 31);
            QTest::addRow("%s reversed", qPrintable(backend)) << backend << QDate(2026, 12, 20) << QDate(2026, 12, 7);
        }
    }
    void an_empty_period()
    {
        QFETCH(QDate, from);
        QFETCH(QDate, to);
        const ProductionStore store(fresh_store());
        fill(store);
        const ProductionStatistics figures = production_statistics(store, from, to);
        // Both periods must give empty tables, a zero yield with no units instead of a division by
        // zero, and no median or histogram bins.
        QVERIFY(figures.days.empty() && figures.weeks.empty() && figures.months.empty());
        QCOMPARE(figures.total.units, 0);
        QCOMPARE(figures.total.first_pass_yield(), 0.0);
        QVERIFY(figures.failures_by_step.empty() && figures.units_by_bench.empty());
        QVERIFY(figures.attempts_without_serial.empty());
        QVERIFY(figures.standby_current.values.empty() && figures.fire_current.values.empty());
        QVERIFY(!figures.standby_current.median() && figures.standby_current.histogram(10).empty());
    }

    // Every event of one display in time order; at one moment the step comes
    // before the reading and the verdict.
    void history_of_a_display_data() { backends(); }
    void history_of_a_display()
    {
        const ProductionStore store(fresh_store());
        fill(store);
        // 102 has the fullest history: an allocation, steps from two attempts, a reading and a
        // verdict.
        const UnitHistory history = unit_history(store, 102);
        QVERIFY(history.known);
        QCOMPARE(history.device_type, QStringLiteral("LUMTA-A"));
        QCOMPARE(history.pcb_version, QStringLiteral("v2"));
        QCOMPARE(history.operator_name, QStringLiteral("Петров"));
        QStringList lines;
        // Each event is flattened into one line. Attempt is 0 for events that are not steps, and
        // the bench is taken from each event, since the measurement's bench differs from the
        // steps' bench.
        for (const UnitEvent& event : history.events) {
            lines << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                         .arg(event.time.toString(QStringLiteral("MM-dd HH:mm")), unit_event_kind_name(event.kind),
                              event.bench)
                         .arg(event.attempt)
                         .arg(event.what, event.result, event.detail);
        }
        const QStringList expected = {
            "12-07 09:10 выдача номера Стенд 2 0 Выдан номер из общего пула ",
            "12-07 09:11 шаг Стенд 2 2 Профиль ошибка нет ответа на запись",
            "12-07 09:12 шаг Стенд 2 2 Итог брак ошибка шага «Профиль»",
            "12-08 10:00 шаг Стенд 2 3 Итог годен ",
            "12-08 10:00 измерение Стенд 1 0 Измерение  Дежурный 45 мА, Пожар 150 мА, оператор Иванов",
            "12-08 10:00 оценка Стенд 2 0 Оценка годен предложено: брак (ток дежурного режима 45 мА выше 40 мА); "
            "оператор Петров",
        };
        QCOMPARE(lines, expected);

        // Known from its steps only.
        const UnitHistory steps_only = unit_history(store, 105);
        // 105 has no unit row and no allocation, yet its two outcome steps make it known, with an
        // empty device type.
        QVERIFY(steps_only.known);
        QVERIFY(steps_only.device_type.isEmpty());
        QCOMPARE(int(steps_only.events.size()), 2);
    }

    void a_serial_never_given_data() { backends(); }
    void a_serial_never_given()
    {
        const ProductionStore store(fresh_store());
        fill(store);
        // 999 was never allocated or checked, so it is not known and has no events. The requested
        // serial is still echoed back.
        const UnitHistory history = unit_history(store, 999);
        QVERIFY(!history.known);
        QVERIFY(history.events.empty());
        QCOMPARE(history.serial, 999);
    }
};

QTEST_GUILESS_MAIN(TestProductionStatistics)
#include "test_production_statistics.moc"
