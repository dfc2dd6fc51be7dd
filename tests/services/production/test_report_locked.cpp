// Windows: a report held open by a spreadsheet program (which lets others read
// the workbook but not write or replace it) is told as locked; its rows stay
// and the refused row is not half-written. Linux has no such locks: there a
// read-only report stands for it (test_report_writer).

#include "core/console.h"
#include "tests/support/report_rows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <windows.h>

using namespace core;
using namespace testing_support;

namespace {

bool add(qint64 serial, int minute)
{
    return add_report_row(QDateTime(QDate(2024, 3, 5), QTime(9, minute)), serial);
}

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class TestReportLocked : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    QString previous_dir_;

private slots:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        previous_dir_ = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir_->path()));
    }

    void cleanup() { QDir::setCurrent(previous_dir_); }

    void locked_report_keeps_its_rows_data()
    {
        QTest::addColumn<DWORD>("sharing");
        QTest::newRow("open for reading by others (a spreadsheet program)") << DWORD(FILE_SHARE_READ);
        QTest::newRow("open without sharing") << DWORD(0);
    }

    void locked_report_keeps_its_rows()
    {
        QFETCH(DWORD, sharing);
        QVERIFY(add(1001, 15));
        const QByteArray before = file_bytes(MARCH_PATH);
        QVERIFY(!before.isEmpty());

        const std::wstring path = QDir::toNativeSeparators(QDir::current().absoluteFilePath(MARCH_PATH)).toStdWString();
        const HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        QVERIFY(holder != INVALID_HANDLE_VALUE);
        {
            ConsoleCapture console;
            const bool added = add(1002, 20);
            CloseHandle(holder);
            QVERIFY(!added);
            QCOMPARE(console.lines(), QStringList{REPORT_LOCKED});
        }
        QCOMPARE(file_bytes(MARCH_PATH), before);
        QCOMPARE(QDir(REPORTS).entryList(QDir::Files), QStringList{MARCH});

        // Closed in the other program, the report takes the next row.
        QVERIFY(add(1003, 25));
        QVERIFY(file_bytes(MARCH_PATH) != before);
    }
};

QTEST_GUILESS_MAIN(TestReportLocked)
#include "test_report_locked.moc"
