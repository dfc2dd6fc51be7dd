/*
 * Shows production statistics for a date range. refresh opens the store through Services, passes
 * the range and current limits to production_statistics and keeps the result in figures_.
 * show_figures then fills the summary label, the three tabs of tables and the bar charts from
 * figures_ alone. The period combo on the yield tab redraws from figures_ without touching the
 * store. The CSV export reads the tables back exactly as they are shown, and the PNG export grabs
 * the charts of the current tab. Both write through write_file_atomically, and their click
 * handlers show a FileError in an error box.
 */
#include "ui/stats/statistics_window.h"

#include "core/csv_line.h"
#include "core/file_errors.h"
#include "core/save_file.h"

#include <QBuffer>
#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QValueAxis>

#include <algorithm>

using namespace services;
using namespace QtCharts;

namespace {

// Counts today as well: the constructor sets the start to today plus (1 − 30) days, that is 29
// days back, giving 30 days in all.
constexpr int DEFAULT_PERIOD_DAYS = 30;
// Number of bins asked of CurrentDistribution::histogram for each current chart.
constexpr int HISTOGRAM_BINS = 10;

// Order must match the cells built in show_yields: label, the five outcome_cells counts, % good,
// first-pass count, first-pass %; that makes 9 columns.
const QStringList YIELD_COLUMNS = {QStringLiteral("Период"),          QStringLiteral("Приборов"),
                                   QStringLiteral("Годны"),           QStringLiteral("Брак"),
                                   QStringLiteral("Прерваны"),        QStringLiteral("Не завершены"),
                                   QStringLiteral("% годных"),        QStringLiteral("Годны с первого раза"),
                                   QStringLiteral("% с первого раза")};
// Slice and name, followed by the five counts of outcome_cells; 7 columns.
const QStringList OUTCOME_COLUMNS = {QStringLiteral("Разрез"),      QStringLiteral("Название"),
                                     QStringLiteral("Приборов"),    QStringLiteral("Годны"),
                                     QStringLiteral("Брак"),        QStringLiteral("Прерваны"),
                                     QStringLiteral("Не завершены")};
const QStringList FAILURE_COLUMNS = {QStringLiteral("Разрез"), QStringLiteral("Название"), QStringLiteral("Случаев")};
// Order must match the ten cells pushed for each current in show_figures.
const QStringList CURRENT_COLUMNS = {QStringLiteral("Ток"),          QStringLiteral("Измерений"),
                                     QStringLiteral("Мин., мА"),     QStringLiteral("Макс., мА"),
                                     QStringLiteral("Среднее, мА"),  QStringLiteral("Медиана, мА"),
                                     QStringLiteral("Ниже предела"), QStringLiteral("В пределах"),
                                     QStringLiteral("Выше предела"), QStringLiteral("Без пределов")};

// One decimal place after a comma, as a Russian reader (and a spreadsheet set to Russian) takes a number.
QString decimal(double value)
{
    return csv_number(value, 1, CsvForm::for_people);
}

// The value is printed as given, with no scaling by 100, so callers pass numbers that are already
// percentages.
QString percent(double value)
{
    return decimal(value);
}

// An absent value is shown as a dash instead of a number.
QString optional_text(const std::optional<double>& value)
{
    return value ? decimal(*value) : QStringLiteral("—");
}

// The counts of `units` by outcome, in the order of the tables' columns.
QStringList outcome_cells(const OutcomeCounts& units)
{
    return {QString::number(units.units), QString::number(units.passed), QString::number(units.rejected),
            QString::number(units.stopped), QString::number(units.unfinished)};
}

// Read-only table with no row numbers, whose columns share the width and whose rows fit their
// text; it starts with no rows.
QTableWidget* make_table(const QStringList& columns, const QString& name)
{
    auto* const table = new QTableWidget(0, columns.size());
    table->setObjectName(name);
    table->setHorizontalHeaderLabels(columns);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

// Replaces every row. A cell is right-aligned when it reads as a number once its comma is turned
// into a point, so "87,5" aligns right while "Шаг" and "—" do not. The replacement works on a
// copy, so the shown text keeps its comma. A row shorter than the column count leaves its last
// cells empty.
void set_rows(QTableWidget* table, const std::vector<QStringList>& rows)
{
    table->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const QStringList& cells = rows[static_cast<size_t>(row)];
        for (int column = 0; column < cells.size(); ++column) {
            auto* const item = new QTableWidgetItem(cells[column]);
            bool number = false;
            QString(cells[column]).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&number);
            if (number)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(row, column, item);
        }
    }
}

