/*
 * Keeps the serial ledger and the daily production logs under production_logs/. Every ledger read
 * or change takes the object's mutex, then the lock file through LedgerLock, then parses the text
 * file with read_unlocked. Each change goes through change(), which reads the state, lets
 * claim_attempt, claim or mark_reported alter it, and writes the whole file back before returning.
 * append_production_log is separate: it appends one CSV line to the day's file, keeping the form
 * and column count that file already has.
 */
#include "services/production/records.h"

#include "core/system_texts.h"
#include "core/save_file.h"
#include "core/csv_line.h"
#include "services/production/store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QLockFile>
#include <QStringList>
#include <QThread>

#include <limits>
#include <optional>

namespace services {

namespace {

// Pause between lock tries; a 10 s wait gives roughly 2000 tries.
constexpr int LEDGER_LOCK_RETRY_MS = 5;
// Older than this, a lock whose program cannot be asked is taken as left behind.
constexpr int LEDGER_STALE_LOCK_MS = 30000;

void make_folder(const QString& folder)
{
    // mkpath also succeeds when the folder already exists, so this fails only when it cannot be
    // made.
    if (!QDir().mkpath(folder))
        throw FileError(QStringLiteral("Невозможно создать папку %1").arg(QDir::toNativeSeparators(folder)).toStdString());
}

// The ledger's lock file, held for the life of the object. Qt's lock file
// removes a lock left by a program that ended without removing it.
class LedgerLock {
public:
    // `ledger` is named in the failures: it is what the operator knows.
    LedgerLock(const QString& ledger, const QString& path, std::chrono::milliseconds wait)
        : lock_(path)
    {
        // Lets QLockFile remove a lock older than 30 s whose holder cannot be checked.
        lock_.setStaleLockTime(LEDGER_STALE_LOCK_MS);
        // Polled rather than QLockFile's own wait, whose pauses grow to seconds
        // while a second program keeps taking the lock.
        const QDeadlineTimer deadline(wait.count());
        // tryLock(0) returns at once. LockFailedError means another holder has the lock and is
        // worth waiting for; any other error will not clear by waiting, so it throws at once.
        while (!lock_.tryLock(0)) {
            if (lock_.error() != QLockFile::LockFailedError) {
                throw FileError(QStringLiteral("Невозможно открыть файл %1: не создаётся файл блокировки %2: %3")
                                    .arg(QDir::toNativeSeparators(ledger), QDir::toNativeSeparators(path),
                                         lock_.error() == QLockFile::PermissionError ? QStringLiteral("нет доступа")
                                                                                     : QStringLiteral("ошибка файловой системы"))
                                    .toStdString());
            }
            if (deadline.hasExpired()) {
                qint64 pid = 0;
                QString host;
                QString program;
                // If the lock info cannot be read, pid stays 0 and host stays empty in the
                // message.
                lock_.getLockInfo(&pid, &host, &program);
                throw FileError(QStringLiteral("Файл %1 занят другой программой (процесс %2 на компьютере «%3») "
                                               "дольше %4 с")
                                    .arg(QDir::toNativeSeparators(path))
                                    .arg(pid)
                                    .arg(host)
                                    .arg(static_cast<double>(wait.count()) / 1000.0)
                                    .toStdString());
            }
            QThread::msleep(LEDGER_LOCK_RETRY_MS);
        }
    }

private:
    // QLockFile releases the lock when it is destroyed, so the lock is held exactly as long as the
    // LedgerLock object lives.
    QLockFile lock_;
};

// A whole number of the ledger, within its range.
std::optional<int> ledger_number(const QByteArray& text, int low, int high)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    // toInt fails on text that is not a number and on values beyond int. Both bounds are
    // inclusive.
    if (!ok || number < low || number > high)
        return std::nullopt;
    return number;
}

// The first line holds the highest number given, as the ledger of one number
// always did; the next ones the last attempt and every number given, e.g.
//   1504
//   attempt 57
//   given 1501 1 reported
//   given 1502 2
QByteArray ledger_text(const SerialLedgerState& state)
{
    QByteArray text = QByteArray::number(state.last_serial) + '\n';
    text += "attempt " + QByteArray::number(state.last_attempt) + '\n';
    // std::map iterates in ascending order, so the "given" lines come out sorted by serial.
    for (const auto& [serial, given] : state.given) {
        text += "given " + QByteArray::number(serial) + ' ' + QByteArray::number(given.checks);
        text += given.reported ? " reported\n" : "\n";
    }
    return text;
}

}  // namespace

