#include "services/production/store.h"

#include <QDir>
#include <QLibrary>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QSysInfo>
#include <QUuid>
#include <QVariant>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace services {

namespace {

// SQLite's primary result codes (sqlite3.h) that the messages tell apart.
constexpr int SQLITE_BUSY_CODE = 5;
constexpr int SQLITE_LOCKED_CODE = 6;
constexpr int SQLITE_CORRUPT_CODE = 11;
constexpr int SQLITE_NOTADB_CODE = 26;
// What SQLite refuses for the values given: too big, a constraint, a type, a parameter.
const std::vector<int> SQLITE_CONTENT_CODES = {18, 19, 20, 25};
// PostgreSQL's classes data_exception and integrity_constraint_violation.
const QStringList PG_CONTENT_CLASSES = {QStringLiteral("22"), QStringLiteral("23")};
// PostgreSQL's lock_not_available: lock_timeout ran out.
const QString PG_LOCK_NOT_AVAILABLE = QStringLiteral("55P03");
// PostgreSQL's connection_exception class, and the server going down:
// admin_shutdown, crash_shutdown, cannot_connect_now.
const QString PG_CONNECTION_EXCEPTIONS = QStringLiteral("08");
const QStringList PG_SERVER_GOING_DOWN = {QStringLiteral("57P01"), QStringLiteral("57P02"), QStringLiteral("57P03")};
// The server ended a session left idle inside a transaction (idle_in_transaction_session_timeout).
const QString PG_IDLE_IN_TRANSACTION_ENDED = QStringLiteral("25P03");
// query_canceled: statement_timeout ran out.
const QString PG_QUERY_CANCELED = QStringLiteral("57014");
// The advisory lock that lets one program at a time bring the layout up to date.
constexpr qint64 PG_MIGRATION_LOCK = 0x4C554D5441;  // "LUMTA"

// libpq counts connect_timeout in whole seconds and takes no less than 2.
constexpr qint64 PG_SHORTEST_CONNECT_TIMEOUT_S = 2;
// Keepalive probes unanswered before libpq (and the server) give a connection up.
constexpr int PG_KEEPALIVE_PROBES = 3;
// A lock on making a new SQLite store older than this was left by a program that ended.
constexpr int SQLITE_CREATION_STALE_LOCK_MS = 30000;

const QStringList SSL_MODES = {QStringLiteral("disable"), QStringLiteral("allow"),     QStringLiteral("prefer"),
                               QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};

// The statements that bring the layout from version N-1 to N, written once for
// both back-ends: %ID% is a generated key, %TIME% a point in time.
const std::vector<QStringList> MIGRATIONS = {
    // 1: the pool, its allocations, and what each display went through.
    {
        QStringLiteral("CREATE TABLE store_schema (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL)"),
        QStringLiteral("INSERT INTO store_schema (id, version) VALUES (1, 0)"),
        // One row, locked by each allocation: the highest number given.
        QStringLiteral("CREATE TABLE serial_pool (id INTEGER PRIMARY KEY CHECK (id = 1),"
                       " last_serial INTEGER NOT NULL CHECK (last_serial BETWEEN 0 AND 65535))"),
        QStringLiteral("INSERT INTO serial_pool (id, last_serial) VALUES (1, 0)"),
        // origin: "pool" when the store gave it, "ledger" when a bench's ledger did.
        QStringLiteral("CREATE TABLE serial_allocations (serial INTEGER PRIMARY KEY CHECK (serial BETWEEN 1 AND 65535),"
                       " bench TEXT NOT NULL, allocated_at %TIME% NOT NULL, origin TEXT NOT NULL)"),
        QStringLiteral("CREATE TABLE units (serial INTEGER PRIMARY KEY, device_type TEXT NOT NULL,"
                       " pcb_version TEXT NOT NULL, firmware_version TEXT NOT NULL, bench TEXT NOT NULL,"
                       " operator_name TEXT NOT NULL, first_seen %TIME% NOT NULL, last_seen %TIME% NOT NULL)"),
        // A step of a display's attempt; no serial when none was given to it.
        QStringLiteral("CREATE TABLE steps (id %ID%, serial INTEGER, attempt INTEGER, bench TEXT NOT NULL,"
                       " recorded_at %TIME% NOT NULL, step TEXT NOT NULL, result TEXT NOT NULL, detail TEXT NOT NULL,"
                       " seconds REAL NOT NULL, source TEXT)"),
        QStringLiteral("CREATE INDEX steps_serial ON steps (serial)"),
        // Where an imported record was read: taken once.
        QStringLiteral("CREATE UNIQUE INDEX steps_source ON steps (source)"),
        // The two currents in mA, as the acceptance record holds them; none when not measured.
        QStringLiteral("CREATE TABLE readings (id %ID%, serial INTEGER NOT NULL, recorded_at %TIME% NOT NULL,"
                       " bench TEXT NOT NULL, operator_name TEXT NOT NULL, standby_current_ma INTEGER,"
                       " fire_current_ma INTEGER, source TEXT)"),
        QStringLiteral("CREATE INDEX readings_serial ON readings (serial)"),
        QStringLiteral("CREATE UNIQUE INDEX readings_source ON readings (source)"),
        // The operator's verdict, beside what the program proposed.
        QStringLiteral("CREATE TABLE verdicts (id %ID%, serial INTEGER NOT NULL, recorded_at %TIME% NOT NULL,"
                       " bench TEXT NOT NULL, operator_name TEXT NOT NULL, verdict TEXT NOT NULL, reason TEXT NOT NULL,"
                       " proposed_verdict TEXT, proposed_reason TEXT)"),
        QStringLiteral("CREATE INDEX verdicts_serial ON verdicts (serial)"),
    },
    // 2: the limits of the two currents by device type, in mA; NULL: not limited.
    {
        QStringLiteral("CREATE TABLE current_limits (device_type TEXT PRIMARY KEY, standby_min_ma INTEGER,"
                       " standby_max_ma INTEGER, fire_min_ma INTEGER, fire_max_ma INTEGER)"),
    },
    // 3: the statistics read steps by name in serial and time order, and steps
    // and readings by time; without these each of their queries reads the
    // whole table.
    {
        QStringLiteral("CREATE INDEX steps_step_serial ON steps (step, serial, recorded_at, id)"),
        QStringLiteral("CREATE INDEX steps_time ON steps (recorded_at)"),
        QStringLiteral("CREATE INDEX readings_time ON readings (recorded_at)"),
    },
    // 4: the same reads from the indexes alone: the outcomes with their result,
    // and the failed steps by result and time (by time alone, every step of the
    // period was read to find the few that failed).
    {
        QStringLiteral("DROP INDEX steps_step_serial"),
        QStringLiteral("DROP INDEX steps_time"),
        QStringLiteral("CREATE INDEX steps_step_serial ON steps (step, serial, recorded_at, id, result)"),
        QStringLiteral("CREATE INDEX steps_result ON steps (result, recorded_at, step, bench, serial)"),
    },
};

QString for_backend(QString statement, StoreBackend backend)
{
    const bool sqlite = backend == StoreBackend::sqlite;
    statement.replace(QStringLiteral("%ID%"),
                      sqlite ? QStringLiteral("INTEGER PRIMARY KEY")
                             : QStringLiteral("BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY"));
    statement.replace(QStringLiteral("%TIME%"), sqlite ? QStringLiteral("TEXT") : QStringLiteral("TIMESTAMPTZ"));
    return statement;
}

// Empty text as text: Qt binds a null QString as NULL.
QVariant text_value(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

QString seconds_text(std::chrono::milliseconds wait)
{
    return QString::number(static_cast<double>(wait.count()) / 1000.0);
}

// How long an operation waits for another program that holds the store: on
// PostgreSQL no more than two thirds of its time limit, so that the wait ends
// as "busy" before the limit does.
std::chrono::milliseconds pool_wait(const StoreSettings& settings)
{
    if (settings.backend == StoreBackend::sqlite)
        return settings.busy_timeout;
    return std::max(std::chrono::milliseconds(1), std::min(settings.busy_timeout, settings.time_limit * 2 / 3));
}

// libpq's options of a PostgreSQL connection: the time limits, on the client
// and, through `options`, on the server, for the session as it starts.
QString postgres_connect_options(const StoreSettings& settings)
{
    using std::chrono::milliseconds;
    const milliseconds limit = settings.time_limit;
    const qint64 limit_s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    // Probes a third into the limit, and the last of them answered or not well within it.
    const qint64 keepalive_idle_s = std::max<qint64>(1, limit_s / 3);
    const qint64 keepalive_interval_s = std::max<qint64>(1, limit_s / 10);
    const QString server = QStringLiteral("-c statement_timeout=%1 -c idle_in_transaction_session_timeout=%2"
                                          " -c lock_timeout=%3 -c tcp_keepalives_idle=%4"
                                          " -c tcp_keepalives_interval=%5 -c tcp_keepalives_count=%6")
                               .arg(limit.count())
                               .arg(std::max<qint64>(1, limit.count() / 3))
                               .arg(pool_wait(settings).count())
                               .arg(keepalive_idle_s)
                               .arg(keepalive_interval_s)
                               .arg(PG_KEEPALIVE_PROBES);
    // A server that does not answer at all is given up within the limit, not after TCP's minutes;
    // tcp_user_timeout does the same for data it never acknowledges, keepalives for a silent link.
    return QStringLiteral("sslmode=%1;connect_timeout=%2;keepalives=1;keepalives_idle=%3;keepalives_interval=%4;"
                          "keepalives_count=%5;tcp_user_timeout=%6;options='%7'")
        .arg(settings.sslmode)
        .arg(std::max<qint64>(PG_SHORTEST_CONNECT_TIMEOUT_S, (limit.count() + 999) / 1000))
        .arg(keepalive_idle_s)
        .arg(keepalive_interval_s)
        .arg(PG_KEEPALIVE_PROBES)
        .arg(limit.count())
        .arg(server);
}

}  // namespace

StoreSettings read_store_settings(const Settings& settings)
{
    const std::map<QString, QString> values = settings.read_section(PRODUCTION_STORE_SECTION);
    const auto text = [&values](const QString& key, const QString& fallback) {
        const auto found = values.find(key);
        return found == values.end() || found->second.isEmpty() ? fallback : found->second;
    };
    StoreSettings store;
    store.backend = text(QStringLiteral("backend"), QString()) == QLatin1String("postgresql") ? StoreBackend::postgresql
                                                                                              : StoreBackend::sqlite;
    store.sqlite_path = text(QStringLiteral("sqlite_file"), store.sqlite_path);
    store.connection_name = text(QStringLiteral("connection"), QString());
    store.host = text(QStringLiteral("host"), QString());
    bool ok = false;
    const int port = text(QStringLiteral("port"), QString()).toInt(&ok);
    if (ok && port >= 1 && port <= 65535)
        store.port = port;
    store.database = text(QStringLiteral("database"), QString());
    store.user = text(QStringLiteral("user"), QString());
    store.sslmode = text(QStringLiteral("sslmode"), store.sslmode);
    const double limit_s = text(QStringLiteral("time_limit"), QString()).toDouble(&ok);
    if (ok && limit_s >= 0.1 && limit_s <= 3600)
        store.time_limit = std::chrono::milliseconds(qRound64(limit_s * 1000));
    store.bench = text(QStringLiteral("bench"), QSysInfo::machineHostName());
    return store;
}

void write_store_settings(const Settings& settings, const StoreSettings& store)
{
    settings.write_section(PRODUCTION_STORE_SECTION,
                           {
                               {QStringLiteral("backend"), store.backend == StoreBackend::postgresql
                                                               ? QStringLiteral("postgresql")
                                                               : QStringLiteral("sqlite")},
                               {QStringLiteral("sqlite_file"), store.sqlite_path},
                               {QStringLiteral("connection"), store.connection_name},
                               {QStringLiteral("host"), store.host},
                               {QStringLiteral("port"), QString::number(store.port)},
                               {QStringLiteral("database"), store.database},
                               {QStringLiteral("user"), store.user},
                               {QStringLiteral("sslmode"), store.sslmode},
                               {QStringLiteral("time_limit"), seconds_text(store.time_limit)},
                               {QStringLiteral("bench"), store.bench},
                           });
}

namespace {

// A failure of the database, in the words of what it means for the store.
// A server that closed the connection (stopped or restarted) fails the
// statement, not the connection, in Qt's terms: its error code tells it, or,
// when the connection just ended, `connection_lost`.
StoreError store_failure(const StoreSettings& settings, const QString& store, const QString& doing,
                         const QSqlError& error, bool connection_lost)
{
    const QString native = error.nativeErrorCode();
    // The database's own words; Qt's ("Unable to fetch row") only when it has none.
    const QString reason =
        error.databaseText().trimmed().isEmpty() ? error.driverText().trimmed() : error.databaseText().trimmed();
    if (settings.backend == StoreBackend::sqlite) {
        // Extended result codes carry the primary one in their low byte.
        const int code = native.toInt() & 0xFF;
        if (code == SQLITE_BUSY_CODE || code == SQLITE_LOCKED_CODE)
            return StoreError(QStringLiteral("База выпуска %1 занята другой программой дольше %2 с")
                                  .arg(store, seconds_text(settings.busy_timeout))
                                  .toStdString());
        if (code == SQLITE_NOTADB_CODE || code == SQLITE_CORRUPT_CODE)
            return StoreError(
                QStringLiteral("Файл %1 повреждён или не является базой выпуска (%2); файл оставлен как есть")
                    .arg(store, reason)
                    .toStdString());
    } else {
        if (native == PG_LOCK_NOT_AVAILABLE)
            return StoreError(QStringLiteral("База выпуска %1 занята другой программой дольше %2 с")
                                  .arg(store, seconds_text(pool_wait(settings)))
                                  .toStdString());
        if (native == PG_QUERY_CANCELED)
            return StoreError(QStringLiteral("База выпуска %1 не ответила за %2 с (%3): %4")
                                  .arg(store, seconds_text(settings.time_limit), doing, reason)
                                  .toStdString());
        if (connection_lost || error.type() == QSqlError::ConnectionError || native.startsWith(PG_CONNECTION_EXCEPTIONS)
            || PG_SERVER_GOING_DOWN.contains(native) || native == PG_IDLE_IN_TRANSACTION_ENDED)
            return StoreError(QStringLiteral("Нет связи с базой выпуска %1: %2").arg(store, reason).toStdString());
    }
    return StoreError(QStringLiteral("Ошибка базы выпуска %1 (%2): %3").arg(store, doing, reason).toStdString());
}

// libpq's socket of a PostgreSQL connection, from the library that Qt's driver
// loaded (the program links no libpq of its own); none when there is none.
std::optional<qintptr> connection_socket(const QSqlDatabase& db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "PGconn*") != 0)
        return std::nullopt;
    const void* const connection = *static_cast<void* const*>(handle.constData());
#ifdef Q_OS_WIN
    const QFunctionPointer found = QLibrary::resolve(QStringLiteral("libpq"), "PQsocket");
#else
    const QFunctionPointer found = QLibrary::resolve(QStringLiteral("pq"), 5, "PQsocket");
#endif
    const auto socket_of = reinterpret_cast<int (*)(const void*)>(found);
    if (!connection || !socket_of)
        return std::nullopt;
    const int socket = socket_of(connection);
    return socket < 0 ? std::nullopt : std::optional<qintptr>(socket);
}

