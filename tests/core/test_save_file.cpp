// Every file the program replaces is written by write_file_atomically: the
// writer itself and each caller, against a disk that fills midway, a file-size
// limit reached midway, a read-only folder and a read-only file system. The
// old file stays byte for byte, no temporary file is left, and the failure
// names the file.

#include "core/save_file.h"
#include "core/settings.h"
#include "services/profile/profile.h"
#include "tests/support/file_faults.h"
#include "tests/ui_log/exchanges.h"
#include "ui/log/traffic_log_window.h"
#include "services/xlsx/workbook.h"
#include "services/production/records.h"
#include "sim/pictures.h"

#include <QtTest>

#include <functional>
#include <map>

#include <sys/stat.h>

using namespace services;

using namespace testing_support;

Q_DECLARE_METATYPE(testing_support::FileFault)

namespace {

QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void put_file(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The message of the failure of kind `Kind` that `write` throws; a text saying
// what happened instead otherwise.
template <class Kind>
QString failure_of(const std::function<void()>& write)
{
    try {
        write();
    } catch (const Kind& error) {
        const QString message = QString::fromUtf8(error.what());
        return message.isEmpty() ? QStringLiteral("<empty message>") : message;
    } catch (const std::exception& error) {
        return QStringLiteral("<another kind of failure: %1>").arg(QString::fromUtf8(error.what()));
    }
    return QStringLiteral("<no failure>");
}

struct Writer {
    QString file_name;
    // Puts the old file in place (before the fault) and gives its bytes.
    std::function<QByteArray(const QString& path)> old_file;
    // Writes the new content; the failure's message, or what happened instead.
    std::function<QString(const QString& path)> write;
    // Bytes of new data that may be written before the fault: about half of
    // what the writer writes, so that the disk fills midway.
    qint64 room;
};

const std::map<QString, Writer>& writers()
{
    static const std::map<QString, Writer> table = {
        {QStringLiteral("write_file_atomically"),
         {QStringLiteral("data.bin"),
          [](const QString& path) {
              put_file(path, "old content\n");
              return QByteArray("old content\n");
          },
          [](const QString& path) {
              return failure_of<FileWriteError>([&] { write_file_atomically(path, QByteArray(20000, 'n')); });
          },
          10000}},
        // The simulated display's pictures (--picture-dir); a picture of many
        // colours, so that its PNG is larger than the room left.
        {QStringLiteral("simulated display's picture"),
         {QStringLiteral("input1.png"),
          [](const QString& path) {
              sim::save_picture_png(sim::filled_picture(48, qRgb(0, 0, 0)), path);
              return file_bytes(path);
          },
          [](const QString& path) {
              sim::Picture picture = sim::filled_picture(512, qRgb(0, 0, 0));
              quint32 noise = 12345;
              for (char& byte : picture.bitmap) {
                  noise = noise * 1103515245u + 12345u;
                  byte = static_cast<char>(noise >> 24);
              }
              return failure_of<FileWriteError>([&] { sim::save_picture_png(picture, path); });
          },
          1000}},
        {QStringLiteral("profile"),
         {QStringLiteral("профиль.json"),
          [](const QString& path) {
              Profile old;
              write_profile_file(old, path);
              return file_bytes(path);
          },
          [](const QString& path) {
              // Small, as most are: it fits in a write buffer.
              Profile profile;
              profile.power_threshold = 1825;
              return failure_of<FileError>([&] { write_profile_file(profile, path); });
          },
          200}},
        {QStringLiteral("settings.ini"),
         {QStringLiteral("settings.ini"),
          [](const QString& path) {
              const QByteArray old = "[SETTINGS]\nport = COM1\nbaudrate = 115200\n\n[PRODUCTION]\noperator = Иванов\n";
              put_file(path, old);
              return old;
          },
          [](const QString& path) {
              Settings settings;
              settings.settings_path = path;
              return failure_of<SettingsFileError>([&] { settings.write_ini(QStringLiteral("COM3"), "9600"); });
          },
          2}},
        {QStringLiteral("traffic log CSV"),
         {QStringLiteral("обмен.csv"),
          [](const QString& path) {
              put_file(path, "time,port\nold,row\n");
              return QByteArray("time,port\nold,row\n");
          },
          [](const QString& path) {
              QStringList boxes;
              Traffic_Log_Window::Services services;
              services.save_file_name = [&](QWidget*, const QString&, const QString&, const QString&) { return path; };
              services.critical_box = [&](QWidget*, const QString&, const QString& text) { boxes << text; };
              const TrafficHistory history;
              Traffic_Log_Window window(nullptr, history, services, TRAFFIC_LOG_CAPACITY, std::chrono::hours(1));
              for (int slave = 1; slave <= 3; ++slave)
                  TRAFFIC_RECORD.record(exchange_with(slave));
              window.show_waiting();
              window.pushButton_save_clicked();
              if (boxes.size() > 1)
                  return QStringLiteral("<%1 message boxes>").arg(boxes.size());
              return boxes.isEmpty() ? QStringLiteral("<no failure>") : boxes.first();
          },
          200}},
        // A bench's ledger of 100 numbers given: about 1.2 kB, room for its lock
        // file (which is made first, beside it) but not for the ledger itself.
        {QStringLiteral("serial number ledger"),
         {LAST_SERIAL_FILENAME,
          [](const QString& path) {
              QByteArray ledger = "100\nattempt 100\n";
              for (int serial = 1; serial <= 100; ++serial)
                  ledger += "given " + QByteArray::number(serial) + " 1 reported\n";
              put_file(path, ledger);
              return ledger;
          },
          [](const QString& path) {
              SerialLedger ledger(QFileInfo(path).absolutePath());
              return failure_of<FileError>([&] { ledger.claim(101); });
          },
          600}},
        {QStringLiteral("workbook"),
         {QStringLiteral("2024-03_report.xlsx"),
          [](const QString& path) {
              XlsxWorkbook::create_empty(path, QStringLiteral("Отчет"));
              return file_bytes(path);
          },
          [](const QString& path) {
              return failure_of<XlsxError>([&] {
                  XlsxWorkbook workbook = XlsxWorkbook::open(path);
                  for (int row = 0; row < 100; ++row)
                      workbook.append_row({XlsxCell(QStringLiteral("прибор %1").arg(row)), XlsxCell(qint64(row))});
                  workbook.save(path);
              });
          },
          1024}},
    };
    return table;
}

}  // namespace

class TestSaveFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The log window remembers its folder in settings.ini: not in the working folder.
        QVERIFY(settings_folder_.isValid());
        SETTINGS.settings_path = settings_folder_.filePath(QStringLiteral("settings.ini"));
    }

    void a_failed_write_leaves_the_old_file_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<FileFault>("fault");
        for (const auto& entry : writers()) {
            for (const FileFault fault : {FileFault::disk_full, FileFault::file_size_limit, FileFault::read_only_folder,
                                          FileFault::read_only_file_system}) {
                QTest::addRow("%s, %s", qPrintable(entry.first), qPrintable(file_fault_name(fault)))
                    << entry.first << fault;
            }
        }
    }
    void a_failed_write_leaves_the_old_file()
    {
        QFETCH(QString, writer);
        QFETCH(FileFault, fault);
        const Writer& under_test = writers().at(writer);
        FaultyFolder folder(fault);
        if (!folder.unavailable().isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 cannot be made here: %2").arg(file_fault_name(fault), folder.unavailable())));
        const QString path = folder.file_path(under_test.file_name);
        const QByteArray old = under_test.old_file(path);
        QVERIFY(!old.isEmpty());

        QString message;
        {
            const auto armed = folder.arm(under_test.room);
            message = under_test.write(path);
        }
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)), qPrintable(message));
        QCOMPARE(file_bytes(path), old);
        QCOMPARE(folder.file_names(), QStringList{under_test.file_name});  // no temporary file left

        // Without the fault the same write goes through: the fault, not the writer, refused it.
        QCOMPARE(under_test.write(path), QStringLiteral("<no failure>"));
        QVERIFY(file_bytes(path) != old);
    }

    void only_a_regular_file_or_a_new_path_is_written_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("reason");
        QTest::newRow("device") << "/dev/null"
                                << "это не обычный файл";
        QTest::newRow("folder") << QDir::tempPath() << "это папка";
        QTest::newRow("missing folder") << QDir::temp().filePath("нет такой папки/файл") << "папка не существует";
    }
    void only_a_regular_file_or_a_new_path_is_written()
    {
        QFETCH(QString, path);
        QFETCH(QString, reason);
        const QFileInfo before(path);
        const QString message = failure_of<FileWriteError>([&] { write_file_atomically(path, "data"); });
        QVERIFY2(message.contains(QDir::toNativeSeparators(path)) && message.contains(reason), qPrintable(message));
        QCOMPARE(QFileInfo(path).isFile(), before.isFile());
    }

    void a_pipe_is_not_replaced()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("pipe"));
        QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        const QString message = failure_of<FileWriteError>([&] { write_file_atomically(path, "data"); });
        QVERIFY2(message.contains("это не обычный файл"), qPrintable(message));
        QVERIFY(!QFileInfo(path).isFile());
    }

private:
    QTemporaryDir settings_folder_;
};

QTEST_MAIN(TestSaveFile)
#include "test_save_file.moc"