// A missing item becomes an empty string, so every CSV line carries the full column count.
QStringList table_row(const QTableWidget& table, int row)
{
    QStringList cells;
    for (int column = 0; column < table.columnCount(); ++column)
        cells << (table.item(row, column) ? table.item(row, column)->text() : QString());
    return cells;
}

// Relies on every column having a header item, which make_table sets from its column list.
QStringList table_header(const QTableWidget& table)
{
    QStringList cells;
    for (int column = 0; column < table.columnCount(); ++column)
        cells << table.horizontalHeaderItem(column)->text();
    return cells;
}

// The view starts with an empty chart so show_bars always has a previous chart to delete.
QChartView* make_chart_view(const QString& name)
{
    auto* const view = new QChartView(new QChart());
    view->setObjectName(name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumHeight(220);
    return view;
}

// A bar chart of `sets` over `categories`; the value axis from 0 to `top` (the highest value when 0).
void show_bars(QChartView* view, const QString& title, const QStringList& categories, const QList<QBarSet*>& sets,
               double top = 0)
{
    auto* const chart = new QChart();
    chart->setTitle(title);
    auto* const series = new QBarSeries();
    // Starts at 1 so that no sets, or only zeros, still give an axis from 0 to 1 rather than from
    // 0 to 0.
    double highest = 1;
    for (QBarSet* set : sets) {
        series->append(set);
        for (int i = 0; i < set->count(); ++i)
            highest = std::max(highest, set->at(i));
    }
    chart->addSeries(series);
    auto* const categories_axis = new QBarCategoryAxis();
    categories_axis->append(categories);
    // Many or long names stand on end rather than be cut short.
    const int longest =
        categories.isEmpty()
            ? 0
            : std::max_element(categories.begin(), categories.end(), [](const QString& a, const QString& b) {
                  return a.size() < b.size();
              })->size();
    // Short names count as 4 characters. For example, 8 day labels "dd.MM" give 8 × 5 = 40, which
    // is not over 40, so they stay level; 10 such labels give 50 and turn on end.
    if (categories.size() * std::max(longest, 4) > 40)
        categories_axis->setLabelsAngle(-90);
    chart->addAxis(categories_axis, Qt::AlignBottom);
    series->attachAxis(categories_axis);
    auto* const values_axis = new QValueAxis();
    // A given top, such as 100 for the yield percentages, fixes the range; otherwise the axis runs
    // to the highest bar and nice numbers round it up.
    values_axis->setRange(0, top > 0 ? top : highest);
    // Ticks are printed as whole numbers.
    values_axis->setLabelFormat(QStringLiteral("%d"));
    if (top <= 0)
        values_axis->applyNiceNumbers();
    chart->addAxis(values_axis, Qt::AlignLeft);
    series->attachAxis(values_axis);
    // The legend appears only when there is more than one set, as on the yield chart.
    chart->legend()->setVisible(sets.size() > 1);
    chart->legend()->setAlignment(Qt::AlignBottom);
    // QChartView::setChart hands the old chart back rather than freeing it, so it is deleted here
    // once the new one is in place.
    QChart* const old = view->chart();
    view->setChart(chart);
    delete old;
}

// A period under its bar: short enough for a month of days.
QString chart_label(const YieldRow& row)
{
    // Days give "dd.MM", weeks give "нед. N" with the ISO week number, and months give "MM.yyyy";
    // any other period value falls back to the row's own label.
    switch (row.period) {
    case YieldPeriod::day:
        return row.first_day.toString(QStringLiteral("dd.MM"));
    case YieldPeriod::week:
        return QStringLiteral("нед. %1").arg(row.first_day.weekNumber());
    case YieldPeriod::month:
        return row.first_day.toString(QStringLiteral("MM.yyyy"));
    }
    return row.label;
}

void show_histogram(QChartView* view, const QString& title, const CurrentDistribution& current)
{
    QStringList categories;
    auto* const set = new QBarSet(QStringLiteral("Приборов"));
    for (const CurrentDistribution::Bin& bin : current.histogram(HISTOGRAM_BINS)) {
        // A bin holding a single value is labelled "12"; a wider one is labelled "12–15".
        categories << (bin.from == bin.to ? QString::number(bin.from)
                                          : QStringLiteral("%1–%2").arg(bin.from).arg(bin.to));
        *set << bin.count;
    }
    // The limits tail appears only when at least one value was checked against limits. For
    // example, with 50 values and 50 unchecked the tail is left off.
    const QString limits = current.unchecked < static_cast<int>(current.values.size())
                               ? QStringLiteral(" (ниже предела %1, в пределах %2, выше %3)")
                                     .arg(current.below)
                                     .arg(current.within)
                                     .arg(current.above)
                               : QString();
    // With no measurements the title says so, and the chart is drawn with whatever bins histogram
    // returned.
    show_bars(view, current.values.empty() ? title + QStringLiteral(": измерений нет") : title + limits, categories,
              {set});
}

}  // namespace

