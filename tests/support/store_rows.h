#pragma once
// Rows written into a production store past its own writers, through its
// connection, as benches would have left them: for the readers' tests.

#include "services/production/store.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <optional>
#include <stdexcept>

namespace testing_support {

// "2026-12-07 09:10", local time.
inline QDateTime at(const QString& local)
{
    return QDateTime::fromString(local, QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Rows written past the store's own writers, through its connection, as a bench would have left them.
class Rows {
public:
    explicit Rows(const services::ProductionStore& store) : store_(store) {}

    void exec(const QString& statement, const QVariantList& values) const
    {
        QSqlQuery query(store_.database());
        query.prepare(statement);
        for (const QVariant& value : values)
            query.addBindValue(value);
        if (!query.exec())
            throw std::runtime_error(statement.toStdString() + ": " + query.lastError().text().toStdString());
    }
    static QVariant number(int value) { return value ? QVariant(value) : QVariant(QVariant::Int); }

    void allocation(int serial, const QString& time, const QString& bench) const
    {
        exec("INSERT INTO serial_allocations (serial, bench, allocated_at, origin) VALUES (?, ?, ?, 'pool')",
             {serial, bench, at(time).toUTC()});
    }
    void unit(int serial, const QString& type, const QString& pcb, const QString& bench, const QString& who) const
    {
        exec("INSERT INTO units (serial, device_type, pcb_version, firmware_version, bench, operator_name, first_seen,"
             " last_seen) VALUES (?, ?, ?, '7', ?, ?, ?, ?)",
             {serial, type, pcb, bench, who, QDateTime::currentDateTimeUtc(), QDateTime::currentDateTimeUtc()});
    }
    void step(int serial, int attempt, const QString& time, const QString& bench, const QString& step,
              const QString& result, const QString& detail = QStringLiteral("")) const
    {
        exec("INSERT INTO steps (serial, attempt, bench, recorded_at, step, result, detail, seconds)"
             " VALUES (?, ?, ?, ?, ?, ?, ?, 1.5)",
             {number(serial), number(attempt), bench, at(time).toUTC(), step, result, detail});
    }
    void reading(int serial, const QString& time, std::optional<int> standby, std::optional<int> fire) const
    {
        exec("INSERT INTO readings (serial, recorded_at, bench, operator_name, standby_current_ma, fire_current_ma)"
             " VALUES (?, ?, 'Стенд 1', 'Иванов', ?, ?)",
             {serial, at(time).toUTC(), standby ? QVariant(*standby) : QVariant(QVariant::Int),
              fire ? QVariant(*fire) : QVariant(QVariant::Int)});
    }
    void verdict(int serial, const QString& time, const QString& verdict, const QString& proposed,
                 const QString& why) const
    {
        exec("INSERT INTO verdicts (serial, recorded_at, bench, operator_name, verdict, reason, proposed_verdict,"
             " proposed_reason) VALUES (?, ?, 'Стенд 2', 'Петров', ?, '', ?, ?)",
             {serial, at(time).toUTC(), verdict, proposed, why});
    }

private:
    const services::ProductionStore& store_;
};

}  // namespace testing_support
