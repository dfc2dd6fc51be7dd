#pragma once
// Fatal signals (SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL) and, on Windows,
// unhandled structured exceptions. A process that gets one can no longer be
// trusted to format dates, allocate or take locks, so its handler only writes:
// a console line on standard error and a dump of the raw call trace,
// crash_<process id>.dump, into the crash log's folder; then it ends the
// program as the signal would have. The next start decodes the dump into an
// entry of the crash log.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// Installs the handler, writing its dumps into `folder` (opened now; the
// handler opens no path of its own). Once per process; on POSIX the handler
// runs on an alternate stack of the calling thread, so that a stack overflow
// of that thread is caught too. When the folder cannot be opened it says so on
// the console, and the handler then writes only its console line.
void install_fatal_signal_handler(const QString& folder);

// What a dump left by an earlier run says.
struct FatalSignalRecord {
    QString dump_path;
    QDateTime when;     // local time of the failure
    QString kind;       // "SIGSEGV", "EXCEPTION_ACCESS_VIOLATION"
    QString message;    // what it means, in Russian
    QStringList trace;  // outermost call first, as the crash log writes it
};

// The dumps in `folder`, oldest first. A dump that cannot be read is reported
// on the console and left where it is.
std::vector<FatalSignalRecord> read_fatal_signal_dumps(const QString& folder);
