#pragma once

#include "core/crash_log.h"
// The crash handler: every failure that no window, worker or operation takes
// ends here. It prints the failure with its call trace, shows an apology and
// appends the failure to log_YYYY-MM-DD_HH-MM-SS.txt in the working directory.
// A fatal signal gets its entry at the next start (fatal_signals.h).

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <exception>
#include <functional>

inline const QString CRASH_BOX_TITLE = QStringLiteral("Error");
inline const QString CRASH_BOX_TEXT =
    QStringLiteral("Что-то пошло не так...\nМы обязательно это исправим в следующих версиях.");

// Shows the apology and returns when the operator has closed it; always called
// on the GUI thread. The default is a critical message box without parent.
using ApologyBox = std::function<void()>;
// Replaces the apology box (tests replace it so that nothing waits for a click);
// an empty function restores the default.
void set_apology_box(ApologyBox box);

// One failure: its kind name, its message and its call trace, one entry per
// call level, outermost first. Prints the report, shows the apology, then
// appends the log entry. On a worker thread the apology is only handed to the
// GUI thread, which shows it when it is free, and the worker goes on at once:
// it never waits for a GUI thread that may be waiting for it.
// Entries of failures at the same moment never interleave. When the log cannot
// be written it says so on the console and returns. Safe on any thread; the
// program goes on.
void log_uncaught_exceptions(const QString& ex_cls, const QString& ex, const QStringList& tb);

// Names the failure (the type name of its exception), takes its message and its
// trace (from where it was thrown when it was recorded, else from here) and
// hands them to log_uncaught_exceptions.
void handle_uncaught_exception(std::exception_ptr failure);

// One entry of a call trace as the log writes it:
//   File "source.cpp", line 12, in function(int)
QString trace_entry(const QString& file, std::size_t line, const QString& function);

// The entry of one code address of this process: the source file, line and
// function that boost::stacktrace tells (libbacktrace on Linux, the debugger
// engine on Windows), on Windows completed by the debug help library (which
// reads MinGW's debug information under Wine); "?", 0 and the address where
// nothing is known.
QString trace_entry_of(const void* address);

// Writes the entries of the fatal signals that ended earlier runs in the crash
// log's folder (each dated when it happened, its trace decoded now) and deletes
// their dumps, with a console line for each (a dump whose entry cannot be
// written stays for the next start). Then makes handle_uncaught_exception the
// receiver of report_uncaught_exception and of std::terminate (after a terminate
// the program ends with status 1), and installs the fatal signal handler
// (fatal_signals.h) with its dumps in the crash log's folder.
void install_crash_handler();