// The database refused the values of a statement, not the connection.
bool refused_for_content(const StoreSettings& settings, const QSqlError& error)
{
    const QString native = error.nativeErrorCode();
    if (settings.backend == StoreBackend::sqlite) {
        const int code = native.toInt() & 0xFF;
        return std::find(SQLITE_CONTENT_CODES.begin(), SQLITE_CONTENT_CODES.end(), code) != SQLITE_CONTENT_CODES.end();
    }
    return PG_CONTENT_CLASSES.contains(native.left(2));
}

}  // namespace

// The time limit of one operation on a PostgreSQL store. Qt's driver waits for
// the server's answer with no limit, and a peer that acknowledges but never
// answers keeps it waiting for ever; past the limit this shuts the
// connection's socket down, which makes the wait fail at once. The connection
// is then lost: its owner opens a new one (ProductionRecorder does).
class OperationDeadline {
public:
    OperationDeadline(const StoreSettings& settings, QSqlDatabase db) : db_(std::move(db))
    {
        if (settings.backend != StoreBackend::postgresql)
            return;
        const std::optional<qintptr> socket = connection_socket(db_);
        if (!socket)
            return;
        watcher_ = std::thread([this, socket = *socket, limit = settings.time_limit] {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!finished_changed_.wait_for(lock, limit, [this] { return finished_; })) {
                expired_ = true;
#ifdef Q_OS_WIN
                ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
#else
                ::shutdown(static_cast<int>(socket), SHUT_RDWR);
#endif
            }
        });
    }
    ~OperationDeadline()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            finished_ = true;
        }
        finished_changed_.notify_one();
        if (watcher_.joinable())
            watcher_.join();
    }
    OperationDeadline(const OperationDeadline&) = delete;
    OperationDeadline& operator=(const OperationDeadline&) = delete;

    // The failure of a statement of the operation, in the store's words:
    // a time limit that ran out says so rather than "no connection".
    StoreError failure(const StoreSettings& settings, const QString& store, const QString& doing,
                       const QSqlError& error) const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (expired_)
            return StoreError(QStringLiteral("База выпуска %1 не ответила за %2 с (%3); соединение закрыто")
                                  .arg(store, seconds_text(settings.time_limit), doing)
                                  .toStdString());
        // Qt's driver holds a connection open while libpq has it.
        return store_failure(settings, store, doing, error, !db_.isOpen());
    }

