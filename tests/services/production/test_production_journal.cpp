// The journal of records waiting for the production store: a record that
// cannot be stored for what it holds is set aside whole, and the rest go on.

#include "services/production/journal.h"
#include "services/production/store.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <memory>
#include <stdexcept>

using namespace services;

namespace {

// Reads the whole file, giving an empty array when it cannot be opened, so a missing file compares
// as no bytes instead of failing the test.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Throws when the file cannot be opened or when fewer bytes are written than given, so no test
    // goes on with a half-written journal or rejected file.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

QJsonArray json_array(const QString& path)
{
    // An unparsable or missing file, or one holding an object, yields an empty array, which makes
    // the size checks fail instead of crashing.
    return QJsonDocument::fromJson(file_bytes(path)).array();
}

// A statement on the store's file past the store.
int sqlite_number(const QString& path, const QString& statement)
{
    // A fresh UUID names the connection, so each call adds its own QSqlDatabase connection and
    // never clashes with one left by another call.
    const QString name = QUuid::createUuid().toString();
    int number = -1;
    {
        // The connection and query live in this inner block so both are destroyed before
        // removeDatabase, which expects no handle to the connection to remain.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        if (!db.open())
            throw std::runtime_error(db.lastError().text().toStdString());
        QSqlQuery query(db);
        if (!query.exec(statement))
            throw std::runtime_error(query.lastError().text().toStdString());
        // A statement that returns no row, such as CREATE TRIGGER, gives 0; otherwise the first
        // column of the first row is returned as an int.
        number = query.next() ? query.value(0).toInt() : 0;
    }
    QSqlDatabase::removeDatabase(name);
    return number;
}

// One step of a display as the journal holds it.
QJsonObject step_record(const QString& source, const QString& step = QStringLiteral("Опрос"))
{
    // Builds a record with one step for serial 1501, attempt 57, and empty readings and verdicts;
    // the tests later count rows by its source string to see which records reached the store.
    return QJsonObject{
        {"bench", "Стенд 1"},
        {"steps", QJsonArray{QJsonObject{{"time", "2026-12-16T15:40:01.000Z"},
                                         {"serial", 1501},
                                         {"attempt", 57},
                                         {"step", step},
                                         {"result", "выполнен"},
                                         {"detail", ""},
                                         {"seconds", 0.5},
                                         {"source", source}}}},
        {"readings", QJsonArray{}},
        {"verdicts", QJsonArray{}},
    };
}

// `record` with the field at `path` ("steps/0/serial") set to `value`; Undefined removes it.
QJsonValue with_field(QJsonValue record, const QStringList& path, const QJsonValue& value)
{
    // An empty path replaces the whole value, as the "not a record" row does with 42.
    if (path.isEmpty())
        return value;
    const QString key = path.first();
    if (record.isArray()) {
        QJsonArray array = record.toArray();
        // Array steps in the path are indices written as text, so "0" in steps/0/time picks the
        // first step.
        const int index = key.toInt();
        // Each level is rebuilt by value and the changed child written back on the way up, because
        // QJsonValue holds copies.
        array[index] = with_field(array.at(index), path.mid(1), value);
        return array;
    }
    // Any non-array is taken as an object; a missing key gives Undefined, whose toObject is empty,
    // so a path through a missing key creates it.
    QJsonObject object = record.toObject();
    const QJsonValue changed = with_field(object.value(key), path.mid(1), value);
    // An Undefined leaf removes the key, which is how "time missing" and "no bench" drop a field.
    if (changed.isUndefined())
        object.remove(key);
    else
        object[key] = changed;
    return object;
}

}  // namespace

// Each test function and each data row works in its own temporary folder holding the store file,
// the journal and the rejected file.
class TestProductionJournal : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;

    // Points the store at an SQLite file in the test folder for the bench step_record uses, with a
    // 50 ms busy timeout so a held database is given up on quickly.
    StoreSettings store_settings() const
    {
        StoreSettings settings;
        settings.sqlite_path = QDir(folder_->path()).filePath(PRODUCTION_STORE_FILENAME);
        settings.bench = QStringLiteral("Стенд 1");
        settings.busy_timeout = std::chrono::milliseconds(50);
        return settings;
    }
    QString journal_path() const { return QDir(folder_->path()).filePath(STORE_JOURNAL_FILENAME); }
    QString rejected_path() const { return QDir(folder_->path()).filePath(STORE_JOURNAL_REJECTED_FILENAME); }

