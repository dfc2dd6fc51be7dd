// The code tables and the lookups that run them backwards.

#include "core/console.h"
#include "core/globals.h"
#include "core/utils.h"

#include <QtTest>

using namespace core;

class TestLookups : public QObject {
    Q_OBJECT

private slots:
    void ticker_mode_data()
    {
        QTest::addColumn<int>("speed");
        QTest::addColumn<int>("offset");
        QTest::addColumn<int>("number");
        QTest::newRow("45, 1") << 45 << 1 << 2;
        QTest::newRow("45, 2") << 45 << 2 << 6;
        QTest::newRow("61, 2 matches no entry") << 61 << 2 << 0;
        QTest::newRow("20, 2") << 20 << 2 << 10;
        QTest::newRow("0, 1 static") << 0 << 1 << 0;
    }
    void ticker_mode()
    {
        QFETCH(int, speed);
        QFETCH(int, offset);
        QFETCH(int, number);
        QCOMPARE(find_number_of_ticker_mode(TICKER_MODE_SPEED, speed, offset), number);
    }

    void value_lookups_data()
    {
        QTest::addColumn<int>("table");  // 0 flashing, 1 brightness, 2 time mode
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("number");
        QTest::newRow("flashing 2050") << 0 << 2050 << 2;
        QTest::newRow("flashing 2000 is not an entry") << 0 << 2000 << 0;
        QTest::newRow("flashing 333") << 0 << 333 << 10;
        QTest::newRow("brightness 1825") << 1 << 1825 << 3;
        QTest::newRow("brightness 1500") << 1 << 1500 << 0;
        QTest::newRow("time mode 2") << 2 << 2 << 2;
        QTest::newRow("time mode 0") << 2 << 0 << 0;
    }
    void value_lookups()
    {
        QFETCH(int, table);
        QFETCH(int, value);
        QFETCH(int, number);
        const int found = table == 0   ? find_number_of_flashing_mode(FLASHING_MODE_SPEED, value)
                          : table == 1 ? find_brightness_mode(BRIGHTNESS_MODES, value)
                                       : find_time_mode(TIME_ON_DISPLAY_MODES, value);
        QCOMPARE(found, number);
    }

    void last_match_wins_in_find_lookups()
    {
        const CodeTable<int> table = {{"1", 5}, {"2", 7}, {"3", 5}};
        QCOMPARE(find_brightness_mode(table, 5), 3);
    }

    void get_key_in_code_tables_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("key");  // empty: no key
        QTest::newRow("number 7") << QVariant(7) << "115200";
        QTest::newRow("text 7") << QVariant("7") << "115200";
        QTest::newRow("2") << QVariant(2) << "2400";
        QTest::newRow("1 has no key") << QVariant(1) << "";
        QTest::newRow("empty has no key") << QVariant(QString()) << "";
    }
    void get_key_in_code_tables()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, key);
        const std::optional<QString> found = get_key(BAUDRATES_LIST, value);
        QCOMPARE(found.value_or(QString()), key);
        QCOMPARE(found.has_value(), !key.isEmpty());
    }

    void get_key_first_match_wins()
    {
        const CodeTable<int> table = {{"a", 1}, {"b", 1}};
        QCOMPARE(get_key(table, 1).value(), QStringLiteral("a"));
        QVERIFY(!get_key(table, 1, 3).has_value());
    }

    void get_key_in_resource_lists()
    {
        const ResourceList device_types = {{"ТАБЛО-1", {3, "описание"}}, {"ТАБЛО-2", {4, ""}}, {"ТАБЛО-3", {3, ""}}};
        QCOMPARE(get_key(std::optional<ResourceList>(device_types), 3).value(), QStringLiteral("ТАБЛО-1"));
        QVERIFY(!get_key(std::optional<ResourceList>(device_types), 9).has_value());

        ConsoleCapture console;
        QCOMPARE(get_key(std::optional<ResourceList>(), 3).value(), QStringLiteral("-"));
        QCOMPARE(console.lines(), QStringList{"Ошибка в функции get_key. Значение не найдено"});
    }

    void binary_text_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<int>("places");
        QTest::addColumn<QString>("text");
        QTest::newRow("19") << QVariant(19) << 8 << "00010011";
        QTest::newRow("300 is not cut") << QVariant(300) << 8 << "100101100";
        QTest::newRow("0") << QVariant(0) << 8 << "00000000";
        QTest::newRow("255") << QVariant(255) << 8 << "11111111";
        QTest::newRow("empty") << QVariant(QString()) << 8 << "-";
        QTest::newRow("absent") << QVariant() << 8 << "-";
        QTest::newRow("text 5") << QVariant("5") << 8 << "00000101";
    }
    void binary_text()
    {
        QFETCH(QVariant, value);
        QFETCH(int, places);
        QFETCH(QString, text);
        QCOMPARE(value_to_str_0b(value, places), text);
    }
};

QTEST_GUILESS_MAIN(TestLookups)
#include "test_lookups.moc"