private:
    QSqlDatabase db_;
    mutable std::mutex mutex_;
    std::condition_variable finished_changed_;
    bool finished_ = false;
    bool expired_ = false;
    std::thread watcher_;  // last: started once the rest is made
};

// A transaction on the store's connection, rolled back unless committed.
// SQLite's is taken for writing at once (BEGIN IMMEDIATE), so that two
// programs never both read the pool before either writes it.
class StoreTransaction {
public:
    StoreTransaction(const ProductionStore& store, QSqlDatabase db, const StoreSettings& settings)
        : store_(store), db_(std::move(db)), settings_(settings), deadline_(settings_, db_)
    {
        exec(settings_.backend == StoreBackend::sqlite ? QStringLiteral("BEGIN IMMEDIATE") : QStringLiteral("BEGIN"),
             QStringLiteral("начало транзакции"));
        open_ = true;
    }
    ~StoreTransaction()
    {
        // A connection that ended (the time limit ran out) has nothing left to roll back.
        if (open_ && db_.isOpen()) {
            QSqlQuery rollback(db_);
            rollback.exec(QStringLiteral("ROLLBACK"));
        }
    }
    StoreTransaction(const StoreTransaction&) = delete;
    StoreTransaction& operator=(const StoreTransaction&) = delete;

    void commit()
    {
        exec(QStringLiteral("COMMIT"), QStringLiteral("запись транзакции"));
        open_ = false;
    }

