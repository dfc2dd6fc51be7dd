// The serial number of a run's next display: the pool's next number, and what
// a typed number means for the pool every bench shares.

#include "services/production/serial.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace services;

// Checks choose_serial, which turns a bench's proposal, the typed number, this bench's floor, the
// shared pool's last number and a gap limit into a choice to take, ask, check again or refuse,
// with a serial and a message. It also checks pool_last_serial against a store file. Registering
// Kind as a metatype lets it serve as a QTest data column.
Q_DECLARE_METATYPE(SerialChoice::Kind)

class TestProductionSerial : public QObject {
    Q_OBJECT

private slots:
    void chooses_the_number_data()
    {
        QTest::addColumn<int>("proposed");
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("floor");      // this bench's ledger and reports
        QTest::addColumn<int>("pool_last");  // taken by any bench or program
        QTest::addColumn<int>("gap_limit");
        QTest::addColumn<SerialChoice::Kind>("kind");
        QTest::addColumn<int>("serial");
        QTest::addColumn<QString>("text");
        using Kind = SerialChoice::Kind;
        // These rows put the next free number one past the larger of floor and pool_last. Floor 7
        // and pool 7 give 8. Floor 7 and pool 12 give 13, even though 8 was proposed. Floor 40 and
        // pool 0 give 41.
        QTest::newRow("the proposal as it stands") << 8 << 8 << 7 << 7 << 1000 << Kind::take << 8 << "";
        QTest::newRow("a proposal another bench overtook") << 8 << 8 << 7 << 12 << 1000 << Kind::take << 13 << "";
        QTest::newRow("the ledger above a new pool") << 41 << 41 << 40 << 0 << 1000 << Kind::take << 41 << "";
        QTest::newRow("the pool's next typed") << 8 << 13 << 7 << 12 << 1000 << Kind::take << 13 << "";
        // A number above the next free one is asked about first, and the message names the skipped
        // range: with 8 free and 100 typed, that range is 8…99.
        QTest::newRow("typed ahead") << 8 << 100 << 7 << 7 << 1000 << Kind::ask << 100
                                     << "номера 8…99 не будут выданы ни одним стендом.\n\nВыдать прибору номер 100?";
        QTest::newRow("one number skipped") << 8 << 9 << 7 << 7 << 1000 << Kind::ask << 9 << "номер 8 не будет выдан";
        QTest::newRow("typed ahead of a pool another bench moved")
            << 8 << 100 << 7 << 20 << 1000 << Kind::ask << 100 << "(21): номера 21…99 не будут выданы";
        // The gap runs from the next free number to the one before the typed number. For 1008 that
        // is 8…1007, exactly 1000 numbers, equal to the limit, so it asks. For 1009 the gap is
        // 1001 numbers, so it is refused with serial 0.
        QTest::newRow("a skip at the limit") << 8 << 1008 << 7 << 7 << 1000 << Kind::ask << 1008 << "номера 8…1007";
        QTest::newRow("a skip over the limit")
            << 8 << 1009 << 7 << 7 << 1000 << Kind::refuse << 0
            << "Серийный номер 1009 слишком далеко от следующего свободного (8): пропуск 8…1008 больше допустимого, "
               "1000 номеров";
        QTest::newRow("a typo near the top")
            << 8 << 65535 << 7 << 7 << 1000 << Kind::refuse << 0 << "пропуск 8…65534 больше допустимого";
        QTest::newRow("a smaller limit set")
            << 8 << 19 << 7 << 7 << 10 << Kind::refuse << 0 << "больше допустимого, 10";
        // A limit of 0 refuses even a skip of one number, and the message names serial_gap_limit.
        QTest::newRow("no skip allowed") << 8 << 9 << 7 << 7 << 0 << Kind::refuse << 0 << "serial_gap_limit";
        // A typed number at or below this bench's floor is offered for checking again as typed.
        // This holds even when the pool is higher, as the next row shows with 7 against floor 7
        // and pool 12.
        QTest::newRow("a number this bench gave") << 8 << 5 << 7 << 7 << 1000 << Kind::check_again << 5 << "";
        QTest::newRow("a number of this bench below another's")
            << 13 << 7 << 7 << 12 << 1000 << Kind::check_again << 7 << "";
        // A number above the floor but not above pool_last was given from the pool elsewhere. Here
        // 10 lies between 7 and 12, so it is refused and 13 is named.
        QTest::newRow("a number another bench took")
            << 13 << 10 << 7 << 12 << 1000 << Kind::refuse << 0
            << "Серийный номер 10 уже выдан из общего пула другим стендом или программой. Следующий свободный номер — 13.";
        // Just below the top of the pool, 65535 can still be taken. At pool_last 65535 nothing is
        // free, whatever is typed.
        QTest::newRow("the last number") << 65535 << 65535 << 65534 << 10 << 1000 << Kind::take << 65535 << "";
        QTest::newRow("the pool used up") << 65535 << 65535 << 10 << 65535 << 1000 << Kind::refuse << 0
                                          << "Серийные номера исчерпаны: последний выданный — 65535.";
        QTest::newRow("a number taken when the pool is used up")
            << 65535 << 100 << 10 << 65535 << 1000 << Kind::refuse << 0 << "Свободных номеров нет.";
    }
    void chooses_the_number()
    {
        QFETCH(int, proposed);
        QFETCH(int, typed);
        QFETCH(int, floor);
        QFETCH(int, pool_last);
        QFETCH(int, gap_limit);
        QFETCH(SerialChoice::Kind, kind);
        QFETCH(int, serial);
        QFETCH(QString, text);
        SerialSituation situation;
        situation.proposed = proposed;
        situation.typed = typed;
        situation.floor = floor;
        situation.pool_last = pool_last;
        situation.gap_limit = gap_limit;
        const SerialChoice choice = choose_serial(situation);
        QCOMPARE(choice.kind, kind);
        QCOMPARE(choice.serial, serial);
        // The expected text is only a fragment the message must contain. An empty one demands an
        // empty message, which the next line enforces, since contains of an empty string always
        // holds.
        QVERIFY2(choice.text.contains(text), qPrintable(choice.text));
        QCOMPARE(choice.text.isEmpty(), text.isEmpty());
    }

    // The pool is read without making a store where there is none, and as
    // the bench left it where there is one.
    void reads_the_pool_without_making_a_store()
    {
        QTemporaryDir folder;
        StoreSettings settings;
        settings.sqlite_path = QDir(folder.path()).filePath(PRODUCTION_STORE_FILENAME);
        // With no file at the path, the pool reads as 0 and the folder stays empty, so reading
        // never creates a store.
        QCOMPARE(pool_last_serial(settings), 0);
        QVERIFY(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
        // Allocating with a ledger floor of 40 gives 41, and the pool then reports 41.
        ProductionStore(settings).allocate_serial(QStringLiteral("Стенд 2"), 40);
        QCOMPARE(pool_last_serial(settings), 41);
    }
};

QTEST_GUILESS_MAIN(TestProductionSerial)
#include "test_production_serial.moc"
