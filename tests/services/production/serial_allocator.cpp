// A bench for the store's test: opens the production store that the settings
// file chooses, waits until GO_FILE exists, then allocates COUNT serial numbers
// for BENCH one at a time, printing each on its own line.
//   serial_allocator SETTINGS_FILE BENCH COUNT GO_FILE

#include "services/production/store.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <cstdio>

using namespace services;

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5) {
        std::fprintf(stderr, "usage: serial_allocator SETTINGS_FILE BENCH COUNT GO_FILE\n");
        return 2;
    }
    try {
        const StoreSettings settings = read_store_settings(Settings(arguments[1]));
        std::printf("ready\n");
        std::fflush(stdout);
        while (!QFileInfo::exists(arguments[4]))
            QThread::msleep(1);
        // Opened after the start, so that the programs also meet in bringing a new store's layout up.
        ProductionStore store(settings);
        const int count = arguments[3].toInt();
        for (int allocated = 0; allocated < count; ++allocated)
            std::printf("%d\n", store.allocate_serial(arguments[2]));
    } catch (const StoreError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    std::fflush(stdout);
    return 0;
}
