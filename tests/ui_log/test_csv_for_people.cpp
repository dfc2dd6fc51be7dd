// The CSV files people open (the traffic log of --traffic-log and of the log
// window's «Сохранить…», the production log): the production log's two forms,
// and what LibreOffice with Russian settings makes of the files: columns,
// Cyrillic intact, numbers and dates as values, not text.

#include "protocol/modbus.h"
#include "services/traffic_log.h"
#include "tests/support/csv_rows.h"
#include "tests/support/sim_bus.h"
#include "tests/support/xlsx_test_support.h"
#include "services/production/records.h"

#include <QProcess>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

using namespace services;

using namespace testing_support;

namespace {

// Every entry falls on 5 March 2024, the date the tests pass to production_log_path, so each
// append lands in the file they read back; only the time, the detail and the seconds differ
// between entries, and the serial number 1501 and attempt 7 reappear in every expected line.
ProductionLogEntry entry_at(const QTime& time, const QString& detail, double seconds)
{
    ProductionLogEntry entry;
    entry.time = QDateTime(QDate(2024, 3, 5), time);
    entry.serial_number = 1501;
    entry.step = QStringLiteral("Идентификация");
    entry.result = QStringLiteral("выполнен");
    entry.detail = detail;
    entry.seconds = seconds;
    entry.attempt = 7;
    return entry;
}

}  // namespace

