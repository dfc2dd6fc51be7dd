// The production store against both back-ends from one table: SQLite in a
// temporary folder, and a real PostgreSQL server that CTest starts for the run
// (tests/support/postgres-cluster.sh), each case in a new database of its own.

#include "core/csv_line.h"
#include "services/production/import.h"
#include "services/production/journal.h"
#include "services/production/records.h"
#include "services/production/store.h"
#include "services/production/report_writer.h"
#include "tests/support/xlsx_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

using namespace services;

namespace {

// Tests ProductionStore on both back-ends: creating and upgrading the layout, refusing stores it
// must not touch, and giving serials from one shared pool under contention. It also covers
// importing a bench's ledger, logs and reports, storing a display's records directly or through
// StoreJournal, current limits, and the store's settings. Data-driven tests read the back-end from
// the row's backend column, and fresh_store returns an empty SQLite file or a new PostgreSQL
// database. RawDatabase opens its own connection beside the store, and error_of turns a StoreError
// into its message.
const QString SQLITE = QStringLiteral("sqlite");
const QString POSTGRESQL = QStringLiteral("postgresql");

// It throws instead of returning, and a short write counts as a failure, so a test never goes on
// with a file that differs from what it meant to write.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

// The error of `action`, empty when it succeeds.
template <typename Action>
QString error_of(Action action)
{
    // Only StoreError is caught here. Any other exception leaves the test function, and QtTest
    // reports it as a failure.
    try {
        action();
    } catch (const StoreError& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// A connection of the test's own, past the store, to look at what it wrote or
// to put the database in a state the store must meet.
class RawDatabase {
public:
    // Each instance registers a connection under a new UUID name, so several can be open beside
    // the store's own. SQLite needs only the path; PostgreSQL needs host, database and user, with
    // the password left to PGPASSFILE. A failure to open throws.
    explicit RawDatabase(const StoreSettings& settings) : name_(QUuid::createUuid().toString())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(settings.backend == StoreBackend::sqlite ? QStringLiteral("QSQLITE")
                                                                                             : QStringLiteral("QPSQL"),
                                                    name_);
        if (settings.backend == StoreBackend::sqlite) {
            db.setDatabaseName(settings.sqlite_path);
        } else {
            db.setHostName(settings.host);
            db.setDatabaseName(settings.database);
            db.setUserName(settings.user);
        }
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
    }
    // The handle is confined to the inner block so that none remains when removeDatabase runs.
    ~RawDatabase()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    // A copy would mean two owners removing the same connection name.
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    // A failure throws with the statement and the driver's error, so a failed setup step names
    // itself. The returned query sits before its first row.
    QSqlQuery exec(const QString& statement) const
    {
        QSqlQuery query(QSqlDatabase::database(name_, false));
        if (!query.exec(statement))
            throw std::runtime_error(statement.toStdString() + ": " + query.lastError().text().toStdString());
        return query;
    }
    // Returns the first column of the first row as an int, or -1 when the statement returns no
    // row.
    int number(const QString& statement) const
    {
        QSqlQuery query = exec(statement);
        return query.next() ? query.value(0).toInt() : -1;
    }
    // The list is sorted so it matches a fixed expected list whatever order the driver reports.
    QStringList tables() const
    {
        QStringList tables = QSqlDatabase::database(name_, false).tables();
        tables.sort();
        return tables;
    }

private:
    QString name_;
};

}  // namespace

class TestProductionStore : public QObject {
    Q_OBJECT

    QString postgres_host_;
    // Kept so that a test which points PGPASSFILE elsewhere can restore it.
    QByteArray password_file_;
    std::unique_ptr<QTemporaryDir> folder_;

