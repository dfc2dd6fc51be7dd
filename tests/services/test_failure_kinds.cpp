// Every file the programs read or write fails as a file failure: each reader
// and writer below is made to fail for real, and its failure is of the file
// kind (lumta-ctl's and the configurator's exit status 6, "file" in JSON) with a
// message naming the file.

#include "core/picture_files.h"
#include "core/save_file.h"
#include "core/settings.h"
#include "core/utils.h"
#include "services/failure_kinds.h"
#include "services/production/records.h"
#include "services/production/store.h"
#include "services/profile/profile.h"
#include "services/production/report_writer.h"
#include "services/traffic_log.h"
#include "services/xlsx/workbook.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace services;

// Makes one reader or writer fail in the folder it is given.
using Failing = std::function<void(const QDir&)>;
Q_DECLARE_METATYPE(Failing)
Q_DECLARE_METATYPE(services::FailureKind)

namespace {

// Writes a row's setup file and stops the whole run with qFatal if it cannot, so a failed setup is
// never taken for the failure the row expects.
void write_text(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

}  // namespace

class TestFailureKinds : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a call that really makes one reader or writer fail inside a fresh temporary
    // folder, plus the file name its message must hold.
    void every_file_failure_is_of_the_file_kind_data()
    {
        QTest::addColumn<Failing>("failing");
        QTest::addColumn<QString>("file");  // the name the message holds

        QTest::newRow("settings.ini that is no INI text") << Failing([](const QDir& folder) {
            // The line has no equals sign, and reading the file must throw rather than return a
            // default.
            write_text(folder.filePath("settings.ini"), "port COM3\n");
            Settings(folder.filePath("settings.ini")).read_ini("SETTINGS", "port");
        }) << "settings.ini";
        QTest::newRow("settings.ini where a folder stands") << Failing([](const QDir& folder) {
            // A folder standing under the settings file's name cannot be written over.
            folder.mkdir("settings.ini");
            Settings(folder.filePath("settings.ini")).write_ini("COM3", "9600");
        }) << "settings.ini";
        QTest::newRow("a report folder that cannot be made") << Failing([](const QDir& folder) {
            // A plain file named reports keeps the report folder from being made.
            write_text(folder.filePath("reports"), "a file");
            (void)add_data_to_excel({QStringLiteral("x")}, folder.filePath("templates"), "Report_template.xlsx",
                                    folder.filePath("reports"), "2024-03_report.xlsx");
        }) << "reports";
        QTest::newRow("a report that is no workbook") << Failing([](const QDir& folder) {
            folder.mkdir("reports");
            // The report folder exists, but the report in it is plain text, so opening it as a
            // workbook fails.
            write_text(folder.filePath("reports/2024-03_report.xlsx"), "not a zip");
            (void)add_data_to_excel({QStringLiteral("x")}, folder.filePath("templates"), "Report_template.xlsx",
                                    folder.filePath("reports"), "2024-03_report.xlsx");
        }) << "2024-03_report.xlsx";
        QTest::newRow("a workbook saved where a folder stands") << Failing([](const QDir& folder) {
            // The workbook is made and opens; only saving it onto the folder fails.
            XlsxWorkbook::create_empty(folder.filePath("book.xlsx"), "Лист");
            folder.mkdir("copy.xlsx");
            XlsxWorkbook::open(folder.filePath("book.xlsx")).save(folder.filePath("copy.xlsx"));
        }) << "copy.xlsx";
        QTest::newRow("a damaged profile") << Failing([](const QDir& folder) {
            // The JSON is cut off after a key, so parsing fails.
            write_text(folder.filePath("profile.json"), "{\"format\": ");
            read_profile_file(folder.filePath("profile.json"));
        }) << "profile.json";
        QTest::newRow("a file that is no picture") << Failing([](const QDir& folder) {
            write_text(folder.filePath("picture.png"), "text");
            read_picture_file(folder.filePath("picture.png"));
        }) << "picture.png";
        QTest::newRow("a file written where a folder stands") << Failing([](const QDir& folder) {
            folder.mkdir("out.json");
            write_file_atomically(folder.filePath("out.json"), "{}");
        }) << "out.json";
        QTest::newRow("another program's file as the traffic log") << Failing([](const QDir& folder) {
            // A CSV with a foreign header; constructing the log on it is enough to fail.
            write_text(folder.filePath("traffic.csv"), "name;value\n");
            TrafficLogFile log(folder.filePath("traffic.csv"));
        }) << "traffic.csv";
        QTest::newRow("a production log folder that cannot be made") << Failing([](const QDir& folder) {
            // A plain file stands where the log folder would be made.
            write_text(folder.filePath("production_logs"), "a file");
            ProductionLogEntry entry;
            entry.time = QDateTime::currentDateTime();
            append_production_log(folder.filePath("production_logs"), entry);
        }) << "production_logs";
        QTest::newRow("a production store that is no database") << Failing([](const QDir& folder) {
            // Repeated text stands in the store's file, and constructing the store on it fails.
            write_text(folder.filePath("production.sqlite"), QByteArray("1504\nattempt 57\n").repeated(100));
            StoreSettings settings;
            settings.sqlite_path = folder.filePath("production.sqlite");
            ProductionStore store(settings);
        }) << "production.sqlite";
    }
    // Runs the row's call and catches it as std::exception. It then checks the failure's kind,
    // exit status and name, and that the message names the file.
    void every_file_failure_is_of_the_file_kind()
    {
        QFETCH(Failing, failing);
        QFETCH(QString, file);
        // Each row gets a new folder, so no file left by one row affects another.
        QTemporaryDir folder;
        std::exception_ptr failure;
        QString message;
        try {
            failing(QDir(folder.path()));
        } catch (const std::exception& error) {
            failure = std::current_exception();
            message = QString::fromUtf8(error.what());
        }
        // A call that returns without throwing fails the row.
        QVERIFY2(failure, "nothing failed");
        const FailureKind kind = failure_kind(failure);
        QVERIFY2(kind == FailureKind::file, qPrintable(failure_kind_name(kind) + ": " + message));
        // The file kind maps to exit status 6 and to the name file.
        QCOMPARE(exit_status(kind), 6);
        QCOMPARE(failure_kind_name(kind), QStringLiteral("file"));
        QVERIFY2(message.contains(file), qPrintable(message));
    }

