// lumta-ctl production, in-process and as the program: the store of the
// working folder's settings.ini, a display's history, the period's figures in
// both forms, serial numbers for scripts, and the exit statuses.

#include "core/globals.h"
#include "core/settings.h"
#include "ctl/ctl.h"
#include "services/production/records.h"
#include "services/production/store.h"
#include "tests/support/store_rows.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <set>

using namespace services;
using testing_support::Rows;

namespace {

// Result of one in-process run: the exit status plus everything written to the two output streams,
// decoded from UTF-8.
struct CtlRun {
    int status = -1;
    QString out;
    QString err;

    // Reads the whole of standard output as one JSON document; empty or unparseable output gives
    // an empty object, so lookups on it return undefined values rather than failing.
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// Runs the command line through ctl::run inside the test process and gathers its output, so cases
// can check status, stdout and stderr without starting the program.
CtlRun run_ctl(const QStringList& arguments)
{
    QByteArray out;
    QByteArray err;
    // The first two callables append whatever the command writes to local buffers; the fourth
    // answers any call with an empty byte array.
    const ctl::Streams streams{[&out](const QByteArray& text) { out += text; },
                               [&err](const QByteArray& text) { err += text; }, false,
                               [](qint64) { return QByteArray(); }};
    CtlRun run;
    // A default StopControl is passed, so nothing asks the run to stop early.
    run.status = ctl::run(arguments, streams, ctl::StopControl{});
    run.out = QString::fromUtf8(out);
    run.err = QString::fromUtf8(err);
    return run;
}

// Displays of 7 December 2026 on two benches: 101 passed at once with its
// currents measured, 102 rejected at its profile, 103 stopped; and a display
// that did not answer, so got no number.
void fill(const ProductionStore& store)
{
    // The 101 allocation gives it an allocation event in its history; 103 gets steps but no unit
    // row, so it has no board version, and the serial 0 rows stand for the display that never got
    // a number.
    const Rows rows(store);
    rows.allocation(101, "2026-12-07 08:59", "Стенд 1");
    rows.unit(101, "LUMTA-A", "v1", "Стенд 1", "Иванов");
    rows.step(101, 1, "2026-12-07 09:00", "Стенд 1", "Опрос", "выполнен");
    rows.step(101, 1, "2026-12-07 09:01", "Стенд 1", "Итог", "годен");
    // The 30 and 120 are the standby and fire currents that stats_in_json_and_for_people expects
    // (standby median 30, fire minimum 120).
    rows.reading(101, "2026-12-07 09:01", 30, 120);
    rows.unit(102, "LUMTA-A", "v2", "Стенд 2", "Петров");
    rows.step(102, 2, "2026-12-07 10:00", "Стенд 2", "Профиль", "ошибка", "нет ответа на запись");
    rows.step(102, 2, "2026-12-07 10:01", "Стенд 2", "Итог", "брак");
    rows.step(103, 3, "2026-12-07 11:00", "Стенд 2", "Итог", "прерван", "нет связи с базой");
    rows.step(0, 4, "2026-12-07 12:00", "Стенд 1", "Опрос", "нет ответа");
    rows.step(0, 4, "2026-12-07 12:00", "Стенд 1", "Итог", "не отвечает");
}

}  // namespace

// The cases run the production commands in-process through run_ctl, except the last, which starts
// the built program several times at once; each works in a fresh temporary folder.
class TestCtlProduction : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    // Working directory before init, restored in cleanup so later cases and the test runner are
    // not left inside a removed temporary folder.
    QString previous_;

    // The store settings shared by the tests and the settings.ini they write, so the program and
    // the checks open the same SQLite file and default to bench "Стенд 7".
    StoreSettings settings() const
    {
        StoreSettings store;
        store.sqlite_path = QDir(folder_->path()).filePath(PRODUCTION_STORE_FILENAME);
        store.bench = QStringLiteral("Стенд 7");
        return store;
    }

private slots:
    // Each case in a working folder of its own whose settings.ini names a SQLite store there.
    void init()
    {
        // Replacing the pointer deletes the previous case's temporary folder, so no store, ledger
        // or logs carry over between cases.
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        previous_ = QDir::currentPath();
        // The settings are written under SETTINGS_PATH after the directory change, so they land in
        // this folder, where the command looks for them.
        QVERIFY(QDir::setCurrent(folder_->path()));
        write_store_settings(Settings(SETTINGS_PATH), settings());
    }
    // Restores the directory saved in init.
    void cleanup() { QDir::setCurrent(previous_); }

