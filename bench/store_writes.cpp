#include "bench/store_writes.h"

#include "services/production/statistics.h"
#include "services/production/worker.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <stdexcept>

namespace bench {

namespace {

constexpr int SCRIPT_LIMIT_MS = 180 * 1000;

QString source(int serial, const QString& what)
{
    return QStringLiteral("bench:%1/%2/%3").arg(serial).arg(what).arg(QDateTime::currentMSecsSinceEpoch());
}

// Runs the cluster script; throws its own words when it fails.
void run_script(const QString& script, const QString& action, const QString& state)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The tests' server runs without fsync for speed; a figure of a store's writes needs it on.
    environment.insert(QStringLiteral("LUMTA_POSTGRES_FSYNC"), QStringLiteral("on"));
    process.setProcessEnvironment(environment);
    process.start(script, {action, state});
    if (!process.waitForFinished(SCRIPT_LIMIT_MS) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished();
        const QString said = QString::fromUtf8(process.readAllStandardError()).trimmed();
        throw std::runtime_error((said.isEmpty() ? script + QStringLiteral(" ") + action + QStringLiteral(": ")
                                                       + process.errorString()
                                                 : said.split('\n').first())
                                     .toStdString());
    }
}

}  // namespace

std::vector<services::DisplayRecords> display_records(int serial, const QString& bench)
{
    using services::DisplayRecords;
    using services::ProductionStep;
    const QDateTime now = QDateTime::currentDateTime();
    const QString type = QStringLiteral("LUMTA-48x16");
    const QString pcb = QStringLiteral("v2.0");
    const QString who = QStringLiteral("Сидорова А.В.");
    std::vector<DisplayRecords> calls;
    const auto step = [&](const QString& name, const QString& result, const QString& detail) {
        return services::StoredStep{now, serial, serial, name, result, detail, 1.25, source(serial, name)};
    };
    const auto one_step = [&](ProductionStep which, const QString& detail) {
        DisplayRecords records;
        records.bench = bench;
        records.steps.push_back(step(services::production_step_name(which), QStringLiteral("выполнен"), detail));
        calls.push_back(records);
    };
    one_step(ProductionStep::poll, QStringLiteral("на дисплее серийный номер 0"));
    DisplayRecords unit;
    unit.bench = bench;
    unit.unit = services::StoredUnit{now, serial, type, pcb, QStringLiteral("205"), who};
    calls.push_back(unit);
    one_step(ProductionStep::identity,
             QStringLiteral("тип 1, плата 2, серийный номер %1, версия ПО 205").arg(serial));
    one_step(ProductionStep::profile, QString());
    one_step(ProductionStep::verify, QString());
    one_step(ProductionStep::functional_test, QString());
    DisplayRecords end;
    end.bench = bench;
    end.steps.push_back(step(QStringLiteral("Оценка оператора"), QStringLiteral("годен"), QString()));
    end.steps.push_back(step(QStringLiteral("Отчёт"), QStringLiteral("записан"), QStringLiteral("ПСИ_2026_03.xlsx")));
    end.steps.push_back(step(services::OUTCOME_STEP, QStringLiteral("годен"), QString()));
    end.readings.push_back({now, serial, type, pcb, QStringLiteral("205"), who, 35, 120, source(serial, "reading")});
    end.verdicts.push_back({now, serial, who, QStringLiteral("годен"), QString(), QString(), QString()});
    calls.push_back(end);
    return calls;
}

double allocation_ms(services::ProductionStore& store, const QString& bench, int count)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < count; ++i)
        store.allocate_serial(bench);
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / count;
}

double display_records_ms(services::ProductionStore& store, const QString& bench, int first_serial, int count)
{
    // Made before the clock starts: the figure is the store's.
    std::vector<std::vector<services::DisplayRecords>> displays;
    for (int serial = first_serial; serial < first_serial + count; ++serial)
        displays.push_back(display_records(serial, bench));
    QElapsedTimer timer;
    timer.start();
    for (const auto& calls : displays) {
        for (const services::DisplayRecords& records : calls)
            store.store_records(records);
    }
    return static_cast<double>(timer.nsecsElapsed()) / 1e6 / count;
}

ThrowAwayPostgres::ThrowAwayPostgres(const QString& script, const QString& state_folder)
    : script_(script), state_(state_folder)
{
    run_script(script_, QStringLiteral("start"), state_);
    QFile host(QDir(state_).filePath(QStringLiteral("host")));
    if (!host.open(QIODevice::ReadOnly)) {
        run_script(script_, QStringLiteral("stop"), state_);
        throw std::runtime_error("сервер PostgreSQL запущен, но его папка сокета не записана");
    }
    host_ = QString::fromUtf8(host.readAll()).trimmed();
    qputenv("PGPASSFILE", QDir(state_).filePath(QStringLiteral("pgpass")).toUtf8());
}

ThrowAwayPostgres::~ThrowAwayPostgres()
{
    try {
        run_script(script_, QStringLiteral("stop"), state_);
    } catch (const std::exception&) {
        // Nothing more to do here; the script stops a server left behind at its next start.
    }
}

services::StoreSettings ThrowAwayPostgres::settings() const
{
    services::StoreSettings settings;
    settings.backend = services::StoreBackend::postgresql;
    settings.connection_name = QStringLiteral("bench");
    settings.host = host_;
    settings.database = QStringLiteral("postgres");
    settings.user = QStringLiteral("lumta");
    return settings;
}

}  // namespace bench
