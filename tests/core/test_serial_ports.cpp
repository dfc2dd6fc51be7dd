// The ports offered to the operator: the machine's, then LUMTA_SERIAL_PORTS, then --port.

#include "core/serial_ports.h"

#include <QDir>
#include <QtTest>

using namespace core;

// Each row of listing_data sets the variable and the --port list; listing then expects
// available_serial_ports to give the machine's own ports unchanged, followed by exactly the row's
// added ports in that order.
class SerialPortsTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void listing_data();
    void listing();
};


// Runs after every row, so that neither the variable nor the command-line ports carry over into
// the next row, where an unset row would otherwise see the previous value.
void SerialPortsTest::cleanup()
{
    qunsetenv(SERIAL_PORTS_ENVIRONMENT_VARIABLE);
    set_command_line_serial_ports({});
}

void SerialPortsTest::listing_data()
{
    QTest::addColumn<QStringList>("variable");  // entries joined by the platform's separator
    QTest::addColumn<bool>("set");
    QTest::addColumn<QStringList>("command_line");
    QTest::addColumn<QStringList>("added");

#ifdef Q_OS_WIN
    const QString a = QStringLiteral("COM21"), b = QStringLiteral("COM22");
#else
    const QString a = QStringLiteral("/tmp/lumta-port-a"), b = QStringLiteral("/tmp/lumta-port-b");
#endif
    const QStringList none;
    QTest::newRow("not set") << QStringList() << false << none << QStringList();
    QTest::newRow("empty") << QStringList{QString()} << true << none << QStringList();
    QTest::newRow("one") << QStringList{a} << true << none << QStringList{a};
    QTest::newRow("two, in their order") << QStringList{b, a} << true << none << QStringList{b, a};
    // Joined, this gives ",a,,,b," (':' in place of ',' outside Windows): five separators and four
    // empty entries, all dropped, leaving {a, b}.
    QTest::newRow("empty entries skipped") << QStringList{QString(), a, QString(), QString(), b, QString()} << true
                                           << none << QStringList{a, b};
    QTest::newRow("repeated entries once") << QStringList{a, b, a, b} << true << none << QStringList{a, b};
    QTest::newRow("command line only") << QStringList() << false << QStringList{b, a} << QStringList{b, a};
    // The variable gives a; of the command line {b, a, ""}, a is already listed and the empty
    // entry is dropped, so only b follows: {a, b}.
    QTest::newRow("command line after the variable, once") << QStringList{a} << true << QStringList{b, a, QString()}
                                                           << QStringList{a, b};
    const QStringList machine = machine_serial_ports();
    // This row exists only on a machine that lists at least one port: that port comes from the
    // machine's list and is not repeated from the variable or the command line, so only a is
    // added.
    if (!machine.isEmpty()) {
        QTest::newRow("a port the machine lists already") << QStringList{machine.first(), a} << true
                                                          << QStringList{machine.first()} << QStringList{a};
    }
}

void SerialPortsTest::listing()
{
    QFETCH(QStringList, variable);
    QFETCH(bool, set);
    QFETCH(QStringList, command_line);
    QFETCH(QStringList, added);
    // With set false, the variable stays unset. This differs from the "empty" row, where it is set
    // to an empty string.
    if (set)
        qputenv(SERIAL_PORTS_ENVIRONMENT_VARIABLE, variable.join(QDir::listSeparator()).toLocal8Bit());
    set_command_line_serial_ports(command_line);

    QCOMPARE(available_serial_ports(), machine_serial_ports() + added);
}

QTEST_GUILESS_MAIN(SerialPortsTest)
#include "test_serial_ports.moc"
