// The serial-number ledger: its file (also as an older version left it), a
// check again under a number, its lock, and two programs taking numbers at once.

#include "services/production/records.h"

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <set>

using namespace services;

namespace {

// Returns the whole file, or an empty array when it cannot be opened, so a ledger that was never
// written compares equal to empty content instead of failing here.
QByteArray file_bytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE inside this void helper return only from the helper on failure; the test is
// already marked failed, but the caller keeps running.
void write_bytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// "1501:1r 1502:2": every listed number, its checks, r when it is in the report.
QString given_text(const SerialLedgerState& state)
{
    // The expected strings list serials in ascending order, for example "1501:1r 1502:2 1504:1",
    // so these comparisons hold only while state.given yields its serials in that order.
    QStringList parts;
    for (const auto& [serial, given] : state.given)
        parts << QStringLiteral("%1:%2%3").arg(serial).arg(given.checks).arg(given.reported ? "r" : "");
    return parts.join(' ');
}

// The error of `action`, empty when it succeeds.
template <typename Action>
QString error_of(Action action)
{
    // Only FileError is turned into text; any other exception escapes and fails the test as an
    // error rather than being compared with an expected message.
    try {
        action();
    } catch (const FileError& error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

}  // namespace

class TestProductionRecords : public QObject {
    Q_OBJECT

private slots:
    void reads_the_ledger_data()
    {
        QTest::addColumn<QByteArray>("text");  // null: no file
        QTest::addColumn<int>("last_serial");
        QTest::addColumn<int>("last_attempt");
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("error");
        // With no ledger file, reading succeeds and every value is zero.
        QTest::newRow("no file yet") << QByteArray() << 0 << 0 << "" << "";
        // The older format is a single line holding the last serial given, with no attempt or
        // given lines.
        QTest::newRow("one number, as older versions wrote it") << QByteArray("1503\n") << 1503 << 0 << "" << "";
        // The blank line between the given lines is skipped, the attempt line sets last_attempt to
        // 57, and a trailing reported word sets the flag shown as r.
        QTest::newRow("every number listed")
            << QByteArray("1504\nattempt 57\ngiven 1501 1 reported\ngiven 1502 2\n\ngiven 1504 1\n") << 1504 << 57
            << "1501:1r 1502:2 1504:1" << "";
        // QByteArray("") is empty but not null, so, unlike the first row, an empty file is written
        // and must be reported as damaged.
        QTest::newRow("no number") << QByteArray("") << 0 << 0 << ""
                                   << "повреждён: в нём нет последнего выданного серийного номера";
        QTest::newRow("words") << QByteArray("двенадцать\n") << 0 << 0 << ""
                               << "повреждён: в нём нет последнего выданного серийного номера";
        // A listed number above the first line's last serial (1600 > 1503) is refused, and the
        // message quotes the offending line with its 1-based number.
        QTest::newRow("listed above the last given") << QByteArray("1503\ngiven 1600 1\n") << 0 << 0 << ""
                                                     << "повреждён: строка 2 «given 1600 1» не понята";
        // A number listed with zero checks is refused like any line that cannot be understood.
        QTest::newRow("listed without a check") << QByteArray("1503\ngiven 1500 0\n") << 0 << 0 << ""
                                                << "строка 2 «given 1500 0» не понята";
        QTest::newRow("listed twice") << QByteArray("1503\ngiven 1500 1\ngiven 1500 2\n") << 0 << 0 << ""
                                      << "строка 3 «given 1500 2» не понята";
        QTest::newRow("unknown line") << QByteArray("1503\nreported 1500\n") << 0 << 0 << ""
                                      << "строка 2 «reported 1500» не понята";
    }

    void reads_the_ledger()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, last_serial);
        QFETCH(int, last_attempt);
        QFETCH(QString, given);
        QFETCH(QString, error);
        QTemporaryDir folder;
        const SerialLedger ledger(folder.path());
        // The file is written only for non-null text, which lets the first row test a folder
        // without a ledger.
        if (!text.isNull())
            write_bytes(ledger.path(), text);

        SerialLedgerState state;
        // A read that throws leaves state at its default, and error_of hands back the message for
        // comparison.
        const QString failure = error_of([&] { state = ledger.read(); });
        if (!error.isEmpty()) {
            // Every failure must also name the ledger's path in native separators, so this check
            // passes with backslashes on Windows too.
            QVERIFY2(failure.contains(error), qPrintable(failure));
            QVERIFY2(failure.contains(QDir::toNativeSeparators(ledger.path())), qPrintable(failure));
            return;
        }
        // On a row expected to succeed, any error fails the test and prints the message.
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QCOMPARE(state.last_serial, last_serial);
        QCOMPARE(state.last_attempt, last_attempt);
        QCOMPARE(given_text(state), given);
    }

