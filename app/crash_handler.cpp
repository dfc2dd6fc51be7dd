#include "app/crash_handler.h"

#include "core/console.h"
#include "app/fatal_signals.h"
#include "core/system_texts.h"
#include "app/throw_trace.h"
#include "core/uncaught.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QThread>

#include <boost/core/demangle.hpp>
#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/stacktrace.hpp>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // Qt defines it already
#define NOMINMAX
#endif
#include <windows.h>
#include <dbghelp.h>
#endif

using namespace core;

namespace {

std::mutex box_mutex;
ApologyBox apology_box;

// Serialises the log writes of failures that happen at the same moment.
std::mutex log_mutex;

void show_default_apology_box()
{
    // Before the application exists (or without widgets) there is nothing to show it with.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QMessageBox::critical(nullptr, CRASH_BOX_TITLE, CRASH_BOX_TEXT);
}

void show_apology()
{
    ApologyBox box;
    {
        const std::lock_guard<std::mutex> lock(box_mutex);
        box = apology_box ? apology_box : ApologyBox(show_default_apology_box);
    }
    QCoreApplication* const application = QCoreApplication::instance();
    if (!application)
        return;
    if (QThread::currentThread() == application->thread()) {
        box();
        return;
    }
    // A worker does not wait for the box: the GUI thread may itself be waiting
    // for this worker (a stop, a close), and neither would ever go on. The box
    // is shown once the GUI thread is free; the worker logs and ends meanwhile.
    QMetaObject::invokeMethod(application, box, Qt::QueuedConnection);
}

QString report_text(const QString& kind, const QString& message, const QStringList& trace)
{
    QString text = kind + QStringLiteral(": ") + message + QStringLiteral(":\n");
    for (const QString& entry : trace)
        text += entry + '\n';
    return text;
}

// The entry of a failure at `when`, in the log file named by that moment.
bool append_to_log(const QString& report, const QDateTime& when)
{
    const std::lock_guard<std::mutex> lock(log_mutex);
    const QString entry = when.toString(QStringLiteral("yyyy-MM-dd")) + '\t' +
                          when.toString(QStringLiteral("HH:mm:ss")) + '\t' + report;
    QFile log(crash_log_file_name(when));
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text) ||
        log.write(('\n' + entry).toUtf8()) < 0 || !log.flush()) {
        console_print(QStringLiteral("Не удалось записать журнал ошибок %1: %2").arg(log.fileName(), file_error_text(log)));
        return false;
    }
    return true;
}

#ifdef Q_OS_WIN
// What the debug help library knows of an address: it reads PDB files and,
// under Wine, MinGW's DWARF. It serves one thread at a time.
std::mutex debug_help_mutex;

void name_by_debug_help(const void* address, QString& file, std::size_t& line, QString& function)
{
    const std::lock_guard<std::mutex> lock(debug_help_mutex);
    const HANDLE process = GetCurrentProcess();
    static const bool ready = [process] {
        SymSetOptions(SYMOPT_UNDNAME | SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);
        return SymInitializeW(process, nullptr, TRUE) != FALSE;
    }();
    if (!ready)
        return;
    SymRefreshModuleList(process);  // plug-ins loaded since
    const auto where = static_cast<DWORD64>(reinterpret_cast<std::uintptr_t>(address));
    if (function.isEmpty()) {
        alignas(SYMBOL_INFOW) char buffer[sizeof(SYMBOL_INFOW) + 512 * sizeof(wchar_t)] = {};
        auto* const symbol = reinterpret_cast<SYMBOL_INFOW*>(buffer);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFOW);
        symbol->MaxNameLen = 512;
        DWORD64 displacement = 0;
        if (SymFromAddrW(process, where, &displacement, symbol))
            function = QString::fromWCharArray(symbol->Name, static_cast<int>(symbol->NameLen));
    }
    if (file.isEmpty()) {
        IMAGEHLP_LINEW64 source{};
        source.SizeOfStruct = sizeof source;
        DWORD displacement = 0;
        if (SymGetLineFromAddrW64(process, where, &displacement, &source)) {
            file = QString::fromWCharArray(source.FileName);
            line = source.LineNumber;
        }
    }
}
#endif

