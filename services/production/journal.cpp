/*
 * Keeps a file-based journal of production records the store could not take yet, replays it into
 * the store, and sets aside records the store refuses for their content. to_json and from_json
 * convert DisplayRecords to and from JSON objects. Fields checks every value it reads and throws
 * BadRecord naming the part and field at fault. StoreJournal's public reads and writes hold a
 * mutex within the process and a QLockFile between processes, and rewrite each file whole through
 * write_file_atomically. ProductionRecorder replays the journal before each use of the store,
 * stores new records directly when it can, and appends them to the journal to wait when the store
 * fails.
 */
#include "services/production/journal.h"

#include "core/save_file.h"
#include "core/system_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

#include <cmath>
#include <limits>
#include <optional>

namespace services {

namespace {

// The lock is waited for up to 10 seconds.
constexpr int JOURNAL_LOCK_WAIT_MS = 10000;
// A lock file older than 30 seconds counts as stale to QLockFile and may be taken over.
constexpr int JOURNAL_STALE_LOCK_MS = 30000;

QString time_text(const QDateTime& time)
{
    // Times are written in UTC with milliseconds; Fields::time reads them back in the same format.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonValue optional_current(const std::optional<int>& value)
{
    // A missing current becomes JSON null, and Fields::current reads null or an absent key back as
    // none.
    return value ? QJsonValue(*value) : QJsonValue();
}

QJsonObject to_json(const DisplayRecords& records)
{
    QJsonObject object{{QStringLiteral("bench"), records.bench}};
    // The unit part is written only when there is one; from_json tests for the key.
    if (records.unit) {
        const StoredUnit& unit = *records.unit;
        object[QStringLiteral("unit")] = QJsonObject{
            {QStringLiteral("time"), time_text(unit.time)},
            {QStringLiteral("serial"), unit.serial},
            {QStringLiteral("device_type"), unit.device_type},
            {QStringLiteral("pcb_version"), unit.pcb_version},
            {QStringLiteral("firmware_version"), unit.firmware_version},
            {QStringLiteral("operator"), unit.operator_name},
        };
    }
    QJsonArray steps;
    for (const StoredStep& step : records.steps) {
        steps.append(QJsonObject{
            {QStringLiteral("time"), time_text(step.time)},
            {QStringLiteral("serial"), step.serial},
            {QStringLiteral("attempt"), step.attempt},
            {QStringLiteral("step"), step.step},
            {QStringLiteral("result"), step.result},
            {QStringLiteral("detail"), step.detail},
            {QStringLiteral("seconds"), step.seconds},
            {QStringLiteral("source"), step.source},
        });
    }
    object[QStringLiteral("steps")] = steps;
    QJsonArray readings;
    for (const StoredReading& reading : records.readings) {
        readings.append(QJsonObject{
            {QStringLiteral("time"), time_text(reading.time)},
            {QStringLiteral("serial"), reading.serial},
            {QStringLiteral("device_type"), reading.device_type},
            {QStringLiteral("pcb_version"), reading.pcb_version},
            {QStringLiteral("firmware_version"), reading.firmware_version},
            {QStringLiteral("operator"), reading.operator_name},
            {QStringLiteral("standby_current_ma"), optional_current(reading.standby_current_ma)},
            {QStringLiteral("fire_current_ma"), optional_current(reading.fire_current_ma)},
            {QStringLiteral("source"), reading.source},
        });
    }
    object[QStringLiteral("readings")] = readings;
    QJsonArray verdicts;
    for (const StoredVerdict& verdict : records.verdicts) {
        verdicts.append(QJsonObject{
            {QStringLiteral("time"), time_text(verdict.time)},
            {QStringLiteral("serial"), verdict.serial},
            {QStringLiteral("operator"), verdict.operator_name},
            {QStringLiteral("verdict"), verdict.verdict},
            {QStringLiteral("reason"), verdict.reason},
            {QStringLiteral("proposed_verdict"), verdict.proposed_verdict},
            {QStringLiteral("proposed_reason"), verdict.proposed_reason},
        });
    }
    object[QStringLiteral("verdicts")] = verdicts;
    return object;
}

// A record of the journal that cannot be stored as it is; `what` says why.
struct BadRecord {
    QString what;
};

// A value as the file holds it, for the messages: "1501", «"1501"», «нет».
QString shown(const QJsonValue& value)
{
    // Strings are shown quoted inside the guillemets, so the text "1501" is told apart from the
    // number 1501. Doubles use 17 significant digits, so 1501.5 shows unrounded.
    switch (value.type()) {
    case QJsonValue::String:
        return QStringLiteral("«\"%1\"»").arg(value.toString());
    case QJsonValue::Double:
        return QStringLiteral("«%1»").arg(QString::number(value.toDouble(), 'g', 17));
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("«true»") : QStringLiteral("«false»");
    case QJsonValue::Null:
        return QStringLiteral("«null»");
    case QJsonValue::Array:
    case QJsonValue::Object:
        return QStringLiteral("«…»");
    // Undefined, meaning a missing key, falls through to the text shown for a missing value.
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("нет");
}

// The fields of one part of a record ("шаг 2"), each checked as it is read.
class Fields {
public:
    // A value that is not an object fails at once. where_ prefixes every message with the part,
    // such as the second step.
    Fields(const QJsonValue& value, QString where) : where_(std::move(where))
    {
        if (!value.isObject())
            fail(QStringLiteral("не запись, а %1").arg(shown(value)));
        object_ = value.toObject();
    }

    [[noreturn]] void fail(const QString& what) const
    {
        // The top-level record has an empty where_, so its messages carry no prefix.
        throw BadRecord{where_.isEmpty() ? what : where_ + QStringLiteral(": ") + what};
    }

    QDateTime time() const
    {
        const QJsonValue value = object_.value(QStringLiteral("time"));
        const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
        // Both the JSON type and the parse are checked, so a number or a badly formed string both
        // fail.
        if (!value.isString() || !time.isValid())
            fail(QStringLiteral("время %1 — не время").arg(shown(value)));
        return time;
    }
    // A whole number from `low` to `high`; `fallback` when the field is missing, if it may be.
    int number(const QString& key, const QString& name, int low, int high, std::optional<int> fallback = {}) const
    {
        const QJsonValue value = object_.value(key);
        // A fallback covers only an absent key: null or a value of the wrong type still fails.
        if (value.isUndefined() && fallback)
            return *fallback;
        const double number = value.toDouble();
        if (!value.isDouble() || number != std::floor(number) || number < low || number > high)
            fail(QStringLiteral("%1 %2 — не целое число от %3 до %4").arg(name, shown(value)).arg(low).arg(high));
        return static_cast<int>(number);
    }
    std::optional<int> current(const QString& key, const QString& name) const
    {
        const QJsonValue value = object_.value(key);
        // Null and absent both mean no current; any other value must be a whole number of zero or
        // more.
        if (value.isNull() || value.isUndefined())
            return std::nullopt;
        return number(key, name, 0, std::numeric_limits<int>::max());
    }
    // Text; empty when the field is missing, unless it is `required`.
    QString text(const QString& key, const QString& name, bool required = false) const
    {
        const QJsonValue value = object_.value(key);
        if (value.isUndefined() && !required)
            return QString();
        // A required text must be a string that is not blank after trimming. An optional one may
        // be empty, but it must still be a string when present, so null fails.
        if (!value.isString() || (required && value.toString().trimmed().isEmpty()))
            fail(QStringLiteral("%1 %2 — %3")
                     .arg(name, shown(value), required ? QStringLiteral("не задан") : QStringLiteral("не текст")));
        return value.toString();
    }
    double seconds() const
    {
        const QJsonValue value = object_.value(QStringLiteral("seconds"));
        // A missing duration reads as 0 seconds; a negative or non-numeric one fails.
        if (value.isUndefined())
            return 0;
        if (!value.isDouble() || value.toDouble() < 0)
            fail(QStringLiteral("длительность %1 — не число секунд").arg(shown(value)));
        return value.toDouble();
    }
    // The items of a list; none when the field is missing.
    QJsonArray list(const QString& key) const
    {
        const QJsonValue value = object_.value(key);
        if (value.isUndefined())
            return {};
        // A present key with anything but an array fails, naming the key itself.
        if (!value.isArray())
            fail(QStringLiteral("«%1» %2 — не список").arg(key, shown(value)));
        return value.toArray();
    }
    bool has(const QString& key) const { return object_.contains(key); }
    QJsonValue value(const QString& key) const { return object_.value(key); }

private:
    QString where_;
    QJsonObject object_;
};

const QString SERIAL = QStringLiteral("серийный номер");

// The records of one entry of the journal; throws BadRecord naming what is wrong.
DisplayRecords from_json(const QJsonValue& entry)
{
    // The top-level entry has no part name, and its bench is required.
    const Fields object(entry, QString());
    DisplayRecords records;
    records.bench = object.text(QStringLiteral("bench"), QStringLiteral("стенд"), true);
    // has tests only for the key, so a present unit of null or a number fails in the Fields
    // constructor.
    if (object.has(QStringLiteral("unit"))) {
        const Fields unit(object.value(QStringLiteral("unit")), QStringLiteral("прибор"));
        // Braced initialisation evaluates its items left to right, so the first bad field in
        // member order is the one reported.
        records.unit = StoredUnit{unit.time(),
                                  unit.number(QStringLiteral("serial"), SERIAL, 1, ProductionStore::HIGHEST_SERIAL),
                                  unit.text(QStringLiteral("device_type"), QStringLiteral("тип")),
                                  unit.text(QStringLiteral("pcb_version"), QStringLiteral("версия платы")),
                                  unit.text(QStringLiteral("firmware_version"), QStringLiteral("версия ПО")),
                                  unit.text(QStringLiteral("operator"), QStringLiteral("оператор"))};
    }
    // index numbers the parts from 1 in messages and restarts for each list.
    int index = 0;
    for (const QJsonValue& value : object.list(QStringLiteral("steps"))) {
        const Fields step(value, QStringLiteral("шаг %1").arg(++index));
        // Serial and attempt 0: none given, as the store keeps them.
        records.steps.push_back(
            {step.time(), step.number(QStringLiteral("serial"), SERIAL, 0, ProductionStore::HIGHEST_SERIAL),
             step.number(QStringLiteral("attempt"), QStringLiteral("попытка"), 0, std::numeric_limits<int>::max(), 0),
             step.text(QStringLiteral("step"), QStringLiteral("название шага"), true),
             step.text(QStringLiteral("result"), QStringLiteral("результат")),
             step.text(QStringLiteral("detail"), QStringLiteral("подробности")), step.seconds(),
             step.text(QStringLiteral("source"), QStringLiteral("источник"))});
    }
    index = 0;
    // Unlike steps, readings and verdicts need a serial from 1 upward, and a missing serial fails.
    for (const QJsonValue& value : object.list(QStringLiteral("readings"))) {
        const Fields reading(value, QStringLiteral("измерение %1").arg(++index));
        records.readings.push_back(
            {reading.time(), reading.number(QStringLiteral("serial"), SERIAL, 1, ProductionStore::HIGHEST_SERIAL),
             reading.text(QStringLiteral("device_type"), QStringLiteral("тип")),
             reading.text(QStringLiteral("pcb_version"), QStringLiteral("версия платы")),
             reading.text(QStringLiteral("firmware_version"), QStringLiteral("версия ПО")),
             reading.text(QStringLiteral("operator"), QStringLiteral("оператор")),
             reading.current(QStringLiteral("standby_current_ma"), QStringLiteral("ток «Дежурный»")),
             reading.current(QStringLiteral("fire_current_ma"), QStringLiteral("ток «Пожар»")),
             reading.text(QStringLiteral("source"), QStringLiteral("источник"))});
    }
    index = 0;
    // A verdict's own verdict text is required; everything else is optional.
    for (const QJsonValue& value : object.list(QStringLiteral("verdicts"))) {
        const Fields verdict(value, QStringLiteral("оценка %1").arg(++index));
        records.verdicts.push_back(
            {verdict.time(), verdict.number(QStringLiteral("serial"), SERIAL, 1, ProductionStore::HIGHEST_SERIAL),
             verdict.text(QStringLiteral("operator"), QStringLiteral("оператор")),
             verdict.text(QStringLiteral("verdict"), QStringLiteral("оценка"), true),
             verdict.text(QStringLiteral("reason"), QStringLiteral("причина")),
             verdict.text(QStringLiteral("proposed_verdict"), QStringLiteral("предложенная оценка")),
             verdict.text(QStringLiteral("proposed_reason"), QStringLiteral("предложенная причина"))});
    }
    return records;
}

// A record as people find it in the file: "стенд «Стенд 1», прибор 1501, 2026-12-16T15:40:01Z",
// from what can be read of it.
QString record_name(const QJsonValue& entry)
{
    // Reads what it can without throwing: a non-object entry gives an empty object, and each part
    // it cannot find is left out of the name.
    const QJsonObject object = entry.toObject();
    QStringList parts;
    const QJsonValue bench = object.value(QStringLiteral("bench"));
    parts << (bench.isString() && !bench.toString().trimmed().isEmpty()
                  ? QStringLiteral("стенд «%1»").arg(bench.toString())
                  : QStringLiteral("стенд не задан"));
    QJsonValue first = object.value(QStringLiteral("unit"));
    // Serial and time come from the first object found among the unit, the first step, the first
    // reading and the first verdict. at(0) on a missing or empty list gives an undefined value, so
    // the search moves on.
    for (const char* list : {"steps", "readings", "verdicts"}) {
        if (!first.isObject())
            first = object.value(QLatin1String(list)).toArray().at(0);
    }
    const QJsonValue serial = first.toObject().value(QStringLiteral("serial"));
    // Serial 0, a step's "none given", is not shown. A serial that is not a number is shown
    // through shown().
    if (!serial.isUndefined() && serial != QJsonValue(0))
        parts << QStringLiteral("прибор %1")
                     .arg(serial.isDouble() ? QString::number(serial.toDouble(), 'g', 17) : shown(serial));
    const QJsonValue time = first.toObject().value(QStringLiteral("time"));
    if (time.isString())
        parts << time.toString();
    return parts.join(QStringLiteral(", "));
}

// The journal's lock file, held for the life of the object.
class JournalLock {
public:
    // Failing to get the lock within the wait throws, so no caller touches the journal without it.
    // QLockFile releases the lock in its destructor when this object ends.
    JournalLock(const QString& journal, const QString& path) : lock_(path)
    {
        lock_.setStaleLockTime(JOURNAL_STALE_LOCK_MS);
        if (!lock_.tryLock(JOURNAL_LOCK_WAIT_MS)) {
            throw FileError(QStringLiteral("Невозможно открыть журнал базы выпуска %1: файл блокировки %2 занят или "
                                           "не создаётся")
                                .arg(QDir::toNativeSeparators(journal), QDir::toNativeSeparators(path))
                                .toStdString());
        }
    }

private:
    QLockFile lock_;
};

}  // namespace

StoreJournal::StoreJournal(QString folder) : folder_(std::move(folder)) {}

QString StoreJournal::path() const
{
    return QDir(folder_).filePath(STORE_JOURNAL_FILENAME);
}

QString StoreJournal::rejected_path() const
{
    return QDir(folder_).filePath(STORE_JOURNAL_REJECTED_FILENAME);
}

JournalContents StoreJournal::read() const
{
    // mutex_ orders threads of this process; the lock file below orders processes.
    const std::lock_guard<std::mutex> guard(mutex_);
    // No journal means nothing to read, and no lock file is made.
    if (!QFileInfo::exists(path()))
        return {};
    const JournalLock lock(path(), QDir(folder_).filePath(STORE_JOURNAL_LOCK_FILENAME));
    JournalContents contents;
    // A bad entry is reported with what can be read of it and the remaining entries are still
    // read. Nothing is removed from the file here.
    for (const QJsonValue& entry : read_unlocked()) {
        try {
            contents.records.push_back(from_json(entry));
        } catch (const BadRecord& bad) {
            contents.bad << record_name(entry) + QStringLiteral(": ") + bad.what;
        }
    }
    return contents;
}

namespace {

// The list a JSON file of ours holds; none when there is no file. Throws FileError naming it.
std::vector<QJsonValue> read_list(const QString& path, const QString& what)
{
    QFile file(path);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Невозможно прочитать %1 %2: %3")
                            .arg(what, QDir::toNativeSeparators(path), file_error_text(file))
                            .toStdString());
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Malformed JSON and a well-formed non-list are both refused, and the file is left as it is so
    // nothing in it is lost.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        throw FileError(QStringLiteral("%1 %2 повреждён (%3); файл оставлен как есть")
                            .arg(what.left(1).toUpper() + what.mid(1), QDir::toNativeSeparators(path),
                                 error.error != QJsonParseError::NoError ? error.errorString()
                                                                         : QStringLiteral("в нём нет списка записей"))
                            .toStdString());
    }
    const QJsonArray array = document.array();
    return std::vector<QJsonValue>(array.begin(), array.end());
}

void write_list(const QString& path, const std::vector<QJsonValue>& entries)
{
    QJsonArray array;
    for (const QJsonValue& entry : entries)
        array.append(entry);
    // The list is written indented and replaces the file whole or not at all.
    write_file_atomically(path, QJsonDocument(array).toJson(QJsonDocument::Indented));
}

}  // namespace