    // A ledger of one number (an older version's) takes new numbers above it and,
    // for a check again, a number at or below it; every change is kept.
    void claims_new_numbers_and_checks_again()
    {
        QTemporaryDir folder;
        SerialLedger ledger(folder.path());
        write_bytes(ledger.path(), "1503\n");

        // Without the retest flag, a number at or below the last given is refused, whether it
        // equals it (1503) or lies below it (1400).
        QVERIFY(error_of([&] { ledger.claim(1503); }).contains("Серийный номер 1503 не может быть выдан: последний выданный — 1503"));
        QVERIFY(error_of([&] { ledger.claim(1400); }).contains("последний выданный — 1503"));
        // The range check applies even with the retest flag: both 0 and 65536 are refused.
        QVERIFY(error_of([&] { ledger.claim(65536, true); }).contains("допустимы номера от 1 до 65535"));
        QVERIFY(error_of([&] { ledger.claim(0, true); }).contains("допустимы номера от 1 до 65535"));
        // After four refused claims the file is byte-for-byte unchanged, so a refusal writes
        // nothing.
        QCOMPARE(file_bytes(ledger.path()), QByteArray("1503\n"));

        // claim returns the number's check count: the first claim of 1504 gives 1, and the retest
        // claim of the same number gives 2.
        QCOMPARE(ledger.claim(1504), 1);
        QCOMPARE(ledger.claim(1504, true), 2);
        // 1502 is at or below the old last serial but was never listed, so a retest is allowed and
        // counted as its first check.
        QCOMPARE(ledger.claim(1502, true), 1);  // given before the numbers were listed: its first listed check
        // Attempts count up from the absent attempt line, 1 and then 2, separately from serials.
        QCOMPARE(ledger.claim_attempt(), 1);
        QCOMPARE(ledger.claim_attempt(), 2);
        ledger.mark_reported(1504);
        // Only a listed number can be marked reported; 1600 was never given.
        QVERIFY(error_of([&] { ledger.mark_reported(1600); }).contains("Серийный номер 1600 не выдан"));

        // The first line still holds the highest number given.
        QCOMPARE(file_bytes(ledger.path()), QByteArray("1504\nattempt 2\ngiven 1502 1\ngiven 1504 2 reported\n"));
        // A fresh SerialLedger reads the same folder, so the values checked here come from the
        // file and not from the first object.
        const SerialLedgerState state = SerialLedger(folder.path()).read();
        QCOMPARE(state.last_serial, 1504);
        QCOMPARE(state.last_attempt, 2);
        QCOMPARE(given_text(state), QStringLiteral("1502:1 1504:2r"));
        QVERIFY(state.find(1504) && state.find(1504)->reported);
        // 1503 was the last serial in the old file but was never claimed under the new format, so
        // it is not listed.
        QVERIFY(!state.find(1503));
    }

