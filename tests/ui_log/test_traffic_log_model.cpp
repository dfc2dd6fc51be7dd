// The traffic log's rows: bounded memory, the filter, and what each cell shows.

#include "services/traffic_log.h"
#include "tests/ui_log/exchanges.h"
#include "ui/log/traffic_log_model.h"

#include <QBrush>
#include <QSignalSpy>
#include <QtTest>

using namespace services;

using namespace testing_support;

namespace {

// Exchanges numbered by their slave address, from `first` on; every third fails.
std::vector<Exchange> numbered(int first, int count)
{
    // Numbers run from `first` to first + count − 1, each used as the slave address. Those
    // divisible by 3 get no_answer: numbered(1, 5) gives 1..5, with 3 failing.
    std::vector<Exchange> batch;
    for (int number = first; number < first + count; ++number)
        batch.push_back(exchange_with(number, number % 3 == 0 ? ExchangeResult::no_answer : ExchangeResult::answered));
    return batch;
}

// The slave addresses of the rows shown, top to bottom. This is the form every expected list in
// these tests takes.
QList<int> shown_slaves(const TrafficLogModel& model)
{
    QList<int> slaves;
    for (int row = 0; row < model.rowCount(); ++row)
        slaves << model.exchange_at(row).slave_address;
    return slaves;
}

// The cell's data for `role` as a string; a role the model leaves empty gives an empty string.
QString cell(const TrafficLogModel& model, int row, int column, int role = Qt::DisplayRole)
{
    return model.data(model.index(row, column), role).toString();
}

}  // namespace

