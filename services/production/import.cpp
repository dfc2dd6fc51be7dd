/*
 * Gathers a bench's earlier records into one RecordsImport and hands it to the store's
 * import_records: the serial ledger, the daily CSV production logs and the monthly XLSX acceptance
 * reports. read_log parses each log with the layout its header gives, step_of turns each record
 * into a StoredStep, and read_report turns report rows into StoredReadings. Rejected files and
 * records become message lines in the BenchImport instead of errors. Each kept record is tagged
 * with a source made of bench, file name and record or row number. import_bench_folders checks
 * every folder before opening a single store, and import_summary turns the counts into lines for
 * people.
 */
#include "services/production/import.h"

#include "core/csv_line.h"
#include "core/globals.h"
#include "core/system_texts.h"
#include "services/production/records.h"
#include "services/production/report_writer.h"
#include "services/xlsx/workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

namespace services {

namespace {

// The UTF-8 byte order mark is removed from the bytes before they are split into records.
const QByteArray BYTE_ORDER_MARK("\xEF\xBB\xBF");

// The step of one record of a log; none when a field is not understood.
std::optional<StoredStep> step_of(const QStringList& fields, const CsvLayout& layout)
{
    // A record must have exactly as many fields as the header has columns, and at least the six
    // read below. A seventh field, the attempt, is read only when the layout has one.
    if (fields.size() != layout.columns || layout.columns < 6)
        return std::nullopt;
    StoredStep step;
    // The form for people writes date and time with a space between them; the other form uses ISO
    // 8601.
    step.time = layout.form == CsvForm::for_people
                    ? QDateTime::fromString(fields[0], QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                    : QDateTime::fromString(fields[0], Qt::ISODate);
    bool ok = step.time.isValid();
    // An empty serial leaves step.serial as StoredStep sets it. A non-empty one must be a whole
    // number from 1 to HIGHEST_SERIAL.
    if (!fields[1].isEmpty()) {
        bool number = false;
        step.serial = fields[1].toInt(&number);
        ok = ok && number && step.serial >= 1 && step.serial <= ProductionStore::HIGHEST_SERIAL;
    }
    step.step = fields[2];
    step.result = fields[3];
    step.detail = fields[4];
    bool number = false;
    // A decimal comma is accepted: "1,5" becomes "1.5" and reads as 1.5 seconds.
    step.seconds = QString(fields[5]).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&number);
    ok = ok && number;
    if (layout.columns > 6 && !fields[6].isEmpty()) {
        step.attempt = fields[6].toInt(&number);
        ok = ok && number && step.attempt >= 1;
    }
    // Every field is read before the result is decided, so a single bad field rejects the whole
    // record.
    return ok ? std::optional<StoredStep>(step) : std::nullopt;
}

// The records of one day's log, each with where it was read.
void read_log(const QString& path, const QString& bench, RecordsImport& records, BenchImport& imported)
{
    QStringList& unreadable = imported.unreadable;
    std::optional<CsvLayout> layout;
    try {
        // A FileError from csv_file_layout is sorted by reopening the file. If it opens, the
        // message says the first line is not a log header; if it does not, csv_file_layout's own
        // message is kept.
        layout = csv_file_layout(path, production_log_header);
    } catch (const FileError& error) {
        // A file that can be read and does not begin with a log's header is another program's.
        QFile readable(path);
        unreadable << (readable.open(QIODevice::ReadOnly)
                           ? QStringLiteral("Файл %1 — не журнал выпуска: первая строка не заголовок журнала")
                                 .arg(QDir::toNativeSeparators(path))
                           : QString::fromUtf8(error.what()));
        return;
    }
    // No layout and no error: the file adds nothing.
    if (!layout)
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        unreadable << QStringLiteral("Невозможно прочитать файл %1: %2")
                          .arg(QDir::toNativeSeparators(path), file_error_text(file));
        return;
    }
    QByteArray bytes = file.readAll();
    if (bytes.startsWith(BYTE_ORDER_MARK))
        bytes.remove(0, BYTE_ORDER_MARK.size());
    const QList<QStringList> lines = csv_records(bytes, layout->form);
    // This only records a note for the user that the last record will be taken by a later import.
    if (!bytes.isEmpty() && !bytes.endsWith('\n')) {
        imported.unfinished << QStringLiteral(
                                   "Файл %1: последняя запись не дописана, она будет перенесена в следующий раз")
                                   .arg(QDir::toNativeSeparators(path));
    }
    // The first record is the header.
    for (int index = 1; index < lines.size(); ++index) {
        std::optional<StoredStep> step = step_of(lines[index], *layout);
        if (!step) {
            // index counts the header as record 0, so the first data record is reported as record
            // 1.
            unreadable << QStringLiteral("Файл %1: запись %2 «%3» не понята")
                              .arg(QDir::toNativeSeparators(path))
                              .arg(index)
                              .arg(lines[index].join(QLatin1Char(' ')));
            continue;
        }
        // For bench B1 and the third record of a log named X.csv, the source is "B1/X.csv#3".
        step->source = QStringLiteral("%1/%2#%3").arg(bench, QFileInfo(path).fileName()).arg(index);
        records.steps.push_back(*step);
    }
}

// A current as the report holds it: digits as typed, or nothing.
bool read_current(const std::map<int, XlsxValue>& values, int column, std::optional<int>& current)
{
    // A missing or blank cell means no current, and it still counts as read.
    const auto found = values.find(column);
    const QString text = found == values.end() ? QString() : found->second.text.trimmed();
    if (text.isEmpty())
        return true;
    bool ok = false;
    const int number = text.toInt(&ok);
    // current is set only for a whole number of zero or more. Any other text returns false and
    // leaves current as it was.
    if (ok && number >= 0)
        current = number;
    return ok && number >= 0;
}

// The acceptance records of one monthly report, columns A to H.
void read_report(const QString& path, const QString& bench, RecordsImport& records, QStringList& unreadable)
{
    std::vector<XlsxRow> rows;
    bool date1904 = false;
    try {
        // Opening the workbook and reading its rows both sit inside the try, so any FileError from
        // the workbook marks the whole report unreadable.
        const XlsxWorkbook book = XlsxWorkbook::open(path);
        rows = book.rows();
        date1904 = book.date1904();
    } catch (const FileError& error) {
        unreadable << QString::fromUtf8(error.what());
        return;
    }
    for (const XlsxRow& row : rows) {
        const auto text = [&row](int column) {
            const auto found = row.values.find(column);
            return found == row.values.end() ? QString() : found->second.text;
        };
        // A row whose serial cell is missing or not a number is skipped without a message, which
        // drops template headers.
        const auto serial = row.values.find(REPORT_SERIAL_COLUMN);
        if (serial == row.values.end() || !serial->second.is_number)
            continue;
        StoredReading reading;
        // The cast truncates. The check below compares the result with the cell's number, so
        // 1501.5 is rejected.
        reading.serial = static_cast<int>(serial->second.number);
        // Column 1 holds the time as a spreadsheet date number, converted with the workbook's 1900
        // or 1904 date base.
        const auto time = row.values.find(1);
        if (time != row.values.end() && time->second.is_number)
            reading.time = excel_date_time(time->second.number, date1904);
        reading.device_type = text(2);
        reading.pcb_version = text(3);
        reading.firmware_version = text(5);
        reading.operator_name = text(8);
        // && stops at the first bad current, leaving the fire current unread; the row is rejected
        // either way.
        const bool currents = read_current(row.values, 6, reading.standby_current_ma)
                              && read_current(row.values, 7, reading.fire_current_ma);
        // A row without a valid time, with a fractional or out-of-range serial, or with a bad
        // current is reported by its spreadsheet row number.
        if (!reading.time.isValid() || reading.serial != serial->second.number || reading.serial < 1
            || reading.serial > ProductionStore::HIGHEST_SERIAL || !currents) {
            unreadable
                << QStringLiteral("Файл %1: строка %2 не понята").arg(QDir::toNativeSeparators(path)).arg(row.number);
            continue;
        }
        reading.source = QStringLiteral("%1/%2#%3").arg(bench, QFileInfo(path).fileName()).arg(row.number);
        records.readings.push_back(reading);
    }
}

}  // namespace