Statistics_Window::Statistics_Window(QWidget* parent, Services services, const QDate& today)
    : QMainWindow(parent, Qt::Window), services_(std::move(services))
{
    setObjectName(QStringLiteral("Statistics_Window"));
    setWindowTitle(QStringLiteral("Статистика выпуска"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Must come before the dates are set and before refresh, since both use from_ and to_.
    build();
    from_->setDate(today.addDays(1 - DEFAULT_PERIOD_DAYS));
    to_->setDate(today);
    resize(900, 640);
    // Loads the default period once, so the window opens already filled.
    refresh();
}

void Statistics_Window::build()
{
    QMenu* const file = menuBar()->addMenu(QStringLiteral("Файл"));
    QAction* const csv = file->addAction(QStringLiteral("Экспорт в CSV…"));
    csv->setObjectName(QStringLiteral("action_export_csv"));
    connect(csv, &QAction::triggered, this, &Statistics_Window::export_csv_clicked);
    QAction* const png = file->addAction(QStringLiteral("Сохранить графики в PNG…"));
    png->setObjectName(QStringLiteral("action_export_png"));
    connect(png, &QAction::triggered, this, &Statistics_Window::export_png_clicked);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("Закрыть")), &QAction::triggered, this, &QWidget::close);

    auto* const central = new QWidget(this);
    auto* const layout = new QVBoxLayout(central);
    auto* const period = new QHBoxLayout();
    period->addWidget(new QLabel(QStringLiteral("С")));
    from_ = new QDateEdit();
    from_->setObjectName(QStringLiteral("dateEdit_from"));
    from_->setCalendarPopup(true);
    from_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    period->addWidget(from_);
    period->addWidget(new QLabel(QStringLiteral("по")));
    to_ = new QDateEdit();
    to_->setObjectName(QStringLiteral("dateEdit_to"));
    to_->setCalendarPopup(true);
    to_->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
    period->addWidget(to_);
    auto* const show = new QPushButton(QStringLiteral("Показать"));
    show->setObjectName(QStringLiteral("pushButton_show"));
    connect(show, &QPushButton::clicked, this, &Statistics_Window::refresh);
    period->addWidget(show);
    period->addStretch();
    layout->addLayout(period);
    summary_ = new QLabel();
    summary_->setObjectName(QStringLiteral("label_summary"));
    summary_->setWordWrap(true);
    layout->addWidget(summary_);

    tabs_ = new QTabWidget();
    tabs_->setObjectName(QStringLiteral("tabWidget"));
    layout->addWidget(tabs_, 1);

    auto* const yields_page = new QWidget();
    auto* const yields_layout = new QVBoxLayout(yields_page);
    yield_period_ = new QComboBox();
    yield_period_->setObjectName(QStringLiteral("comboBox_yield_period"));
    yield_period_->addItems({QStringLiteral("По дням"), QStringLiteral("По неделям"), QStringLiteral("По месяцам")});
    // Switching the period redraws the yield tab from the figures already held; the store is read
    // only on refresh.
    connect(yield_period_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &Statistics_Window::show_yields);
    auto* const yields_top = new QHBoxLayout();
    yields_top->addWidget(yield_period_);
    yields_top->addStretch();
    yields_layout->addLayout(yields_top);
    auto* const yields_split = new QSplitter(Qt::Vertical);
    yields_ = make_table(YIELD_COLUMNS, QStringLiteral("tableWidget_yields"));
    yields_split->addWidget(yields_);
    yields_chart_ = make_chart_view(QStringLiteral("chart_yields"));
    yields_split->addWidget(yields_chart_);
    yields_layout->addWidget(yields_split);
    tabs_->addTab(yields_page, QStringLiteral("Выход годных"));

    auto* const failures_split = new QSplitter(Qt::Vertical);
    // Every display of the period in one outcome, by PCB version, operator and bench; then the failed steps.
    outcomes_ = make_table(OUTCOME_COLUMNS, QStringLiteral("tableWidget_outcomes"));
    failures_split->addWidget(outcomes_);
    failures_ = make_table(FAILURE_COLUMNS, QStringLiteral("tableWidget_failures"));
    failures_split->addWidget(failures_);
    failures_chart_ = make_chart_view(QStringLiteral("chart_failures"));
    failures_split->addWidget(failures_chart_);
    tabs_->addTab(failures_split, QStringLiteral("Брак и ошибки"));

    auto* const currents_split = new QSplitter(Qt::Vertical);
    currents_ = make_table(CURRENT_COLUMNS, QStringLiteral("tableWidget_currents"));
    currents_split->addWidget(currents_);
    auto* const charts = new QSplitter(Qt::Horizontal);
    standby_chart_ = make_chart_view(QStringLiteral("chart_standby_current"));
    fire_chart_ = make_chart_view(QStringLiteral("chart_fire_current"));
    charts->addWidget(standby_chart_);
    charts->addWidget(fire_chart_);
    currents_split->addWidget(charts);
    tabs_->addTab(currents_split, QStringLiteral("Токи"));

    setCentralWidget(central);
}