std::vector<QJsonValue> StoreJournal::read_unlocked() const
{
    return read_list(path(), QStringLiteral("журнал базы выпуска"));
}

void StoreJournal::write_unlocked(const std::vector<QJsonValue>& kept)
{
    // An empty journal is deleted instead of being written as an empty list, so the file exists
    // only while records wait. read and replay rely on that to return early.
    if (kept.empty()) {
        if (QFileInfo::exists(path()) && !QFile::remove(path()))
            throw FileError(QStringLiteral("Невозможно удалить перенесённый в базу журнал %1")
                                .arg(QDir::toNativeSeparators(path()))
                                .toStdString());
        return;
    }
    write_list(path(), kept);
}

void StoreJournal::set_aside_unlocked(const QJsonValue& record, const QString& reason)
{
    // A file that cannot be read is not replaced: the record then stays in the journal.
    std::vector<QJsonValue> rejected = read_list(rejected_path(), QStringLiteral("файл отложенных записей"));
    // Each set-aside record is wrapped with the time it was set aside, written in UTC, and the
    // reason.
    rejected.push_back(QJsonObject{
        {QStringLiteral("set_aside"), time_text(QDateTime::currentDateTime())},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("record"), record},
    });
    // In replay this runs before the record leaves the journal, so a failure here leaves the
    // record in the journal.
    write_list(rejected_path(), rejected);
}

