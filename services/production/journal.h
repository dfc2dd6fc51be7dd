#pragma once
// What a production run could not store in the production store is kept in a
// journal file beside the ledger, and stored when the store is back: nothing
// of a display is lost while the database cannot be reached.

#include "core/file_errors.h"
#include "services/layer_names.h"
#include "services/production/records.h"
#include "services/production/store.h"

#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

namespace services {

inline const QString STORE_JOURNAL_FILENAME = QStringLiteral("store_journal.json");
// Held while a program reads or changes the journal.
inline const QString STORE_JOURNAL_LOCK_FILENAME = QStringLiteral("store_journal.lock");
// The records the store cannot take for what they hold, set aside whole for people to look at.
inline const QString STORE_JOURNAL_REJECTED_FILENAME = QStringLiteral("store_journal_rejected.json");

// What the journal holds.
struct JournalContents {
    std::vector<DisplayRecords> records;  // those that can be stored, in order
    QStringList bad;                      // the others, each named with what is wrong in it
};

// What a replay of the journal did.
struct JournalReplay {
    int stored = 0;
    QStringList set_aside;  // each record set aside, named with why
};

// The records waiting for the store, in the order they were made. The file is
// replaced whole on each change (the one atomic writer), so it never holds a
// half-written record, whatever happens to the PC.
class StoreJournal {
public:
    explicit StoreJournal(QString folder = PRODUCTION_LOGS_FOLDER);

    QString path() const;
    QString rejected_path() const;

    // Each throws FileError naming the file when it cannot be read, locked or
    // written, or holds no journal; the file is then unchanged.
    JournalContents read() const;
    void append(const DisplayRecords& records);
    // Stores the kept records in order; each one stored leaves the journal at
    // once. A record that cannot be read as one, or that the store refuses
    // for what it holds, is moved whole to the rejected file and the next one
    // goes on. Throws StoreError when the store fails otherwise: what was not
    // stored stays.
    JournalReplay replay(ProductionStore& store);
    // Adds `records` to the rejected file with `reason`. Returns its name
    // with the reason, as a replay lists it.
    QString set_aside(const DisplayRecords& records, const QString& reason);

private:
    std::vector<QJsonValue> read_unlocked() const;
    void write_unlocked(const std::vector<QJsonValue>& kept);
    // Adds a record as it was written to the rejected file, whole or not at all.
    void set_aside_unlocked(const QJsonValue& record, const QString& reason);

    QString folder_;
    mutable std::mutex mutex_;
};

// The production store of a run as one thread uses it: opened when first
// needed, opened again after a failure, with the journal for what it could
// not take. Use it from one thread only.
class ProductionRecorder {
public:
    ProductionRecorder(StoreSettings settings, QString journal_folder = PRODUCTION_LOGS_FOLDER);

    const StoreSettings& settings() const { return settings_; }
    StoreJournal& journal() { return journal_; }

    // The open store, once what the journal kept is stored. Throws StoreError
    // when it cannot be reached, FileError when the journal cannot be read.
    ProductionStore& store();
    // Forgets the connection after a failure: the next use opens it anew.
    void drop() { store_.reset(); }

    // Stores `records`, or keeps them in the journal when the store cannot be
    // reached, or sets them aside when it refuses what they hold. Returns the
    // store's failure, empty when they were stored or set aside. Throws
    // FileError when the journal cannot be replayed (they are kept in it
    // then) or cannot keep them either.
    QString record(const DisplayRecords& records);
    // The records set aside since the last call, each named with why.
    QStringList take_set_aside();

private:
    StoreSettings settings_;
    StoreJournal journal_;
    std::unique_ptr<ProductionStore> store_;
    QStringList set_aside_;
};

}  // namespace services