bool Statistics_Window::refresh()
{
    // The store is opened anew on each refresh and released by the unique_ptr when the block ends.
    // Without a limits function, a default-constructed table is passed.
    try {
        const std::unique_ptr<ProductionStore> store = services_.open_store();
        const CurrentLimitTable limits = services_.limits ? services_.limits(*store) : CurrentLimitTable();
        figures_ = production_statistics(*store, from_->date(), to_->date(), limits);
        show_figures();
        // Must follow show_figures, which overwrites the summary text; the store name is appended
        // to it.
        summary_->setText(summary_->text() + QStringLiteral("  База: %1.").arg(store->name()));
        return true;
    } catch (const FileError& error) {
        // On failure the figures are reset and shown, so the tables and charts empty out instead
        // of keeping the last period. The summary is then overwritten with the error.
        figures_ = ProductionStatistics();
        show_figures();
        summary_->setText(QString::fromUtf8(error.what()));
        services_.critical_box(this, QStringLiteral("Статистика выпуска"), QString::fromUtf8(error.what()));
        return false;
    }
}

void Statistics_Window::show_figures()
{
    const YieldRow& total = figures_.total;
    QString summary =
        QStringLiteral("С %1 по %2: приборов %3: годны %4, брак %5, прерваны %6, не завершены %7; годных %8%, "
                       "с первого раза %9 (%10%).")
            .arg(from_->date().toString(QStringLiteral("dd.MM.yyyy")),
                 to_->date().toString(QStringLiteral("dd.MM.yyyy")))
            .arg(total.units)
            .arg(total.passed)
            .arg(total.rejected)
            .arg(total.stopped)
            .arg(total.unfinished)
            .arg(percent(total.final_yield()))
            .arg(total.passed_first)
            .arg(percent(total.first_pass_yield()));
    // Attempts without a serial number are summed over all outcomes and mentioned only when there
    // is at least one.
    int without_serial = 0;
    for (const auto& [outcome, count] : figures_.attempts_without_serial)
        without_serial += count;
    if (without_serial > 0)
        summary += QStringLiteral(" Проверок без серийного номера: %1.").arg(without_serial);
    // A start after the end replaces the summary with a warning; the tables are still filled from
    // whatever production_statistics returned.
    summary_->setText(to_->date() < from_->date() ? QStringLiteral("Начало периода позже его конца.") : summary);
    show_yields();

    std::vector<QStringList> outcomes;
    // Rows are grouped by slice in this order: PCB version, then operator, then bench. Within a
    // slice they follow the map's own iteration order.
    const std::pair<QString, const OutcomesByName*> slices[] = {
        {QStringLiteral("Версия платы"), &figures_.units_by_pcb_version},
        {QStringLiteral("Оператор"), &figures_.units_by_operator},
        {QStringLiteral("Стенд"), &figures_.units_by_bench},
    };
    for (const auto& [slice, units] : slices) {
        for (const auto& [name, counts] : *units)
            outcomes.push_back(QStringList{slice, name} + outcome_cells(counts));
    }
    // The total row is added only when the period has at least one display.
    if (total.units > 0)
        outcomes.push_back(QStringList{QStringLiteral("Всего"), QString()} + outcome_cells(total));
    set_rows(outcomes_, outcomes);

    std::vector<QStringList> failures;
    // Failed steps come first, then the attempts without a serial number, each attempt keyed by
    // its outcome.
    for (const auto& [name, count] : figures_.failures_by_step)
        failures.push_back({QStringLiteral("Шаг"), name, QString::number(count)});
    for (const auto& [outcome, count] : figures_.attempts_without_serial)
        failures.push_back({QStringLiteral("Без серийного номера"), outcome, QString::number(count)});
    set_rows(failures_, failures);
    QStringList steps;
    // The chart shows only the failed steps, not the attempts without a serial number.
    auto* const failed = new QBarSet(QStringLiteral("Ошибок"));
    for (const auto& [name, count] : figures_.failures_by_step) {
        steps << name;
        *failed << count;
    }
    show_bars(failures_chart_, steps.isEmpty() ? QStringLiteral("Ошибок шагов нет") : QStringLiteral("Ошибки по шагам"),
              steps, {failed});

    std::vector<QStringList> currents;
    for (const auto& [name, current] :
         {std::pair<QString, const CurrentDistribution*>{QStringLiteral("Дежурный"), &figures_.standby_current},
          std::pair<QString, const CurrentDistribution*>{QStringLiteral("Пожар"), &figures_.fire_current}}) {
        // Minimum and maximum are whole milliamps, so they are printed without the decimal place
        // used for the mean and median.
        const auto whole = [](const std::optional<int>& value) {
            return value ? QString::number(*value) : QStringLiteral("—");
        };
        currents.push_back({name, QString::number(current->values.size()), whole(current->minimum()),
                            whole(current->maximum()), optional_text(current->mean()), optional_text(current->median()),
                            QString::number(current->below), QString::number(current->within),
                            QString::number(current->above), QString::number(current->unchecked)});
    }
    set_rows(currents_, currents);
    show_histogram(standby_chart_, QStringLiteral("Ток в дежурном режиме, мА"), figures_.standby_current);
    show_histogram(fire_chart_, QStringLiteral("Ток в режиме «Пожар», мА"), figures_.fire_current);
}