    // A device type or PCB version named on a form or a command line: the list
    // it comes from missing is a file failure, a name the list lacks a usage one.
    void resource_list_failures_data()
    {
        QTest::addColumn<bool>("list_read");
        QTest::addColumn<QString>("name");
        QTest::addColumn<FailureKind>("kind");
        QTest::newRow("the list was not read") << false << "LUMTA-1" << FailureKind::file;
        QTest::newRow("a name the list lacks") << true << "LUMTA-9" << FailureKind::usage;
    }
    // With no list, resource_number fails as a file failure; with a list, a name it holds gives
    // its number and an absent name fails as usage.
    void resource_list_failures()
    {
        QFETCH(bool, list_read);
        QFETCH(QString, name);
        QFETCH(FailureKind, kind);
        std::optional<core::ResourceList> list;
        if (list_read) {
            list = core::ResourceList{{QStringLiteral("LUMTA-1"), {7, QStringLiteral("дисплей")}}};
            // Before the failing lookup, a name the list holds gives its number, 7, without
            // throwing.
            QCOMPARE(core::resource_number(list, QStringLiteral("LUMTA-1"), QStringLiteral("device_types.txt")), 7);
        }
        std::exception_ptr failure;
        try {
            core::resource_number(list, name, QStringLiteral("device_types.txt"));
        } catch (...) {
            failure = std::current_exception();
        }
        QVERIFY2(failure, "nothing failed");
        QCOMPARE(failure_kind(failure), kind);
    }
};

QTEST_GUILESS_MAIN(TestFailureKinds)
#include "test_failure_kinds.moc"