const GivenSerial* SerialLedgerState::find(int serial) const
{
    const auto found = given.find(serial);
    // The pointer is into `given` and is valid only while that map is unchanged.
    return found == given.end() ? nullptr : &found->second;
}

SerialLedger::SerialLedger(QString folder)
    : folder_(std::move(folder))
{
}

QString SerialLedger::path() const
{
    return QDir(folder_).filePath(LAST_SERIAL_FILENAME);
}

SerialLedgerState SerialLedger::read() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    // A missing folder reads as an empty ledger (last_serial 0) and is not created.
    if (!QFileInfo(folder_).isDir())
        return {};
    const LedgerLock lock(path(), QDir(folder_).filePath(SERIAL_LEDGER_LOCK_FILENAME), lock_wait);
    return read_unlocked();
}

SerialLedgerState SerialLedger::read_unlocked() const
{
    QFile file(path());
    // A missing file is also an empty ledger, as before any number was given.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Невозможно прочитать файл %1: %2")
                            .arg(QDir::toNativeSeparators(path()), file_error_text(file))
                            .toStdString());
    }
    // Text written by ledger_text ends in '\n', so the last element is empty; the isEmpty check
    // below skips it.
    const QList<QByteArray> lines = file.readAll().split('\n');
    const auto damaged = [this](const QString& what) {
        return FileError(QStringLiteral("Файл %1 повреждён: %2").arg(QDir::toNativeSeparators(path()), what).toStdString());
    };

    SerialLedgerState state;
    // The first line must be a number in 0..HIGHEST_SERIAL, or the file is called damaged.
    const std::optional<int> last = ledger_number(lines.value(0).trimmed(), 0, ProductionStore::HIGHEST_SERIAL);
    if (!last)
        throw damaged(QStringLiteral("в нём нет последнего выданного серийного номера"));
    state.last_serial = *last;
    for (int index = 1; index < lines.size(); ++index) {
        // simplified() collapses runs of spaces and strips '\r', so a line with CRLF or extra
        // spaces still splits into words.
        const QList<QByteArray> words = lines[index].simplified().split(' ');
        if (words.value(0).isEmpty())
            continue;
        const auto bad_line = [&] {
            return damaged(QStringLiteral("строка %1 «%2» не понята").arg(index + 1).arg(QString::fromUtf8(lines[index].trimmed())));
        };
        if (words[0] == "attempt" && words.size() == 2) {
            // The upper bound of max-1 lets claim_attempt add one without overflowing int.
            const std::optional<int> attempt = ledger_number(words[1], 0, std::numeric_limits<int>::max() - 1);
            if (!attempt)
                throw bad_line();
            state.last_attempt = *attempt;
        } else if (words[0] == "given" && (words.size() == 3 || (words.size() == 4 && words[3] == "reported"))) {
            // A listed serial may not exceed the first line. A serial listed twice is refused on
            // the next line.
            const std::optional<int> serial = ledger_number(words[1], 1, state.last_serial);
            const std::optional<int> checks = ledger_number(words[2], 1, std::numeric_limits<int>::max() - 1);
            if (!serial || !checks || state.given.count(*serial) > 0)
                throw bad_line();
            // Only the four-word form carries "reported".
            state.given[*serial] = GivenSerial{*checks, words.size() == 4};
        } else {
            throw bad_line();
        }
    }
    return state;
}

SerialLedgerState SerialLedger::change(const std::function<void(SerialLedgerState&)>& apply)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    // The folder must exist before the lock file can be created inside it.
    make_folder(folder_);
    const LedgerLock lock(path(), QDir(folder_).filePath(SERIAL_LEDGER_LOCK_FILENAME), lock_wait);
    SerialLedgerState state = read_unlocked();
    // If `apply` throws, nothing is written and the lock is released, so the file stays as it was.
    apply(state);
    // Replaced whole and flushed to disk before the number goes to the display.
    write_file_atomically(path(), ledger_text(state));
    return state;
}

int SerialLedger::claim_attempt()
{
    // Example: last_attempt 56 becomes 57, is written, and 57 is returned.
    return change([](SerialLedgerState& state) { ++state.last_attempt; }).last_attempt;
}

