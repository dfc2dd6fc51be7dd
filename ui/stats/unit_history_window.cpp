/*
 * A window that looks up one serial number in the production store and shows an identity line and
 * that unit's events in a read-only table, with CSV export from the File menu. The Show button and
 * finishing an edit in the serial field both go through show_serial, which opens the store for
 * that one lookup, keeps the result in history_ and refills identity_ and events_. export_csv
 * reads back what those two widgets show rather than history_, so it writes whatever the last
 * show_serial left on screen. Store and file errors both reach the user through the injected
 * critical_box.
 */
#include "ui/stats/unit_history_window.h"

#include "core/csv_line.h"
#include "core/file_errors.h"
#include "core/save_file.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace services;

namespace {

// These titles are both the table header and the CSV header row, so the cells built per event must
// follow this order and count.
const QStringList EVENT_COLUMNS = {QStringLiteral("Время"),     QStringLiteral("Стенд"),
                                   QStringLiteral("Попытка"),   QStringLiteral("Событие"),
                                   QStringLiteral("Результат"), QStringLiteral("Подробности")};

}  // namespace

Unit_History_Window::Unit_History_Window(QWidget* parent, Services services)
    : QMainWindow(parent, Qt::Window), services_(std::move(services))
{
    setObjectName(QStringLiteral("Unit_History_Window"));
    setWindowTitle(QStringLiteral("История прибора"));
    setAttribute(Qt::WA_DeleteOnClose);

    QMenu* const file = menuBar()->addMenu(QStringLiteral("Файл"));
    QAction* const csv = file->addAction(QStringLiteral("Экспорт в CSV…"));
    csv->setObjectName(QStringLiteral("action_export_csv"));
    connect(csv, &QAction::triggered, this, &Unit_History_Window::export_csv_clicked);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("Закрыть")), &QAction::triggered, this, &QWidget::close);

    auto* const central = new QWidget(this);
    auto* const layout = new QVBoxLayout(central);
    auto* const top = new QHBoxLayout();
    top->addWidget(new QLabel(QStringLiteral("Серийный номер")));
    serial_ = new QSpinBox();
    serial_->setObjectName(QStringLiteral("spinBox_serial"));
    // The range starts at 1, so the field can never ask for serial 0.
    serial_->setRange(1, ProductionStore::HIGHEST_SERIAL);
    top->addWidget(serial_);
    auto* const show = new QPushButton(QStringLiteral("Показать"));
    show->setObjectName(QStringLiteral("pushButton_show"));
    show->setDefault(true);
    connect(show, &QPushButton::clicked, this, [this] { show_serial(serial_->value()); });
    connect(serial_, &QSpinBox::editingFinished, this, [this] {
        // Leaving the field without changing the serial does not read the store a second time.
        if (serial_->value() != history_.serial)
            show_serial(serial_->value());
    });
    top->addWidget(show);
    top->addStretch();
    layout->addLayout(top);
    identity_ = new QLabel(QStringLiteral("Введите серийный номер и нажмите «Показать»."));
    identity_->setObjectName(QStringLiteral("label_identity"));
    identity_->setWordWrap(true);
    layout->addWidget(identity_);
    events_ = new QTableWidget(0, EVENT_COLUMNS.size());
    events_->setObjectName(QStringLiteral("tableWidget_events"));
    events_->setHorizontalHeaderLabels(EVENT_COLUMNS);
    events_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    events_->verticalHeader()->hide();
    events_->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    events_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    events_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(events_, 1);
    setCentralWidget(central);
    resize(900, 480);
}

bool Unit_History_Window::show_serial(int serial)
{
    // Setting the field first keeps it in step when a caller passes a serial directly; setValue
    // does not emit editingFinished, so this does not re-enter.
    serial_->setValue(serial);
    try {
        // The store lives only until the end of the try block.
        const std::unique_ptr<ProductionStore> store = services_.open_store();
        history_ = unit_history(*store, serial);
    } catch (const FileError& error) {
        // The old history and rows are dropped so nothing of the previous serial stays under the
        // error text; an export after a failure holds only the message line and the header.
        history_ = UnitHistory();
        events_->setRowCount(0);
        identity_->setText(QString::fromUtf8(error.what()));
        services_.critical_box(this, QStringLiteral("История прибора"), QString::fromUtf8(error.what()));
        return false;
    }
    setWindowTitle(QStringLiteral("История прибора %1").arg(serial));
    // Empty fields read as a dash, e.g. a unit with no recorded firmware shows "прошивка —".
    const auto or_dash = [](const QString& text) { return text.isEmpty() ? QStringLiteral("—") : text; };
    identity_->setText(!history_.known
                           ? QStringLiteral("Серийный номер %1: в базе выпуска записей нет.").arg(serial)
                           : QStringLiteral("Прибор %1: тип %2, версия платы %3, прошивка %4, оператор %5; событий %6.")
                                 .arg(serial)
                                 .arg(or_dash(history_.device_type), or_dash(history_.pcb_version),
                                      or_dash(history_.firmware_version), or_dash(history_.operator_name))
                                 .arg(history_.events.size()));
    events_->setRowCount(static_cast<int>(history_.events.size()));
    for (int row = 0; row < events_->rowCount(); ++row) {
        const UnitEvent& event = history_.events[static_cast<size_t>(row)];
        const QStringList cells = {event.time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")),
                                   event.bench,
                                   event.attempt ? QString::number(event.attempt) : QString(),
                                   event.what,
                                   event.result,
                                   event.detail};
        for (int column = 0; column < cells.size(); ++column)
            events_->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    return true;
}

void Unit_History_Window::export_csv(const QString& path) const
{
    const CsvForm form = CsvForm::for_people;
    // The file holds the identity line as shown, then the column titles, then one line per table
    // row.
    QByteArray text = csv_file_start(form) + csv_line({identity_->text()}, form) + csv_line(EVENT_COLUMNS, form);
    for (int row = 0; row < events_->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < events_->columnCount(); ++column)
            cells << events_->item(row, column)->text();
        text += csv_line(cells, form);
    }
    write_file_atomically(path, text);
}

void Unit_History_Window::export_csv_clicked()
{
    // The name uses the field's value, e.g. serial 123 gives история_123.csv in the current
    // working directory.
    const QString suggested = QDir::current().filePath(QStringLiteral("история_%1.csv").arg(serial_->value()));
    const QString path = services_.save_file_name(this, QStringLiteral("Экспорт истории прибора в CSV"), suggested,
                                                  QStringLiteral("CSV (*.csv)"));
    // An empty path means the dialog was cancelled: nothing is written and no message shows.
    if (path.isEmpty())
        return;
    try {
        export_csv(path);
    } catch (const FileError& error) {
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
    }
}