    // A new, empty store of the back-end named by the row's "backend".
    StoreSettings fresh_store()
    {
        QFETCH(QString, backend);
        StoreSettings settings;
        settings.bench = QStringLiteral("Стенд 1");
        if (backend == SQLITE) {
            settings.sqlite_path = QDir(folder_->path()).filePath(PRODUCTION_STORE_FILENAME);
            return settings;
        }
        settings.backend = StoreBackend::postgresql;
        settings.host = postgres_host_;
        settings.user = QStringLiteral("lumta");
        settings.database = QStringLiteral("postgres");
        // Id128 gives bare hex digits, a database name usable without quotes.
        const QString database = QStringLiteral("store_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        // The temporary connection goes through the server's postgres database and closes at the
        // end of this statement, before the store connects under the new name.
        RawDatabase(settings).exec(QStringLiteral("CREATE DATABASE %1").arg(database));
        settings.database = database;
        return settings;
    }

    static void backends()
    {
        QTest::addColumn<QString>("backend");
        QTest::newRow("sqlite") << SQLITE;
        QTest::newRow("postgresql") << POSTGRESQL;
    }

private slots:
    void initTestCase()
    {
        // Written by the fixture that started the server; its password file
        // is how libpq finds the password, as a bench's .pgpass would.
        const QString state = QStringLiteral(POSTGRES_STATE);
        // An empty host fails initTestCase, and QtTest then runs none of the tests.
        postgres_host_ = QString::fromUtf8(file_bytes(QDir(state).filePath("host"))).trimmed();
        QVERIFY2(!postgres_host_.isEmpty(),
                 qPrintable("no PostgreSQL server: start it with tests/support/postgres-cluster.sh start " + state));
        password_file_ = QDir(state).filePath("pgpass").toUtf8();
        qputenv("PGPASSFILE", password_file_);
    }

    void init()
    {
        // Each test row gets a new temporary folder, and the previous one is removed.
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
    }

    // A new store gets the whole layout on open; opening it again changes nothing.
    void migrates_an_empty_store_data() { backends(); }
    void migrates_an_empty_store()
    {
        const StoreSettings settings = fresh_store();
        {
            const ProductionStore store(settings);
            // The first open creates the layout at SCHEMA_VERSION with an empty pool.
            QCOMPARE(store.schema_version(), ProductionStore::SCHEMA_VERSION);
            QCOMPARE(store.last_serial(), 0);
        }
        // The eight tables, in the sorted order RawDatabase::tables returns.
        const QStringList expected = {"current_limits", "readings", "serial_allocations",
                                      "serial_pool",    "steps",    "store_schema",
                                      "units",          "verdicts"};
        QCOMPARE(RawDatabase(settings).tables(), expected);
        // One allocation is made before reopening, so the second open meets a store holding data.
        // It must keep that data: the pool still reads 1.
        ProductionStore(settings).allocate_serial(settings.bench);
        {
            const ProductionStore again(settings);
            QCOMPARE(again.schema_version(), ProductionStore::SCHEMA_VERSION);
            QCOMPARE(again.last_serial(), 1);
        }
        const RawDatabase raw(settings);
        QCOMPARE(raw.tables(), expected);
        QCOMPARE(raw.number("SELECT version FROM store_schema"), ProductionStore::SCHEMA_VERSION);
        // Reopening adds no row to store_schema and no second pool row.
        QCOMPARE(raw.number("SELECT count(*) FROM store_schema"), 1);
        QCOMPARE(raw.number("SELECT count(*) FROM serial_pool"), 1);
    }

    // A store made by a newer program is refused before anything is written:
    // none of this program's tables appear in it.
    void refuses_a_newer_layout_data() { backends(); }
    void refuses_a_newer_layout()
    {
        const StoreSettings settings = fresh_store();
        {
            const RawDatabase raw(settings);
            // Only a store_schema table is planted, claiming a layout one newer than this program
            // knows.
            raw.exec("CREATE TABLE store_schema (id INTEGER PRIMARY KEY, version INTEGER NOT NULL)");
            raw.exec(
                QStringLiteral("INSERT INTO store_schema VALUES (1, %1)").arg(ProductionStore::SCHEMA_VERSION + 1));
        }
        // For SQLite the file's bytes are saved to show that the refused open wrote nothing.
        const QByteArray before =
            settings.backend == StoreBackend::sqlite ? file_bytes(settings.sqlite_path) : QByteArray();

        const QString failure = error_of([&] { ProductionStore store(settings); });
        QVERIFY2(failure.contains(QStringLiteral("создана более новой версией программы (версия структуры %1, эта "
                                                 "программа знает до %2)")
                                      .arg(ProductionStore::SCHEMA_VERSION + 1)
                                      .arg(ProductionStore::SCHEMA_VERSION)),
                 qPrintable(failure));
        const RawDatabase raw(settings);
        // Only the planted table remains, with its version unchanged.
        QCOMPARE(raw.tables(), QStringList{"store_schema"});
        QCOMPARE(raw.number("SELECT version FROM store_schema"), ProductionStore::SCHEMA_VERSION + 1);
        if (settings.backend == StoreBackend::sqlite)
            QCOMPARE(file_bytes(settings.sqlite_path), before);
    }

    // Numbers come one after another from the pool, across benches and
    // reopenings; a bench's ledger raises the floor, never lowers it.
    void allocates_from_one_pool_data() { backends(); }
    void allocates_from_one_pool()
    {
        const StoreSettings settings = fresh_store();
        {
            ProductionStore store(settings);
            // Numbers follow on across benches from the one pool.
            QCOMPARE(store.allocate_serial("Стенд 1"), 1);
            QCOMPARE(store.allocate_serial("Стенд 2"), 2);
            // There is no allocation row for a number not yet given.
            QVERIFY(!store.allocation(3));
            const std::optional<ProductionStore::Allocation> second = store.allocation(2);
            QVERIFY(second);
            QCOMPARE(second->bench, QStringLiteral("Стенд 2"));
            // The recorded time is checked only loosely, to within an hour of the current UTC
            // time.
            QVERIFY(qAbs(second->time.secsTo(QDateTime::currentDateTimeUtc())) < 3600);
            // A bench name made only of spaces is refused.
            QVERIFY(error_of([&] { store.allocate_serial("  "); }).contains("не задано имя стенда"));
        }

        // A bench whose ledger gave numbers up to 1500 joins the store.
        const QString logs = QDir(folder_->path()).filePath(PRODUCTION_LOGS_FOLDER);
        // The ledger lives in its own folder and is not part of the store. Its last claimed serial
        // is passed in as the floor.
        SerialLedger ledger(logs);
        ledger.claim(1500);
        ProductionStore store(settings);
        // The pool stands at 2 and the floor of 1500 raises it, so the next number is 1501.
        QCOMPARE(store.allocate_serial("Стенд 3", SerialLedger(logs).last_serial()), 1501);
        // A floor of 40 is below the pool's 1501 and changes nothing: the next number is 1502.
        QCOMPARE(store.allocate_serial("Стенд 1", 40), 1502);
        QCOMPARE(store.last_serial(), 1502);
        QCOMPARE(store.allocation(1501)->bench, QStringLiteral("Стенд 3"));
        // The ledger gave 1500, not the pool, so the store holds no allocation row for it.
        QVERIFY(!store.allocation(1500));

        // 65536 lies outside 0 to 65535 and is refused. A floor of 65534 gives the last number,
        // 65535, after which the pool is used up.
        QVERIFY(error_of([&] { store.allocate_serial("Стенд 1", 65536); }).contains("вне допустимых от 0 до 65535"));
        QCOMPARE(store.allocate_serial("Стенд 1", 65534), 65535);
        const QString used_up = error_of([&] { store.allocate_serial("Стенд 1"); });
        QVERIFY2(used_up.contains("серийные номера исчерпаны"), qPrintable(used_up));
        QCOMPARE(store.last_serial(), 65535);
        // Five rows remain: 1, 2, 1501, 1502 and 65535. The refused calls left none.
        QCOMPARE(RawDatabase(settings).number("SELECT count(*) FROM serial_allocations"), 5);
    }

    // Another program holds the pool: the allocation waits its time, then
    // fails naming the store, and gives nothing; the next one goes on.
    void waits_for_a_held_pool_data() { backends(); }
    void waits_for_a_held_pool()
    {
        StoreSettings settings = fresh_store();
        // A 50 ms wait keeps the failing allocation short, and the message gives it in seconds as
        // 0.05.
        settings.busy_timeout = std::chrono::milliseconds(50);
        ProductionStore store(settings);
        QCOMPARE(store.allocate_serial("Стенд 1"), 1);
        {
            const RawDatabase holder(settings);
            // The pool is held as a writer would hold it. SQLite's BEGIN IMMEDIATE reserves the
            // file for writing; PostgreSQL's FOR UPDATE locks the pool row until rollback.
            if (settings.backend == StoreBackend::sqlite) {
                holder.exec("BEGIN IMMEDIATE");
            } else {
                holder.exec("BEGIN");
                holder.exec("SELECT last_serial FROM serial_pool FOR UPDATE");
            }
            const QString failure = error_of([&] { store.allocate_serial("Стенд 1"); });
            QVERIFY2(failure.contains(
                         QStringLiteral("База выпуска %1 занята другой программой дольше 0.05 с").arg(store.name())),
                     qPrintable(failure));
            // Rolling back releases the lock before the holder's connection closes.
            holder.exec("ROLLBACK");
        }
        // The result is 2, not 3: the allocation that timed out took nothing from the pool.
        QCOMPARE(store.allocate_serial("Стенд 1"), 2);
    }

    // Four benches allocate at the same moment, from a store none of them has
    // opened before: every number is given once, and each to the bench that printed it.
    void four_programs_allocate_at_once_data() { backends(); }
    void four_programs_allocate_at_once()
    {
        // Four processes make 500 allocations each, so the pool must end at exactly 2000.
        constexpr int PROGRAMS = 4;
        constexpr int EACH = 500;
        const StoreSettings settings = fresh_store();
        const QString settings_file = QDir(folder_->path()).filePath("settings.ini");
        // The helper processes find the store through this settings file.
        write_store_settings(Settings(settings_file), settings);
        const QString go = QDir(folder_->path()).filePath("go");

        std::vector<std::unique_ptr<QProcess>> programs;
        for (int index = 0; index < PROGRAMS; ++index) {
            programs.push_back(std::make_unique<QProcess>());
            // Each helper gets the settings file, its bench name, its count, and the path of the
            // go file it waits for.
            programs.back()->start(QStringLiteral(SERIAL_ALLOCATOR),
                                   {settings_file, QStringLiteral("Стенд %1").arg(index + 1), QString::number(EACH),
                                    go});
            QVERIFY(programs.back()->waitForStarted());
        }
        for (const auto& program : programs) {
            // Reading settings.ini says so on the console first.
            QByteArray line;
            // Every helper's ready line is awaited before any is released, so the allocations
            // overlap instead of running one after another. Lines printed before ready are
            // skipped.
            while (line != "ready\n") {
                while (!program->canReadLine())
                    QVERIFY2(program->waitForReadyRead(60000), qPrintable(program->readAllStandardError()));
                line = program->readLine();
            }
        }
        // Creating the go file is the signal that every helper waits for.
        write_bytes(go, "");

        std::map<int, int> printed_by;  // serial: the program that printed it
        QStringList twice;
        for (int index = 0; index < PROGRAMS; ++index) {
            QProcess& program = *programs[static_cast<size_t>(index)];
            // Each helper must exit normally with code 0, and its standard error becomes the
            // failure message.
            QVERIFY(program.waitForFinished(600000));
            QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
                     qPrintable(program.readAllStandardError()));
            const QList<QByteArray> lines = program.readAllStandardOutput().trimmed().split('\n');
            QCOMPARE(lines.size(), EACH);
            int previous = 0;
            for (const QByteArray& line : lines) {
                const int serial = line.toInt();
                // One helper allocates one number after another, so its printed numbers must rise.
                QVERIFY2(serial > previous, "a bench's numbers rise");
                previous = serial;
                // emplace fails for a number that any helper has already printed, and such a
                // number is collected as given twice.
                if (!printed_by.emplace(serial, index + 1).second)
                    twice << QString::number(serial);
            }
        }
        QVERIFY2(twice.isEmpty(), qPrintable("given twice: " + twice.join(", ")));
        // 2000 distinct numbers running from 1 to 2000 means every number in the range was given,
        // with no gap.
        QCOMPARE(static_cast<int>(printed_by.size()), PROGRAMS * EACH);
        QCOMPARE(printed_by.begin()->first, 1);
        QCOMPARE(printed_by.rbegin()->first, PROGRAMS * EACH);

        const RawDatabase raw(settings);
        QSqlQuery rows = raw.exec("SELECT serial, bench FROM serial_allocations");
        int stored = 0;
        while (rows.next()) {
            ++stored;
            // Each stored row must name the bench of the helper that printed its number. A serial
            // that no helper printed looks up program 0 and fails.
            QCOMPARE(rows.value(1).toString(), QStringLiteral("Стенд %1").arg(printed_by[rows.value(0).toInt()]));
        }
        QCOMPARE(stored, PROGRAMS * EACH);
        QCOMPARE(raw.number("SELECT last_serial FROM serial_pool"), PROGRAMS * EACH);
    }