int SerialLedger::claim(int serial, bool retest)
{
    // Out-of-range numbers are refused before the lock is taken.
    if (serial < 1 || serial > ProductionStore::HIGHEST_SERIAL)
        throw FileError(QStringLiteral("Серийный номер %1 не может быть выдан: допустимы номера от 1 до %2")
                            .arg(serial)
                            .arg(ProductionStore::HIGHEST_SERIAL)
                            .toStdString());
    const SerialLedgerState state = change([serial, retest](SerialLedgerState& state) {
        // Example with last_serial 1504: claim(1502) throws; claim(1502, true) leaves last at 1504
        // and raises checks of 1502 from 2 to 3; claim(1505) sets last to 1505 and checks to 1.
        if (serial <= state.last_serial && !retest) {
            throw FileError(QStringLiteral("Серийный номер %1 не может быть выдан: последний выданный — %2")
                                .arg(serial)
                                .arg(state.last_serial)
                                .toStdString());
        }
        state.last_serial = std::max(state.last_serial, serial);
        // operator[] adds an entry with checks 0 for an unlisted number, such as one below
        // last_serial in an older ledger, so its first claim returns 1.
        ++state.given[serial].checks;
    });
    // at() cannot fail here: change() just inserted this serial.
    return state.given.at(serial).checks;
}

void SerialLedger::mark_reported(int serial)
{
    change([serial](SerialLedgerState& state) {
        // Only the range is checked, so a number given under an older ledger, and not listed, can
        // still be marked.
        if (serial < 1 || serial > state.last_serial)
            throw FileError(QStringLiteral("Серийный номер %1 не выдан: последний выданный — %2")
                                .arg(serial)
                                .arg(state.last_serial)
                                .toStdString());
        GivenSerial& given = state.given[serial];
        // An unlisted number gets checks 1, because read_unlocked refuses a "given" line with 0
        // checks.
        given.checks = std::max(given.checks, 1);
        given.reported = true;
    });
}

QString production_log_path(const QString& folder, const QDate& date)
{
    // One file per calendar day of the entry's time, named yyyy-MM-dd.csv.
    return QDir(folder).filePath(date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".csv"));
}

QStringList production_log_header(CsvForm form)
{
    if (form == CsvForm::for_people)
        return {QStringLiteral("Время"),       QStringLiteral("Серийный номер"), QStringLiteral("Шаг"),
                QStringLiteral("Результат"),   QStringLiteral("Подробности"),    QStringLiteral("Секунды"),
                QStringLiteral("Попытка")};
    return {QStringLiteral("time"),   QStringLiteral("serial_number"), QStringLiteral("step"),
            QStringLiteral("result"), QStringLiteral("detail"),        QStringLiteral("seconds"),
            QStringLiteral("attempt")};
}

void append_production_log(const QString& folder, const ProductionLogEntry& entry)
{
    make_folder(folder);
    const QString path = production_log_path(folder, entry.time.date());
    // A day's log begun by an older version goes on in its own format.
    const std::optional<CsvLayout> existing = csv_file_layout(path, production_log_header);
    // Without an existing layout, the file is new and is written for people with every column.
    const CsvLayout layout = existing.value_or(CsvLayout{CsvForm::for_people, 0});
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        throw FileError(QStringLiteral("Невозможно открыть журнал выпуска %1: %2")
                            .arg(QDir::toNativeSeparators(file.fileName()), file_error_text(file))
                            .toStdString());
    }
    QByteArray line;
    // The file start and header are written only to a new file.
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
        entry.attempt > 0 ? QString::number(entry.attempt) : QString(),
    };
    // An existing file with fewer columns gets the fields cut to its count, e.g. six columns drops
    // the attempt. mid() returns the whole list when the count is larger.
    line += csv_line(existing ? QStringList(fields.mid(0, existing->columns)) : fields, layout.form);
    // A short write or a failed flush throws, naming the file.
    if (file.write(line) != line.size() || !file.flush()) {
        throw FileError(QStringLiteral("Невозможно записать журнал выпуска %1: %2")
                            .arg(QDir::toNativeSeparators(file.fileName()), file_error_text(file))
                            .toStdString());
    }
}

}  // namespace services
