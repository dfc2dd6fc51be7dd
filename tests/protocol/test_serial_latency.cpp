// The request for a serial driver's low latency: a pseudo-terminal (like many
// drivers) refuses it, which leaves the port as it was, and the link works on;
// the refusal is told on standard error once per port.

#include "core/console.h"
#include "protocol/modbus.h"
#include "protocol/serial_latency.h"
#include "tests/support/sim_bus.h"

#include <QtTest>

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

using namespace protocol;

using testing_support::SimBus;
using testing_support::display_at;

namespace {

// An open descriptor of some kind, closed when it goes.
struct Descriptor {
    int fd = -1;
    int other = -1;  // the second end of a pipe or the master of a pseudo-terminal
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
        if (other >= 0)
            ::close(other);
    }
};

void open_pseudo_terminal(Descriptor& descriptor)
{
    descriptor.other = ::posix_openpt(O_RDWR | O_NOCTTY);
    QVERIFY(descriptor.other >= 0);
    QVERIFY(::grantpt(descriptor.other) == 0 && ::unlockpt(descriptor.other) == 0);
    descriptor.fd = ::open(::ptsname(descriptor.other), O_RDWR | O_NOCTTY);
    QVERIFY(descriptor.fd >= 0);
}

void open_pipe(Descriptor& descriptor)
{
    int ends[2];
    QVERIFY(::pipe(ends) == 0);
    descriptor.fd = ends[0];
    descriptor.other = ends[1];
}

// Whatever this process writes to standard error while it lives.
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        if (!file_.open() || saved_ < 0 || ::dup2(file_.handle(), STDERR_FILENO) < 0)
            qFatal("cannot capture standard error");
    }
    ~StderrCapture() { restore(); }

    QStringList lines()
    {
        restore();
        file_.seek(0);
        return QString::fromUtf8(file_.readAll()).split('\n', Qt::SkipEmptyParts);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }

    QTemporaryFile file_;
    int saved_ = -1;
};

}  // namespace

class TestSerialLatency : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifndef Q_OS_LINUX
        QSKIP("the driver is asked for low latency on Linux only");
#endif
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void refusal_leaves_the_port_as_it_was_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::newRow("pseudo-terminal") << true;
        QTest::newRow("pipe") << false;
    }

    void refusal_leaves_the_port_as_it_was()
    {
        QFETCH(bool, terminal);
        Descriptor descriptor;
        if (terminal)
            open_pseudo_terminal(descriptor);
        else
            open_pipe(descriptor);
        termios before{};
        if (terminal)
            QCOMPARE(::tcgetattr(descriptor.fd, &before), 0);
        const int flags_before = ::fcntl(descriptor.fd, F_GETFL);

        const LowLatencyResult result = request_low_latency(descriptor.fd);
        QCOMPARE(result.answer, LowLatencyAnswer::refused);
        QVERIFY(!result.reason.isEmpty());

        QCOMPARE(::fcntl(descriptor.fd, F_GETFL), flags_before);
        if (terminal) {
            termios after{};
            QCOMPARE(::tcgetattr(descriptor.fd, &after), 0);
            QCOMPARE(std::memcmp(&before, &after, sizeof before), 0);
        }
    }

    // Told once per port however many requests follow; the display answers every one.
    void link_works_on_and_the_refusal_is_told_once_per_port()
    {
        SimBus first({display_at(127)});
        SimBus second({display_at(5)});
        StderrCapture captured;
        ConsoleCapture console;

        modbus_init(first.port(), 127, 115200);
        for (int poll = 0; poll < 3; ++poll)
            QCOMPARE(read_status_register().value(QStringLiteral("received_address")).toInt(), 127);
        modbus_init(second.port(), 5, 115200);
        QCOMPARE(read_status_register().value(QStringLiteral("received_address")).toInt(), 5);
        modbus_init(first.port(), 127, 115200);
        QCOMPARE(read_status_register().value(QStringLiteral("received_address")).toInt(), 127);
        modbus_instrument_close();

        const QStringList lines = captured.lines().filter(QStringLiteral("режим малой задержки"));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("Порт %1: драйвер не включил режим малой задержки (").arg(first.port())),
                 qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("Порт %1: драйвер не включил").arg(second.port())),
                 qPrintable(lines[1]));
        // The console trace of the operator's steps stays as it was.
        QVERIFY2(console.lines().filter(QStringLiteral("задержки")).isEmpty(), qPrintable(console.lines().join('\n')));
        // Every request reached the display whole, once.
        QCOMPARE(static_cast<int>(first.display().requests().size()), 4);
        QCOMPARE(static_cast<int>(second.display().requests().size()), 1);
    }
};

QTEST_GUILESS_MAIN(TestSerialLatency)
#include "test_serial_latency.moc"
