#include "core/startup_probe.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>

#ifdef Q_OS_LINUX
#include <ctime>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // Qt defines it already
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#endif

namespace core {

namespace {

constexpr char STARTUP_PROBE_VARIABLE[] = "LUMTA_STARTUP_PROBE";

// Milliseconds since the kernel started this process, to one clock tick; -1 where
// the system does not tell.
double milliseconds_since_process_start()
{
#ifdef Q_OS_LINUX
    QFile stat_file(QStringLiteral("/proc/self/stat"));
    if (!stat_file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = stat_file.readAll();
    // The fields after the command name (which may hold blanks), from the third on;
    // the start time is the 22nd, in clock ticks since boot.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double start_ticks = fields.value(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9) * 1000.0 - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
#elif defined(Q_OS_WIN)
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;  // in 100 ns
#else
    return -1;
#endif
}

// Resident memory (the working set on Windows) in kB, or -1.
long long resident_kilobytes()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long long>(counters.WorkingSetSize / 1024);
#endif
    QFile status_file(QStringLiteral("/proc/self/status"));
    if (!status_file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status_file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

}  // namespace

void arm_startup_probe(QCoreApplication& app)
{
    if (qEnvironmentVariableIntValue(STARTUP_PROBE_VARIABLE) != 1)
        return;
    QTimer::singleShot(0, &app, [] {
        std::fprintf(stderr, "startup_ms=%.1f rss_kb=%lld\n", milliseconds_since_process_start(),
                     resident_kilobytes());
        std::fflush(stderr);
        QCoreApplication::exit(0);
    });
}

}  // namespace core
