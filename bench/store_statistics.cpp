#include "bench/store_statistics.h"

#include "services/production/statistics.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <random>
#include <stdexcept>

namespace bench {

namespace {

const QStringList STEPS = {
    QStringLiteral("Опрос"),    QStringLiteral("Идентификация"),       QStringLiteral("Профиль"),
    QStringLiteral("Проверка"), QStringLiteral("Функциональный тест"), QStringLiteral("Оценка оператора")};
const QStringList BENCHES = {QStringLiteral("Стенд 1"), QStringLiteral("Стенд 2"), QStringLiteral("Стенд 3")};
const QStringList OPERATORS = {QStringLiteral("Иванов"), QStringLiteral("Петров"), QStringLiteral("Сидорова"),
                               QStringLiteral("Кузнецов")};
const QStringList PCB_VERSIONS = {QStringLiteral("v1.2"), QStringLiteral("v1.3"), QStringLiteral("v2.0")};

// A statement prepared once and run for each row.
class Insert {
public:
    Insert(const QSqlDatabase& db, const QString& statement) : query_(db)
    {
        if (!query_.prepare(statement))
            throw std::runtime_error(query_.lastError().text().toStdString());
    }
    void run(const QVariantList& values)
    {
        for (int i = 0; i < values.size(); ++i)
            query_.bindValue(i, values[i]);
        if (!query_.exec())
            throw std::runtime_error(query_.lastError().text().toStdString());
    }

private:
    QSqlQuery query_;
};

}  // namespace

GeneratedStore generate_production(const services::ProductionStore& store, int units, const QDate& first_day,
                                   unsigned seed)
{
    QSqlDatabase db = store.database();
    if (!db.transaction())
        throw std::runtime_error(db.lastError().text().toStdString());
    Insert allocation(db, QStringLiteral("INSERT INTO serial_allocations (serial, bench, allocated_at, origin)"
                                         " VALUES (?, ?, ?, 'pool')"));
    Insert unit(db, QStringLiteral(
                        "INSERT INTO units (serial, device_type, pcb_version, firmware_version, bench,"
                        " operator_name, first_seen, last_seen) VALUES (?, 'LUMTA-48x16', ?, '12', ?, ?, ?, ?)"));
    Insert step(db,
                QStringLiteral("INSERT INTO steps (serial, attempt, bench, recorded_at, step, result, detail, seconds)"
                               " VALUES (?, ?, ?, ?, ?, ?, '', 2.5)"));
    Insert reading(db, QStringLiteral("INSERT INTO readings (serial, recorded_at, bench, operator_name,"
                                      " standby_current_ma, fire_current_ma) VALUES (?, ?, ?, ?, ?, ?)"));

    std::mt19937 random(seed);
    const auto pick = [&random](const QStringList& list) {
        return list[static_cast<int>(random() % static_cast<unsigned>(list.size()))];
    };
    std::normal_distribution<double> standby(32, 4);
    std::normal_distribution<double> fire(118, 9);
    GeneratedStore generated;
    generated.first_day = first_day;
    generated.last_day = first_day.addDays(364);
    const QDateTime start(first_day, QTime(6, 0));
    const qint64 year_seconds = 364LL * 24 * 3600;
    int attempt = 0;
    for (int serial = 1; serial <= units; ++serial) {
        // Spread evenly over the year, in order of serial numbers.
        QDateTime time = start.addSecs(year_seconds * (serial - 1) / units).toUTC();
        const QString bench = pick(BENCHES);
        const QString who = pick(OPERATORS);
        const QString pcb = pick(PCB_VERSIONS);
        // The pool ends at 65535; more displays than that only for the figures, which read no allocation.
        if (serial <= services::ProductionStore::HIGHEST_SERIAL)
            allocation.run({serial, bench, time});
        unit.run({serial, pcb, bench, who, time, time});
        bool passed = false;
        for (int tries = 0; tries < 3 && !passed; ++tries) {
            ++attempt;
            // About one display in five fails a step.
            const int failing = random() % 5 == 0 ? static_cast<int>(random() % STEPS.size()) : -1;
            for (int index = 0; index < STEPS.size(); ++index) {
                time = time.addSecs(10);
                const bool failed = index == failing;
                const QString result =
                    failed ? (index == STEPS.size() - 1 ? QStringLiteral("брак") : QStringLiteral("ошибка"))
                           : (index == STEPS.size() - 1 ? QStringLiteral("годен") : QStringLiteral("выполнен"));
                step.run({serial, attempt, bench, time, STEPS[index], result});
                ++generated.steps;
                if (failed)
                    break;
            }
            passed = failing < 0;
            step.run({serial, attempt, bench, time, services::OUTCOME_STEP,
                      passed ? QStringLiteral("годен") : QStringLiteral("брак")});
            ++generated.steps;
            time = time.addSecs(600);
        }
        if (passed)
            reading.run({serial, time, bench, who, static_cast<int>(standby(random)), static_cast<int>(fire(random))});
    }
    if (!db.commit())
        throw std::runtime_error(db.lastError().text().toStdString());
    generated.units = units;
    return generated;
}

double statistics_seconds(const services::ProductionStore& store, const GeneratedStore& generated)
{
    QElapsedTimer timer;
    timer.start();
    const services::ProductionStatistics figures =
        services::production_statistics(store, generated.first_day, generated.last_day);
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    if (figures.total.units != generated.units)
        throw std::runtime_error("статистика: приборов " + std::to_string(figures.total.units) + " из "
                                 + std::to_string(generated.units));
    return seconds;
}

}  // namespace bench