// One line per call level, outermost call first.
QStringList trace_lines(const boost::stacktrace::stacktrace& trace)
{
    QStringList lines;
    for (auto frame = trace.as_vector().crbegin(); frame != trace.as_vector().crend(); ++frame)
        lines.append(trace_entry_of(frame->address()));
    return lines;
}

QString current_exception_kind()
{
#if __has_include(<cxxabi.h>)
    if (const std::type_info* type = abi::__cxa_current_exception_type())
        return QString::fromStdString(boost::core::demangle(type->name()));
#endif
    return QStringLiteral("unknown exception");
}

[[noreturn]] void on_terminate()
{
    try {
        if (const std::exception_ptr failure = std::current_exception()) {
            handle_uncaught_exception(failure);
        } else {
            log_uncaught_exceptions(QStringLiteral("std::terminate"),
                                    QStringLiteral("called without an active exception"),
                                    trace_lines(boost::stacktrace::stacktrace()));
        }
    } catch (...) {
    }
    // Not exit(): other threads may still run, and the static objects must not go under them.
    std::_Exit(EXIT_FAILURE);
}

}  // namespace

void set_apology_box(ApologyBox box)
{
    const std::lock_guard<std::mutex> lock(box_mutex);
    apology_box = std::move(box);
}

QString trace_entry(const QString& file, std::size_t line, const QString& function)
{
    return QStringLiteral("  File \"%1\", line %2, in %3").arg(file, QString::number(line), function);
}

QString trace_entry_of(const void* address)
{
    const boost::stacktrace::frame frame(reinterpret_cast<boost::stacktrace::frame::native_frame_ptr_t>(address));
    QString file = QString::fromStdString(frame.source_file());
    std::size_t line = frame.source_line();
    QString function = QString::fromStdString(frame.name());
#ifdef Q_OS_WIN
    if (file.isEmpty() || function.isEmpty())
        name_by_debug_help(address, file, line, function);
#endif
    return trace_entry(file.isEmpty() ? QStringLiteral("?") : file, line,
                       function.isEmpty() ? QString::asprintf("%p", address) : function);
}

void log_uncaught_exceptions(const QString& ex_cls, const QString& ex, const QStringList& tb)
{
    const QString report = report_text(ex_cls, ex, tb);
    console_print(report.chopped(1));  // the console adds the line end itself
    show_apology();
    append_to_log(report, QDateTime::currentDateTime());
}

void handle_uncaught_exception(std::exception_ptr failure)
{
    QString kind = QStringLiteral("unknown exception");
    QString message;
    std::optional<boost::stacktrace::stacktrace> trace;
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        kind = QString::fromStdString(boost::core::demangle(typeid(error).name()));
        message = QString::fromUtf8(error.what());
        trace = thrown_trace(dynamic_cast<const void*>(&error), typeid(error));
    } catch (...) {
        kind = current_exception_kind();
    }
    if (!trace)
        trace = boost::stacktrace::stacktrace();
    log_uncaught_exceptions(kind, message, trace_lines(*trace));
}

namespace {

void log_earlier_fatal_signals()
{
    for (const FatalSignalRecord& record : read_fatal_signal_dumps(crash_log_folder())) {
        if (!append_to_log(report_text(record.kind, record.message, record.trace), record.when))
            continue;  // the dump stays for the next start
        console_print(QStringLiteral("Предыдущий запуск завершился аварийно (%1, %2): записано в журнал ошибок %3")
                          .arg(record.kind, record.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                               crash_log_file_name(record.when)));
        if (!QFile::remove(record.dump_path))
            console_print(QStringLiteral("Не удалось удалить %1").arg(record.dump_path));
    }
}

}  // namespace

void install_crash_handler()
{
    log_earlier_fatal_signals();
    set_uncaught_exception_handler(handle_uncaught_exception);
    std::set_terminate(on_terminate);
    install_fatal_signal_handler(crash_log_folder());
}