private slots:
    void init()
    {
        // init runs before every test function and every data row; replacing the pointer destroys
        // the previous QTemporaryDir, which removes its folder.
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
    }

    // A bad record between two good ones: both good ones are stored, the bad
    // one is moved whole to the rejected file after what it held before, and
    // named with what is wrong in it.
    void sets_a_bad_record_aside_and_goes_on_data()
    {
        QTest::addColumn<QStringList>("field");  // empty: the whole record
        QTest::addColumn<QJsonValue>("value");   // Undefined: the field removed
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("name");
        const QJsonValue none(QJsonValue::Undefined);
        // Each row changes one field of the middle record; the reason must appear in the set-aside
        // message, and the name is how that message identifies the record.
        QTest::newRow("time not a time") << QStringList{"steps", "0", "time"} << QJsonValue("вчера")
                                         << "шаг 1: время «\"вчера\"» — не время"
                                         << "стенд «Стенд 1», прибор 1501";
        QTest::newRow("time missing") << QStringList{"steps", "0", "time"} << none << "шаг 1: время нет — не время"
                                      << "прибор 1501";
        QTest::newRow("empty bench") << QStringList{"bench"} << QJsonValue("  ") << "стенд «\"  \"» — не задан"
                                     << "стенд не задан, прибор 1501";
        QTest::newRow("no bench") << QStringList{"bench"} << none << "стенд нет — не задан"
                                  << "стенд не задан";
        QTest::newRow("serial as text") << QStringList{"steps", "0", "serial"} << QJsonValue("1501")
                                        << "шаг 1: серийный номер «\"1501\"» — не целое число от 0 до 65535"
                                        << "прибор «\"1501\"»";
        // 70000 lies past the 0 to 65535 range that the expected reason names.
        QTest::newRow("serial above the pool") << QStringList{"steps", "0", "serial"} << QJsonValue(70000)
                                               << "серийный номер «70000» — не целое число от 0 до 65535"
                                               << "прибор 70000";
        QTest::newRow("serial not whole")
            << QStringList{"steps", "0", "serial"} << QJsonValue(15.5) << "серийный номер «15.5» — не целое число"
            << "прибор 15.5";
        // Adds a unit whose serial is 0; the expected reason puts the lower bound for a unit's
        // serial at 1, not 0 as for a step.
        QTest::newRow("unit of serial 0")
            << QStringList{"unit"}
            << QJsonValue(QJsonObject{{"time", "2026-12-16T15:40:01.000Z"}, {"serial", 0}, {"device_type", "A"}})
            << "прибор: серийный номер «0» — не целое число от 1 до 65535"
            << "стенд «Стенд 1»";
        QTest::newRow("current as text") << QStringList{"readings"}
                                         << QJsonValue(QJsonArray{QJsonObject{{"time", "2026-12-16T15:41:00.000Z"},
                                                                              {"serial", 1501},
                                                                              {"standby_current_ma", "35"}}})
                                         << "измерение 1: ток «Дежурный» «\"35\"» — не целое число"
                                         << "прибор 1501";
        QTest::newRow("verdict not given")
            << QStringList{"verdicts"}
            << QJsonValue(QJsonArray{QJsonObject{{"time", "2026-12-16T15:41:00.000Z"}, {"serial", 1501}}})
            << "оценка 1: оценка нет — не задан"
            << "прибор 1501";
        QTest::newRow("steps not a list")
            << QStringList{"steps"} << QJsonValue("Опрос") << "«steps» «\"Опрос\"» — не список"
            << "стенд «Стенд 1»";
        // With the record replaced by a number there is no bench left to name it by.
        QTest::newRow("not a record") << QStringList{} << QJsonValue(42) << "не запись, а «42»"
                                      << "стенд не задан";
        // Read well, refused by the store for what it holds (a rule of the database).
        QTest::newRow("refused by the store")
            << QStringList{"steps", "0", "step"} << QJsonValue("Запрещённый шаг") << "отказ базы"
            << "стенд «Стенд 1», прибор 1501";
    }
    void sets_a_bad_record_aside_and_goes_on()
    {
        QFETCH(QStringList, field);
        QFETCH(QJsonValue, value);
        QFETCH(QString, reason);
        QFETCH(QString, name);
        const StoreSettings settings = store_settings();
        // Allocating one serial makes the store bring its file up, so the steps table exists for
        // the trigger below.
        ProductionStore(settings).allocate_serial(settings.bench);
        // The trigger aborts any insert of that one step name, giving a record that reads well but
        // that the database refuses; the statement yields no row, hence 0.
        QCOMPARE(sqlite_number(settings.sqlite_path,
                               "CREATE TRIGGER refuse BEFORE INSERT ON steps WHEN NEW.step = 'Запрещённый шаг'"
                               " BEGIN SELECT RAISE(ABORT, 'отказ базы'); END"),
                 0);
        // The "run:bad" source lets the count query below prove that nothing of the bad record
        // reached the store.
        const QJsonValue bad = with_field(step_record("run:bad"), field, value);
        // An entry already in the rejected file checks that setting a record aside appends to it
        // rather than overwriting it.
        const QJsonObject earlier{{"set_aside", "2026-12-01T10:00:00.000Z"}, {"reason", "раньше"}, {"record", 7}};
        write_bytes(rejected_path(), QJsonDocument(QJsonArray{earlier}).toJson());
        write_bytes(journal_path(),
                    QJsonDocument(QJsonArray{step_record("run:first"), bad, step_record("run:last")}).toJson());

        StoreJournal journal(folder_->path());
        const JournalContents contents = journal.read();
        // Only the database-refusal row parses cleanly, so read() gives three records for it and
        // two records plus one bad entry for all others.
        const bool read_well = QString(QTest::currentDataTag()) == QLatin1String("refused by the store");
        QCOMPARE(contents.records.size(), size_t(read_well ? 3 : 2));
        QCOMPARE(contents.bad.size(), read_well ? 0 : 1);

        // The store lives only in this block, so it is closed before sqlite_number opens the file
        // on its own connection.
        JournalReplay replayed;
        {
            ProductionStore store(settings);
            replayed = journal.replay(store);
        }
        // In every row both good records are stored and exactly one is set aside, whether it
        // failed on reading or on storing.
        QCOMPARE(replayed.stored, 2);
        QCOMPARE(replayed.set_aside.size(), 1);
        QVERIFY2(replayed.set_aside.first().contains(reason), qPrintable(replayed.set_aside.first()));
        QVERIFY2(replayed.set_aside.first().startsWith(name) || replayed.set_aside.first().contains(name),
                 qPrintable(replayed.set_aside.first()));
        // The journal file is removed once each record is either stored or set aside.
        QVERIFY(!QFile::exists(journal_path()));
        QCOMPARE(sqlite_number(settings.sqlite_path,
                               "SELECT count(*) FROM steps WHERE source IN ('run:first', 'run:last')"),
                 2);
        QCOMPARE(sqlite_number(settings.sqlite_path, "SELECT count(*) FROM steps WHERE source = 'run:bad'"), 0);
        // Nothing lost: what was there before, then the record as it was written.
        const QJsonArray rejected = json_array(rejected_path());
        QCOMPARE(rejected.size(), 2);
        QCOMPARE(rejected.at(0).toObject(), earlier);
        // The set-aside entry holds the bad record exactly as written, even when it is the bare
        // number 42.
        QCOMPARE(rejected.at(1).toObject().value("record"), bad);
        QVERIFY(rejected.at(1).toObject().value("reason").toString().contains(reason));
    }

    // A store that cannot be reached refuses nothing: every record waits in the journal.
    void keeps_records_while_the_store_cannot_take_them()
    {
        const StoreSettings settings = store_settings();
        // Brings the store file up first, so the other connection below has a database to hold.
        ProductionStore(settings).allocate_serial(settings.bench);
        const QByteArray journal_bytes =
            QJsonDocument(QJsonArray{step_record("run:first"), step_record("run:last")}).toJson();
        // The journal bytes are kept to compare byte for byte after the failed replay.
        write_bytes(journal_path(), journal_bytes);
        ProductionStore store(settings);
        // Another program holds the file for writing longer than the store waits.
        const QString holder = QUuid::createUuid().toString();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), holder);
            db.setDatabaseName(settings.sqlite_path);
            QVERIFY(db.open());
            // BEGIN IMMEDIATE takes SQLite's write lock, so the store's writes stay busy until
            // ROLLBACK and its 50 ms timeout runs out.
            QSqlQuery(db).exec("BEGIN IMMEDIATE");
            QString error;
            try {
                StoreJournal(folder_->path()).replay(store);
            } catch (const StoreContentError&) {
                QFAIL("a busy store taken for a refusal");
            } catch (const StoreError& failure) {
                error = QString::fromUtf8(failure.what());
            }
            QVERIFY2(error.contains("занята другой программой"), qPrintable(error));
            // The transaction is rolled back and the connection closed before removeDatabase,
            // which needs every handle gone.
            QSqlQuery(db).exec("ROLLBACK");
            db.close();
        }
        QSqlDatabase::removeDatabase(holder);
        // The journal is left unchanged and no rejected file appears: a busy store sets nothing
        // aside.
        QCOMPARE(file_bytes(journal_path()), journal_bytes);
        QVERIFY(!QFile::exists(rejected_path()));
    }

    // A rejected file that cannot be read is not replaced: the bad record stays in the journal.
    void keeps_a_bad_record_when_the_rejected_file_is_damaged()
    {
        const StoreSettings settings = store_settings();
        // Truncated JSON makes the rejected file unreadable.
        write_bytes(rejected_path(), "[{\"record\": ");
        // An empty bench makes the record bad on reading, so the store is never asked to take it.
        const QJsonValue bad = with_field(step_record("run:bad"), {"bench"}, QJsonValue(""));
        const QByteArray journal_bytes = QJsonDocument(QJsonArray{bad}).toJson();
        write_bytes(journal_path(), journal_bytes);
        ProductionStore store(settings);
        QString error;
        try {
            StoreJournal(folder_->path()).replay(store);
        } catch (const FileError& failure) {
            error = QString::fromUtf8(failure.what());
        }
        // The message names the rejected file with the platform's native separators.
        QVERIFY2(error.contains(QStringLiteral("Файл отложенных записей %1 повреждён")
                                    .arg(QDir::toNativeSeparators(rejected_path()))),
                 qPrintable(error));
        // Neither file is rewritten, so the bad record is not lost from either.
        QCOMPARE(file_bytes(rejected_path()), QByteArray("[{\"record\": "));
        QCOMPARE(file_bytes(journal_path()), journal_bytes);

        // A display's records made meanwhile wait behind it in the journal.
        ProductionRecorder recorder(settings, folder_->path());
        DisplayRecords records;
        records.bench = settings.bench;
        records.steps.push_back({QDateTime::currentDateTime(), 5, 1, "Опрос", "выполнен", "", 0.1, "run:new"});
        // Recording throws FileError, yet the new step is still written to the journal behind the
        // bad record, as the read below shows.
        QVERIFY_EXCEPTION_THROWN(recorder.record(records), FileError);
        const JournalContents kept = StoreJournal(folder_->path()).read();
        QCOMPARE(kept.bad.size(), 1);
        QCOMPARE(kept.records.size(), size_t(1));
        // The kept record is the new one, found by its source.
        QCOMPARE(kept.records.front().steps.front().source, QStringLiteral("run:new"));
    }

    // Records the store refuses as they are made go straight to the rejected
    // file, not to the journal as if the link were lost.
    void recorder_sets_refused_records_aside()
    {
        const StoreSettings settings = store_settings();
        ProductionRecorder recorder(settings, folder_->path());
        DisplayRecords records;
        // The records have no bench set, which the store refuses for what they hold.
        records.steps.push_back({QDateTime::currentDateTime(), 5, 1, "Опрос", "выполнен", "", 0.1, "run:x"});
        // An empty string comes back and the refusal is reported through take_set_aside instead.
        QCOMPARE(recorder.record(records), QString());  // no bench: refused, not a lost link
        const QStringList set_aside = recorder.take_set_aside();
        QCOMPARE(set_aside.size(), 1);
        QVERIFY2(set_aside.first().contains("не задано имя стенда"), qPrintable(set_aside.first()));
        // No journal file: a refused record is not queued to be tried again.
        QVERIFY(!QFile::exists(journal_path()));
        QCOMPARE(json_array(rejected_path()).size(), 1);
        // take_set_aside empties its list, so a second call returns nothing.
        QVERIFY(recorder.take_set_aside().isEmpty());
    }
};

// Builds a main with a QCoreApplication that runs every private slot, calling init before each one
// and each data row.
QTEST_GUILESS_MAIN(TestProductionJournal)
#include "test_production_journal.moc"