    // The lock of a program that ended without removing it is taken over; one
    // that a running program holds is waited for, then told.
    void lock_left_behind_and_lock_held()
    {
        QTemporaryDir folder;
        SerialLedger ledger(folder.path());
        // A short wait keeps the held-lock case below from stalling the test.
        ledger.lock_wait = std::chrono::milliseconds(200);
        const QString lock_path = QDir(folder.path()).filePath(SERIAL_LEDGER_LOCK_FILENAME);

        // The helper run with --leave-lock exits normally but leaves the lock file in place; exit
        // code 0 and the file's presence confirm that setup before the ledger has to take the lock
        // over.
        QProcess ended;
        ended.start(QStringLiteral(SERIAL_LEDGER_CLAIMER), {QStringLiteral("--leave-lock"), lock_path});
        QVERIFY(ended.waitForFinished());
        QCOMPARE(ended.exitCode(), 0);
        QVERIFY(QFileInfo::exists(lock_path));
        // The claim succeeds despite the left-behind lock, and number 1 gets its first check.
        QCOMPARE(ledger.claim(1), 1);

        const QByteArray before = file_bytes(ledger.path());
        // This process holds the lock, so the process id the message must name is the test's own.
        QLockFile held(lock_path);
        QVERIFY(held.tryLock(0));
        const QString failure = error_of([&] { ledger.claim(2); });
        // The refused claim must leave the ledger untouched.
        QCOMPARE(file_bytes(ledger.path()), before);
        QVERIFY2(failure.contains(QStringLiteral("Файл %1 занят другой программой (процесс %2")
                                      .arg(QDir::toNativeSeparators(lock_path))
                                      .arg(QCoreApplication::applicationPid())),
                 qPrintable(failure));
        // Reading needs the lock as well, so it is refused too while the lock is held.
        QVERIFY(error_of([&] { ledger.read(); }).contains("занят другой программой"));
        held.unlock();
        // After unlocking, the last serial is still 1, which proves the claim of 2 never took
        // effect.
        QCOMPARE(ledger.last_serial(), 1);
    }

    // Two programs in one working folder take numbers at the same moment: no
    // number is given twice, none is lost.
    void two_programs_claim_at_once()
    {
        // Two programs claiming 100 each must between them give exactly the numbers 1…200.
        constexpr int EACH = 100;
        QTemporaryDir folder;
        // The go file is created only after both programs have printed ready; its path is one of
        // the arguments each program receives.
        const QString go = QDir(folder.path()).filePath("go");
        QProcess first;
        QProcess second;
        for (QProcess* program : {&first, &second}) {
            program->start(QStringLiteral(SERIAL_LEDGER_CLAIMER),
                           {QDir(folder.path()).filePath(PRODUCTION_LOGS_FOLDER), QString::number(EACH), go},
                           QIODevice::ReadWrite | QIODevice::Text);  // lines end in \n on Windows too
            QVERIFY(program->waitForStarted());
        }
        for (QProcess* program : {&first, &second}) {
            // The readiness line may arrive in pieces, so reading waits until a whole line is
            // present; a 60-second timeout prints the program's error output.
            while (!program->canReadLine())
                QVERIFY2(program->waitForReadyRead(60000), qPrintable(program->readAllStandardError()));
            QCOMPARE(program->readLine(), QByteArray("ready\n"));
        }
        write_bytes(go, "");

        std::multiset<int> given;
        for (QProcess* program : {&first, &second}) {
            // Each program gets up to 240 seconds, which allows for the two of them contending for
            // the ledger lock.
            QVERIFY(program->waitForFinished(240000));
            QVERIFY2(program->exitStatus() == QProcess::NormalExit && program->exitCode() == 0,
                     qPrintable(program->readAllStandardError()));
            // Each program prints one number per line; trimming drops the final newline so that
            // split yields exactly EACH entries.
            const QList<QByteArray> lines = program->readAllStandardOutput().trimmed().split('\n');
            QCOMPARE(lines.size(), EACH);
            for (const QByteArray& line : lines)
                given.insert(line.toInt());
        }
        // With 200 numbers collected, any number outside 1…200 forces one inside to be missing, so
        // comparing every expected number's count with 1 catches lost, doubled and stray numbers
        // alike.
        std::multiset<int> expected;
        for (int serial = 1; serial <= 2 * EACH; ++serial)
            expected.insert(serial);
        QStringList twice;
        for (const int serial : expected) {
            if (given.count(serial) != 1)
                twice << QStringLiteral("%1 ×%2").arg(serial).arg(given.count(serial));
        }
        QVERIFY2(twice.isEmpty(), qPrintable(QStringLiteral("not given once: ") + twice.join(", ")));
        // Both programs were pointed at PRODUCTION_LOGS_FOLDER inside the temporary folder, so the
        // ledger is read there; it must end at 200 with all 200 numbers listed.
        const SerialLedgerState state = SerialLedger(QDir(folder.path()).filePath(PRODUCTION_LOGS_FOLDER)).read();
        QCOMPARE(state.last_serial, 2 * EACH);
        QCOMPARE(static_cast<int>(state.given.size()), 2 * EACH);
    }
};

QTEST_GUILESS_MAIN(TestProductionRecords)
#include "test_production_records.moc"
