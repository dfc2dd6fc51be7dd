// The windows "Статистика…" and "История прибора…" over a SQLite store of
// known displays: the figures they show, their plots, their exports, and a
// store that cannot be read.

#include "core/csv_line.h"
#include "services/production/records.h"
#include "services/production/store.h"
#include "tests/support/store_rows.h"
#include "ui/stats/records_import_window.h"
#include "ui/stats/statistics_window.h"
#include "ui/stats/unit_history_window.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtTest>

#include <memory>

using namespace services;
using testing_support::Rows;

namespace {

// 101 passed at once; 102 failed its profile on 7 December and passed on the
// 15th (the next week); 103 was rejected by the operator on the 15th; 104 was
// stopped on the 16th; a display that did not answer got no number.
void fill(const ProductionStore& store)
{
    // Only 101 gets an allocation row, so its history opens with the «Выдан номер» event at 08:59,
    // before its first step.
    const Rows rows(store);
    rows.allocation(101, "2026-12-07 08:59", "Стенд 1");
    rows.unit(101, "LUMTA-A", "v1", "Стенд 1", "Иванов");
    rows.step(101, 1, "2026-12-07 09:00", "Стенд 1", "Опрос", "выполнен");
    rows.step(101, 1, "2026-12-07 09:01", "Стенд 1", OUTCOME_STEP, "годен");
    // The two numbers are the standby and fire currents in mA, as the history lists them
    // («Дежурный 30 мА, Пожар 120 мА»). The three readings, for 101, 102 and 104, give the counts
    // of 3 in the currents table.
    rows.reading(101, "2026-12-07 09:01", 30, 120);
    rows.unit(102, "LUMTA-A", "v2", "Стенд 2", "Петров");
    rows.step(102, 2, "2026-12-07 10:00", "Стенд 2", "Профиль", "ошибка", "нет ответа на запись");
    rows.step(102, 2, "2026-12-07 10:01", "Стенд 2", OUTCOME_STEP, "брак");
    // 102's second outcome is a pass a week later. The yields table still counts 102 under 7
    // December, the day of its first outcome, as good but not as good at the first try, so that
    // day shows 2 good and 1 first-time.
    rows.step(102, 3, "2026-12-15 10:00", "Стенд 2", OUTCOME_STEP, "годен");
    rows.reading(102, "2026-12-15 10:00", 50, 140);
    rows.unit(103, "LUMTA-B", "v1", "Стенд 1", "Иванов");
    // The operator's verdict is a failed step of its own, so «Оценка оператора» appears in the
    // failures table beside 102's «Профиль».
    rows.step(103, 4, "2026-12-15 11:00", "Стенд 1", "Оценка оператора", "брак");
    rows.step(103, 4, "2026-12-15 11:00", "Стенд 1", OUTCOME_STEP, "брак");
    rows.unit(104, "LUMTA-B", "v2", "Стенд 2", "Петров");
    rows.step(104, 5, "2026-12-16 09:00", "Стенд 2", "Опрос", "выполнен");
    // An outcome of «прерван» is counted under «прерваны», not as a reject, and 104's reading
    // still enters the current figures.
    rows.step(104, 5, "2026-12-16 09:01", "Стенд 2", OUTCOME_STEP, "прерван", "нет связи с базой");
    rows.reading(104, "2026-12-16 09:01", 35, 125);
    // Serial 0 marks a display with no number. Its check counts only in «Проверок без серийного
    // номера» and in the failures table's last row, and never among the four displays.
    rows.step(0, 6, "2026-12-16 10:00", "Стенд 1", "Опрос", "нет ответа");
    rows.step(0, 6, "2026-12-16 10:00", "Стенд 1", OUTCOME_STEP, "не отвечает");
}

// Joins each row's cells with '|' so that a whole table compares as one list. The history's blank
// columns come out as nothing between two bars.
QStringList rows_of(const QTableWidget* table)
{
    QStringList rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < table->columnCount(); ++column)
            cells << table->item(row, column)->text();
        rows << cells.join(QLatin1Char('|'));
    }
    return rows;
}