void Statistics_Window::show_yields()
{
    const std::vector<YieldRow>* const choices[] = {&figures_.days, &figures_.weeks, &figures_.months};
    // The index is clamped into 0..2, so an index of −1 (no current item) shows the days.
    const std::vector<YieldRow>& rows = *choices[std::clamp(yield_period_->currentIndex(), 0, 2)];
    std::vector<QStringList> cells;
    QStringList labels;
    // Both sets are percentages, so the chart's axis is fixed at 0 to 100 instead of following the
    // highest bar.
    auto* const first = new QBarSet(QStringLiteral("С первого раза, %"));
    auto* const final_yield = new QBarSet(QStringLiteral("Годных, %"));
    for (const YieldRow& row : rows) {
        cells.push_back(QStringList{row.label} + outcome_cells(row)
                        + QStringList{percent(row.final_yield()), QString::number(row.passed_first),
                                      percent(row.first_pass_yield())});
        labels << chart_label(row);
        *first << row.first_pass_yield();
        *final_yield << row.final_yield();
    }
    set_rows(yields_, cells);
    show_bars(yields_chart_, rows.empty() ? QStringLiteral("Приборов за период нет") : QStringLiteral("Выход годных"),
              labels, {first, final_yield}, 100);
}

// Exports the tables as they are shown: the summary line and a blank line, then for each table its
// title, header, rows and a blank line. The yield section is titled with the combo text and holds
// only the period currently chosen.
void Statistics_Window::export_csv(const QString& path) const
{
    const CsvForm form = CsvForm::for_people;
    QByteArray text = csv_file_start(form);
    const auto section = [&text, form](const QString& title, const QTableWidget& table) {
        text += csv_line({title}, form);
        text += csv_line(table_header(table), form);
        for (int row = 0; row < table.rowCount(); ++row)
            text += csv_line(table_row(table, row), form);
        text += csv_line({}, form);
    };
    text += csv_line({summary_->text()}, form);
    text += csv_line({}, form);
    section(yield_period_->currentText(), *yields_);
    section(QStringLiteral("Брак и ошибки: приборы"), *outcomes_);
    section(QStringLiteral("Брак и ошибки: ошибки шагов"), *failures_);
    section(QStringLiteral("Токи"), *currents_);
    write_file_atomically(path, text);
}

