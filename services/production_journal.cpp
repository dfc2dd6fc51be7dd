/*
 * Keeps display records the production store could not take in a JSON array file, and pushes them
 * to the store once it answers again. StoreJournal serialises access with an in-process mutex and,
 * across processes, with a lock file held for each read, append or replay. Each of these reads the
 * whole file and rewrites it whole; an empty journal is deleted rather than written.
 * ProductionRecorder opens the store when first needed and replays the journal before each use;
 * when the store fails, it drops the connection and appends the records to the journal, so the
 * next call reconnects.
 */
#include "services/production_journal.h"

#include "core/save_file.h"
#include "core/system_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>

namespace services {

namespace {

// A busy lock file is waited for up to 10 s before FileError is thrown.
constexpr int JOURNAL_LOCK_WAIT_MS = 10000;
// A lock file older than 30 s counts as stale, and QLockFile may take it over, so a crashed holder
// does not block the journal for good.
constexpr int JOURNAL_STALE_LOCK_MS = 30000;

QString time_text(const QDateTime& time)
{
    // Times are kept in UTC with milliseconds, so the file reads the same whatever the PC's time
    // zone is.
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QDateTime time_of(const QJsonValue& value)
{
    return QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
}

QJsonValue optional_current(const std::optional<int>& value)
{
    // An absent current is written as JSON null.
    return value ? QJsonValue(*value) : QJsonValue();
}

std::optional<int> current_of(const QJsonValue& value)
{
    // Only a number reads back as a current; null, a missing key or text give none, while 0 stays
    // 0.
    return value.isDouble() ? std::optional<int>(value.toInt()) : std::nullopt;
}

QJsonObject to_json(const DisplayRecords& records)
{
    QJsonObject object{{QStringLiteral("bench"), records.bench}};
    // The "unit" key is written only when there is a unit; the three arrays are always written,
    // even when empty.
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

DisplayRecords from_json(const QJsonObject& object)
{
    DisplayRecords records;
    records.bench = object.value(QStringLiteral("bench")).toString();
    // Checked with contains(), so a journal entry without a unit keeps records.unit empty. Any
    // other missing field reads as 0 or an empty string.
    if (object.contains(QStringLiteral("unit"))) {
        const QJsonObject unit = object.value(QStringLiteral("unit")).toObject();
        records.unit = StoredUnit{time_of(unit.value(QStringLiteral("time"))),
                                  unit.value(QStringLiteral("serial")).toInt(),
                                  unit.value(QStringLiteral("device_type")).toString(),
                                  unit.value(QStringLiteral("pcb_version")).toString(),
                                  unit.value(QStringLiteral("firmware_version")).toString(),
                                  unit.value(QStringLiteral("operator")).toString()};
    }
    for (const QJsonValue& value : object.value(QStringLiteral("steps")).toArray()) {
        const QJsonObject step = value.toObject();
        records.steps.push_back(
            {time_of(step.value(QStringLiteral("time"))), step.value(QStringLiteral("serial")).toInt(),
             step.value(QStringLiteral("attempt")).toInt(), step.value(QStringLiteral("step")).toString(),
             step.value(QStringLiteral("result")).toString(), step.value(QStringLiteral("detail")).toString(),
             step.value(QStringLiteral("seconds")).toDouble(), step.value(QStringLiteral("source")).toString()});
    }
    for (const QJsonValue& value : object.value(QStringLiteral("readings")).toArray()) {
        const QJsonObject reading = value.toObject();
        records.readings.push_back({time_of(reading.value(QStringLiteral("time"))),
                                    reading.value(QStringLiteral("serial")).toInt(),
                                    reading.value(QStringLiteral("device_type")).toString(),
                                    reading.value(QStringLiteral("pcb_version")).toString(),
                                    reading.value(QStringLiteral("firmware_version")).toString(),
                                    reading.value(QStringLiteral("operator")).toString(),
                                    current_of(reading.value(QStringLiteral("standby_current_ma"))),
                                    current_of(reading.value(QStringLiteral("fire_current_ma"))),
                                    reading.value(QStringLiteral("source")).toString()});
    }
    for (const QJsonValue& value : object.value(QStringLiteral("verdicts")).toArray()) {
        const QJsonObject verdict = value.toObject();
        records.verdicts.push_back(
            {time_of(verdict.value(QStringLiteral("time"))), verdict.value(QStringLiteral("serial")).toInt(),
             verdict.value(QStringLiteral("operator")).toString(), verdict.value(QStringLiteral("verdict")).toString(),
             verdict.value(QStringLiteral("reason")).toString(),
             verdict.value(QStringLiteral("proposed_verdict")).toString(),
             verdict.value(QStringLiteral("proposed_reason")).toString()});
    }
    return records;
}

// The journal's lock file, held for the life of the object.
class JournalLock {
public:
    JournalLock(const QString& journal, const QString& path) : lock_(path)
    {
        lock_.setStaleLockTime(JOURNAL_STALE_LOCK_MS);
        // tryLock waits up to the given time; the lock is released when the object is destroyed,
        // so a throw inside the scope releases it too.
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

std::vector<DisplayRecords> StoreJournal::read() const
{
    const std::lock_guard<std::mutex> guard(mutex_);
    // A missing file is answered without taking the lock file, so a read of an empty journal
    // creates no lock.
    if (!QFileInfo::exists(path()))
        return {};
    const JournalLock lock(path(), QDir(folder_).filePath(STORE_JOURNAL_LOCK_FILENAME));
    return read_unlocked();
}

std::vector<DisplayRecords> StoreJournal::read_unlocked() const
{
    QFile file(path());
    // Checked again under the lock, because another process holding it may have emptied the
    // journal and deleted the file meanwhile.
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileError(QStringLiteral("Невозможно прочитать журнал базы выпуска %1: %2")
                            .arg(QDir::toNativeSeparators(path()), file_error_text(file))
                            .toStdString());
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // A file that is not valid JSON, or not an array, throws FileError and is not touched, so
    // nothing kept in it is lost by a rewrite.
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        throw FileError(QStringLiteral("Журнал базы выпуска %1 повреждён (%2); файл оставлен как есть")
                            .arg(QDir::toNativeSeparators(path()), error.error != QJsonParseError::NoError
                                                                       ? error.errorString()
                                                                       : QStringLiteral("в нём нет списка записей"))
                            .toStdString());
    }
    std::vector<DisplayRecords> kept;
    for (const QJsonValue& value : document.array())
        kept.push_back(from_json(value.toObject()));
    return kept;
}

void StoreJournal::write_unlocked(const std::vector<DisplayRecords>& kept)
{
    // An empty list deletes the file instead of writing "[]", which is how a fully replayed
    // journal goes away.
    if (kept.empty()) {
        if (QFileInfo::exists(path()) && !QFile::remove(path()))
            throw FileError(QStringLiteral("Невозможно удалить перенесённый в базу журнал %1")
                                .arg(QDir::toNativeSeparators(path()))
                                .toStdString());
        return;
    }
    QJsonArray array;
    for (const DisplayRecords& records : kept)
        array.append(to_json(records));
    // The whole array is rewritten each time, not appended to.
    write_file_atomically(path(), QJsonDocument(array).toJson(QJsonDocument::Indented));
}

void StoreJournal::append(const DisplayRecords& records)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!QDir().mkpath(folder_))
        throw FileError(
            QStringLiteral("Невозможно создать папку %1").arg(QDir::toNativeSeparators(folder_)).toStdString());
    const JournalLock lock(path(), QDir(folder_).filePath(STORE_JOURNAL_LOCK_FILENAME));
    // A corrupt journal throws here, so the new records are not added and the file is left as it
    // was.
    std::vector<DisplayRecords> kept = read_unlocked();
    kept.push_back(records);
    write_unlocked(kept);
}

int StoreJournal::replay(ProductionStore& store)
{
    const std::lock_guard<std::mutex> guard(mutex_);
    if (!QFileInfo::exists(path()))
        return 0;
    const JournalLock lock(path(), QDir(folder_).filePath(STORE_JOURNAL_LOCK_FILENAME));
    std::vector<DisplayRecords> kept = read_unlocked();
    int stored = 0;
    while (!kept.empty()) {
        // A failure propagates from here with the rest still in the file: with three kept and the
        // second refused, the file is left holding the second and third, and the first is not
        // stored again.
        store.store_records(kept.front());
        kept.erase(kept.begin());
        ++stored;
        // Stored records leave the journal at once: a failure of the next one keeps only the rest.
        write_unlocked(kept);
    }
    // The count of records that reached the store; 0 when there was no journal.
    return stored;
}

ProductionRecorder::ProductionRecorder(StoreSettings settings, QString journal_folder)
    : settings_(std::move(settings)), journal_(std::move(journal_folder))
{
}

ProductionStore& ProductionRecorder::store()
{
    try {
        // The connection is made only once and then kept until a StoreError resets it.
        if (!store_)
            store_ = std::make_unique<ProductionStore>(settings_);
        // The journal is replayed on every call, so what was kept reaches the store before
        // anything newer. A FileError from the journal passes through with the connection kept.
        journal_.replay(*store_);
    } catch (const StoreError&) {
        // Dropping the connection makes the next call reconnect instead of reusing a failed one.
        store_.reset();
        throw;
    }
    return *store_;
}

QString ProductionRecorder::record(const DisplayRecords& records)
{
    // Records with nothing in them are neither stored nor journalled.
    if (records.empty())
        return QString();
    try {
        // store() sits inside the try, so a failed connection or replay also sends these records
        // to the journal, after whatever the replay left there.
        store().store_records(records);
        return QString();
    } catch (const StoreError& error) {
        store_.reset();
        // A FileError from the journal leaves this method uncaught; the caller then has lost these
        // records.
        journal_.append(records);
        return QString::fromUtf8(error.what());
    }
}

}  // namespace services