// Reads the values of one bar set of the chart's first series. If that series is not a bar series
// or has no such set, the list is empty, so a comparison fails instead of the lookup crashing.
QList<qreal> bar_values(const QtCharts::QChartView* view, int set)
{
    const auto* series = qobject_cast<QtCharts::QBarSeries*>(view->chart()->series().value(0));
    QList<qreal> values;
    if (!series || set >= series->count())
        return values;
    for (int i = 0; i < series->barSets().at(set)->count(); ++i)
        values << series->barSets().at(set)->at(i);
    return values;
}

}  // namespace

// QtTest calls init before every test function, so each one starts from a new temporary folder
// holding a freshly filled store and an empty list of messages.
class TestStatisticsWindows : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> folder_;
    // Rebuilt by init. The import test also sets its bench, which the import window reads through
    // store_settings.
    StoreSettings settings_;
    QStringList failures_;  // what the message boxes said
    // The file name the fake save dialog answers with; a test sets it before triggering an export.
    QString save_path_;

    // Builds a window's services without dialogs. open_store makes a new ProductionStore on the
    // current settings each time it is called, the save dialog answers with save_path_, and each
    // critical message is appended to failures_ instead of being shown. Because the store is
    // opened on call, a file damaged before a window is built is what that window reads.
    template <typename Window>
    typename Window::Services services()
    {
        typename Window::Services services;
        services.open_store = [this] { return std::make_unique<ProductionStore>(settings_); };
        services.save_file_name = [this](QWidget*, const QString&, const QString&, const QString&) {
            return save_path_;
        };
        services.critical_box = [this](QWidget*, const QString&, const QString& text) { failures_ << text; };
        return services;
    }