void StoreJournal::append(const DisplayRecords& records)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    // The folder is created on first use. mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder_))
        throw FileError(
            QStringLiteral("Невозможно создать папку %1").arg(QDir::toNativeSeparators(folder_)).toStdString());
    const JournalLock lock(path(), QDir(folder_).filePath(STORE_JOURNAL_LOCK_FILENAME));
    // The journal is read, extended and rewritten whole under the lock. A damaged journal throws
    // from the read and nothing is written.
    std::vector<QJsonValue> kept = read_unlocked();
    kept.push_back(to_json(records));
    write_unlocked(kept);
}

QString StoreJournal::set_aside(const DisplayRecords& records, const QString& reason)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!QDir().mkpath(folder_))
        throw FileError(
            QStringLiteral("Невозможно создать папку %1").arg(QDir::toNativeSeparators(folder_)).toStdString());
    const JournalLock lock(path(), QDir(folder_).filePath(STORE_JOURNAL_LOCK_FILENAME));
    const QJsonObject record = to_json(records);
    set_aside_unlocked(record, reason);
    // The returned line names the record the way replay's set_aside lines do.
    return record_name(record) + QStringLiteral(": ") + reason;
}

JournalReplay StoreJournal::replay(ProductionStore& store)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!QFileInfo::exists(path()))
        return {};
    const JournalLock lock(path(), QDir(folder_).filePath(STORE_JOURNAL_LOCK_FILENAME));
    std::vector<QJsonValue> kept = read_unlocked();
    JournalReplay done;
    // Records are always taken from the front, in the order they were appended.
    while (!kept.empty()) {
        QString refused;
        try {
            // Only bad records and content refusals are caught. Any other error leaves the loop
            // with this record and those after it still in the journal.
            store.store_records(from_json(kept.front()));
            ++done.stored;
        } catch (const BadRecord& bad) {
            refused = bad.what;
        } catch (const StoreContentError& error) {
            // Refused for what it holds: it would be refused again, and hold up every record after it.
            refused = QString::fromUtf8(error.what());
        }
        // A refused record is copied to the rejected file before it is erased below.
        if (!refused.isEmpty()) {
            set_aside_unlocked(kept.front(), refused);
            done.set_aside << record_name(kept.front()) + QStringLiteral(": ") + refused;
        }
        kept.erase(kept.begin());
        // Each record leaves the journal at once: a failure of the next one keeps only the rest.
        write_unlocked(kept);
    }
    return done;
}