class TestCsvForPeople : public QObject {
    Q_OBJECT

private slots:
    // Runs once before every test of the class, so the bus exchanges in
    // libreoffice_opens_them_in_columns run with these two timings of 1 ms and 300 ms.
    void initTestCase() { set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)}); }

    // Two appends to a fresh folder must give the people's form: the UTF-8 byte order mark, ';'
    // between fields, CRLF, and the header written once, with the first entry only.
    void production_log_for_people()
    {
        QTemporaryDir folder;
        append_production_log(folder.path(), entry_at(QTime(14, 7, 9), QStringLiteral("тип 2, плата 4; серийный номер 1501"), 0.7));
        append_production_log(folder.path(), entry_at(QTime(14, 8, 0), QString(), 12));
        // The first detail holds both ';' and ',', so it is quoted; the second is empty and leaves
        // an empty field. Seconds get a decimal comma and one decimal: 0.7 gives "0,7", and 12
        // gives "12,0".
        QCOMPARE(log_bytes(production_log_path(folder.path(), QDate(2024, 3, 5))),
                 QByteArray("\xEF\xBB\xBF") + "Время;Серийный номер;Шаг;Результат;Подробности;Секунды;Попытка\r\n"
                     "2024-03-05 14:07:09;1501;Идентификация;выполнен;\"тип 2, плата 4; серийный номер 1501\";0,7;7\r\n"
                     "2024-03-05 14:08:00;1501;Идентификация;выполнен;;12,0;7\r\n");
    }

    // The two headers a file may already start with. The older form uses ',', '.', LF and an ISO
    // time with 'T', and has no attempt column. There the detail "тип 2, плата 4" must be quoted
    // for its comma. The people's form here also lacks "Попытка", so the appended line has no
    // attempt field either, and with ';' as separator the same detail stays unquoted.
    void production_log_goes_on_in_the_form_it_began_with_data()
    {
        QTest::addColumn<QByteArray>("begun");
        QTest::addColumn<QByteArray>("appended");
        QTest::newRow("written by an older version")
            << QByteArray("time,serial_number,step,result,detail,seconds\n"
                          "2024-03-05T14:07:09,1501,Опрос,выполнен,,0.0\n")
            << QByteArray("2024-03-05T14:07:09,1501,Идентификация,выполнен,\"тип 2, плата 4\",0.7\n");
        QTest::newRow("for people")
            << QByteArray("\xEF\xBB\xBFВремя;Серийный номер;Шаг;Результат;Подробности;Секунды\r\n")
            << QByteArray("2024-03-05 14:07:09;1501;Идентификация;выполнен;тип 2, плата 4;0,7\r\n");
    }
    // The file must hold exactly what was there plus one line: nothing already written is
    // rewritten, and the new line takes the separator, decimal mark, line end and columns of the
    // existing header.
    void production_log_goes_on_in_the_form_it_began_with()
    {
        QFETCH(QByteArray, begun);
        QFETCH(QByteArray, appended);
        QTemporaryDir folder;
        const QString path = production_log_path(folder.path(), QDate(2024, 3, 5));
        write_bytes(path, begun);
        append_production_log(folder.path(), entry_at(QTime(14, 7, 9), QStringLiteral("тип 2, плата 4"), 0.7));
        QCOMPARE(log_bytes(path), begun + appended);
    }

    // A file whose first line is not a production log header must make the append throw FileError
    // and stay byte for byte as it was. If nothing is thrown, `refused` stays empty and the check
    // fails.
    void production_log_refuses_another_file()
    {
        QTemporaryDir folder;
        const QString path = production_log_path(folder.path(), QDate(2024, 3, 5));
        const QByteArray foreign("Серийный номер;Результат\r\n1501;годен\r\n");
        write_bytes(path, foreign);
        QString refused;
        try {
            append_production_log(folder.path(), entry_at(QTime(14, 7, 9), QString(), 0.7));
        } catch (const FileError& error) {
            refused = QString::fromUtf8(error.what());
        }
        QVERIFY2(refused.contains(path) && refused.contains("не с заголовка журнала"), qPrintable(refused));
        QCOMPARE(log_bytes(path), foreign);
    }

    // Converts both logs with a headless LibreOffice and checks the cells it recognised. Skipped
    // when libreoffice_program finds no program.
    void libreoffice_opens_them_in_columns()
    {
        const QString program = libreoffice_program();
        if (program.isEmpty())
            QSKIP("LibreOffice is not installed");
        QTemporaryDir folder;
        const QString traffic = folder.filePath("traffic.csv");
        {
            // The braces destroy the bus and the traffic log file before LibreOffice reads
            // traffic.csv.
            SimBus bus;
            modbus_init(bus.port(), 1, 115200, 0.05);
            const TrafficLogFile log(traffic);
            // The first read is answered. The scripted silent reply makes the second throw
            // NoResponseError, which is swallowed. That leaves one answered line and one silent
            // line in the traffic log.
            read_status_register();
            bus.display().script_replies({{sim::ReplyFault::Silent}});
            try {
                read_status_register();
            } catch (const NoResponseError&) {
            }
        }
        append_production_log(folder.path(), entry_at(QTime(14, 7, 9), QStringLiteral("тип 2, плата 4"), 12.4));
        const QString production = production_log_path(folder.path(), QDate(2024, 3, 5));

        // Opened as the import dialog of a Russian desktop offers a UTF-8 file with ';':
        // separator ';', quote '"', UTF-8, from line 1, Russian, dates and times recognised.
        // Saved back with ',', text cells quoted, values as shown (a number or date unquoted).
        const QString out = folder.filePath("out");
        QProcess process;
        // -env:UserInstallation gives LibreOffice a profile inside the temporary folder, so the
        // run neither reads nor changes the user's own profile.
        process.start(program, {QStringLiteral("-env:UserInstallation=")
                                    + QUrl::fromLocalFile(folder.filePath(QStringLiteral("profile"))).toString(),
                                QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:59,34,76,1,,1049,false,true"),
                                QStringLiteral("--convert-to"),
                                QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,true,false,true"),
                                QStringLiteral("--outdir"), out, traffic, production});
        // A run that takes longer than 180000 ms (three minutes) fails the test, as does a
        // non-zero exit code.
        QVERIFY(process.waitForFinished(180000));
        QCOMPARE(process.exitCode(), 0);

        // LibreOffice names each output after its input inside `out`. Dropping CR and empty lines
        // makes the comparison independent of its line ends.
        const QStringList traffic_lines = QString::fromUtf8(log_bytes(QDir(out).filePath("traffic.csv")))
                                              .remove(QLatin1Char('\r'))
                                              .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The header, the answered read and the silent read.
        QCOMPARE(traffic_lines.size(), 3);
        // Header cells are text, so they come back quoted.
        QCOMPARE(traffic_lines[0], QStringLiteral("\"Дата\",\"Время\",\"мс\",\"Порт\",\"Скорость\",\"Адрес\",\"Функция\","
                                                  "\"Регистр\",\"Количество\",\"Записано\",\"Прочитано\",\"Результат\","
                                                  "\"Ошибка\",\"Длительность, мс\",\"Запрос\",\"Ответ\""));
        // moc reads no raw strings: the patterns are escaped the usual way.
        const QRegularExpression answered(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d,\\d+,\"[^\"]+/display\",115200,1,\"4: чтение входных\",1,2,,"
            "\"\\[\\d+, \\d+\\]\",\"ответ\",,\\d+(\\.\\d)?,\"01 04 00 01 00 02 20 0B\",\"01 04 04( [0-9A-F]{2}){6}\"$"));
        // Date, time, milliseconds, speed, address, register and count come back unquoted, that
        // is, recognised as numbers or dates. The port must end in "/display". The written field
        // is empty and the read values "[a, b]" stay text. The duration may carry one decimal. The
        // request is the exact frame, and the answer is "01 04 04" followed by six more bytes.
        QVERIFY2(answered.match(traffic_lines[1]).hasMatch(), qPrintable(traffic_lines[1]));
        // Unlike the answered line, the read values and the answer are empty; the answer is the
        // last field, so the line ends with ','.
        const QRegularExpression silent(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\d,\\d\\d:\\d\\d:\\d\\d,\\d+,\"[^\"]+/display\",115200,1,\"4: чтение входных\",1,2,,,"
            "\"нет ответа\",\"Нет ответа от устройства[^\"]*\",\\d+(\\.\\d)?,\"01 04 00 01 00 02 20 0B\",$"));
        QVERIFY2(silent.match(traffic_lines[2]).hasMatch(), qPrintable(traffic_lines[2]));

        // The production log's output is named after its date, 2024-03-05.csv.
        const QStringList production_lines = QString::fromUtf8(log_bytes(QDir(out).filePath("2024-03-05.csv")))
                                                 .remove(QLatin1Char('\r'))
                                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // The time and 1501 come back unquoted, so they were read as a date-time and a number. The
        // file's "12,4" comes back as the number 12.4, and attempt 7 as a number.
        QCOMPARE(production_lines,
                 (QStringList{"\"Время\",\"Серийный номер\",\"Шаг\",\"Результат\",\"Подробности\",\"Секунды\",\"Попытка\"",
                              "2024-03-05 14:07:09,1501,\"Идентификация\",\"выполнен\",\"тип 2, плата 4\",12.4,7"}));
    }
};

// QTEST_GUILESS_MAIN gives the tests an application without widgets; none are needed here.
QTEST_GUILESS_MAIN(TestCsvForPeople)
#include "test_csv_for_people.moc"