BenchImport import_bench_records(ProductionStore& store, const QString& logs_folder, const QString& reports_folder,
                                 const QString& bench, bool dry_run)
{
    BenchImport imported;
    RecordsImport records;
    records.bench = bench;
    // The ledger is read before any log or report, so a FileError from it leaves the function
    // before anything is stored.
    const SerialLedgerState ledger = SerialLedger(logs_folder).read();
    records.last_serial = ledger.last_serial;

    // Only names shaped like daily logs are read; other .csv files are ignored without a message.
    // Sorting by name puts YYYY-MM-DD logs in date order.
    const QRegularExpression day_log(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\.csv$"));
    const QStringList logs = QDir(logs_folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
    for (const QString& log : logs) {
        if (day_log.match(log).hasMatch())
            read_log(QDir(logs_folder).filePath(log), bench, records, imported);
    }

    // The monthly reports are filtered and ordered the same way as the logs, by their YYYY-MM
    // prefix.
    const QRegularExpression month_report(QStringLiteral("^\\d{4}-\\d{2}_report\\.xlsx$"));
    const QStringList reports = QDir(reports_folder).entryList({QStringLiteral("*.xlsx")}, QDir::Files, QDir::Name);
    for (const QString& report : reports) {
        if (month_report.match(report).hasMatch())
            read_report(QDir(reports_folder).filePath(report), bench, records, imported.unreadable);
    }

    // A ledger does not say when it gave a number: the first step under it does, when there is one.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Every ledger number starts at the time of the import. The loop below moves it back to the
    // earliest step that carries it; a number with no steps keeps the import time.
    for (const auto& [serial, given] : ledger.given)
        records.given[serial] = now;
    for (const StoredStep& step : records.steps) {
        const auto found = records.given.find(step.serial);
        // Steps whose serial is not in the ledger are ignored here, so records.given holds ledger
        // numbers only.
        if (found != records.given.end() && step.time < found->second)
            found->second = step.time;
    }
    // serials_read therefore counts the ledger's numbers.
    imported.serials_read = static_cast<int>(records.given.size());
    imported.steps_read = static_cast<int>(records.steps.size());
    imported.readings_read = static_cast<int>(records.readings.size());
    // The store decides what is new; dry_run is passed through so that it reports what it would
    // take.
    imported.stored = store.import_records(records, dry_run);
    return imported;
}

void check_bench_folder(const QString& folder)
{
    const QString shown = QDir::toNativeSeparators(folder);
    if (!QFileInfo(folder).isDir())
        throw FileError(QStringLiteral("Папка %1 не найдена").arg(shown).toStdString());
    // Either subfolder is enough for the folder to count as a bench's.
    if (!QFileInfo(QDir(folder).filePath(PRODUCTION_LOGS_FOLDER)).isDir()
        && !QFileInfo(QDir(folder).filePath(REPORTS_FOLDER)).isDir()) {
        throw FileError(QStringLiteral("Папка %1 — не рабочая папка стенда: в ней нет ни папки %2, ни папки %3")
                            .arg(shown, PRODUCTION_LOGS_FOLDER, REPORTS_FOLDER)
                            .toStdString());
    }
}

BenchImport import_bench_folder(ProductionStore& store, const QString& folder, const QString& bench, bool dry_run)
{
    check_bench_folder(folder);
    return import_bench_records(store, QDir(folder).filePath(PRODUCTION_LOGS_FOLDER),
                                QDir(folder).filePath(REPORTS_FOLDER), bench, dry_run);
}

std::vector<BenchImport> import_bench_folders(const StoreSettings& settings, const QStringList& folders,
                                              const QString& bench, bool dry_run)
{
    // Every folder is checked before the store is opened, so one bad folder stops the run before
    // anything is stored.
    for (const QString& folder : folders)
        check_bench_folder(folder);
    StoreSettings opened = settings;
    QTemporaryDir empty_store;
    // A dry run against an SQLite file that does not exist yet opens a fresh store in a temporary
    // folder, so counting creates no real file. QTemporaryDir removes that folder when it goes out
    // of scope.
    if (dry_run && settings.backend == StoreBackend::sqlite && !QFileInfo::exists(settings.sqlite_path)) {
        if (!empty_store.isValid()) {
            throw FileError(
                QStringLiteral("Невозможно создать временную папку: %1").arg(empty_store.errorString()).toStdString());
        }
        opened.sqlite_path = empty_store.filePath(PRODUCTION_STORE_FILENAME);
    }
    // One store is opened and used for all the folders in turn.
    ProductionStore store(opened);
    std::vector<BenchImport> imports;
    for (const QString& folder : folders)
        imports.push_back(import_bench_folder(store, folder, bench, dry_run));
    return imports;
}

QStringList import_summary(const BenchImport& imported, bool dry_run)
{
    const ImportResult& stored = imported.stored;
    // Ledger numbers neither taken nor refused as another bench's were already in the store. For
    // example, 10 read, 7 taken and 1 given twice leaves 2 already known.
    const int serials_known = imported.serials_read - stored.serials - static_cast<int>(stored.given_twice.size());
    QStringList lines{
        QStringLiteral("%1: номеров %2 из %3, шагов %4 из %5, измерений %6 из %7; новых приборов %8")
            .arg(dry_run ? QStringLiteral("Будет перенесено") : QStringLiteral("Перенесено"))
            .arg(stored.serials)
            .arg(imported.serials_read)
            .arg(stored.steps)
            .arg(imported.steps_read)
            .arg(stored.readings)
            .arg(imported.readings_read)
            .arg(stored.units),
    };
    // The "already in the store" line appears only when some number, step or reading was not
    // taken.
    if (serials_known + imported.steps_read - stored.steps + imported.readings_read - stored.readings > 0) {
        lines << QStringLiteral("Уже в базе (не переносятся снова): номеров %1, шагов %2, измерений %3")
                     .arg(serials_known)
                     .arg(imported.steps_read - stored.steps)
                     .arg(imported.readings_read - stored.readings);
    }
    if (!stored.given_twice.isEmpty()) {
        lines << QStringLiteral("Номера, выданные по базе другому стенду (оставлены за ним): %1")
                     .arg(stored.given_twice.join(QStringLiteral(", ")));
    }
    // The header line gives the count; each left-out item follows, indented by two spaces.
    if (!imported.unreadable.isEmpty())
        lines << QStringLiteral("Пропущено, не понято (%1):").arg(imported.unreadable.size());
    for (const QString& line : imported.unreadable)
        lines << QStringLiteral("  ") + line;
    // Unfinished-log notes go last, without indent.
    for (const QString& line : imported.unfinished)
        lines << line;
    return lines;
}

}  // namespace services
