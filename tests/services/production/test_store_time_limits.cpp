// The production store on a PostgreSQL server that goes silent: through a TCP
// proxy of the test's own in front of the throw-away server
// (tests/support/postgres-cluster.sh), that freezes or vanishes at a statement
// of an allocation. The allocation must end within its time limit, and no other
// bench may be kept from the pool longer.

#include "services/production/store.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLibrary>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace services;

namespace {

using std::chrono::milliseconds;

// The allocation's time limit in the test, and how long the proxy keeps a fault
// at most: an allocation that waits for the proxy to give up has no limit of its own.
constexpr milliseconds TIME_LIMIT(1000);
constexpr milliseconds PROXY_GIVES_UP(10000);

enum class Fault { freeze, vanish };

quint32 big_endian(const QByteArray& bytes, int at)
{
    quint32 value = 0;
    for (int index = 0; index < 4; ++index)
        value = value << 8 | static_cast<quint8>(bytes[at + index]);
    return value;
}

void send_all(int socket, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return;  // the other side is gone; reading it ends the link
        data += sent;
        size -= static_cast<size_t>(sent);
    }
}

// A TCP proxy on the loopback in front of the server's Unix socket. It reads
// what a client sends as PostgreSQL's protocol frames it; once armed, at the
// first simple query that holds `trigger` it passes that query on and meets
// `fault`: freeze passes nothing more either way and keeps both sockets open (a
// peer that acknowledges and never answers); vanish resets the client's side
// and keeps the server's open and silent (a bench that lost power or its
// cable). Faults last until PROXY_GIVES_UP, then every socket is closed.
class FaultyProxy {
public:
    FaultyProxy(const QString& server_socket, QByteArray trigger, Fault fault)
        : server_socket_(server_socket.toUtf8()), trigger_(std::move(trigger)), fault_(fault)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0
            || ::listen(listener_, 8) != 0
            || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            const std::string reason = std::strerror(errno);
            ::close(listener_);
            throw std::runtime_error("proxy: " + reason);
        }
        port_ = ntohs(address.sin_port);
        relay_ = std::thread([this] { run(); });
    }
    ~FaultyProxy()
    {
        stop_ = true;
        relay_.join();
        ::close(listener_);
    }
    FaultyProxy(const FaultyProxy&) = delete;
    FaultyProxy& operator=(const FaultyProxy&) = delete;

    int port() const { return port_; }
    void arm() { armed_ = true; }
    bool met() const { return met_; }