void Statistics_Window::export_png(const QString& path) const
{
    std::vector<QChartView*> views;
    // Tab 0 gives the yield chart, tab 1 the failures chart, and any other tab both current
    // charts.
    switch (tabs_->currentIndex()) {
    case 0:
        views = {yields_chart_};
        break;
    case 1:
        views = {failures_chart_};
        break;
    default:
        views = {standby_chart_, fire_chart_};
        break;
    }
    std::vector<QPixmap> pictures;
    int width = 0;
    int height = 0;
    // Pictures are stacked top to bottom: the width is the widest and the height is the sum. For
    // example, 400×300 and 450×300 give 450×600.
    for (QChartView* view : views) {
        pictures.push_back(view->grab());
        width = std::max(width, pictures.back().width());
        height += pictures.back().height();
    }
    // At least 1×1 so an empty grab still makes an image; the white fill shows beside narrower
    // pictures.
    QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        // The painter lives in its own block, so painting has ended before the image is encoded.
        QPainter painter(&image);
        int top = 0;
        for (const QPixmap& picture : pictures) {
            painter.drawPixmap(0, top, picture);
            top += picture.height();
        }
    }
    // The PNG is encoded in memory and written in one call, so no file is written when encoding
    // fails.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        throw FileError(QStringLiteral("Невозможно сохранить файл %1: PNG не создан").arg(path).toStdString());
    write_file_atomically(path, bytes);
}

QString Statistics_Window::suggested_path(const QString& suffix) const
{
    // Suggests "статистика_<from>_<to>.<suffix>" in the current directory, with ISO dates.
    return QDir::current().filePath(
        QStringLiteral("статистика_%1_%2.%3")
            .arg(from_->date().toString(Qt::ISODate), to_->date().toString(Qt::ISODate), suffix));
}

void Statistics_Window::export_csv_clicked()
{
    const QString path = services_.save_file_name(this, QStringLiteral("Экспорт статистики в CSV"),
                                                  suggested_path(QStringLiteral("csv")), QStringLiteral("CSV (*.csv)"));
    // An empty path means the dialog was cancelled.
    if (path.isEmpty())
        return;
    try {
        export_csv(path);
    } catch (const FileError& error) {
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
    }
}

void Statistics_Window::export_png_clicked()
{
    const QString path = services_.save_file_name(this, QStringLiteral("Сохранить графики в PNG"),
                                                  suggested_path(QStringLiteral("png")), QStringLiteral("PNG (*.png)"));
    // An empty path means the dialog was cancelled; a FileError, including the one thrown when PNG
    // encoding fails, is shown in a box.
    if (path.isEmpty())
        return;
    try {
        export_png(path);
    } catch (const FileError& error) {
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
    }
}