    // A SQLite file that is not a store, or a store damaged on the disk, is
    // refused with a message naming it, and left byte for byte as it was.
    void refuses_a_damaged_file_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<QString>("message");
        const QString damaged = QStringLiteral("повреждён или не является базой выпуска");
        QTest::newRow("a text file") << SQLITE << "text" << damaged;
        QTest::newRow("a store with its header overwritten") << SQLITE << "header" << damaged;
        QTest::newRow("a store with its table list overwritten") << SQLITE << "first page" << damaged;
        // SQLite takes these for databases; a new pool in them would give 1 again.
        QTest::newRow("an empty file") << SQLITE << "empty"
                                       << "пуст и не является базой выпуска";
        QTest::newRow("a database of another program") << SQLITE << "foreign"
                                                       << "не является базой выпуска: в нём нет её таблиц";
        QTest::newRow("a database with no tables") << SQLITE << "no tables"
                                                   << "не является базой выпуска: в нём нет её таблиц";
    }
    void refuses_a_damaged_file()
    {
        QFETCH(QString, damage);
        QFETCH(QString, message);
        const StoreSettings settings = fresh_store();
        QByteArray bytes;
        if (damage == "text") {
            // Text with no SQLite header, repeated until it spans several pages.
            bytes = QByteArray("1504\nattempt 57\n").repeated(300);
        } else if (damage == "empty") {
            bytes = QByteArray();
        } else if (damage == "foreign" || damage == "no tables") {
            {
                const RawDatabase raw(settings);
                // A foreign table, or just the header write caused by setting user_version, leaves
                // a valid database that has none of the store's tables.
                raw.exec(damage == "foreign" ? "CREATE TABLE orders (id INTEGER PRIMARY KEY, item TEXT)"
                                             : "PRAGMA user_version = 7");
            }
            bytes = file_bytes(settings.sqlite_path);
            QVERIFY(!bytes.isEmpty());
        } else {
            ProductionStore(settings).allocate_serial("Стенд 1");
            bytes = file_bytes(settings.sqlite_path);
            // A real store larger than one 4096-byte page, so overwriting 1000 bytes stays inside
            // the file.
            QVERIFY(bytes.size() > 4096);
            const int from = damage == "header" ? 0 : 100;  // page 1's table list follows the 100-byte header
            // Bytes 0 to 999 overwrite the header, or bytes 100 to 1099 overwrite the table list
            // that follows it.
            for (int index = from; index < from + 1000; ++index)
                bytes[index] = static_cast<char>(0xA5);
        }
        write_bytes(settings.sqlite_path, bytes);

        const QString failure = error_of([&] { ProductionStore store(settings); });
        QVERIFY2(failure.contains(
                     QStringLiteral("Файл %1 %2").arg(QDir::toNativeSeparators(settings.sqlite_path), message)),
                 qPrintable(failure));
        QVERIFY2(failure.contains("файл оставлен как есть"), qPrintable(failure));
        // The damaged bytes must stay as they were, and no companion file may appear beside them.
        QCOMPARE(file_bytes(settings.sqlite_path), bytes);
        QCOMPARE(QDir(folder_->path()).entryList(QDir::Files), QStringList{PRODUCTION_STORE_FILENAME});
    }