private:
    struct Link {
        int client = -1;
        int server = -1;
        QByteArray from_client;
        bool started = false;  // past the start-up message, whose frame has no type byte
        bool faulted = false;
    };

    void run()
    {
        std::vector<Link> links;
        QElapsedTimer clock;
        clock.start();
        bool faulted = false;
        while (!stop_ && !(faulted && clock.elapsed() > PROXY_GIVES_UP.count())) {
            std::vector<pollfd> watched{{listener_, POLLIN, 0}};
            for (const Link& link : links) {
                if (!link.faulted && link.client >= 0) {
                    watched.push_back({link.client, POLLIN, 0});
                    watched.push_back({link.server, POLLIN, 0});
                }
            }
            if (::poll(watched.data(), watched.size(), 20) <= 0)
                continue;
            size_t at = 1;
            for (Link& link : links) {
                if (at >= watched.size())
                    break;
                if (link.client != watched[at].fd)
                    continue;
                const short from_client = watched[at++].revents;
                const short from_server = watched[at++].revents;
                if ((from_server && !pass(link.server, link.client)) || (from_client && !read_client(link)))
                    close_link(link);
                faulted = faulted || link.faulted;
            }
            if (watched[0].revents & POLLIN)
                links.push_back(accept_link());
        }
        for (Link& link : links)
            close_link(link);
    }

    Link accept_link()
    {
        Link link;
        link.client = ::accept(listener_, nullptr, nullptr);
        link.server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, server_socket_.constData(), sizeof address.sun_path - 1);
        if (::connect(link.server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            close_link(link);
        return link;
    }

    static bool pass(int from, int to)
    {
        char buffer[65536];
        const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        send_all(to, buffer, static_cast<size_t>(got));
        return true;
    }

    // Passes on each whole message of the client; false when it closed.
    bool read_client(Link& link)
    {
        char buffer[65536];
        const ssize_t got = ::recv(link.client, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        link.from_client.append(buffer, static_cast<int>(got));
        for (;;) {
            // Before the start-up: length, code; after it: type byte, length.
            const int header = link.started ? 5 : 8;
            if (link.from_client.size() < header)
                return true;
            const int size =
                static_cast<int>(big_endian(link.from_client, link.started ? 1 : 0)) + (link.started ? 1 : 0);
            if (link.from_client.size() < size)
                return true;
            const QByteArray message = link.from_client.left(size);
            link.from_client.remove(0, size);
            // SSL and GSS encryption requests, refused by the test server, come before the start-up.
            constexpr quint32 SSL_REQUEST = 80877103;
            constexpr quint32 GSS_REQUEST = 80877104;
            if (!link.started) {
                const quint32 code = big_endian(message, 4);
                link.started = code != SSL_REQUEST && code != GSS_REQUEST;
            }
            send_all(link.server, message.constData(), static_cast<size_t>(message.size()));
            if (armed_ && !met_ && message.startsWith('Q') && message.contains(trigger_)) {
                met_ = true;
                link.faulted = true;
                if (fault_ == Fault::vanish) {
                    const linger reset{1, 0};
                    ::setsockopt(link.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                    ::close(link.client);
                    link.client = -1;
                }
                return true;
            }
        }
    }

    static void close_link(Link& link)
    {
        for (int* socket : {&link.client, &link.server}) {
            if (*socket >= 0)
                ::close(*socket);
            *socket = -1;
        }
    }

    const QByteArray server_socket_;
    const QByteArray trigger_;
    const Fault fault_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> armed_{false};
    std::atomic<bool> met_{false};
    std::atomic<bool> stop_{false};
    std::thread relay_;  // last: started once the rest is made
};

template <typename Action>
QString error_of(Action action)
{
    try {
        action();
    } catch (const StoreError& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

// A query on a connection of the test's own, past the store.
QSqlQuery raw_query(const QString& connection, const QString& statement)
{
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (!query.exec(statement))
        throw std::runtime_error(statement.toStdString() + ": " + query.lastError().text().toStdString());
    return query;
}

}  // namespace

Q_DECLARE_METATYPE(Fault)

class TestStoreTimeLimits : public QObject {
    Q_OBJECT

    QString host_;      // the server's socket folder
    QString password_;  // the test user's, for the connection through the proxy
    QString raw_;       // the test's own connection

    // A new, empty database on the server, reached directly.
    StoreSettings fresh_store()
    {
        StoreSettings settings;
        settings.backend = StoreBackend::postgresql;
        settings.host = host_;
        settings.user = QStringLiteral("lumta");
        settings.database = QStringLiteral("store_%1").arg(QUuid::createUuid().toString(QUuid::Id128));
        raw_query(raw_, QStringLiteral("CREATE DATABASE %1").arg(settings.database));
        settings.time_limit = TIME_LIMIT;
        // Longer than the limit: the pool's wait is then two thirds of the limit.
        settings.busy_timeout = TIME_LIMIT * 3;
        return settings;
    }

private slots:
    void initTestCase()
    {
        const QString state = QStringLiteral(POSTGRES_STATE);
        QFile host(QDir(state).filePath("host"));
        QFile password_file(QDir(state).filePath("pgpass"));
        QVERIFY2(host.open(QIODevice::ReadOnly) && password_file.open(QIODevice::ReadOnly),
                 qPrintable("no PostgreSQL server: start it with tests/support/postgres-cluster.sh start " + state));
        host_ = QString::fromUtf8(host.readAll()).trimmed();
        // host:port:database:user:password
        password_ = QString::fromUtf8(password_file.readAll()).trimmed().section(':', 4);
        qputenv("PGPASSFILE", QDir(state).filePath("pgpass").toUtf8());

        raw_ = QUuid::createUuid().toString();
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), raw_);
        db.setHostName(host_);
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QStringLiteral("lumta"));
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    }

    void cleanupTestCase()
    {
        QSqlDatabase::database(raw_, false).close();
        QSqlDatabase::removeDatabase(raw_);
    }

    // The default limit of 15 s as the server and the socket got it: the
    // server's own limits for the session, libpq's keepalives and its limit on
    // data the server does not acknowledge.
    void the_limits_reach_the_server_and_the_socket()
    {
        StoreSettings settings = fresh_store();
        settings.time_limit = std::chrono::seconds(15);
        settings.busy_timeout = std::chrono::seconds(30);
        FaultyProxy proxy(QDir(host_).filePath(".s.PGSQL.5432"), "never sent", Fault::freeze);
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = proxy.port();
        settings.sslmode = QStringLiteral("disable");
        const ProductionStore store(settings, password_);

        QSqlQuery show(store.database());
        QVERIFY(show.exec("SELECT current_setting('statement_timeout'),"
                          " current_setting('idle_in_transaction_session_timeout'), current_setting('lock_timeout')"));
        QVERIFY(show.next());
        QCOMPARE(show.value(0).toString(), QStringLiteral("15s"));
        QCOMPARE(show.value(1).toString(), QStringLiteral("5s"));
        QCOMPARE(show.value(2).toString(), QStringLiteral("10s"));

        const QVariant handle = store.database().driver()->handle();
        const auto socket_of = reinterpret_cast<int (*)(const void*)>(QLibrary::resolve("pq", 5, "PQsocket"));
        QVERIFY(socket_of);
        const int socket = socket_of(*static_cast<void* const*>(handle.constData()));
        const auto option = [socket](int level, int name) {
            int value = -1;
            socklen_t size = sizeof value;
            return ::getsockopt(socket, level, name, &value, &size) == 0 ? value : -1;
        };
        QCOMPARE(option(SOL_SOCKET, SO_KEEPALIVE), 1);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), 1);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), 3);
        QCOMPARE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 15000);
    }

    // The bench's connection freezes or vanishes at each statement of an
    // allocation: the allocation fails within its time limit, saying why; a
    // bench that asks meanwhile gets the pool within the limit, one that comes
    // right after too, and no number is given twice.
    void an_allocation_ends_within_its_limit_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<QByteArray>("statement");
        QTest::addColumn<QString>("message");
        const QString timed_out = QStringLiteral("База выпуска «цех» не ответила за 1 с (");
        const QString lost = QStringLiteral("Нет связи с базой выпуска «цех»");
        // Qt's driver sends a statement with values as PREPARE … AS INSERT, then EXECUTE.
        const QList<QByteArray> statements = {"BEGIN",   "FOR UPDATE",         "INSERT INTO serial_allocations",
                                              "EXECUTE", "UPDATE serial_pool", "COMMIT"};
        for (const QByteArray& statement : statements) {
            QTest::addRow("freezes at %s", statement.constData()) << Fault::freeze << statement << timed_out;
            QTest::addRow("vanishes at %s", statement.constData()) << Fault::vanish << statement << lost;
        }
    }
    void an_allocation_ends_within_its_limit()
    {
        QFETCH(Fault, fault);
        QFETCH(QByteArray, statement);
        QFETCH(QString, message);
        const StoreSettings direct = fresh_store();
        QCOMPARE(ProductionStore(direct).allocate_serial("Стенд 2"), 1);

        FaultyProxy proxy(QDir(host_).filePath(".s.PGSQL.5432"), statement, fault);
        StoreSettings through_proxy = direct;
        through_proxy.connection_name = QStringLiteral("цех");
        through_proxy.host = QStringLiteral("127.0.0.1");
        through_proxy.port = proxy.port();
        through_proxy.sslmode = QStringLiteral("disable");
        ProductionStore bench(through_proxy, password_);
        proxy.arm();

        // Another bench asks for a number while the first one's connection is frozen or gone.
        int waiting_got = 0;
        QString waiting_failure;
        qint64 waiting_took = 0;
        std::thread waiting([&] {
            while (!proxy.met())
                std::this_thread::sleep_for(milliseconds(1));
            QElapsedTimer clock;
            clock.start();
            waiting_failure = error_of([&] { waiting_got = ProductionStore(direct).allocate_serial("Стенд 3"); });
            waiting_took = clock.elapsed();
        });
        QElapsedTimer clock;
        clock.start();
        const QString failure = error_of([&] { bench.allocate_serial("Стенд 1"); });
        const qint64 took = clock.elapsed();
        waiting.join();
        QVERIFY2(proxy.met(), "the allocation sent no such statement");
        // Well within the proxy's own end of the fault, with room for a loaded machine.
        QVERIFY2(took < 3 * TIME_LIMIT.count(), qPrintable(QStringLiteral("%1 ms: %2").arg(took).arg(failure)));
        QVERIFY2(waiting_failure.isEmpty(), qPrintable(waiting_failure));
        QVERIFY2(waiting_took < 3 * TIME_LIMIT.count(), qPrintable(QStringLiteral("%1 ms").arg(waiting_took)));
        QVERIFY2(failure.contains(message), qPrintable(failure));
        // The first bench's number is given once its COMMIT reached the server, and never again.
        QCOMPARE(waiting_got, statement == "COMMIT" ? 3 : 2);

        // And one that comes right after.
        ProductionStore after(direct);
        const int next = after.allocate_serial("Стенд 2");
        QCOMPARE(next, waiting_got + 1);
        QSqlQuery given(after.database());
        QVERIFY(given.exec("SELECT count(*), count(DISTINCT serial), max(serial),"
                           " (SELECT last_serial FROM serial_pool) FROM serial_allocations"));
        QVERIFY(given.next());
        for (int column = 0; column < 4; ++column)
            QCOMPARE(given.value(column).toInt(), next);
    }
};

QTEST_GUILESS_MAIN(TestStoreTimeLimits)
#include "test_store_time_limits.moc"
