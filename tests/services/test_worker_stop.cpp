// The workers' one way to stop: a stop asked before the run has begun is kept,
// so the run ends without touching the line. The ports here do not exist: a
// worker that went on anyway would try them (and show it).

#include "core/globals.h"
#include "protocol/bus_scan.h"
#include "services/service_kit/workers.h"

#include <QtTest>

#include <functional>
#include <memory>

using namespace services;

namespace {

// A device path that cannot exist, so a worker that opened the line anyway would fail on it and
// leave a trace in what line_work reports.
constexpr char NO_PORT[] = "/nonexistent/lumta-tty";

// One row per kind of worker: make builds it unstarted, request_stop asks it to stop, and
// line_work reports what the run did. Each lambda casts the QThread back to the type that make
// built, so the three must agree.
struct StopCase {
    std::function<std::unique_ptr<QThread>()> make;
    std::function<void(QThread&)> request_stop;
    // What the run did with the line; empty when it did nothing.
    std::function<QString(QThread&)> line_work;
};

}  // namespace

// Lets a StopCase travel by value through a QTest data column.
Q_DECLARE_METATYPE(StopCase)

class TestWorkerStop : public QObject {
    Q_OBJECT

private slots:
    void stop_before_the_run_is_kept_data()
    {
        QTest::addColumn<StopCase>("worker");
        QTest::newRow("bus scan") << StopCase{
            [] {
                // Many polls and a short pause after a port error mean the run cannot end early on
                // its own, so an early end comes from the stop.
                auto scan = std::make_unique<protocol::Device_polling_via_modbus>();
                scan->port = NO_PORT;
                scan->speeds = {115200};
                scan->port_error_pause = std::chrono::milliseconds(10);
                scan->poll_count = 1000000;
                return std::unique_ptr<QThread>(std::move(scan));
            },
            [](QThread& worker) { static_cast<protocol::Device_polling_via_modbus&>(worker).request_stop(); },
            [](QThread& worker) {
                const int address = static_cast<protocol::Device_polling_via_modbus&>(worker).address;
                // An address of 0 counts as nothing polled; any other address becomes a non-empty
                // message, so the final QCOMPARE fails and shows it.
                return address == 0 ? QString() : QStringLiteral("опрошен адрес %1").arg(address);
            }};
        QTest::newRow("line check") << StopCase{
            [] {
                ServiceTarget target;
                target.port = NO_PORT;
                return std::unique_ptr<QThread>(std::make_unique<Thread_line_check>(target, 3));
            },
            [](QThread& worker) { static_cast<Thread_line_check&>(worker).request_stop(); },
            [](QThread& worker) {
                const auto& check = static_cast<Thread_line_check&>(worker);
                // No rows and no failure mean the check never began.
                return check.rows().empty() && !check.failure ? QString() : QStringLiteral("проверка шла");
            }};
        QTest::newRow("identify") << StopCase{
            [] {
                ServiceTarget target;
                target.port = NO_PORT;
                return std::unique_ptr<QThread>(std::make_unique<Thread_identify>(target, std::chrono::seconds(1)));
            },
            [](QThread& worker) { static_cast<Thread_identify&>(worker).request_stop(); },
            [](QThread& worker) {
                const auto& identify = static_cast<Thread_identify&>(worker);
                return identify.outcomes.empty() && !identify.failure ? QString() : QStringLiteral("показ шёл");
            }};
    }
    void stop_before_the_run_is_kept()
    {
        QFETCH(StopCase, worker);
        // The shared polling list gets one address, so an empty list cannot be the reason a run
        // leaves the line alone.
        SLAVE_ADDRESSES_LIST_FOR_POLLING.replace({5});
        const std::unique_ptr<QThread> thread = worker.make();
        // The stop is asked before start(); this order is what the test checks.
        worker.request_stop(*thread);
        thread->start();
        // Bounds the test at 10 s; false means the run never ended.
        QVERIFY2(thread->wait(10000), "the run did not end");
        QCOMPARE(worker.line_work(*thread), QString());
    }
};

QTEST_GUILESS_MAIN(TestWorkerStop)
#include "test_worker_stop.moc"
