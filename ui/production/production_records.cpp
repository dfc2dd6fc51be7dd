/*
 * Keeps two production records in a folder: a small text file holding the highest serial number
 * handed out, and one CSV log per day with a line for each display step. SerialLedger guards its
 * file with one mutex, so a read never runs in the middle of a claim, and a claim's check and
 * write happen together. A claim is refused unless the number is above the stored one.
 * append_production_log first looks at the day's file: a file it finds no layout for gets the
 * people form and a header line, while a file with a known layout keeps its form and column count.
 */
#include "ui/production/production_records.h"

#include "protocol/csv_line.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <optional>

namespace {

// Both reading and claiming refuse numbers above this, 65535; reading also refuses negatives.
constexpr int HIGHEST_SERIAL = 0xFFFF;

void make_folder(const QString& folder)
{
    // mkpath succeeds when the folder already exists, so this throws only when the folder cannot
    // be made.
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("Невозможно создать папку %1").arg(QDir::toNativeSeparators(folder)).toStdString());
}

}  // namespace

// The folder is not created here; claim makes it only when a number is actually stored.
SerialLedger::SerialLedger(QString folder)
    : folder_(std::move(folder))
{
}

QString SerialLedger::path() const
{
    return QDir(folder_).filePath(LAST_SERIAL_FILENAME);
}

int SerialLedger::last_serial() const
{
    // The lock keeps this read from seeing the file while claim is replacing it.
    const std::lock_guard<std::mutex> lock(mutex_);
    return read_locked();
}

// Caller must hold mutex_. A missing file means no number was issued yet, so the first claim may
// be anything from 1 to 65535. At most 64 bytes are read and trimmed: "1234\n" gives 1234, while
// an empty file, "abc" or "70000" throws.
int SerialLedger::read_locked() const
{
    QFile file(path());
    if (!file.exists())
        return 0;
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Невозможно прочитать файл %1: %2")
                            .arg(QDir::toNativeSeparators(path()), file.errorString())
                            .toStdString());
    }
    const QByteArray text = file.read(64).trimmed();
    bool ok = false;
    const int serial = text.toInt(&ok);
    if (!ok || serial < 0 || serial > HIGHEST_SERIAL) {
        throw FileError(QStringLiteral("Файл %1 повреждён: в нём нет последнего выданного серийного номера")
                            .arg(QDir::toNativeSeparators(path()))
                            .toStdString());
    }
    return serial;
}

void SerialLedger::claim(int serial)
{
    // The read and the write share one lock, so two callers cannot both claim the same next
    // number.
    const std::lock_guard<std::mutex> lock(mutex_);
    const int last = read_locked();
    // Gaps are allowed but repeats are not: with 41 stored, claim(41) throws, while claim(42) or
    // claim(50) is stored.
    if (serial <= last || serial > HIGHEST_SERIAL) {
        throw FileError(QStringLiteral("Серийный номер %1 не может быть выдан: последний выданный — %2")
                            .arg(serial)
                            .arg(last)
                            .toStdString());
    }
    make_folder(folder_);
    // Replaced whole and flushed to disk before the number goes to the display.
    QSaveFile file(path());
    const QByteArray text = QByteArray::number(serial) + '\n';
    // QSaveFile writes a temporary file and replaces the old one only on commit, so any failed
    // step leaves the previous number in place.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        throw FileError(QStringLiteral("Невозможно записать файл %1: %2")
                            .arg(QDir::toNativeSeparators(path()), file.errorString())
                            .toStdString());
    }
}

QString production_log_path(const QString& folder, const QDate& date)
{
    // The date chosen by the caller picks the file, e.g. 2024-03-05 gives folder/2024-03-05.csv.
    return QDir(folder).filePath(date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".csv"));
}

QStringList production_log_header(CsvForm form)
{
    // Both forms list the same six columns in the same order, which is the order of the fields
    // built in append_production_log.
    if (form == CsvForm::for_people)
        return {QStringLiteral("Время"), QStringLiteral("Серийный номер"), QStringLiteral("Шаг"),
                QStringLiteral("Результат"), QStringLiteral("Подробности"), QStringLiteral("Секунды")};
    return {QStringLiteral("time"), QStringLiteral("serial_number"), QStringLiteral("step"), QStringLiteral("result"),
            QStringLiteral("detail"), QStringLiteral("seconds")};
}

void append_production_log(const QString& folder, const ProductionLogEntry& entry)
{
    make_folder(folder);
    // The entry's own timestamp picks the day, so a step logged just after midnight from an
    // earlier start still goes to the new day's file.
    const QString path = production_log_path(folder, entry.time.date());
    // A day's log begun by an older version goes on in its own format.
    const std::optional<CsvLayout> existing = csv_file_layout(path, production_log_header);
    // The column count 0 is never used for a new file, because fields are cut only when an
    // existing layout was found.
    const CsvLayout layout = existing.value_or(CsvLayout{CsvForm::for_people, 0});
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw FileError(QStringLiteral("Невозможно открыть журнал выпуска %1: %2")
                            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString())
                            .toStdString());
    }
    QByteArray line;
    // The start bytes and header are written only when csv_file_layout found no layout, so a
    // header appears once per file.
    if (!existing)
        line = csv_file_start(layout.form) + csv_line(production_log_header(layout.form), layout.form);
    const QStringList fields = {
        // Excel and LibreOffice take "2024-03-05 14:07:09" for a date and time; ISO 8601's 'T' they keep as text.
        layout.form == CsvForm::for_people ? entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                           : entry.time.toString(Qt::ISODate),
        entry.serial_number > 0 ? QString::number(entry.serial_number) : QString(),
        entry.step,
        entry.result,
        entry.detail,
        csv_number(entry.seconds, 1, layout.form),
    };
    // An older file with five columns gets the first five fields, so seconds is dropped, e.g.
    line += csv_line(existing ? QStringList(fields.mid(0, existing->columns)) : fields, layout.form);
    // Flushing before returning means a line that was accepted is already in the file; a short
    // write or failed flush throws.
    if (file.write(line) != line.size() || !file.flush()) {
        throw FileError(QStringLiteral("Невозможно записать журнал выпуска %1: %2")
                            .arg(QDir::toNativeSeparators(file.fileName()), file.errorString())
                            .toStdString());
    }
}