class TestTrafficLogModel : public QObject {
    Q_OBJECT

private slots:
    // Capacity is 5. "oldest dropped": 3 + 4 exchanges are 1..7, so 3..7 are kept and 2 dropped.
    // "batch beyond the capacity": 2 + 12 are 1..14, so 10..14 are kept and 9 dropped. "filtered
    // rows dropped too": 1..12 with failures only; 8..12 are kept, of which 9 and 12 fail and
    // show, while all 7 pushed out count as dropped, hidden or not.
    void keeps_the_latest_data()
    {
        QTest::addColumn<QList<int>>("batches");
        QTest::addColumn<bool>("failures_only");
        QTest::addColumn<QList<int>>("shown");
        QTest::addColumn<int>("dropped");
        QTest::newRow("within the capacity") << QList<int>{2, 3} << false << QList<int>{1, 2, 3, 4, 5} << 0;
        QTest::newRow("oldest dropped") << QList<int>{3, 4} << false << QList<int>{3, 4, 5, 6, 7} << 2;
        QTest::newRow("batch beyond the capacity") << QList<int>{2, 12} << false << QList<int>{10, 11, 12, 13, 14}
                                                   << 9;
        QTest::newRow("filtered rows dropped too") << QList<int>{4, 4, 4} << true << QList<int>{9, 12} << 7;
    }
    void keeps_the_latest()
    {
        QFETCH(QList<int>, batches);
        QFETCH(bool, failures_only);
        QFETCH(QList<int>, shown);
        QFETCH(int, dropped);
        // Capacity 5, filter set before any exchange arrives.
        TrafficLogModel model(5);
        model.set_filter(std::nullopt, failures_only);
        int next = 1;
        for (const int size : batches) {
            model.append(numbered(next, size));
            next += size;
        }
        QCOMPARE(shown_slaves(model), shown);
        QCOMPARE(model.dropped(), dropped);
        // held() counts the exchanges kept whatever the filter hides, capped at the capacity; next
        // − 1 is how many were appended in all.
        QCOMPARE(int(model.held()), std::min(next - 1, 5));

        // Clearing empties the rows and also resets the dropped count.
        model.clear();
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.dropped(), 0);
        model.append(numbered(99, 1));  // a failure: shown by either filter
        QCOMPARE(shown_slaves(model), QList<int>{99});
    }

    // Against the five exchanges below: 1 answered, 2 no_answer, 1 invalid_answer, 3 answered, 1
    // answered. "failures" takes positions 1 and 2, so an invalid answer counts as a failure just
    // as silence does.
    void filters_data()
    {
        QTest::addColumn<int>("slave");  // 0: every address
        QTest::addColumn<bool>("failures_only");
        QTest::addColumn<QList<int>>("rows");  // positions among the exchanges below
        QTest::newRow("all") << 0 << false << QList<int>{0, 1, 2, 3, 4};
        QTest::newRow("one address") << 1 << false << QList<int>{0, 2, 4};
        QTest::newRow("failures") << 0 << true << QList<int>{1, 2};
        QTest::newRow("failures of one address") << 1 << true << QList<int>{2};
        QTest::newRow("address not on the bus") << 9 << false << QList<int>{};
    }
    void filters()
    {
        QFETCH(int, slave);
        QFETCH(bool, failures_only);
        QFETCH(QList<int>, rows);
        const std::vector<Exchange> exchanges = {
            exchange_with(1), exchange_with(2, ExchangeResult::no_answer),
            exchange_with(1, ExchangeResult::invalid_answer), exchange_with(3), exchange_with(1)};
        // Turns the expected positions into the addresses shown_slaves reports.
        const auto expected = [&exchanges, &rows] {
            QList<int> slaves;
            for (const int position : rows)
                slaves << exchanges[position].slave_address;
            return slaves;
        };
        const std::optional<int> address = slave == 0 ? std::nullopt : std::optional<int>(slave);

        // Set before the exchanges arrive, and after.
        TrafficLogModel before;
        before.set_filter(address, failures_only);
        // Two batches, so the filter is applied to each batch as it arrives; held() must still
        // count all five.
        before.append({exchanges.begin(), exchanges.begin() + 2});
        before.append({exchanges.begin() + 2, exchanges.end()});
        QCOMPARE(shown_slaves(before), expected());
        QCOMPARE(int(before.held()), 5);

        TrafficLogModel after;
        after.append(exchanges);
        after.set_filter(address, failures_only);
        QCOMPARE(shown_slaves(after), expected());
        // Address 1 appears three times, so the results tell its rows apart and prove the right
        // ones were kept.
        for (int row = 0; row < after.rowCount(); ++row)
            QCOMPARE(after.exchange_at(row).result, exchanges[rows[row]].result);
        // Filtering only hides rows: removing the filter brings all five back.
        after.set_filter(std::nullopt, false);
        QCOMPARE(after.rowCount(), 5);
    }

    // Capacity 100. 80 exchanges, then 60, make 140. The oldest 40 (addresses 1..40) leave in one
    // rowsRemoved covering rows 0..39, and each batch is one rowsInserted. Arguments 1 and 2 of
    // rowsRemoved are the first and last row, and the top row is then address 41.
    void one_insertion_per_batch()
    {
        TrafficLogModel model(100);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        model.append(numbered(1, 80));
        model.append(numbered(81, 60));
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed[0][1].toInt(), 0);
        QCOMPARE(removed[0][2].toInt(), 39);
        QCOMPARE(model.rowCount(), 100);
        QCOMPARE(model.exchange_at(0).slave_address, 41);
    }

    void cells()
    {
        Exchange written = exchange_with(127);
        written.function_code = 16;
        written.first_register = 10;
        written.count = 3;
        written.read.clear();
        written.written = {0, 65535, 2};
        Exchange exception = exchange_with(5, ExchangeResult::exception_answer);
        exception.exception_code = 2;
        exception.failure = QStringLiteral("Недопустимый адрес данных");

        TrafficLogModel model;
        model.append({exchange_with(1), written, exchange_with(9, ExchangeResult::no_answer), exception});
        using M = TrafficLogModel;
        // Row 0 column by column: time with milliseconds, port, speed, address, function, first
        // register, count, result, and the duration. 12400 µs is shown as "12.4". Then the values
        // read, space-separated, and both frames in hex.
        const QStringList read_row = {"14:07:09.125", "/dev/ttyUSB0", "115200", "1", "4: чтение входных", "1", "2",
                                      "ответ", "12.4", "7 8", "01 04 00 01 00 02 20 0B", "01 04 04 00 07 00 08 4B 83"};
        for (int column = 0; column < M::column_count; ++column)
            QCOMPARE(cell(model, 0, column), read_row[column]);
        QCOMPARE(cell(model, 1, M::function_column), QStringLiteral("16: запись группы"));
        QCOMPARE(cell(model, 1, M::data_column), QStringLiteral("0 65535 2"));
        QCOMPARE(cell(model, 1, M::data_column, Qt::ToolTipRole), QStringLiteral("0 65535 2"));
        QCOMPARE(cell(model, 2, M::result_column), QStringLiteral("нет ответа"));
        QCOMPARE(cell(model, 2, M::data_column), QString());
        QCOMPARE(cell(model, 3, M::result_column), QStringLiteral("исключение 2"));
        QCOMPARE(cell(model, 3, M::result_column, Qt::ToolTipRole), QStringLiteral("Недопустимый адрес данных"));
        // The frames: a write's echo, no answer, an exception; a long frame's tooltip sixteen bytes a line.
        QCOMPARE(cell(model, 1, M::answer_column), QStringLiteral("7F 10 00 0A 00 03 ") +
                                                       frame_hex(rtu_answer_frame(written).right(2)));
        QCOMPARE(cell(model, 2, M::answer_column), QString());
        QCOMPARE(cell(model, 2, M::answer_column, Qt::ToolTipRole), QStringLiteral("Нет ответа от устройства"));
        // The exception answer starts with address 05, function 0x84 (4 with its high bit set) and
        // exception code 02.
        QCOMPARE(cell(model, 3, M::answer_column).left(8), QStringLiteral("05 84 02"));
        // Twenty registers make 49 request bytes: 7 ahead of the data (address, function, start,
        // count, byte count 0x28 = 40), 40 bytes of data and 2 of CRC. At sixteen a line that is
        // 16 + 16 + 16 + 1, four lines.
        Exchange long_write = written;
        long_write.count = 20;
        long_write.written.assign(20, 0xABCD);
        model.append({long_write});
        const QStringList lines = cell(model, 4, M::request_column, Qt::ToolTipRole).split('\n');
        QCOMPARE(lines.size(), 4);  // 49 bytes
        QCOMPARE(lines[0], QStringLiteral("7F 10 00 0A 00 14 28 AB CD AB CD AB CD AB CD AB"));

        // Failures stand out; answered rows keep the table's colours.
        for (int row = 0; row < 4; ++row) {
            const QVariant background = model.data(model.index(row, M::slave_column), Qt::BackgroundRole);
            QCOMPARE(background.isValid(), row >= 2);
        }
        QCOMPARE(model.headerData(M::duration_column, Qt::Horizontal).toString(), QStringLiteral("мс"));
    }
};

QTEST_MAIN(TestTrafficLogModel)
#include "test_traffic_log_model.moc"