    void exit_statuses_data()
    {
        // Each row gives a command line, the status it must end with and a fragment its stderr
        // must contain.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // Usage mistakes end with status 2, a serial that was never given ends with 10, and an
        // unreadable store or import folder ends with 6.
        QTest::newRow("no action") << QStringList{"production"} << 2 << "ожидается «production history";
        QTest::newRow("unknown action") << QStringList{"production", "list"} << 2 << "ожидается «production history";
        QTest::newRow("history without a number") << QStringList{"production", "history"} << 2 << "history";
        QTest::newRow("stats with a number") << QStringList{"production", "stats", "5"} << 2 << "history";
        // 0 is below the accepted range of 1 to 65535 that the message names.
        QTest::newRow("serial 0") << QStringList{"production", "history", "0"} << 2 << "от 1 до 65535";
        QTest::newRow("serial not a number") << QStringList{"production", "history", "x"} << 2 << "получено «x»";
        QTest::newRow("bad date") << QStringList{"production", "stats", "--from", "2026-13-01"} << 2
                                  << "--from: ожидается дата ГГГГ-ММ-ДД, получено «2026-13-01»";
        QTest::newRow("reversed period") << QStringList{"production", "stats", "--from",
                                                        "2026-12-10", "--to",  "2026-12-01"}
                                         << 2 << "--from 2026-12-10 позже --to 2026-12-01";
        QTest::newRow("empty bench") << QStringList{"production", "allocate", "--bench", " "} << 2
                                     << "пустое имя стенда";
        // Status 10 only happens once the arguments pass, so this row also shows that a valid
        // serial absent from an empty store is told apart from a usage error.
        QTest::newRow("never given") << QStringList{"production", "history", "999"} << 10
                                     << "серийный номер 999: в базе выпуска";
        // With --json the not-found report is still on stderr and is JSON with kind "not_found";
        // stdout stays empty.
        QTest::newRow("never given, for a script")
            << QStringList{"production", "history", "999", "--json"} << 10 << "\"kind\":\"not_found\"";
        // The row needs a store file that is not SQLite, which exit_statuses writes before the
        // run.
        QTest::newRow("damaged store") << QStringList{"production", "stats"} << 6 << "повреждён";
        QTest::newRow("import without a folder")
            << QStringList{"production", "import", "--dry-run"} << 2 << "production import [--dry-run] ПАПКА…";
        QTest::newRow("import of a missing folder")
            << QStringList{"production", "import", "нет"} << 6 << "Папка нет не найдена";
        // "." is the case's own folder, which has settings.ini but neither production_logs nor
        // reports, so it is refused as a bench folder.
        QTest::newRow("import of a folder that is no bench's") << QStringList{"production", "import", "."} << 6
                                                               << "не рабочая папка стенда: в ней нет ни папки "
                                                                  "production_logs, ни папки reports";
    }
    void exit_statuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        // Only for this row, 4096 bytes of 'x' overwrite the store path, so opening the store
        // fails with the damaged-store status 6.
        if (QString(QTest::currentDataTag()) == QLatin1String("damaged store")) {
            QFile file(settings().sqlite_path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
        const CtlRun run = run_ctl(arguments);
        QCOMPARE(run.status, status);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // Every failure must keep stdout empty, so a script that reads stdout never takes an error
        // for a result.
        QVERIFY(run.out.isEmpty());
        // No command of the store needs a display's port.
        QVERIFY(!run.err.contains(QStringLiteral("не задан порт")));
    }

    void stats_in_json_and_for_people()
    {
        // The store is built, filled and dropped before the command runs, so the command reads
        // what was committed to the file.
        fill(ProductionStore(settings()));
        const QStringList period{"production", "stats", "--from", "2026-12-01", "--to", "2026-12-31"};
        const CtlRun json = run_ctl(period + QStringList{"--json"});
        QCOMPARE(json.status, 0);
        // JSON output is a single line, one object followed by one newline.
        QCOMPARE(json.out.count('\n'), 1);
        const QJsonObject figures = json.json();
        QCOMPARE(figures.value("type").toString(), QStringLiteral("statistics"));
        QCOMPARE(figures.value("from").toString(), QStringLiteral("2026-12-01"));
        // Each display in one outcome; every table adds up to them.
        const QJsonObject total = figures.value("total").toObject();
        // Serial 0 is not counted, so the units are 101, 102 and 103, each in exactly one outcome:
        // 101 passed, 102 rejected, 103 stopped.
        const QJsonObject outcomes{{"units", 3}, {"passed", 1}, {"rejected", 1}, {"stopped", 1}, {"unfinished", 0}};
        for (auto count = outcomes.begin(); count != outcomes.end(); ++count)
            QCOMPARE(total.value(count.key()), count.value());
        QCOMPARE(total.value("passed_first").toInt(), 1);
        // Final yield is a percentage: 1 passed of 3 units is 100/3 ≈ 33.33.
        QCOMPARE(total.value("final_yield").toDouble(), 100.0 / 3);
        // All rows fall on 7 December, so the period holds a single day.
        QCOMPARE(figures.value("days").toArray().size(), 1);
        QCOMPARE(figures.value("days").toArray().at(0).toObject().value("period").toString(),
                 QStringLiteral("2026-12-07"));
        const QJsonObject units = figures.value("units_by").toObject();
        // 101 is the only counted display on "Стенд 1"; the serial 0 rows on that bench add
        // nothing, while "Стенд 2" has 102 (rejected) and 103 (stopped).
        QCOMPARE(units.value("bench").toObject(),
                 QJsonObject(
                     {{"Стенд 1",
                       QJsonObject{{"units", 1}, {"passed", 1}, {"rejected", 0}, {"stopped", 0}, {"unfinished", 0}}},
                      {"Стенд 2",
                       QJsonObject{{"units", 2}, {"passed", 0}, {"rejected", 1}, {"stopped", 1}, {"unfinished", 0}}}}));
        // 103 has no unit row and so no board version; it is grouped under "не указан" next to v1
        // and v2.
        QCOMPARE(units.value("pcb_version").toObject().keys(), QStringList({"v1", "v2", "не указан"}));
        // The silent display's poll is no failed step of a display.
        QCOMPARE(figures.value("failures").toObject().value("step").toObject(), QJsonObject({{"Профиль", 1}}));
        // Results of displays with no serial are counted apart by their final result.
        QCOMPARE(figures.value("without_serial").toObject(), QJsonObject({{"не отвечает", 1}}));
        const QJsonObject standby = figures.value("standby_current_ma").toObject();
        QCOMPARE(standby.value("count").toInt(), 1);
        QCOMPARE(standby.value("median").toDouble(), 30.0);
        QVERIFY(figures.value("fire_current_ma").toObject().value("min").toDouble() == 120.0);

        const CtlRun people = run_ctl(period);
        QCOMPARE(people.status, 0);
        const QStringList lines = people.out.split('\n');
        // The text form rounds 33.33 to one decimal and repeats the first-pass count with its
        // share.
        QCOMPARE(lines.value(0), QStringLiteral("Выпуск с 2026-12-01 по 2026-12-31: приборов 3: годны 1, брак 1, "
                                                "прерваны 1, не завершены 0; годных 33.3%, с первого раза 1 (33.3%)"));
        QVERIFY2(lines.contains(QStringLiteral("  Стенд 2: приборов 2: годны 0, брак 1, прерваны 1, не завершены 0")),
                 qPrintable(people.out));
        QVERIFY2(lines.contains(QStringLiteral("  Профиль: 1")), qPrintable(people.out));
        QVERIFY2(lines.contains(QStringLiteral("  не отвечает: 1")), qPrintable(people.out));
        // With one reading the min, max, mean and median all equal 30; mean and median are printed
        // to one decimal, the bounds as whole numbers.
        QVERIFY2(lines.contains(QStringLiteral("Ток в дежурном режиме: измерений 1, от 30 до 30 мА, среднее 30.0 мА, "
                                               "медиана 30.0 мА")),
                 qPrintable(people.out));

        // A month without displays.
        const QJsonObject empty =
            run_ctl({"production", "stats", "--from", "2027-01-01", "--to", "2027-01-31", "--json"}).json();
        // A period with no rows still succeeds, reporting zero units and no days.
        QCOMPARE(empty.value("total").toObject().value("units").toInt(), 0);
        QVERIFY(empty.value("days").toArray().isEmpty());
        // With no readings the current statistics are null rather than zero.
        QVERIFY(empty.value("standby_current_ma").toObject().value("min").isNull());
    }

    void history_in_order()
    {
        fill(ProductionStore(settings()));
        // Only 101 is asked for; its history mixes allocation, step and reading events.
        const CtlRun run = run_ctl({"production", "history", "101", "--json"});
        QCOMPARE(run.status, 0);
        const QJsonObject history = run.json();
        QVERIFY(history.value("known").toBool());
        QCOMPARE(history.value("pcb_version").toString(), QStringLiteral("v1"));
        QStringList events;
        for (const QJsonValue& event : history.value("events").toArray())
            events << event.toObject().value("kind").toString() + ' ' + event.toObject().value("what").toString();
        // Events are in time order; the "Итог" step and the reading share 09:01, and the step
        // comes first.
        QCOMPARE(events, QStringList({"allocation Выдан номер", "step Опрос", "step Итог", "reading Измерение"}));

        const CtlRun people = run_ctl({"production", "history", "101"});
        // The text form opens with the serial, its type and its board version.
        QVERIFY2(people.out.startsWith(QStringLiteral("Прибор 101: тип LUMTA-A, версия платы v1")),
                 qPrintable(people.out));
        // Times are printed with seconds, and each event line is bench, then step and its result.
        QVERIFY2(people.out.contains(QStringLiteral("2026-12-07 09:01:00  Стенд 1  Итог: годен\n")),
                 qPrintable(people.out));
    }

    // Old working folders of a bench into the store: a dry run changes
    // nothing (not the store, not the folders, and makes no store where none
    // is), an import takes everything once, a second one adds nothing, and a
    // bad folder among good ones is told before anything is stored.
    void import_takes_old_folders_once()
    {
        // The old bench folder sits inside the case folder but apart from its settings.ini and
        // store.
        const QString bench = QDir(folder_->path()).filePath("old bench");
        const QString logs = QDir(bench).filePath(PRODUCTION_LOGS_FOLDER);
        // The ledger in the logs folder claims 1501 and 1502; the import finds these as the two
        // serials it reads.
        SerialLedger ledger(logs);
        ledger.claim(1501);
        ledger.claim(1502);
        const QDateTime day(QDate(2024, 3, 5), QTime(14, 7, 9));
        append_production_log(logs, {day, 1501, "Опрос", "выполнен", "", 0.5, 1});
        append_production_log(logs, {day.addSecs(60), 1501, "Итог", "годен", "", 60, 1});
        // A record with serial 0 still counts as a step, giving 3 steps read.
        append_production_log(logs, {day.addSecs(120), 0, "Опрос", "нет ответа", "", 2.5, 2});
        // A record another program spoiled, and a log of another program under a day's name.
        QFile log(production_log_path(logs, day.date()));
        QVERIFY(log.open(QIODevice::Append));
        // As the fourth record of that day's log, its date "вчера" does not parse, so the import
        // lists it among the skipped records.
        log.write("вчера;1502;Опрос;выполнен;;0,5;3\r\n");
        log.close();
        // The file is named like a day's log but has another header, so it is skipped as not a
        // production log.
        QFile other(QDir(logs).filePath("2024-03-06.csv"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write("name;value\n");
        other.close();

        // Snapshot of every file and folder under the bench with its contents in hex, sorted;
        // folders cannot be opened and show empty contents, and any change, added or removed entry
        // alters the list.
        const auto files = [&bench] {
            QStringList listing;
            QDirIterator entries(bench, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (entries.hasNext()) {
                QFile file(entries.next());
                listing << entries.filePath() + ' '
                               + (file.open(QIODevice::ReadOnly) ? file.readAll().toHex() : QByteArray());
            }
            listing.sort();
            return listing;
        };
        // Snapshot of the store: its last serial, then the row count of each table, or "unread" if
        // a query fails.
        const auto store_rows = [this] {
            // Building ProductionStore here makes the store file if it is missing, so after the
            // first call the later dry run meets an existing empty store.
            const ProductionStore store(settings());
            QStringList counts{QString::number(store.last_serial())};
            for (const char* table : {"serial_allocations", "steps", "readings", "units"}) {
                QSqlQuery query(store.database());
                const bool read = query.exec(QStringLiteral("SELECT count(*) FROM %1").arg(table)) && query.next();
                counts << QStringLiteral("%1 %2").arg(table).arg(read ? query.value(0).toString() : "unread");
            }
            return counts;
        };
        const QStringList before = files();
        const QStringList dry_run{"production", "import", "--dry-run", bench, "--json"};

        // No store yet: the dry run counts against an empty one and leaves none behind.
        CtlRun run = run_ctl(dry_run);
        QCOMPARE(run.status, 0);
        QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
        QVERIFY(!QFile::exists(settings().sqlite_path));
        QJsonObject result = run.json();
        QCOMPARE(result.value("dry_run").toBool(), true);
        // Without --bench the imported rows belong to the settings' bench, "Стенд 7".
        QCOMPARE(result.value("bench").toString(), QStringLiteral("Стенд 7"));
        QCOMPARE(result.value("serials").toObject(), QJsonObject({{"read", 2}, {"added", 2}}));
        QCOMPARE(result.value("steps").toObject(), QJsonObject({{"read", 3}, {"added", 3}}));
        const QJsonArray skipped = result.value("skipped").toArray();
        // Exactly the two planted entries are skipped: the spoiled record and the foreign CSV.
        QCOMPARE(skipped.size(), 2);
        QVERIFY2(skipped.at(0).toString().contains("запись 4 «вчера 1502"), qPrintable(skipped.at(0).toString()));
        QVERIFY2(skipped.at(1).toString().contains("2024-03-06.csv — не журнал выпуска"),
                 qPrintable(skipped.at(1).toString()));

        // A store that exists: the dry run says the same and leaves it as it was.
        const QStringList empty = store_rows();
        QCOMPARE(run_ctl(dry_run).json().value("steps").toObject().value("added").toInt(), 3);
        QCOMPARE(store_rows(), empty);
        QCOMPARE(files(), before);

        // A bad folder beside the good one: told, nothing stored.
        run = run_ctl({"production", "import", bench, QDir(folder_->path()).filePath("missing")});
        QCOMPARE(run.status, 6);
        QVERIFY2(run.err.contains("missing не найдена"), qPrintable(run.err));
        QCOMPARE(store_rows(), empty);

        // The import for people, then once more: nothing added the second time.
        run = run_ctl({"production", "import", bench, "--bench", "Стенд 3"});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.startsWith(QStringLiteral("Папка %1, стенд «Стенд 3»:\n"
                                                   "  Перенесено: номеров 2 из 2, шагов 3 из 3, измерений 0 из 0; "
                                                   "новых приборов 0\n  Пропущено, не понято (2):\n")
                                        .arg(QDir::toNativeSeparators(bench))),
                 qPrintable(run.out));
        const QStringList imported = store_rows();
        // The last serial becomes 1502 from the imported allocations; no unit rows are made,
        // matching "новых приборов 0".
        QCOMPARE(imported, QStringList({"1502", "serial_allocations 2", "steps 3", "readings 0", "units 0"}));
        QCOMPARE(ProductionStore(settings()).allocation(1501)->bench, QStringLiteral("Стенд 3"));
        // The same folder is given twice in one run: one result is printed per folder, and even
        // the first of them adds nothing because the previous import already stored everything.
        run = run_ctl({"production", "import", bench, bench, "--bench", "Стенд 3", "--json"});
        QCOMPARE(run.status, 0);
        const QStringList lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), 2);
        for (const QString& line : lines) {
            result = QJsonDocument::fromJson(line.toUtf8()).object();
            QCOMPARE(result.value("serials").toObject(), QJsonObject({{"read", 2}, {"added", 0}}));
            QCOMPARE(result.value("steps").toObject(), QJsonObject({{"read", 3}, {"added", 0}}));
            QVERIFY(result.value("summary").toArray().contains(
                QStringLiteral("Уже в базе (не переносятся снова): номеров 2, шагов 3, измерений 0")));
        }
        // Neither the repeat import nor the earlier one changes the store beyond the first import,
        // or any file under the bench.
        QCOMPARE(store_rows(), imported);
        QCOMPARE(files(), before);
    }

    // Numbers one after another, stored as given to the bench of the settings
    // or of --bench, above what the bench's ledger gave before the store.
    void allocate_gives_new_numbers()
    {
        // The working folder's ledger is first raised to 41, so the store's numbering has to
        // continue above it.
        QCOMPARE(SerialLedger().claim(41), 1);
        // Without --json the output is just the number and a newline.
        QCOMPARE(run_ctl({"production", "allocate"}).out, QStringLiteral("42\n"));
        const CtlRun json = run_ctl({"production", "allocate", "--json", "--bench", "Сценарий"});
        QCOMPARE(json.status, 0);
        QCOMPARE(json.json().value("serial").toInt(), 43);
        QCOMPARE(json.json().value("bench").toString(), QStringLiteral("Сценарий"));
        const ProductionStore store(settings());
        // Each allocation is stored with the bench it was made for: the settings' one by default,
        // or the one given with --bench.
        QCOMPARE(store.allocation(42)->bench, QStringLiteral("Стенд 7"));
        QCOMPARE(store.allocation(43)->bench, QStringLiteral("Сценарий"));
    }

    // The bench's ledger is the floor of its numbers, and goes on with them:
    // a store lost and made anew does not give them again, and a file in its
    // place that is not a store (an empty one too) is refused and left as it is.
    void allocate_keeps_the_ledger_above_the_pool()
    {
        // With an empty ledger and no store the numbers start at 1 and run in sequence.
        for (int serial = 1; serial <= 5; ++serial)
            QCOMPARE(run_ctl({"production", "allocate"}).out, QStringLiteral("%1\n").arg(serial));
        QCOMPARE(SerialLedger().read().last_serial, 5);
        // Each number given is also recorded in the ledger, with a checks count of 1 for the last
        // one.
        QCOMPARE(SerialLedger().read().find(5)->checks, 1);

        const QString path = settings().sqlite_path;
        QFile emptied(path);
        // A zero-length file at the store path must be refused, not taken for a new empty store.
        QVERIFY(emptied.open(QIODevice::WriteOnly | QIODevice::Truncate));
        emptied.close();
        const CtlRun refused = run_ctl({"production", "allocate"});
        QCOMPARE(refused.status, 6);
        QVERIFY2(refused.err.contains(
                     QStringLiteral("Файл %1 пуст и не является базой выпуска").arg(QDir::toNativeSeparators(path))),
                 qPrintable(refused.err));
        QVERIFY(refused.out.isEmpty());
        // The refused file is left as it was, still empty, and the ledger does not move.
        QCOMPARE(QFileInfo(path).size(), qint64(0));
        QCOMPARE(SerialLedger().read().last_serial, 5);

        QVERIFY(QFile::remove(path));
        // Once the file is removed a new store is made, and numbering goes on from the ledger's 5
        // instead of starting again at 1.
        QCOMPARE(run_ctl({"production", "allocate"}).out, QStringLiteral("6\n"));
        QCOMPARE(SerialLedger().read().last_serial, 6);
    }

    // Programs started at once in one working folder never get one number twice.
    void programs_at_once_get_distinct_numbers()
    {
        // Four copies of the built program (path in LUMTA_CTL) start without waiting for one
        // another, all in the same working folder.
        constexpr int PROGRAMS = 4;
        std::vector<std::unique_ptr<QProcess>> programs;
        for (int i = 0; i < PROGRAMS; ++i) {
            programs.push_back(std::make_unique<QProcess>());
            programs.back()->setWorkingDirectory(folder_->path());
            programs.back()->start(QStringLiteral(LUMTA_CTL), {"production", "allocate"});
        }
        std::set<int> numbers;
        for (const auto& program : programs) {
            // Each program may take up to 60 seconds and must exit with 0.
            QVERIFY(program->waitForFinished(60000));
            QCOMPARE(program->exitCode(), 0);
            numbers.insert(QString::fromUtf8(program->readAllStandardOutput()).trimmed().toInt());
        }
        // A set folds repeated numbers together, so getting exactly 1 to 4 shows all four programs
        // got different numbers with none skipped.
        QCOMPARE(numbers, std::set<int>({1, 2, 3, 4}));
    }
};

QTEST_GUILESS_MAIN(TestCtlProduction)
#include "test_ctl_production.moc"
