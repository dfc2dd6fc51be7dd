// The configurator's command line: what it reads, what it refuses, that
// --help and --version need no display, and that a file it cannot use ends it
// as it ends lumta-ctl.

#include "app/command_line.h"
#include "services/failure_kinds.h"

#include <QProcess>
#include <QtTest>

using namespace services;

class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    void reading_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exit_status");  // -1: the program goes on
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QString>("traffic_log");
        QTest::addColumn<bool>("for_programs");  // the traffic log's form
        QTest::newRow("nothing") << QStringList{} << -1 << QStringList{} << QString() << false;
        QTest::newRow("ports in their order") << QStringList{"--port", "/dev/ttyUSB1", "--port=/tmp/ttyDisplay"} << -1
                                              << QStringList{"/dev/ttyUSB1", "/tmp/ttyDisplay"} << QString() << false;
        QTest::newRow("traffic log") << QStringList{"--traffic-log", "exchanges.csv", "--port", "COM3"} << -1
                                     << QStringList{"COM3"} << "exchanges.csv" << false;
        QTest::newRow("traffic log for programs")
            << QStringList{"--traffic-log", "exchanges.csv", "--traffic-log-format", "rfc4180"} << -1 << QStringList{}
            << "exchanges.csv" << true;
        QTest::newRow("traffic log for a spreadsheet")
            << QStringList{"--traffic-log=exchanges.csv", "--traffic-log-format=spreadsheet"} << -1 << QStringList{}
            << "exchanges.csv" << false;
        QTest::newRow("unknown traffic log form")
            << QStringList{"--traffic-log", "exchanges.csv", "--traffic-log-format", "excel"} << 2 << QStringList{}
            << QString() << false;
        QTest::newRow("help") << QStringList{"--help"} << 0 << QStringList{} << QString() << false;
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringList{} << QString() << false;
        QTest::newRow("unknown option") << QStringList{"--colour"} << 2 << QStringList{} << QString() << false;
        QTest::newRow("port without value") << QStringList{"--port"} << 2 << QStringList{} << QString() << false;
        QTest::newRow("a stray argument") << QStringList{"/dev/ttyUSB0"} << 2 << QStringList{} << QString() << false;
    }
    void reading()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exit_status);
        QFETCH(QStringList, ports);
        QFETCH(QString, traffic_log);
        QFETCH(bool, for_programs);
        const CommandLine line = configurator_command_line(QStringList{"lumta-configurator"} + arguments);
        QCOMPARE(line.exit_status.value_or(-1), exit_status);
        if (exit_status < 0) {
            QCOMPARE(line.options.ports, ports);
            QCOMPARE(line.options.traffic_log, traffic_log);
            QCOMPARE(line.options.traffic_log_form == CsvForm::for_programs, for_programs);
        }
    }

    void the_program_answers_help_without_a_display_and_refuses_faults()
    {
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        bare.remove("QT_QPA_PLATFORM");
        bare.remove("DISPLAY");
        bare.remove("WAYLAND_DISPLAY");
        const auto run = [&](const QStringList& arguments, const QProcessEnvironment& environment) {
            QProcess process;
            process.setProcessEnvironment(environment);
            process.start(QStringLiteral(LUMTA_CONFIGURATOR), arguments);
            if (!process.waitForFinished(60000))
                qFatal("lumta-configurator did not end");
            return std::make_tuple(process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                                   QString::fromUtf8(process.readAllStandardError()));
        };
        const auto [help_status, help, help_errors] = run({"--help"}, bare);
        QCOMPARE(help_status, 0);
        QVERIFY(help.contains("--traffic-log ФАЙЛ"));
        const auto [version_status, version, version_errors] = run({"--version"}, bare);
        QCOMPARE(version_status, 0);
#ifdef Q_OS_WIN
        QCOMPARE(version, QStringLiteral("lumta-configurator 1.0.1\r\n"));  // the console's line end
#else
        QCOMPARE(version, QStringLiteral("lumta-configurator 1.0.1\n"));
#endif

        const QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
        const auto [bad_status, bad, bad_errors] = run({"--port"}, offscreen);
        QCOMPARE(bad_status, 2);
        QVERIFY2(bad_errors.contains("у параметра --port нет значения"), qPrintable(bad_errors));
    }

    // A file that cannot be used ends the configurator before its window opens
    // as it ends lumta-ctl: the same exit status and one line naming the file.
    void file_failures_end_both_programs_alike_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");  // "@" stands for the test's folder
        QTest::addColumn<QString>("message");        // how the line begins after "program: "
        const QString configurator = QStringLiteral(LUMTA_CONFIGURATOR);
        QTest::newRow("configurator: a traffic log in a missing folder")
            << configurator << QStringList{"--traffic-log", "@/missing/traffic.csv"}
            << "Невозможно открыть журнал обмена @/missing/traffic.csv: ";
        QTest::newRow("configurator: another program's file as the traffic log")
            << configurator << QStringList{"--traffic-log", "@/other.csv"} << "Файл @/other.csv начинается не с заголовка";
#ifdef LUMTA_CTL
        const QString ctl = QStringLiteral(LUMTA_CTL);
        QTest::newRow("lumta-ctl: a missing profile")
            << ctl << QStringList{"--port", "@/no-port", "profile", "apply", "@/missing.json"}
            << "Невозможно открыть профиль @/missing.json: ";
        QTest::newRow("lumta-ctl: a missing picture")
            << ctl << QStringList{"--port", "@/no-port", "upload", "1", "@/missing.bmp"}
            << "Невозможно открыть изображение @/missing.bmp: ";
#endif
    }
    void file_failures_end_both_programs_alike()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        QTemporaryDir folder;
        QFile other(folder.filePath("other.csv"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("name;value\n");
        other.close();
        arguments.replaceInStrings("@", folder.path());
        message.replace("@", folder.path());

        QProcess process;
        process.setWorkingDirectory(folder.path());
        process.start(program, arguments);
        if (!process.waitForFinished(60000))
            qFatal("%s did not end", qPrintable(program));
        const QString errors = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitCode(), int(EXIT_FILE_ERROR));
        // One line of the program's own (the sanitizers and Qt may add lines of theirs).
        const QString name = QFileInfo(program).completeBaseName() + ": ";  // without ".exe"
        const QStringList lines = errors.split('\n').filter(QRegularExpression('^' + QRegularExpression::escape(name)));
        QCOMPARE(lines.size(), 1);
        // Windows names the file with its own separators.
        QVERIFY2(QDir::fromNativeSeparators(lines[0]).startsWith(name + message), qPrintable(errors));
    }
};

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
