/*
 * Decides the number of the next display. The next free number is one past the higher of the
 * bench's floor and the pool's top. choose_serial weighs a typed number against it and against the
 * highest allowed, and answers take, check again, refuse or ask, with the text for the operator.
 * pool_last_serial and bench_serial_floor read the two sides of that next number: the store's
 * pool, and this bench's ledger with its reports.
 */
#include "services/production/serial.h"

#include "services/production/report_writer.h"

#include <QFileInfo>

#include <algorithm>

namespace services {

namespace {

// "номера 8…99 не будут выданы", "номер 8 не будет выдан"
QString skipped_text(int first, int last)
{
    return first == last ? QStringLiteral("номер %1 не будет выдан").arg(first)
                         : QStringLiteral("номера %1…%2 не будут выданы").arg(first).arg(last);
}

}  // namespace

int next_serial(const SerialSituation& situation)
{
    // For example, floor 7 and pool_last 12 give 13.
    return std::max(situation.floor, situation.pool_last) + 1;
}

SerialChoice choose_serial(const SerialSituation& situation)
{
    const int next = next_serial(situation);
    const int typed = situation.typed;
    const QString free_text = next <= situation.highest ? QStringLiteral("Следующий свободный номер — %1.").arg(next)
                                                        : QStringLiteral("Свободных номеров нет.");
    // Not typed: the proposal stands for whatever the pool gives next.
    if (typed == situation.proposed || typed == next) {
        // Past `highest` nothing is given, and the text names next - 1 as the last one given.
        if (next > situation.highest)
            return {SerialChoice::Kind::refuse, 0,
                    QStringLiteral("Серийные номера исчерпаны: последний выданный — %1.").arg(next - 1)};
        return {SerialChoice::Kind::take, next, QString()};
    }
    // A number at or under the floor was given before, so the display is checked again under it
    // rather than given a new one.
    if (typed <= situation.floor)
        return {SerialChoice::Kind::check_again, typed, QString()};
    // A number above the floor but below next was given by the pool elsewhere.
    if (typed < next) {
        return {SerialChoice::Kind::refuse, 0,
                QStringLiteral("Серийный номер %1 уже выдан из общего пула другим стендом или программой. %2")
                    .arg(typed)
                    .arg(free_text)};
    }
    // For example, next 8 and typed 100 skip 92 numbers. Within gap_limit the operator is asked,
    // told "номера 8…99 не будут выданы".
    const int skipped = typed - next;
    if (skipped > situation.gap_limit) {
        return {SerialChoice::Kind::refuse, 0,
                QStringLiteral("Серийный номер %1 слишком далеко от следующего свободного (%2): пропуск %2…%3 "
                               "больше допустимого, %4 номеров. Номера общие для всех стендов, и опечатка "
                               "израсходовала бы их. Проверьте номер; предел задаёт serial_gap_limit в разделе "
                               "[PRODUCTION] settings.ini.")
                    .arg(typed)
                    .arg(next)
                    .arg(typed - 1)
                    .arg(situation.gap_limit)};
    }
    return {SerialChoice::Kind::ask, typed,
            QStringLiteral("Серийный номер %1 больше следующего свободного (%2): %3 ни одним стендом.\n\n"
                           "Выдать прибору номер %1?")
                .arg(typed)
                .arg(next)
                .arg(skipped_text(next, typed - 1))};
}

int pool_last_serial(const StoreSettings& settings)
{
    // An sqlite file that does not exist yet counts as an empty pool, without opening the store.
    if (settings.backend == StoreBackend::sqlite && !QFileInfo::exists(settings.sqlite_path))
        return 0;
    return ProductionStore(settings).last_serial();
}

BenchFloor bench_serial_floor(const QString& logs_folder, const QString& reports_folder, const QDate& date)
{
    const ReportedSerials reported = highest_reported_serial(reports_folder, date);
    return {SerialLedger(logs_folder).last_serial(), reported.highest, reported.unreadable};
}

}  // namespace services