    // A store that cannot be reached or is set up wrongly: a clear message,
    // and no file made where none was.
    void names_what_keeps_it_closed_data()
    {
        QTest::addColumn<QString>("backend");
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("a folder that does not exist") << SQLITE << "folder"
                                                      << "Невозможно открыть базу выпуска";
        QTest::newRow("no server on the socket") << POSTGRESQL << "server"
                                                 << "Невозможно открыть базу выпуска";
        QTest::newRow("no password for the user") << POSTGRESQL << "password"
                                                  << "password";
        QTest::newRow("an unknown sslmode") << POSTGRESQL << "sslmode"
                                            << "sslmode «sometimes» не из disable";
    }
    void names_what_keeps_it_closed()
    {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        StoreSettings settings = fresh_store();
        // Each fault breaks a single thing in otherwise good settings. The folder does not exist,
        // the host is a directory with no server socket, the password file does not exist, or
        // sslmode holds a value libpq does not know.
        if (fault == "folder")
            settings.sqlite_path = QDir(folder_->path()).filePath("missing/" + PRODUCTION_STORE_FILENAME);
        else if (fault == "server")
            settings.host = folder_->path();
        else if (fault == "password")
            qputenv("PGPASSFILE", QDir(folder_->path()).filePath("pgpass").toUtf8());
        else
            settings.sslmode = "sometimes";
        const QString failure = error_of([&] { ProductionStore store(settings); });
        // PGPASSFILE is restored before any check, because a failing QVERIFY returns at once and
        // would leave it wrong for the tests that follow.
        qputenv("PGPASSFILE", password_file_);
        QVERIFY2(failure.contains(message), qPrintable(failure));
        // The message must name the SQLite path, or the PostgreSQL database and host.
        QVERIFY2(failure.contains(settings.backend == StoreBackend::sqlite
                                      ? QDir::toNativeSeparators(settings.sqlite_path)
                                      : "«" + settings.database + "» на " + settings.host),
                 qPrintable(failure));
        // Nothing, not even an empty SQLite file, is created in the temporary folder.
        QVERIFY(QDir(folder_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    }

    // A bench's ledger and logs, as the program wrote them, are taken in once:
    // importing again adds only what was written since, and a record still
    // being written waits for the next import.
    void imports_a_bench_once_data() { backends(); }
    void imports_a_bench_once()
    {
        const StoreSettings settings = fresh_store();
        const QString logs = QDir(folder_->path()).filePath(PRODUCTION_LOGS_FOLDER);
        SerialLedger ledger(logs);
        // The ledger's claims supply the serials the import takes in. 1502 is claimed twice, the
        // second time with the flag set, and the import still counts two serials.
        ledger.claim(1501);
        ledger.claim(1502);
        ledger.claim(1502, true);
        const QDateTime day1(QDate(2024, 3, 5), QTime(14, 7, 9));
        const QDateTime day2(QDate(2024, 3, 6), QTime(9, 0, 0));
        // A detail with the separators, a quote and a line break; a display that got no number.
        append_production_log(logs,
                              {day1, 1501, "Опрос", "выполнен", "адрес 127; 115200 \"бод\"\nвторая строка", 0.5, 1});
        // A detail holding separators, quotes and a line break must come back whole. A line with
        // serial 0 is stored with a NULL serial.
        append_production_log(logs, {day1.addSecs(5), 0, "Опрос", "нет ответа", "", 2.5, 2});
        // A day begun by an older version, for programs and without the attempt column.
        write_bytes(production_log_path(logs, day2.date()),
                    csv_line(production_log_header(CsvForm::for_programs).mid(0, 6), CsvForm::for_programs));
        // The second day's log starts with only the first six header columns, so its line carries
        // no attempt and the stored attempt is NULL.
        append_production_log(logs, {day2, 1502, "Идентификация", "выполнен", "1,2", 1.5, 3});
        // A dated file with a foreign header is reported as unreadable. A file not named by date
        // is passed over without being reported.
        write_bytes(QDir(logs).filePath("2024-03-07.csv"), "name;value\n");
        write_bytes(QDir(logs).filePath("notes.csv"), "anything\n");
        // The reports, from a template with a header row; the April one saved
        // by another program since.
        const QString templates = QDir(folder_->path()).filePath("templates");
        const QString reports = QDir(folder_->path()).filePath("reports");
        QVERIFY(QDir().mkpath(templates));
        QVERIFY(make_template("header", QDir(templates).filePath("Report_template.xlsx")));
        const QDateTime april(QDate(2024, 4, 2), QTime(10, 30, 15));
        const std::vector<AcceptanceRecord> accepted = {
            {day1.addSecs(120), "ТИП-1", "PCB 2", 1501, "12", "120", "450", "Иванов"},
            {day2.addSecs(120), "ТИП-1", "PCB 2", 1502, "12", "", "", "Петров"},
            {april, "ТИП-2", "PCB 3", 1501, "13", "130", "460", "Сидорова"},
        };
        // Each record goes into the report for its own month, built from the template.
        for (const AcceptanceRecord& record : accepted) {
            QVERIFY(add_data_to_excel(report_row(record), templates, "Report_template.xlsx", reports,
                                      report_file_name(record.time.date())));
        }
        // The April report is saved again by another program, so the import must read a workbook
        // that report_row did not write.
        QVERIFY(resave_workbook(QDir(reports).filePath(report_file_name(april.date()))));

        ProductionStore store(settings);
        // A blank bench name is refused before anything is stored, and the pool stays at 0.
        QVERIFY(error_of([&] { import_bench_records(store, logs, reports, " "); }).contains("не задано имя стенда"));
        QCOMPARE(store.last_serial(), 0);
        BenchImport imported = import_bench_records(store, logs, reports, "Стенд 1");
        // The import counts two serials, three step lines, three report rows, and two units, 1501
        // and 1502.
        QCOMPARE(imported.stored.serials, 2);
        QCOMPARE(imported.stored.steps, 3);
        QCOMPARE(imported.stored.readings, 3);
        QCOMPARE(imported.stored.units, 2);
        QVERIFY(imported.stored.given_twice.isEmpty());
        QCOMPARE(imported.unreadable.size(), 1);
        QVERIFY2(imported.unreadable[0].contains("2024-03-07.csv"), qPrintable(imported.unreadable[0]));
        QCOMPARE(store.last_serial(), 1502);
        QCOMPARE(store.allocation(1501)->bench, QStringLiteral("Стенд 1"));
        // The allocation takes the time of the serial's first log line, in UTC.
        QCOMPARE(store.allocation(1501)->time, day1.toUTC());

        // Reads every step column back, with NULL shown as '-', ordered by recorded_at. Times are
        // shown in UTC ISO form so both back-ends compare alike.
        const auto steps = [&settings] {
            QStringList rows;
            const RawDatabase raw(settings);
            QSqlQuery query = raw.exec(
                "SELECT serial, attempt, step, result, detail, seconds, recorded_at FROM steps ORDER BY recorded_at");
            while (query.next()) {
                QStringList fields;
                for (int column = 0; column < 6; ++column)
                    fields << (query.isNull(column) ? "-" : query.value(column).toString());
                fields << query.value(6).toDateTime().toUTC().toString(Qt::ISODate);
                rows << fields.join('|');
            }
            return rows;
        };
        // Serial 0 comes back NULL, and the second day's line has no attempt. '1,2' stays text,
        // while seconds come back as numbers.
        const QStringList expected = {
            "1501|1|Опрос|выполнен|адрес 127; 115200 \"бод\"\nвторая строка|0.5|" + day1.toUTC().toString(Qt::ISODate),
            "-|2|Опрос|нет ответа||2.5|" + day1.addSecs(5).toUTC().toString(Qt::ISODate),
            "1502|-|Идентификация|выполнен|1,2|1.5|" + day2.toUTC().toString(Qt::ISODate),
        };
        QCOMPARE(steps(), expected);
        // The import raised the pool to 1502, so the next allocation is 1503.
        QCOMPARE(store.allocate_serial("Стенд 1"), 1503);

        // Works like steps but for any query. Columns named with _seen, and column 1 (the time in
        // both queries used here), are shown in UTC.
        const auto table = [&settings](const QString& select) {
            QStringList rows;
            const RawDatabase raw(settings);
            QSqlQuery query = raw.exec(select);
            while (query.next()) {
                QStringList fields;
                for (int column = 0; column < query.record().count(); ++column) {
                    const QVariant value = query.value(column);
                    fields << (value.isNull() ? QStringLiteral("-")
                               : query.record().fieldName(column).endsWith("_seen") || column == 1
                                   ? value.toDateTime().toUTC().toString(Qt::ISODate)
                                   : value.toString());
                }
                rows << fields.join('|');
            }
            return rows;
        };
        const auto utc = [](const QDateTime& time) { return time.toUTC().toString(Qt::ISODate); };
        const QString readings_query = "SELECT serial, recorded_at, bench, operator_name, standby_current_ma,"
                                       " fire_current_ma FROM readings ORDER BY recorded_at";
        const QStringList readings = {
            "1501|" + utc(day1.addSecs(120)) + "|Стенд 1|Иванов|120|450",
            "1502|" + utc(day2.addSecs(120)) + "|Стенд 1|Петров|-|-",
            "1501|" + utc(april) + "|Стенд 1|Сидорова|130|460",
        };
        QCOMPARE(table(readings_query), readings);
        const QString units_query = "SELECT serial, first_seen, device_type, pcb_version, firmware_version, bench,"
                                    " operator_name, last_seen FROM units ORDER BY serial";
        // A unit keeps the type, version, firmware, operator and first_seen of its first report
        // row. Only last_seen moves to the latest row, so 1501's April row changes only last_seen.
        const QStringList units = {
            "1501|" + utc(day1.addSecs(120)) + "|ТИП-1|PCB 2|12|Стенд 1|Иванов|" + utc(april),
            "1502|" + utc(day2.addSecs(120)) + "|ТИП-1|PCB 2|12|Стенд 1|Петров|" + utc(day2.addSecs(120)),
        };
        QCOMPARE(table(units_query), units);

        // Importing the same files a second time adds nothing.
        imported = import_bench_records(store, logs, reports, "Стенд 1");
        QCOMPARE(imported.stored.serials, 0);
        QCOMPARE(imported.stored.steps, 0);
        QCOMPARE(imported.stored.readings, 0);
        QCOMPARE(steps(), expected);
        // Saved again by another program, the March report holds the same rows.
        QVERIFY(resave_workbook(QDir(reports).filePath(report_file_name(day1.date()))));
        // Resaving the March report changes its bytes but not its rows, and no reading is added,
        // so a row's identity does not depend on the file's bytes.
        QCOMPARE(import_bench_records(store, logs, reports, "Стенд 1").stored.readings, 0);
        QCOMPARE(table(readings_query), readings);
        QCOMPARE(table(units_query), units);

        // One more step, and one still being written.
        append_production_log(logs, {day1.addSecs(60), 1501, "Профиль", "пропущен", "", 0, 1});
        const QString day1_log = production_log_path(logs, day1.date());
        QByteArray bytes = file_bytes(day1_log);
        // Cut in its last field, it looks whole: only its line end tells.
        write_bytes(day1_log, bytes + "2024-03-05 14:09:00;1501;Сверка;выполнен;;0,3;1");
        // This import stores the step logged a minute after the first line, and only that step.
        // The half-written line ends without a line end; its last field, 1, would parse as an
        // attempt, so only the missing line end keeps it out.
        imported = import_bench_records(store, logs, reports, "Стенд 1");
        QCOMPARE(imported.stored.steps, 1);
        QCOMPARE(imported.unreadable.size(), 1);
        // Completed with attempt 17 and a CRLF line end, the same line is now stored. Its attempt
        // of 17 shows the cut 1 was never stored.
        write_bytes(day1_log, bytes + "2024-03-05 14:09:00;1501;Сверка;выполнен;;0,3;17\r\n");
        QCOMPARE(import_bench_records(store, logs, reports, "Стенд 1").stored.steps, 1);
        QCOMPARE(steps().size(), 5);
        // Ordered by time, the step at 14:09 is fourth of five, and its seconds of 0,3 come back
        // as 0.3.
        QCOMPARE(steps().at(3),
                 "1501|17|Сверка|выполнен||0.3|" + QDateTime(day1.date(), QTime(14, 9)).toUTC().toString(Qt::ISODate));

        // Another bench whose ledger gave 1502 as well: said, not hidden.
        const QString other = QDir(folder_->path()).filePath("other");
        SerialLedger(other).claim(1502);
        // The other bench's ledger also claims 1502. The import reports this together with the
        // bench that already holds it and keeps the first allocation. The pool, at 1503 after the
        // earlier allocation, gives 1504 next.
        imported = import_bench_records(store, other, QDir(other).filePath("reports"), "Стенд 2");
        QCOMPARE(imported.stored.given_twice, QStringList{"1502 (также стенду «Стенд 1»)"});
        QCOMPARE(store.allocation(1502)->bench, QStringLiteral("Стенд 1"));
        QCOMPARE(store.allocate_serial("Стенд 2"), 1504);
    }

    // The store's settings go through settings.ini and back, and a file
    // without them chooses SQLite in the working folder.
    // What a display of a run left is stored once, however often it comes
    // again (from the journal, after a failure); the journal keeps what the
    // store did not take, and each record leaves it once stored.
    void stores_a_displays_records_data() { backends(); }
    void stores_a_displays_records()
    {
        const StoreSettings settings = fresh_store();
        const QDateTime time(QDate(2026, 3, 5), QTime(14, 7, 9), Qt::UTC);
        // Builds one display's records: a unit, two steps with attempt serial×10 and a source
        // naming the run and step, a reading with no fire current, and a verdict.
        const auto display = [&](int serial, const QString& bench) {
            DisplayRecords records;
            records.bench = bench;
            records.unit = StoredUnit{time, serial, "LUMTA-C", "v2.1", "205", "Сидорова А.В."};
            for (const QString& step : {QStringLiteral("Опрос"), QStringLiteral("Итог")})
                records.steps.push_back({time, serial, serial * 10, step, "выполнен", "", 1.5,
                                         QStringLiteral("run:%1/%2").arg(serial).arg(step)});
            records.readings.push_back({time, serial, "LUMTA-C", "v2.1", "205", "Сидорова А.В.", 35, std::nullopt,
                                        QStringLiteral("run:%1/reading").arg(serial)});
            records.verdicts.push_back(
                {time, serial, "Сидорова А.В.", "брак", "мигает", "брак", "ток «Пожар» не измерен"});
            return records;
        };
        {
            ProductionStore store(settings);
            // Storing the same display twice must still leave one unit, two steps, one reading and
            // one verdict.
            store.store_records(display(7, settings.bench));
            store.store_records(display(7, settings.bench));
        }
        {
            const RawDatabase raw(settings);
            QCOMPARE(raw.number("SELECT count(*) FROM units"), 1);
            QCOMPARE(raw.number("SELECT count(*) FROM steps WHERE serial = 7 AND attempt = 70"), 2);
            QCOMPARE(raw.number(
                         "SELECT count(*) FROM readings WHERE standby_current_ma = 35 AND fire_current_ma IS NULL"),
                     1);
            QCOMPARE(raw.number("SELECT count(*) FROM verdicts WHERE verdict = 'брак' AND proposed_verdict = 'брак'"),
                     1);
        }

        StoreJournal journal(folder_->path());
        journal.append(display(8, settings.bench));
        // Display 7 is already in the store. The journal still keeps it, and replaying it must add
        // nothing.
        journal.append(display(7, settings.bench));  // stored already
        journal.append(display(9, QString()));       // no bench: set aside, the rest go on
        journal.append(display(10, settings.bench));
        // Kept as they were made.
        const JournalContents kept = journal.read();
        // read keeps three records in order (8, 7 and 10) and sets the bench-less display 9 apart
        // as bad. Record 2 reads back exactly, including its missing fire current.
        QCOMPARE(kept.records.size(), size_t(3));
        QCOMPARE(kept.bad.size(), 1);
        QCOMPARE(kept.records.at(2).steps.at(1).source, QStringLiteral("run:10/Итог"));
        QCOMPARE(kept.records.at(2).readings.at(0).standby_current_ma, std::optional<int>(35));
        QCOMPARE(kept.records.at(2).readings.at(0).fire_current_ma, std::optional<int>());
        QCOMPARE(kept.records.at(2).steps.at(0).time, time);
        {
            ProductionStore store(settings);
            // Replay counts three stored, 7 among them, and names display 9 as set aside.
            const JournalReplay replayed = journal.replay(store);
            QCOMPARE(replayed.stored, 3);
            QCOMPARE(replayed.set_aside.size(), 1);
            QVERIFY2(replayed.set_aside.first().contains("стенд не задан, прибор 9"),
                     qPrintable(replayed.set_aside.first()));
        }
        // Once replayed, the journal file is removed.
        QVERIFY(!QFile::exists(journal.path()));
        const RawDatabase raw(settings);
        // Units 7, 8 and 10 are stored, with two steps and one verdict each.
        QCOMPARE(raw.number("SELECT count(*) FROM units"), 3);
        QCOMPARE(raw.number("SELECT count(*) FROM steps"), 6);
        QCOMPARE(raw.number("SELECT count(*) FROM verdicts"), 3);
    }

    // A store of the first layout gets the limits of the currents on open and
    // keeps what it held; the limits are kept by device type.
    void keeps_the_limits_of_the_currents_data() { backends(); }
    void keeps_the_limits_of_the_currents()
    {
        const StoreSettings settings = fresh_store();
        // A store at the current layout with one allocation is taken back to layout 1: no limits
        // table, no statistics indexes, and version 1.
        ProductionStore(settings).allocate_serial(settings.bench);
        {
            // As the program of the first layout left it.
            const RawDatabase raw(settings);
            raw.exec("DROP TABLE current_limits");
            for (const char* index : {"steps_step_serial", "steps_result", "readings_time"})
                raw.exec(QStringLiteral("DROP INDEX %1").arg(index));
            raw.exec("UPDATE store_schema SET version = 1");
        }
        // Reopening upgrades the store, adds the three indexes, and keeps the allocation.
        ProductionStore store(settings);
        QCOMPARE(store.schema_version(), ProductionStore::SCHEMA_VERSION);
        // The statistics' indexes came with the later layout.
        const QString indexes = settings.backend == StoreBackend::sqlite
                                    ? "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name IN"
                                    : "SELECT count(*) FROM pg_indexes WHERE indexname IN";
        QCOMPARE(RawDatabase(settings).number(indexes + " ('steps_step_serial', 'steps_result', 'readings_time')"), 3);
        QCOMPARE(RawDatabase(settings).number(indexes + " ('steps_time')"), 0);  // replaced by steps_result
        QCOMPARE(store.last_serial(), 1);
        QVERIFY(store.current_limits().empty());
        // std::nullopt leaves the fire minimum unset, and it must read back unset rather than as
        // 0.
        store.set_current_limits("LUMTA-C", {20, 40, std::nullopt, 140});
        store.set_current_limits("LUMTA-C IP65", {10, 30, 100, 150});
        // Setting empty limits removes the entry, which leaves one device type.
        store.set_current_limits("LUMTA-C IP65", {});  // removed
        const std::map<QString, CurrentLimits> limits = store.current_limits();
        QCOMPARE(limits.size(), size_t(1));
        const CurrentLimits& kept = limits.at("LUMTA-C");
        QCOMPARE(kept.standby_min, std::optional<int>(20));
        QCOMPARE(kept.standby_max, std::optional<int>(40));
        QCOMPARE(kept.fire_min, std::optional<int>());
        QCOMPARE(kept.fire_max, std::optional<int>(140));
        QCOMPARE(RawDatabase(settings).number("SELECT version FROM store_schema"), ProductionStore::SCHEMA_VERSION);
    }

    void tells_currents_outside_their_limits_data()
    {
        QTest::addColumn<int>("standby");
        QTest::addColumn<int>("fire");  // -1: not measured
        QTest::addColumn<QString>("violation");
        // Limits are inclusive, so 20 and 140 are within. Each current outside its limit adds a
        // clause, and the clauses are joined by a comma. An unmeasured fire current adds nothing.
        QTest::newRow("within") << 30 << 120 << "";
        QTest::newRow("at the limits") << 20 << 140 << "";
        QTest::newRow("standby below") << 19 << 120 << "ток «Дежурный» 19 мА ниже предела 20 мА";
        QTest::newRow("both above")
            << 41 << 141 << "ток «Дежурный» 41 мА выше предела 40 мА, ток «Пожар» 141 мА выше предела 140 мА";
        QTest::newRow("fire not measured") << 30 << -1 << "";
    }
    void tells_currents_outside_their_limits()
    {
        QFETCH(int, standby);
        QFETCH(int, fire);
        QFETCH(QString, violation);
        // With no fire minimum, only the fire maximum of 140 applies.
        const CurrentLimits limits{20, 40, std::nullopt, 140};
        QCOMPARE(current_limits_violation(limits, standby, fire < 0 ? std::nullopt : std::optional<int>(fire)),
                 violation);
    }

    // A journal that cannot be read is left as it is.
    void keeps_a_damaged_journal()
    {
        const QString path = QDir(folder_->path()).filePath(STORE_JOURNAL_FILENAME);
        // A JSON array cut off partway, which cannot be parsed.
        write_bytes(path, "[{\"bench\": ");
        StoreJournal journal(folder_->path());
        QString error;
        try {
            // Appending throws FileError. The file must stay as it was rather than be replaced by
            // a journal holding only the new record.
            journal.append(DisplayRecords{});
        } catch (const FileError& failure) {
            error = QString::fromUtf8(failure.what());
        }
        QVERIFY2(error.contains("повреждён"), qPrintable(error));
        QCOMPARE(file_bytes(path), QByteArray("[{\"bench\": "));
    }

    void keeps_its_settings()
    {
        // A settings file that does not exist yet gives the defaults: SQLite, the store's bare
        // file name, and some bench name.
        const Settings file(QDir(folder_->path()).filePath("settings.ini"));
        const StoreSettings defaults = read_store_settings(file);
        QCOMPARE(defaults.backend, StoreBackend::sqlite);
        QCOMPARE(defaults.sqlite_path, PRODUCTION_STORE_FILENAME);
        QVERIFY(!defaults.bench.isEmpty());

        StoreSettings server;
        server.backend = StoreBackend::postgresql;
        server.connection_name = "Цех 2";
        server.host = "db.example";
        server.port = 5433;
        server.database = "lumta";
        server.user = "bench";
        server.sslmode = "require";
        server.bench = "Стенд у окна";
        server.time_limit = std::chrono::milliseconds(7500);
        // Every field written must read back equal, with time_limit compared as its count of
        // milliseconds.
        write_store_settings(file, server);
        const StoreSettings read = read_store_settings(file);
        QCOMPARE(read.backend, server.backend);
        QCOMPARE(read.connection_name, server.connection_name);
        QCOMPARE(read.host, server.host);
        QCOMPARE(read.port, server.port);
        QCOMPARE(read.database, server.database);
        QCOMPARE(read.user, server.user);
        QCOMPARE(read.sslmode, server.sslmode);
        QCOMPARE(read.bench, server.bench);
        QCOMPARE(read.time_limit.count(), server.time_limit.count());
    }
};

QTEST_GUILESS_MAIN(TestProductionStore)
#include "test_production_store.moc"
