#pragma once
// What a production run could not store in the production store is kept in a
// journal file beside the ledger, and stored when the store is back: nothing
// of a display is lost while the database cannot be reached.

#include "core/file_errors.h"
#include "services/layer_names.h"
#include "services/production_records.h"
#include "services/production_store.h"

#include <QString>

#include <memory>
#include <mutex>
#include <vector>

namespace services {

inline const QString STORE_JOURNAL_FILENAME = QStringLiteral("store_journal.json");
// Held while a program reads or changes the journal.
inline const QString STORE_JOURNAL_LOCK_FILENAME = QStringLiteral("store_journal.lock");

// The records waiting for the store, in the order they were made. The file is
// replaced whole on each change (the one atomic writer), so it never holds a
// half-written record, whatever happens to the PC.
class StoreJournal {
public:
    explicit StoreJournal(QString folder = PRODUCTION_LOGS_FOLDER);

    QString path() const;

    // Each throws FileError naming the file when it cannot be read, locked or
    // written, or holds no journal; the file is then unchanged.
    std::vector<DisplayRecords> read() const;
    void append(const DisplayRecords& records);
    // Stores the kept records in order; each one stored leaves the journal at
    // once. Returns how many were stored. Throws StoreError when the store
    // fails: what was not stored stays.
    int replay(ProductionStore& store);

private:
    std::vector<DisplayRecords> read_unlocked() const;
    void write_unlocked(const std::vector<DisplayRecords>& kept);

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

    // Stores `records`, or keeps them in the journal when the store fails.
    // Returns the store's failure, empty when they were stored. Throws
    // FileError when the journal cannot keep them either.
    QString record(const DisplayRecords& records);

private:
    StoreSettings settings_;
    StoreJournal journal_;
    std::unique_ptr<ProductionStore> store_;
};

}  // namespace services
