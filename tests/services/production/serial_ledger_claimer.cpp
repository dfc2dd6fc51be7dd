// A second program for the ledger test: waits until the file named by its
// third argument exists, then takes `count` new serial numbers from the ledger
// in `folder`, one at a time, printing each on its own line.
//   serial_ledger_claimer FOLDER COUNT GO_FILE
// Or takes the lock file LOCK_FILE the way the ledger does and ends without
// giving it back, as a program that crashed would leave it:
//   serial_ledger_claimer --leave-lock LOCK_FILE

#include "services/production/records.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLockFile>
#include <QThread>

#include <cstdio>
#include <cstdlib>

using namespace services;

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() == 3 && arguments[1] == QStringLiteral("--leave-lock")) {
        QLockFile lock(arguments[2]);
        if (!lock.tryLock(0))
            return 1;
        std::_Exit(0);  // no destructor: the lock file stays
    }
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: serial_ledger_claimer FOLDER COUNT GO_FILE\n");
        return 2;
    }
    SerialLedger ledger(arguments[1]);
    const int count = arguments[2].toInt();
    std::printf("ready\n");
    std::fflush(stdout);
    while (!QFileInfo::exists(arguments[3]))
        QThread::msleep(1);

    for (int claimed = 0; claimed < count; ++claimed) {
        // The other program may take the number between the read and the claim:
        // the claim then refuses it, and the next one is tried.
        for (int tries = 0;; ++tries) {
            try {
                const int serial = ledger.last_serial() + 1;
                ledger.claim(serial);
                std::printf("%d\n", serial);
                break;
            } catch (const FileError& error) {
                if (tries == 10000) {
                    std::fprintf(stderr, "%s\n", error.what());
                    return 1;
                }
            }
        }
    }
    std::fflush(stdout);
    return 0;
}