ProductionRecorder::ProductionRecorder(StoreSettings settings, QString journal_folder)
    : settings_(std::move(settings)), journal_(std::move(journal_folder))
{
}

ProductionStore& ProductionRecorder::store()
{
    try {
        // The store is created on first use, and again after a StoreError has reset it.
        if (!store_)
            store_ = std::make_unique<ProductionStore>(settings_);
        // The journal is replayed on every call before the store is handed out, so waiting records
        // reach the store ahead of new ones. Lines for set-aside records gather until
        // take_set_aside.
        set_aside_ += journal_.replay(*store_).set_aside;
    } catch (const StoreError&) {
        // The store is dropped so the next call opens it afresh.
        store_.reset();
        throw;
    }
    return *store_;
}

QString ProductionRecorder::record(const DisplayRecords& records)
{
    // Nothing to store returns at once, without touching the store or the journal.
    if (records.empty())
        return QString();
    try {
        // store() can throw from the replay as well. Its StoreError is handled like a failed
        // store, and a FileError from the rejected file like the last case.
        store().store_records(records);
        return QString();
    } catch (const StoreContentError& error) {
        try {
            set_aside_ << journal_.set_aside(records, QString::fromUtf8(error.what()));
        } catch (const FileError&) {
            journal_.append(records);  // kept, if not set aside
            throw;
        }
        return QString();
    } catch (const StoreError& error) {
        // The store is reset so the next call reopens it. The returned message tells the caller
        // why the records now wait in the journal; a FileError from append still propagates.
        store_.reset();
        journal_.append(records);
        return QString::fromUtf8(error.what());
    } catch (const FileError&) {
        // The journal could not be replayed (its rejected file cannot be written): these wait in it too.
        journal_.append(records);
        throw;
    }
}

// Swapping hands over the collected lines and leaves the list empty for the next ones.
QStringList ProductionRecorder::take_set_aside()
{
    QStringList taken;
    taken.swap(set_aside_);
    return taken;
}

}  // namespace services