private slots:
    void init()
    {
        folder_ = std::make_unique<QTemporaryDir>();
        QVERIFY(folder_->isValid());
        // Reset to defaults before the path is set, so a bench set by the import test does not
        // carry over to the next test.
        settings_ = StoreSettings();
        settings_.sqlite_path = QDir(folder_->path()).filePath(PRODUCTION_STORE_FILENAME);
        // The store is a temporary here: it is filled and destroyed on this line, so each window
        // opens the file through a store of its own.
        fill(ProductionStore(settings_));
        failures_.clear();
    }

    void statistics_show_the_figures_of_the_store()
    {
        // The date passed is the window's today. Its default period starts 29 days before it, so
        // 20 December gives 21 November, which takes in all of December's rows.
        Statistics_Window window(nullptr, services<Statistics_Window>(), QDate(2026, 12, 20));
        // The window lives on the stack, so it must not delete itself on close.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        QVERIFY(failures_.isEmpty());
        QCOMPARE(window.findChild<QDateEdit*>("dateEdit_from")->date(), QDate(2026, 11, 21));
        // Worked from fill: there are 4 displays, good ones 101 and 102, reject 103 and stopped
        // 104. 2 of 4 is 50,0%, and only 101 passed at its first outcome, 1 of 4 or 25,0%. Numbers
        // use the decimal comma, and the summary ends with the store's path in native separators.
        QCOMPARE(window.findChild<QLabel*>("label_summary")->text(),
                 QStringLiteral("С 21.11.2026 по 20.12.2026: приборов 4: годны 2, брак 1, прерваны 1, не завершены 0; "
                                "годных 50,0%, с первого раза 1 (25,0%). Проверок без серийного номера: 1.  База: ")
                     + QDir::toNativeSeparators(settings_.sqlite_path) + '.');

        // Every display in one outcome, side by side; the columns add up to «Приборов».
        const auto* yields = window.findChild<QTableWidget*>("tableWidget_yields");
        // The columns follow the summary's order: day, displays, good, reject, stopped,
        // unfinished, good %, first-time and first-time %. 7 December holds 101 and 102 (both
        // good, one first-time), the 15th holds 103 and the 16th holds 104; 102 is not counted
        // again on the 15th.
        QCOMPARE(rows_of(yields), QStringList({"2026-12-07|2|2|0|0|0|100,0|1|50,0", "2026-12-15|1|0|1|0|0|0,0|0|0,0",
                                               "2026-12-16|1|0|0|1|0|0,0|0|0,0"}));
        // The yields chart has one bar per period. Set 0 holds the first-time percentage (50 on
        // the 7th) and set 1 the good percentage (100).
        const auto* chart = window.findChild<QtCharts::QChartView*>("chart_yields");
        QCOMPARE(bar_values(chart, 0), QList<qreal>({50.0, 0.0, 0.0}));
        QCOMPARE(bar_values(chart, 1), QList<qreal>({100.0, 0.0, 0.0}));
        // Index 1 groups by ISO week. 7 December 2026 is the Monday of week 50, and the 15th and
        // 16th fall in week 51, which holds 103 and 104.
        window.findChild<QComboBox*>("comboBox_yield_period")->setCurrentIndex(1);
        QCOMPARE(rows_of(yields), QStringList({"2026-W50|2|2|0|0|0|100,0|1|50,0", "2026-W51|2|0|1|1|0|0,0|0|0,0"}));
        window.findChild<QComboBox*>("comboBox_yield_period")->setCurrentIndex(2);
        // Index 2 groups by month, which puts all four displays in one row matching the summary.
        QCOMPARE(rows_of(yields), QStringList({"2026-12|4|2|1|1|0|50,0|1|25,0"}));

        // The stopped display is in «Брак и ошибки» with the others; each slice adds up to the total.
        QCOMPARE(rows_of(window.findChild<QTableWidget*>("tableWidget_outcomes")),
                 QStringList({"Версия платы|v1|2|1|1|0|0", "Версия платы|v2|2|1|0|1|0", "Оператор|Иванов|2|1|1|0|0",
                              "Оператор|Петров|2|1|0|1|0", "Стенд|Стенд 1|2|1|1|0|0", "Стенд|Стенд 2|2|1|0|1|0",
                              "Всего||4|2|1|1|0"}));
        // The silent display's poll is no failed step of a display.
        QCOMPARE(rows_of(window.findChild<QTableWidget*>("tableWidget_failures")),
                 QStringList({"Шаг|Оценка оператора|1", "Шаг|Профиль|1", "Без серийного номера|не отвечает|1"}));
        // The chart has bars only for the two failed steps of displays, not for the check without
        // a serial number.
        QCOMPARE(bar_values(window.findChild<QtCharts::QChartView*>("chart_failures"), 0), QList<qreal>({1, 1}));
        // The standby readings 30, 50 and 35 give min 30, max 50, mean 38,3 and median 35,0; the
        // fire readings 120, 140 and 125 give 128,3 and 125,0. With no limits, the last of the
        // four limit columns holds all 3 readings.
        QCOMPARE(rows_of(window.findChild<QTableWidget*>("tableWidget_currents")),
                 QStringList({"Дежурный|3|30|50|38,3|35,0|0|0|0|3", "Пожар|3|120|140|128,3|125,0|0|0|0|3"}));
        // Bins of 3 mA from 30 run 30–33, 33–36 and so on up to 48–51, seven in all. 30 falls in
        // the first bin, 35 in the second and 50 in the last, so the two ends hold one reading
        // each.
        QList<qreal> standby = bar_values(window.findChild<QtCharts::QChartView*>("chart_standby_current"), 0);
        QCOMPARE(standby.size(), 7);  // 30..50 mA in bins of 3
        QCOMPARE(standby.first() + standby.last(), 2.0);

        // The second week only: 102 belongs to the week of its first outcome.
        window.findChild<QDateEdit*>("dateEdit_from")->setDate(QDate(2026, 12, 14));
        // From 14 December only 103 and 104 count, since 102 dates from its first outcome on the
        // 7th; figures() gives the numbers behind the tables.
        QVERIFY(window.refresh());
        QCOMPARE(window.figures().total.units, 2);
        // Back to days: the 7 December row has gone with 101 and 102.
        window.findChild<QComboBox*>("comboBox_yield_period")->setCurrentIndex(0);
        QCOMPARE(rows_of(yields), QStringList({"2026-12-15|1|0|1|0|0|0,0|0|0,0", "2026-12-16|1|0|0|1|0|0,0|0|0,0"}));
    }

    void statistics_with_limits()
    {
        Statistics_Window::Services with_limits = services<Statistics_Window>();
        // The limits service gets the window's store and returns limits per display type. Only
        // LUMTA-A gets any, which the results bear out as standby 20–40 mA and fire 100–130 mA.
        with_limits.limits = [](const ProductionStore&) {
            CurrentLimitTable limits;
            limits["LUMTA-A"] = CurrentLimits{20, 40, 100, 130};
            return limits;
        };
        // The window is never shown: its tables are already filled once the constructor returns.
        Statistics_Window window(nullptr, std::move(with_limits), QDate(2026, 12, 20));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        // LUMTA-A's 101 (30, 120) is within its limits and 102 (50, 140) is above them; 104 is
        // LUMTA-B and has no limits. So each row ends 0|1|1|1: 1 within, 1 above and 1 without
        // limits.
        QCOMPARE(rows_of(window.findChild<QTableWidget*>("tableWidget_currents")),
                 QStringList({"Дежурный|3|30|50|38,3|35,0|0|1|1|1", "Пожар|3|120|140|128,3|125,0|0|1|1|1"}));
        // The fire plot's title repeats those counts.
        QVERIFY(window.findChild<QtCharts::QChartView*>("chart_fire_current")
                    ->chart()
                    ->title()
                    .contains(QStringLiteral("в пределах 1, выше 1")));
    }

    // The exports write what the window shows; a PNG of the open tab's plots.
    void statistics_exports()
    {
        Statistics_Window window(nullptr, services<Statistics_Window>(), QDate(2026, 12, 20));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        // The fake save dialog answers with this path.
        save_path_ = QDir(folder_->path()).filePath("статистика.csv");
        window.findChild<QAction*>("action_export_csv")->trigger();
        QFile csv(save_path_);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // Read back in the form written for people, with its decimal commas. The table rows come
        // out as the window shows them.
        const QList<QStringList> records = csv_records(csv.readAll(), CsvForm::for_people);
        QVERIFY(records.contains(QStringList({"2026-12-07", "2", "2", "0", "0", "0", "100,0", "1", "50,0"})));
        QVERIFY(records.contains(QStringList({"Стенд", "Стенд 2", "2", "1", "0", "1", "0"})));
        QVERIFY(records.contains(QStringList({"Пожар", "3", "120", "140", "128,3", "125,0", "0", "0", "0", "3"})));
        // A number with a decimal point is a date to a spreadsheet set to Russian: none is in
        // the tables (the summary above them gives the period as dates).
        QVERIFY2(records.first().join(' ').contains(QStringLiteral("годных 50,0%, с первого раза 1 (25,0%)")),
                 qPrintable(records.first().join(' ')));
        const QRegularExpression decimal_point(QStringLiteral("\\d\\.\\d"));
        // The first record, the summary, is skipped because it gives the period as dates such as
        // 21.11.2026.
        for (const QStringList& record : records.mid(1)) {
            for (const QString& field : record)
                QVERIFY2(!decimal_point.match(field).hasMatch(), qPrintable(field));
        }

        // Tab 2 holds the two current plots. The PNG export draws the open tab's plots one above
        // the other, so the picture is twice the height of one view.
        window.findChild<QTabWidget*>("tabWidget")->setCurrentIndex(2);
        save_path_ = QDir(folder_->path()).filePath("токи.png");
        window.findChild<QAction*>("action_export_png")->trigger();
        const QImage picture(save_path_);
        QVERIFY(!picture.isNull());
        const QSize one = window.findChild<QtCharts::QChartView*>("chart_standby_current")->size();
        QCOMPARE(picture.height(), 2 * one.height());

        // A folder that does not exist: a message, no file.
        save_path_ = QDir(folder_->path()).filePath("нет/статистика.csv");
        // The folder «нет» does not exist, so the export reports it in one message and writes
        // nothing.
        window.findChild<QAction*>("action_export_csv")->trigger();
        QCOMPARE(failures_.size(), 1);
        QVERIFY(!QFile::exists(save_path_));
        // The message may give the path as typed or with the platform's separators.
        QVERIFY(failures_.first().contains(QStringLiteral("нет/статистика.csv"))
                || failures_.first().contains(QDir::toNativeSeparators(save_path_)));
    }

    // A damaged store: its message, no figures; the file is left as it was.
    void a_store_that_cannot_be_read()
    {
        // Overwrites the store with 4096 bytes of 'x', which SQLite cannot read as a database.
        QFile file(settings_.sqlite_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(4096, 'x'));
        file.close();
        // The constructor itself reads the store, so the message comes before the window is ever
        // shown.
        Statistics_Window statistics(nullptr, services<Statistics_Window>(), QDate(2026, 12, 20));
        statistics.setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(failures_.size(), 1);
        QVERIFY2(failures_.first().contains(QStringLiteral("повреждён")), qPrintable(failures_.first()));
        QCOMPARE(statistics.findChild<QTableWidget*>("tableWidget_yields")->rowCount(), 0);
        // The summary shows that same message in place of the figures.
        QCOMPARE(statistics.findChild<QLabel*>("label_summary")->text(), failures_.first());

        Unit_History_Window history(nullptr, services<Unit_History_Window>());
        history.setAttribute(Qt::WA_DeleteOnClose, false);
        // The history window also reports the damage and returns false, which gives the second
        // message.
        QVERIFY(!history.show_serial(101));
        QCOMPARE(failures_.size(), 2);
        QCOMPARE(history.findChild<QTableWidget*>("tableWidget_events")->rowCount(), 0);
        // Reading the file again shows that neither window replaced the damaged file with a new
        // store.
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(4096, 'x'));
    }

    void history_of_a_display()
    {
        Unit_History_Window window(nullptr, services<Unit_History_Window>());
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        // Returns true when the store could be read, whether or not the serial is in it, as 999
        // below shows.
        QVERIFY(window.show_serial(101));
        // The 4 events are the allocation, the poll, the outcome and the reading.
        QCOMPARE(window.findChild<QLabel*>("label_identity")->text(),
                 QStringLiteral("Прибор 101: тип LUMTA-A, версия платы v1, прошивка 7, оператор Иванов; событий 4."));
        // Rows run by time, with the columns time, bench, the number given with each step, event,
        // result and details. The outcome and the reading share 09:01:00 and the outcome comes
        // first; the allocation and the reading have no step number.
        QCOMPARE(rows_of(window.findChild<QTableWidget*>("tableWidget_events")),
                 QStringList(
                     {"07.12.2026 08:59:00|Стенд 1||Выдан номер|из общего пула|",
                      "07.12.2026 09:00:00|Стенд 1|1|Опрос|выполнен|", "07.12.2026 09:01:00|Стенд 1|1|Итог|годен|",
                      "07.12.2026 09:01:00|Стенд 1||Измерение||Дежурный 30 мА, Пожар 120 мА, оператор Иванов"}));

        // Exported through the same fake save dialog.
        save_path_ = QDir(folder_->path()).filePath("история.csv");
        window.findChild<QAction*>("action_export_csv")->trigger();
        QFile csv(save_path_);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QStringList> records = csv_records(csv.readAll(), CsvForm::for_people);
        // The export has two records more than the four events, and its last record is the
        // reading.
        QCOMPARE(records.size(), 6);
        QCOMPARE(records.last().value(3), QStringLiteral("Измерение"));

        // A serial with no rows is not a failure: the call returns true, the label says there are
        // no records, the table is empty and no message is shown.
        QVERIFY(window.show_serial(999));
        QCOMPARE(window.findChild<QLabel*>("label_identity")->text(),
                 QStringLiteral("Серийный номер 999: в базе выпуска записей нет."));
        QCOMPARE(window.findChild<QTableWidget*>("tableWidget_events")->rowCount(), 0);
        QVERIFY(failures_.isEmpty());
    }

    // «Перенести старые записи…»: the chosen folder checked (nothing stored),
    // taken, taken again (nothing added); a folder that is no bench's, and a
    // bench without a name, told with nothing stored.
    void import_window_checks_then_imports_once()
    {
        // A bench's working folder; the logs subfolder inside it holds the serial ledger and the
        // production log.
        const QString bench_folder = QDir(folder_->path()).filePath("стенд 5");
        const QString logs = QDir(bench_folder).filePath(PRODUCTION_LOGS_FOLDER);
        // 1501 is claimed in the ledger and two steps are logged a minute apart, which makes one
        // number and two steps to carry over and no readings.
        SerialLedger(logs).claim(1501);
        const QDateTime day(QDate(2024, 3, 5), QTime(9, 0));
        append_production_log(logs, {day, 1501, "Опрос", "выполнен", "", 1, 1});
        append_production_log(logs, {day.addSecs(60), 1501, "Итог", "годен", "", 60, 1});
        // The bench name that the import window takes from the store settings.
        settings_.bench = QStringLiteral("Стенд 5");
        QString chosen = bench_folder;
        Records_Import_Window::Services services;
        services.store_settings = [this] { return settings_; };
        // Captures chosen by reference, so setting chosen later changes what the next «choose»
        // click picks.
        services.existing_folder = [&chosen](QWidget*, const QString&, const QString&) { return chosen; };
        services.critical_box = [this](QWidget*, const QString&, const QString& text) { failures_ << text; };
        Records_Import_Window window(nullptr, std::move(services));
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.show();
        QCOMPARE(window.findChild<QLineEdit*>("lineEdit_bench")->text(), QStringLiteral("Стенд 5"));
        QTest::mouseClick(window.findChild<QPushButton*>("pushButton_choose"), Qt::LeftButton);
        // The chosen folder is shown with native separators.
        QCOMPARE(window.findChild<QLineEdit*>("lineEdit_folder")->text(), QDir::toNativeSeparators(bench_folder));

        const auto click = [&window](const char* button) {
            QTest::mouseClick(window.findChild<QPushButton*>(button), Qt::LeftButton);
            return window.summary().split('\n');
        };
        // A check reports what would be carried over and writes nothing, so 1501 still has no
        // allocation afterwards.
        QStringList summary = click("pushButton_check");
        QCOMPARE(summary.value(0), QStringLiteral("Папка %1, стенд «Стенд 5» (проверка, база не изменена):")
                                       .arg(QDir::toNativeSeparators(bench_folder)));
        QCOMPARE(summary.value(1),
                 QStringLiteral("Будет перенесено: номеров 1 из 1, шагов 2 из 2, измерений 0 из 0; новых приборов 0"));
        QVERIFY(!ProductionStore(settings_).allocation(1501));
        // The import stores the allocation under the window's bench name.
        summary = click("pushButton_import");
        QCOMPARE(summary.value(1),
                 QStringLiteral("Перенесено: номеров 1 из 1, шагов 2 из 2, измерений 0 из 0; новых приборов 0"));
        QCOMPARE(ProductionStore(settings_).allocation(1501)->bench, QStringLiteral("Стенд 5"));
        // A second import finds everything already stored. Nothing is added, and a third line
        // counts what was skipped.
        summary = click("pushButton_import");
        QCOMPARE(summary.mid(1), QStringList({"Перенесено: номеров 0 из 1, шагов 0 из 2, измерений 0 из 0; новых "
                                              "приборов 0",
                                              "Уже в базе (не переносятся снова): номеров 1, шагов 2, измерений 0"}));
        QVERIFY2(failures_.isEmpty(), qPrintable(failures_.join("; ")));

        // The folders above the bench's, and no bench.
        chosen = folder_->path();
        // The temporary folder lies above the bench folder. Importing from it fails with a message
        // that also becomes the summary.
        QTest::mouseClick(window.findChild<QPushButton*>("pushButton_choose"), Qt::LeftButton);
        summary = click("pushButton_import");
        QCOMPARE(failures_.size(), 1);
        QVERIFY2(failures_.last().contains(QStringLiteral("не рабочая папка стенда")), qPrintable(failures_.last()));
        QCOMPARE(window.summary(), failures_.last());
        // Back to the bench folder, typed with '/' rather than native separators.
        window.findChild<QLineEdit*>("lineEdit_folder")->setText(bench_folder);
        // A bench name of one space counts as no name, and the check refuses it with a message.
        window.findChild<QLineEdit*>("lineEdit_bench")->setText(" ");
        click("pushButton_check");
        QCOMPARE(failures_.size(), 2);
        QVERIFY2(failures_.last().contains(QStringLiteral("Не задано имя стенда")), qPrintable(failures_.last()));
    }
};

QTEST_MAIN(TestStatisticsWindows)
#include "test_statistics_windows.moc"
