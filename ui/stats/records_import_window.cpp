/*
 * Takes a bench's working folder and bench name and either checks or imports its records into the
 * production store through import_bench_folders. The constructor builds the form and fills the
 * bench name from the store settings; if reading them throws FileError, the error text goes into
 * the summary pane and the window still opens. Both buttons call run_import and differ only in
 * dry_run. run_import validates the two fields, runs the import under a wait cursor and writes
 * either a summary or the failure text into the read-only pane, which summary() returns. The
 * settings, folder picker and error box all come through the Services functions.
 */
#include "ui/stats/records_import_window.h"

#include "core/file_errors.h"
#include "services/production/import.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace services;

Records_Import_Window::Records_Import_Window(QWidget* parent, Services services)
    : QMainWindow(parent, Qt::Window), services_(std::move(services))
{
    setObjectName(QStringLiteral("Records_Import_Window"));
    setWindowTitle(QStringLiteral("Перенос старых записей"));
    // Qt deletes the window when it is closed, so a caller must not keep its pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    auto* const central = new QWidget(this);
    auto* const layout = new QVBoxLayout(central);
    auto* const about = new QLabel(
        QStringLiteral("Журнал номеров, журналы выпуска (production_logs) и отчёты (reports) рабочей папки стенда "
                       "переносятся в базу выпуска. Повторный перенос той же папки ничего не добавляет."));
    about->setWordWrap(true);
    layout->addWidget(about);

    auto* const form = new QFormLayout();
    auto* const folder_row = new QHBoxLayout();
    folder_ = new QLineEdit();
    folder_->setObjectName(QStringLiteral("lineEdit_folder"));
    folder_row->addWidget(folder_, 1);
    auto* const choose = new QPushButton(QStringLiteral("Выбрать…"));
    choose->setObjectName(QStringLiteral("pushButton_choose"));
    connect(choose, &QPushButton::clicked, this, &Records_Import_Window::choose_folder);
    folder_row->addWidget(choose);
    form->addRow(QStringLiteral("Рабочая папка стенда"), folder_row);
    bench_ = new QLineEdit();
    bench_->setObjectName(QStringLiteral("lineEdit_bench"));
    bench_->setToolTip(QStringLiteral("Стенд, чьи это записи: под этим именем они будут в базе"));
    form->addRow(QStringLiteral("Стенд"), bench_);
    layout->addLayout(form);

    auto* const buttons = new QHBoxLayout();
    check_ = new QPushButton(QStringLiteral("Проверить"));
    check_->setObjectName(QStringLiteral("pushButton_check"));
    check_->setToolTip(QStringLiteral("Сказать, что будет перенесено, ничего не меняя"));
    // Check passes dry_run true, so the pane says what would be taken and the store is left as it
    // was.
    connect(check_, &QPushButton::clicked, this, [this] { run_import(true); });
    buttons->addWidget(check_);
    import_ = new QPushButton(QStringLiteral("Перенести"));
    import_->setObjectName(QStringLiteral("pushButton_import"));
    connect(import_, &QPushButton::clicked, this, [this] { run_import(false); });
    buttons->addWidget(import_);
    buttons->addStretch();
    layout->addLayout(buttons);

    summary_ = new QPlainTextEdit();
    summary_->setObjectName(QStringLiteral("plainTextEdit_summary"));
    summary_->setReadOnly(true);
    layout->addWidget(summary_, 1);
    setCentralWidget(central);
    resize(720, 420);

    // store_settings may throw; catching here leaves the bench field empty and puts the reason in
    // the pane instead of failing construction.
    try {
        bench_->setText(services_.store_settings().bench);
    } catch (const FileError& error) {
        summary_->setPlainText(QString::fromUtf8(error.what()));
    }
}

QString Records_Import_Window::summary() const
{
    return summary_->toPlainText();
}

void Records_Import_Window::choose_folder()
{
    // The picker starts at the folder already typed, or at the process's current directory when
    // the field is empty; an empty answer means the user cancelled, and the field is left
    // unchanged.
    const QString folder = services_.existing_folder(this, QStringLiteral("Рабочая папка стенда"),
                                                     folder_->text().isEmpty() ? QDir::currentPath() : folder_->text());
    if (!folder.isEmpty())
        folder_->setText(QDir::toNativeSeparators(folder));
}

bool Records_Import_Window::run_import(bool dry_run)
{
    // Trimming makes a field of spaces count as empty; native separators are turned back into '/'
    // before the path is used.
    const QString folder = QDir::fromNativeSeparators(folder_->text().trimmed());
    const QString bench = bench_->text().trimmed();
    QString failure;
    // The folder is checked first, so when both fields are empty only the folder message is shown.
    if (folder.isEmpty())
        failure = QStringLiteral("Не выбрана рабочая папка стенда.");
    else if (bench.isEmpty())
        failure = QStringLiteral("Не задано имя стенда: под ним записи будут в базе.");
    // The message goes both to the pane, so summary() returns it, and to an error box.
    if (!failure.isEmpty()) {
        summary_->setPlainText(failure);
        services_.critical_box(this, windowTitle(), failure);
        return false;
    }
    // Both the success path and the catch restore the override cursor before any text is built or
    // a box is shown, so the box never appears under a wait cursor.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // A list of one folder is passed, and the summary reads only the first result.
        const std::vector<BenchImport> imports =
            import_bench_folders(services_.store_settings(), {folder}, bench, dry_run);
        QApplication::restoreOverrideCursor();
        // Heading, for example "Папка <folder>, стенд «<bench>» (проверка, база не изменена):" on
        // a dry run, or without the bracketed part on a real import.
        QStringList lines{QStringLiteral("Папка %1, стенд «%2»%3:")
                              .arg(QDir::toNativeSeparators(folder), bench,
                                   dry_run ? QStringLiteral(" (проверка, база не изменена)") : QString())};
        lines += import_summary(imports.front(), dry_run);
        summary_->setPlainText(lines.join(QLatin1Char('\n')));
        return true;
    } catch (const FileError& error) {
        QApplication::restoreOverrideCursor();
        // From here a store failure is handled exactly like the form's own failures: pane text,
        // error box, false.
        failure = QString::fromUtf8(error.what());
    }
    summary_->setPlainText(failure);
    services_.critical_box(this, windowTitle(), failure);
    return false;
}
