// Every writer of settings.ini against a file holding every section the
// program knows and one it does not: each replaces its own section only.

#include "core/settings.h"
#include "services/production/setup.h"
#include "services/production/store.h"
#include "tests/support/file_bytes.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <map>

using namespace core;
using namespace services;
using namespace testing_support;

namespace {

// An unopenable file gives a marker text, so a missing file never compares equal to expected empty
// bytes.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// A writer of the file, and the check that it wrote its own values.
struct Writer {
    // Only this section may differ after the write; every other section must read as before.
    QString section;  // the one it owns
    // Calls the writer the way the program would.
    std::function<void(const Settings&)> write;
    // Reads the file back and compares the values the writer was given.
    std::function<void(const Settings&)> check;
};

// Every value here differs from those in EVERY_SECTION, so check can tell new values from old.
ProductionSetup new_setup()
{
    ProductionSetup setup;
    setup.device_type = QStringLiteral("LUMTA-C");
    setup.pcb_version = QStringLiteral("v3");
    setup.firmware_version = QStringLiteral("102");
    setup.operator_name = QStringLiteral("Петров П. П.");
    setup.profile_path = QStringLiteral("/профили/цех 3.json");
    setup.port = QStringLiteral("COM9");
    setup.address = 12;
    setup.baudrate = 19200;
    return setup;
}

StoreSettings new_store()
{
    StoreSettings store;
    store.backend = StoreBackend::postgresql;
    store.connection_name = QStringLiteral("Новый сервер");
    store.host = QStringLiteral("db2.factory");
    store.port = 5433;
    store.database = QStringLiteral("lumta");
    store.user = QStringLiteral("bench");
    store.sslmode = QStringLiteral("require");
    store.bench = QStringLiteral("Стенд 7");
    return store;
}

// The callers: «Опрос» of the main window, the profile dialogs and the traffic
// log window (the folders they opened), the production window's setup and its
// «База выпуска…».
const std::map<QString, Writer>& writers()
{
    // Built once on first call; the keys name both the rows and the writers looked up by
    // writers().at.
    static const std::map<QString, Writer> table{
        {QStringLiteral("poll"),
         {QStringLiteral("SETTINGS"),
          [](const Settings& settings) { settings.write_ini(QStringLiteral("COM7"), QStringLiteral("9600")); },
          [](const Settings& settings) {
              // A new Settings on the same path reads the file as the next start would, rather
              // than the values held by the object that wrote.
              const Settings next_start(settings.settings_path);
              QCOMPARE(next_start.port, QStringLiteral("COM7"));
              QCOMPARE(next_start.baudrate, 9600);
          }}},
        {QStringLiteral("profile folder"),
         {FOLDERS_SECTION,
          [](const Settings& settings) {
              settings.remember_dialog_folder(QStringLiteral("profile"), QStringLiteral("/профили/новые"));
          },
          [](const Settings& settings) {
              QCOMPARE(settings.dialog_folder(QStringLiteral("profile")), QStringLiteral("/профили/новые"));
              // The other key in the same section keeps its value from EVERY_SECTION.
              QCOMPARE(settings.dialog_folder(QStringLiteral("traffic_log")), QStringLiteral("/журналы"));
          }}},
        {QStringLiteral("traffic log folder"),
         {FOLDERS_SECTION,
          [](const Settings& settings) {
              settings.remember_dialog_folder(QStringLiteral("traffic_log"), QStringLiteral("/журналы/новые"));
          },
          [](const Settings& settings) {
              QCOMPARE(settings.dialog_folder(QStringLiteral("traffic_log")), QStringLiteral("/журналы/новые"));
              // The profile key keeps its old value while traffic_log changes.
              QCOMPARE(settings.dialog_folder(QStringLiteral("profile")), QStringLiteral("/профили"));
          }}},
        {QStringLiteral("production setup"),
         {PRODUCTION_SECTION, [](const Settings& settings) { write_production_setup(settings, new_setup()); },
          [](const Settings& settings) {
              const ProductionSetup read = read_production_setup(settings);
              const ProductionSetup wanted = new_setup();
              QCOMPARE(read.operator_name, wanted.operator_name);
              QCOMPARE(read.profile_path, wanted.profile_path);
              QCOMPARE(read.address, wanted.address);
              QCOMPARE(read.baudrate, wanted.baudrate);
          }}},
        {QStringLiteral("production store"),
         {PRODUCTION_STORE_SECTION, [](const Settings& settings) { write_store_settings(settings, new_store()); },
          [](const Settings& settings) {
              const StoreSettings read = read_store_settings(settings);
              QCOMPARE(read.backend, StoreBackend::postgresql);
              QCOMPARE(read.host, QStringLiteral("db2.factory"));
              QCOMPARE(read.port, 5433);
              QCOMPARE(read.bench, QStringLiteral("Стенд 7"));
          }}},
    };
    return table;
}

// Every section the program knows, one it does not, and a comment, as a bench
// on the shared store has them.
const QString EVERY_SECTION = QStringLiteral(
    "; цех 2, стенд 1\n"
    "[SETTINGS]\nport = COM3\nbaudrate = 57600\n\n"
    "[FOLDERS]\nprofile = /профили\ntraffic_log = /журналы\n\n"
    "[PRODUCTION]\ndevice_type = LUMTA-A\noperator = Иванов И. И.\naddress = 5\n\n"
    "[PRODUCTION_STORE]\nbackend = postgresql\nhost = db.factory\ndatabase = lumta\nbench = Стенд 1\n\n"
    "[ДОПОЛНИТЕЛЬНО]\n; не трогать\nkey = value\n");

// Gives the text as UTF-8 with LF, UTF-8 with CR LF, or UTF-16 with CR LF, so every writer meets
// each form of file.
QByteArray encoded(const QString& encoding, QString text)
{
    if (encoding == QLatin1String("UTF-16"))
        return utf16_file(text.replace(QLatin1Char('\n'), QStringLiteral("\r\n")), true);
    if (encoding == QLatin1String("CR LF"))
        text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toUtf8();
}

// Section name -> its values, as the program reads them.
std::map<QString, std::map<QString, QString>> sections_of(const Settings& settings)
{
    // Reads all five sections through the program's own reader, so the comparison is of values,
    // not of bytes.
    std::map<QString, std::map<QString, QString>> sections;
    for (const QString& name : {QStringLiteral("SETTINGS"), FOLDERS_SECTION, PRODUCTION_SECTION,
                                PRODUCTION_STORE_SECTION, QStringLiteral("ДОПОЛНИТЕЛЬНО")})
        sections[name] = settings.read_section(name);
    return sections;
}

}  // namespace