    // Runs `statement` with `values` bound in order; throws StoreError.
    QSqlQuery exec(const QString& statement, const QString& doing, const QVariantList& values = {}) const
    {
        QSqlQuery query(db_);
        query.setForwardOnly(true);
        bool done = false;
        if (values.isEmpty()) {
            done = query.exec(statement);
        } else {
            done = query.prepare(statement);
            for (const QVariant& value : values)
                query.addBindValue(value);
            done = done && query.exec();
        }
        if (!done) {
            const StoreError failure = deadline_.failure(settings_, store_.name(), doing, query.lastError());
            if (refused_for_content(settings_, query.lastError()))
                throw StoreContentError(failure.what());
            throw failure;
        }
        return query;
    }

private:
    const ProductionStore& store_;
    QSqlDatabase db_;
    const StoreSettings& settings_;
    // The whole transaction, its rollback included.
    const OperationDeadline deadline_;
    bool open_ = false;
};

namespace {

void remove_connection(const QString& connection)
{
    {
        QSqlDatabase db = QSqlDatabase::database(connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(connection);
}

// The first column of the first row; 0 when there is none.
int single_number(QSqlQuery query)
{
    return query.next() ? query.value(0).toInt() : 0;
}

}  // namespace

ProductionStore::ProductionStore(const StoreSettings& settings, const QString& password)
    : connection_(QStringLiteral("lumta-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
      settings_(settings)
{
    const bool sqlite = settings_.backend == StoreBackend::sqlite;
    const QString driver = sqlite ? QStringLiteral("QSQLITE") : QStringLiteral("QPSQL");
    if (!QSqlDatabase::isDriverAvailable(driver)) {
        throw StoreError(
            QStringLiteral("Невозможно открыть базу выпуска %1: нет драйвера Qt %2 (пакет %3)")
                .arg(name(), driver, sqlite ? QStringLiteral("libqt5sql5-sqlite") : QStringLiteral("libqt5sql5-psql"))
                .toStdString());
    }
    if (!sqlite && settings_.time_limit < std::chrono::milliseconds(1)) {
        throw StoreError(
            QStringLiteral("Невозможно открыть базу выпуска %1: время на действие с базой (time_limit) %2 с, "
                           "а должно быть больше нуля")
                .arg(name(), seconds_text(settings_.time_limit))
                .toStdString());
    }
    if (!sqlite && !SSL_MODES.contains(settings_.sslmode)) {
        throw StoreError(QStringLiteral("Невозможно открыть базу выпуска %1: sslmode «%2» не из %3")
                             .arg(name(), settings_.sslmode, SSL_MODES.join(QStringLiteral(", ")))
                             .toStdString());
    }
    if (sqlite)
        make_sqlite_file();
    try {
        QSqlDatabase db = QSqlDatabase::addDatabase(driver, connection_);
        if (sqlite) {
            db.setDatabaseName(settings_.sqlite_path);
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(settings_.busy_timeout.count()));
        } else {
            db.setHostName(settings_.host);
            db.setPort(settings_.port);
            db.setDatabaseName(settings_.database);
            db.setUserName(settings_.user);
            if (!password.isEmpty())
                db.setPassword(password);
            db.setConnectOptions(postgres_connect_options(settings_));
        }
        if (!db.open()) {
            throw StoreError(QStringLiteral("Невозможно открыть базу выпуска %1: %2")
                                 .arg(name(), db.lastError().text().trimmed())
                                 .toStdString());
        }
        // The password is not needed once connected; the connection keeps no copy.
        db.setPassword(QString());

        // Without the socket no operation could be given up in time.
        if (!sqlite && !connection_socket(db)) {
            throw StoreError(QStringLiteral("Невозможно открыть базу выпуска %1: не найдена функция PQsocket "
                                            "библиотеки libpq, без неё время работы с базой не ограничить")
                                 .arg(name())
                                 .toStdString());
        }
        StoreTransaction setup(*this, db, settings_);
        migrate(setup, false);
        setup.commit();
    } catch (...) {
        remove_connection(connection_);
        throw;
    }
}

ProductionStore::~ProductionStore()
{
    remove_connection(connection_);
}

QString ProductionStore::name() const
{
    if (settings_.backend == StoreBackend::sqlite)
        return QDir::toNativeSeparators(settings_.sqlite_path);
    if (!settings_.connection_name.isEmpty())
        return QStringLiteral("«%1»").arg(settings_.connection_name);
    return QStringLiteral("«%1» на %2:%3").arg(settings_.database, settings_.host).arg(settings_.port);
}

QSqlDatabase ProductionStore::database() const
{
    return QSqlDatabase::database(connection_, false);
}

void ProductionStore::make_sqlite_file()
{
    const QString& path = settings_.sqlite_path;
    const QFileInfo file(path);
    if (file.exists()) {
        // SQLite takes an empty file for an empty database, and a new pool would give 1 again.
        if (file.size() == 0) {
            throw StoreError(QStringLiteral("Файл %1 пуст и не является базой выпуска (её файл не бывает пустым); "
                                            "файл оставлен как есть. Восстановите базу из копии или, если её здесь не "
                                            "было, удалите файл: новая база начнёт выше номеров, выданных стендом")
                                 .arg(name())
                                 .toStdString());
        }
        return;
    }
    // A new store is made whole beside its place and put there under a lock, so
    // a file in its place is always one made whole, and two programs starting
    // on a new store make one.
    QLockFile lock(path + QStringLiteral(".lock"));
    lock.setStaleLockTime(SQLITE_CREATION_STALE_LOCK_MS);
    if (!lock.tryLock(static_cast<int>(settings_.busy_timeout.count()))) {
        throw StoreError(QStringLiteral("Невозможно открыть базу выпуска %1: %2")
                             .arg(name(), lock.error() == QLockFile::LockFailedError
                                              ? QStringLiteral("её создаёт другая программа дольше %1 с")
                                                    .arg(seconds_text(settings_.busy_timeout))
                                              : QStringLiteral("не создаётся файл блокировки %1")
                                                    .arg(QDir::toNativeSeparators(path + QStringLiteral(".lock"))))
                             .toStdString());
    }
    if (QFileInfo::exists(path))
        return;  // made by another program meanwhile
    const QString fresh = path + QStringLiteral(".new");
    const QString journal = fresh + QStringLiteral("-journal");
    QFile::remove(fresh);  // left by a program that stopped while making it
    QFile::remove(journal);
    const QString connection = connection_ + QStringLiteral("-new");
    try {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(fresh);
            if (!db.open()) {
                throw StoreError(QStringLiteral("Невозможно открыть базу выпуска %1: %2")
                                     .arg(name(), db.lastError().text().trimmed())
                                     .toStdString());
            }
            StoreTransaction setup(*this, db, settings_);
            migrate(setup, true);
            setup.commit();
        }
        remove_connection(connection);
        if (!QFile::rename(fresh, path)) {
            throw StoreError(QStringLiteral("Невозможно создать базу выпуска %1: файл %2 не переименован")
                                 .arg(name(), QDir::toNativeSeparators(fresh))
                                 .toStdString());
        }
    } catch (...) {
        remove_connection(connection);
        QFile::remove(fresh);
        QFile::remove(journal);
        throw;
    }
}

void ProductionStore::migrate(StoreTransaction& transaction, bool new_file)
{
    const bool sqlite = settings_.backend == StoreBackend::sqlite;
    if (!sqlite) {
        transaction.exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(PG_MIGRATION_LOCK),
                         QStringLiteral("ожидание обновления структуры"));
    }
    const QString reading = QStringLiteral("чтение версии структуры");
    // A table list that SQLite reads from the file itself: a damaged file fails here.
    const QString tables =
        sqlite ? QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'store_schema'")
               : QStringLiteral("SELECT count(*) FROM pg_catalog.pg_tables"
                                " WHERE schemaname = current_schema() AND tablename = 'store_schema'");
    int version = 0;
    if (single_number(transaction.exec(tables, reading)) > 0) {
        version =
            single_number(transaction.exec(QStringLiteral("SELECT version FROM store_schema WHERE id = 1"), reading));
    } else if (sqlite && !new_file) {
        // A file of another program, or one emptied: a new pool in it would give numbers again.
        throw StoreError(
            QStringLiteral("Файл %1 не является базой выпуска: в нём нет её таблиц; файл оставлен как есть")
                .arg(name())
                .toStdString());
    }
    if (version > SCHEMA_VERSION) {
        throw StoreError(QStringLiteral("База выпуска %1 создана более новой версией программы (версия структуры %2, "
                                        "эта программа знает до %3): обновите программу; база оставлена как есть")
                             .arg(name())
                             .arg(version)
                             .arg(SCHEMA_VERSION)
                             .toStdString());
    }
    for (int step = version; step < SCHEMA_VERSION; ++step) {
        for (const QString& statement : MIGRATIONS.at(static_cast<size_t>(step))) {
            transaction.exec(for_backend(statement, settings_.backend),
                             QStringLiteral("обновление структуры до версии %1").arg(step + 1));
        }
    }
    if (version < SCHEMA_VERSION) {
        transaction.exec(QStringLiteral("UPDATE store_schema SET version = ? WHERE id = 1"),
                         QStringLiteral("запись версии структуры"), {SCHEMA_VERSION});
    }
    schema_version_ = std::max(version, SCHEMA_VERSION);
}

int ProductionStore::schema_version() const
{
    return schema_version_;
}

int ProductionStore::allocate_serial(const QString& bench, int given_elsewhere)
{
    if (bench.trimmed().isEmpty())
        throw StoreError(
            QStringLiteral("База выпуска %1: серийный номер не выдан: не задано имя стенда").arg(name()).toStdString());
    if (given_elsewhere < 0 || given_elsewhere > HIGHEST_SERIAL) {
        throw StoreError(QStringLiteral("База выпуска %1: серийный номер не выдан: последний выданный стендом номер %2 "
                                        "вне допустимых от 0 до %3")
                             .arg(name())
                             .arg(given_elsewhere)
                             .arg(HIGHEST_SERIAL)
                             .toStdString());
    }
    const QString doing = QStringLiteral("выдача серийного номера");
    StoreTransaction transaction(*this, database(), settings_);
    // SQLite's transaction holds the file for writing already; PostgreSQL locks
    // the pool's row, and a second bench waits here until this one commits.
    const QString read_pool = settings_.backend == StoreBackend::sqlite
                                  ? QStringLiteral("SELECT last_serial FROM serial_pool WHERE id = 1")
                                  : QStringLiteral("SELECT last_serial FROM serial_pool WHERE id = 1 FOR UPDATE");
    const int last = single_number(transaction.exec(read_pool, doing));
    const int serial = std::max(last, given_elsewhere) + 1;
    if (serial > HIGHEST_SERIAL) {
        throw StoreError(QStringLiteral("База выпуска %1: серийные номера исчерпаны: выдан последний, %2")
                             .arg(name())
                             .arg(HIGHEST_SERIAL)
                             .toStdString());
    }
    transaction.exec(
        QStringLiteral("INSERT INTO serial_allocations (serial, bench, allocated_at, origin) VALUES (?, ?, ?, 'pool')"),
        doing, {serial, bench, QDateTime::currentDateTimeUtc()});
    transaction.exec(QStringLiteral("UPDATE serial_pool SET last_serial = ? WHERE id = 1"), doing, {serial});
    transaction.commit();
    return serial;
}

ImportResult ProductionStore::import_records(const RecordsImport& records, bool dry_run)
{
    const QString doing = QStringLiteral("перенос записей стенда «%1»").arg(records.bench);
    if (records.bench.trimmed().isEmpty())
        throw StoreError(
            QStringLiteral("Ошибка базы выпуска %1 (%2): не задано имя стенда").arg(name(), doing).toStdString());
    if (records.last_serial < 0 || records.last_serial > HIGHEST_SERIAL)
        throw StoreError(QStringLiteral("Ошибка базы выпуска %1 (%2): последний выданный номер %3 вне допустимых")
                             .arg(name(), doing)
                             .arg(records.last_serial)
                             .toStdString());
    ImportResult result;
    StoreTransaction transaction(*this, database(), settings_);
    const QString read_pool = settings_.backend == StoreBackend::sqlite
                                  ? QStringLiteral("SELECT last_serial FROM serial_pool WHERE id = 1")
                                  : QStringLiteral("SELECT last_serial FROM serial_pool WHERE id = 1 FOR UPDATE");
    // Locked as an allocation locks it, so that none runs between the floor and the numbers.
    transaction.exec(read_pool, doing);
    transaction.exec(QStringLiteral("UPDATE serial_pool SET last_serial = ? WHERE id = 1 AND last_serial < ?"), doing,
                     {records.last_serial, records.last_serial});
    for (const auto& [serial, time] : records.given) {
        QSqlQuery known =
            transaction.exec(QStringLiteral("SELECT bench FROM serial_allocations WHERE serial = ?"), doing, {serial});
        if (!known.next()) {
            transaction.exec(QStringLiteral("INSERT INTO serial_allocations (serial, bench, allocated_at, origin)"
                                            " VALUES (?, ?, ?, 'ledger')"),
                             doing, {serial, records.bench, time.toUTC()});
            ++result.serials;
        } else if (known.value(0).toString() != records.bench) {
            result.given_twice << QStringLiteral("%1 (также стенду «%2»)").arg(serial).arg(known.value(0).toString());
        }
    }
    for (const StoredStep& step : records.steps) {
        const QSqlQuery added = transaction.exec(
            QStringLiteral(
                "INSERT INTO steps (serial, attempt, bench, recorded_at, step, result, detail, seconds, source)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
            doing,
            {step.serial > 0 ? QVariant(step.serial) : QVariant(QVariant::Int),
             step.attempt > 0 ? QVariant(step.attempt) : QVariant(QVariant::Int), records.bench, step.time.toUTC(),
             text_value(step.step), text_value(step.result), text_value(step.detail), step.seconds, step.source});
        result.steps += added.numRowsAffected() > 0 ? 1 : 0;
    }
    for (const StoredReading& reading : records.readings) {
        const auto current = [](const std::optional<int>& value) {
            return value ? QVariant(*value) : QVariant(QVariant::Int);
        };
        const QSqlQuery added =
            transaction.exec(QStringLiteral(
                                 "INSERT INTO readings (serial, recorded_at, bench, operator_name, standby_current_ma,"
                                 " fire_current_ma, source) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                             doing,
                             {reading.serial, reading.time.toUTC(), records.bench, text_value(reading.operator_name),
                              current(reading.standby_current_ma), current(reading.fire_current_ma), reading.source});
        if (added.numRowsAffected() <= 0)
            continue;
        ++result.readings;
        // The display as first recorded; each later record moves its last time on.
        const QSqlQuery unit = transaction.exec(
            QStringLiteral(
                "INSERT INTO units (serial, device_type, pcb_version, firmware_version, bench, operator_name,"
                " first_seen, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
            doing,
            {reading.serial, text_value(reading.device_type), text_value(reading.pcb_version),
             text_value(reading.firmware_version), records.bench, text_value(reading.operator_name),
             reading.time.toUTC(), reading.time.toUTC()});
        result.units += unit.numRowsAffected() > 0 ? 1 : 0;
        transaction.exec(QStringLiteral("UPDATE units SET last_seen = ? WHERE serial = ? AND last_seen < ?"), doing,
                         {reading.time.toUTC(), reading.serial, reading.time.toUTC()});
    }
    // A dry run counted inside the transaction, which its end rolls back.
    if (!dry_run)
        transaction.commit();
    return result;
}

void ProductionStore::store_records(const DisplayRecords& records)
{
    const QString doing = QStringLiteral("запись проверки прибора");
    if (records.bench.trimmed().isEmpty())
        throw StoreContentError(
            QStringLiteral("Ошибка базы выпуска %1 (%2): не задано имя стенда").arg(name(), doing).toStdString());
    const auto optional_number = [](int value) { return value > 0 ? QVariant(value) : QVariant(QVariant::Int); };
    const auto current = [](const std::optional<int>& value) {
        return value ? QVariant(*value) : QVariant(QVariant::Int);
    };
    StoreTransaction transaction(*this, database(), settings_);
    const auto seen = [&](int serial, const QDateTime& time) {
        transaction.exec(QStringLiteral("UPDATE units SET last_seen = ? WHERE serial = ? AND last_seen < ?"), doing,
                         {time.toUTC(), serial, time.toUTC()});
    };
    if (records.unit) {
        const StoredUnit& unit = *records.unit;
        transaction.exec(
            QStringLiteral(
                "INSERT INTO units (serial, device_type, pcb_version, firmware_version, bench, operator_name,"
                " first_seen, last_seen) VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
            doing,
            {unit.serial, text_value(unit.device_type), text_value(unit.pcb_version), text_value(unit.firmware_version),
             records.bench, text_value(unit.operator_name), unit.time.toUTC(), unit.time.toUTC()});
        seen(unit.serial, unit.time);
    }
    for (const StoredStep& step : records.steps) {
        transaction.exec(
            QStringLiteral(
                "INSERT INTO steps (serial, attempt, bench, recorded_at, step, result, detail, seconds, source)"
                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
            doing,
            {optional_number(step.serial), optional_number(step.attempt), records.bench, step.time.toUTC(),
             text_value(step.step), text_value(step.result), text_value(step.detail), step.seconds,
             step.source.isEmpty() ? QVariant(QVariant::String) : QVariant(step.source)});
        if (step.serial > 0)
            seen(step.serial, step.time);
    }
    for (const StoredReading& reading : records.readings) {
        transaction.exec(QStringLiteral(
                             "INSERT INTO readings (serial, recorded_at, bench, operator_name, standby_current_ma,"
                             " fire_current_ma, source) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING"),
                         doing,
                         {reading.serial, reading.time.toUTC(), records.bench, text_value(reading.operator_name),
                          current(reading.standby_current_ma), current(reading.fire_current_ma),
                          reading.source.isEmpty() ? QVariant(QVariant::String) : QVariant(reading.source)});
    }
    for (const StoredVerdict& verdict : records.verdicts) {
        // The same verdict stored again (from the journal) is not a second one.
        QSqlQuery known =
            transaction.exec(QStringLiteral(
                                 "SELECT count(*) FROM verdicts WHERE serial = ? AND recorded_at = ? AND bench = ?"),
                             doing, {verdict.serial, verdict.time.toUTC(), records.bench});
        if (single_number(known) > 0)
            continue;
        const auto proposal = [](const QString& text) {
            return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
        };
        transaction.exec(QStringLiteral("INSERT INTO verdicts (serial, recorded_at, bench, operator_name, verdict, "
                                        "reason, proposed_verdict, proposed_reason) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                         doing,
                         {verdict.serial, verdict.time.toUTC(), records.bench, text_value(verdict.operator_name),
                          text_value(verdict.verdict), text_value(verdict.reason), proposal(verdict.proposed_verdict),
                          proposal(verdict.proposed_reason)});
    }
    transaction.commit();
}

QString current_limits_violation(const CurrentLimits& limits, std::optional<int> standby_ma, std::optional<int> fire_ma)
{
    QStringList reasons;
    const auto check = [&reasons](const QString& mode, std::optional<int> value, std::optional<int> low,
                                  std::optional<int> high) {
        if (!value)
            return;
        if (low && *value < *low)
            reasons << QStringLiteral("ток «%1» %2 мА ниже предела %3 мА").arg(mode).arg(*value).arg(*low);
        if (high && *value > *high)
            reasons << QStringLiteral("ток «%1» %2 мА выше предела %3 мА").arg(mode).arg(*value).arg(*high);
    };
    check(QStringLiteral("Дежурный"), standby_ma, limits.standby_min, limits.standby_max);
    check(QStringLiteral("Пожар"), fire_ma, limits.fire_min, limits.fire_max);
    return reasons.join(QStringLiteral(", "));
}

std::map<QString, CurrentLimits> ProductionStore::current_limits() const
{
    const OperationDeadline deadline(settings_, database());
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT device_type, standby_min_ma, standby_max_ma, fire_min_ma, fire_max_ma"
                                   " FROM current_limits")))
        throw deadline.failure(settings_, name(), QStringLiteral("чтение пределов токов"), query.lastError());
    const auto limit = [&query](int column) {
        return query.value(column).isNull() ? std::nullopt : std::optional<int>(query.value(column).toInt());
    };
    std::map<QString, CurrentLimits> limits;
    while (query.next())
        limits[query.value(0).toString()] = CurrentLimits{limit(1), limit(2), limit(3), limit(4)};
    return limits;
}

void ProductionStore::set_current_limits(const QString& device_type, const CurrentLimits& limits)
{
    const QString doing = QStringLiteral("запись пределов токов «%1»").arg(device_type);
    const auto value = [](std::optional<int> limit) { return limit ? QVariant(*limit) : QVariant(QVariant::Int); };
    StoreTransaction transaction(*this, database(), settings_);
    transaction.exec(QStringLiteral("DELETE FROM current_limits WHERE device_type = ?"), doing, {device_type});
    if (limits.standby_min || limits.standby_max || limits.fire_min || limits.fire_max) {
        transaction.exec(QStringLiteral("INSERT INTO current_limits (device_type, standby_min_ma, standby_max_ma,"
                                        " fire_min_ma, fire_max_ma) VALUES (?, ?, ?, ?, ?)"),
                         doing,
                         {text_value(device_type), value(limits.standby_min), value(limits.standby_max),
                          value(limits.fire_min), value(limits.fire_max)});
    }
    transaction.commit();
}

int ProductionStore::last_serial() const
{
    const OperationDeadline deadline(settings_, database());
    QSqlQuery query(database());
    if (!query.exec(QStringLiteral("SELECT last_serial FROM serial_pool WHERE id = 1")))
        throw deadline.failure(settings_, name(), QStringLiteral("чтение последнего серийного номера"),
                               query.lastError());
    return single_number(query);
}

std::optional<ProductionStore::Allocation> ProductionStore::allocation(int serial) const
{
    const OperationDeadline deadline(settings_, database());
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT bench, allocated_at FROM serial_allocations WHERE serial = ?"));
    query.addBindValue(serial);
    if (!query.exec())
        throw deadline.failure(settings_, name(), QStringLiteral("чтение выдачи серийного номера"), query.lastError());
    if (!query.next())
        return std::nullopt;
    return Allocation{serial, query.value(0).toString(), query.value(1).toDateTime().toUTC()};
}

}  // namespace services