class SettingsWritersTest : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // folder_ lasts as long as the test object, so settings.ini is deleted before each row and
        // every row starts from no file.
        QVERIFY(folder_.isValid());
        path_ = folder_.filePath(QStringLiteral("settings.ini"));
        QFile::remove(path_);
    }

    void every_writer_keeps_the_sections_it_does_not_own_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("encoding");
        // Each writer is paired with all three encodings, giving one row per pair.
        for (const auto& entry : writers()) {
            for (const QString encoding : {"LF", "CR LF", "UTF-16"})
                QTest::addRow("%s, %s", qPrintable(entry.first), qPrintable(encoding)) << entry.first << encoding;
        }
    }
    void every_writer_keeps_the_sections_it_does_not_own()
    {
        QFETCH(QString, writer);
        QFETCH(QString, encoding);
        const Writer& under_test = writers().at(writer);
        write_file(encoded(encoding, EVERY_SECTION));
        const Settings settings(path_);
        // Values read before the write, compared with those after it.
        const auto before = sections_of(settings);

        under_test.write(settings);

        auto after = sections_of(settings);
        // Every section but the owned one must read the same, the unknown one included.
        for (const auto& [name, values] : before) {
            if (name != under_test.section)
                QVERIFY2(after.at(name) == values, qPrintable(name + ": " + written_text()));
        }
        under_test.check(settings);
        // The comment before the first section and the one inside the unknown section both survive
        // the write.
        QVERIFY2(written_text().contains(QStringLiteral("; цех 2, стенд 1\n")), qPrintable(written_text()));
        QVERIFY2(written_text().contains(QStringLiteral("; не трогать\n")), qPrintable(written_text()));
        // The platform's line ends throughout, none doubled.
        const QByteArray bytes = file_bytes(path_);
#ifdef Q_OS_WIN
        // On Windows each LF is preceded by CR and no CR stands alone; elsewhere no CR is left,
        // even when the input had CR LF or was UTF-16.
        QCOMPARE(bytes.count("\r\n"), bytes.count('\n'));
        QCOMPARE(bytes.count('\r'), bytes.count('\n'));
#else
        QVERIFY(!bytes.contains('\r'));
#endif
        // The same writer once more changes nothing: no section grows or moves.
        under_test.write(settings);
        // The second write must give byte for byte the same file.
        QCOMPARE(file_bytes(path_), bytes);
    }

    // A file that cannot be parsed is refused by every writer and left as it is.
    void every_writer_leaves_a_damaged_file_data()
    {
        QTest::addColumn<QString>("writer");
        for (const auto& entry : writers())
            QTest::newRow(qPrintable(entry.first)) << entry.first;
    }
    void every_writer_leaves_a_damaged_file()
    {
        QFETCH(QString, writer);
        const QByteArray damaged = EVERY_SECTION.toUtf8() + "[PRODUCTION_STORE\nhost = db3\n";
        write_file(damaged);
        const Settings settings(path_);
        try {
            writers().at(writer).write(settings);
            QFAIL("the damaged file was written");
        } catch (const SettingsFileError& error) {
            QVERIFY2(QString::fromUtf8(error.what()).contains(QStringLiteral("строка 24")), error.what());
        }
        // The refused file keeps its exact bytes.
        QCOMPARE(file_bytes(path_), damaged);
    }

private:
    // Writes raw bytes at path_, so the encoding prepared by encoded is kept exactly.
    void write_file(const QByteArray& bytes) const
    {
        QFile file(path_);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(bytes), qint64(bytes.size()));
    }

    // The file with its line ends as "\n".
    QString written_text() const { return QString::fromUtf8(file_bytes(path_)).replace(QStringLiteral("\r\n"), "\n"); }

    // One temporary folder serves every row of this test object.
    QTemporaryDir folder_;
    QString path_;
};

QTEST_GUILESS_MAIN(SettingsWritersTest)
#include "test_settings_writers.moc"
