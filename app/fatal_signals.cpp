#include "app/fatal_signals.h"

#include "core/console.h"
#include "app/crash_handler.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <boost/stacktrace/frame.hpp>
#include <boost/stacktrace/safe_dump_to.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // Qt defines it already
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace core;

// A dump: one text line "LUMTA-CRASH <seconds since 1970> <signal|exception>
// <number>", the frames as boost::stacktrace's safe_dump_to writes them (raw
// addresses, innermost first, ending with a null one), and the modules the
// process had loaded (on Linux its /proc/self/maps; on Windows a line
// "<base> <size> <path>" a module), by which the next start finds each address
// in its own copy of the same file (the load addresses change from run to run).

namespace {

constexpr char DUMP_MAGIC[] = "LUMTA-CRASH";
constexpr std::size_t MAX_FRAMES = 128;

struct FailureName {
    unsigned long number;
    const char* kind;
    const char* message;
};

#ifndef Q_OS_WIN
constexpr FailureName FATAL_SIGNALS[] = {
    {SIGSEGV, "SIGSEGV", "обращение к недоступной памяти"},
    {SIGABRT, "SIGABRT", "аварийная остановка (abort)"},
    {SIGFPE, "SIGFPE", "арифметическая ошибка (например, деление на ноль)"},
    {SIGBUS, "SIGBUS", "обращение к несуществующему адресу или части файла"},
    {SIGILL, "SIGILL", "недопустимая команда процессора"},
};
#endif

// Read on any platform: a dump is decoded where it was written.
constexpr FailureName WINDOWS_EXCEPTIONS[] = {
    {0xC0000005UL, "EXCEPTION_ACCESS_VIOLATION", "обращение к недоступной памяти"},
    {0xC00000FDUL, "EXCEPTION_STACK_OVERFLOW", "переполнение стека"},
    {0xC0000094UL, "EXCEPTION_INT_DIVIDE_BY_ZERO", "целочисленное деление на ноль"},
    {0xC000001DUL, "EXCEPTION_ILLEGAL_INSTRUCTION", "недопустимая команда процессора"},
    {0xC0000006UL, "EXCEPTION_IN_PAGE_ERROR", "ошибка чтения страницы памяти"},
};

// ----- What the handler uses: prepared at installation, only read afterwards.

#ifdef Q_OS_WIN
using Descriptor = HANDLE;
std::wstring dump_path;
#else
using Descriptor = int;
int folder_descriptor = -1;
int maps_descriptor = -1;
// Closed by the handler, so that a program out of descriptors can still open its dump.
int spare_descriptor = -1;
struct sigaction previous_actions[std::size(FATAL_SIGNALS)];
#endif
char dump_name[64];
std::atomic<bool> handling{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the handler's flag must not take a lock");

// ----- Signal-safe helpers: no allocation, no locks, no stdio.

void write_all(Descriptor descriptor, const char* data, std::size_t size)
{
    while (size > 0) {
#ifdef Q_OS_WIN
        DWORD written = 0;
        if (!WriteFile(descriptor, data, static_cast<DWORD>(size), &written, nullptr) || written == 0)
            return;
#else
        const ssize_t written = ::write(descriptor, data, size);
        if (written <= 0)
            return;
#endif
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

void write_text(Descriptor descriptor, const char* text)
{
    write_all(descriptor, text, std::strlen(text));
}

void write_number(Descriptor descriptor, unsigned long long number)
{
    char digits[24];
    std::size_t start = sizeof digits;
    do {
        digits[--start] = static_cast<char>('0' + number % 10);
        number /= 10;
    } while (number > 0 && start > 0);
    write_all(descriptor, digits + start, sizeof digits - start);
}

#ifdef Q_OS_WIN
// Calls `each(base, size, path)` for every module of the process, the path in
// UTF-8. No allocation: the handler calls it too.
template <typename Each>
void for_each_module(Each each)
{
    static HMODULE modules[1024];
    static wchar_t wide[32768];
    static char narrow[3 * 32768];
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed))
        return;
    const DWORD count = std::min<DWORD>(needed / sizeof(HMODULE), std::size(modules));
    for (DWORD i = 0; i < count; ++i) {
        MODULEINFO info{};
        if (!K32GetModuleInformation(GetCurrentProcess(), modules[i], &info, sizeof info))
            continue;
        const DWORD length = GetModuleFileNameW(modules[i], wide, std::size(wide));
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), narrow,
                                              static_cast<int>(sizeof narrow - 1), nullptr, nullptr);
        narrow[bytes > 0 ? bytes : 0] = '\0';
        each(reinterpret_cast<std::uintptr_t>(info.lpBaseOfDll), static_cast<std::uintptr_t>(info.SizeOfImage), narrow);
    }
}
#endif

// The dump. Not inlined: the trace leaves out this function and the handler
// that calls it.
// `failed_at`, when known (Windows), is the address of the failing instruction.
BOOST_NOINLINE void write_dump(Descriptor dump, const char* source, unsigned long number, std::uintptr_t failed_at = 0)
{
    write_text(dump, DUMP_MAGIC);
    write_text(dump, " ");
    write_number(dump, static_cast<unsigned long long>(std::time(nullptr)));
    write_text(dump, " ");
    write_text(dump, source);
    write_text(dump, " ");
    write_number(dump, number);
    if (failed_at != 0) {
        write_text(dump, " ");
        write_number(dump, failed_at);
    }
    write_text(dump, "\n");
#ifdef Q_OS_WIN
    // Boost's dump to a file handle writes nothing on Windows: the frames go
    // through memory, then out with WriteFile, as the rest of the dump.
    // The frames are written up to their null end only: Wine's stack capture
    // counts more frames than it stores.
    static boost::stacktrace::frame::native_frame_ptr_t frames[MAX_FRAMES + 1];
    const std::size_t stored = boost::stacktrace::safe_dump_to(2, frames, sizeof frames);
    std::size_t count = 0;
    while (count < stored && count < MAX_FRAMES && frames[count] != nullptr)
        ++count;
    frames[count] = nullptr;
    write_all(dump, reinterpret_cast<const char*>(frames), (count + 1) * sizeof frames[0]);
    for_each_module([dump](std::uintptr_t base, std::uintptr_t size, const char* path) {
        write_number(dump, base);
        write_text(dump, " ");
        write_number(dump, size);
        write_text(dump, " ");
        write_text(dump, path);
        write_text(dump, "\n");
    });
#else
    boost::stacktrace::safe_dump_to(2, MAX_FRAMES, dump);
    if (maps_descriptor >= 0 && ::lseek(maps_descriptor, 0, SEEK_SET) == 0) {
        char buffer[4096];
        ssize_t size = 0;
        while ((size = ::read(maps_descriptor, buffer, sizeof buffer)) > 0)
            write_all(dump, buffer, static_cast<std::size_t>(size));
    }
#endif
}

void write_console_line(Descriptor console, const FailureName& failure, bool dumped)
{
    write_text(console, "Аварийное завершение: ");
    write_text(console, failure.kind);
    write_text(console, " (");
    write_text(console, failure.message);
    if (dumped) {
        write_text(console, "). Стек вызовов сохранён в ");
        write_text(console, dump_name);
        write_text(console, " и будет записан в журнал ошибок при следующем запуске.\n");
    } else {
        write_text(console, "). Стек вызовов сохранить не удалось.\n");
    }
}

#ifdef Q_OS_WIN

BOOST_NOINLINE LONG WINAPI on_unhandled_exception(EXCEPTION_POINTERS* exception)
{
    if (handling.exchange(true))
        return EXCEPTION_CONTINUE_SEARCH;
    const unsigned long code =
        exception && exception->ExceptionRecord ? exception->ExceptionRecord->ExceptionCode : 0;
    FailureName failure{code, "EXCEPTION", "необработанное исключение Windows"};
    for (const FailureName& known : WINDOWS_EXCEPTIONS) {
        if (known.number == code)
            failure = known;
    }
    const HANDLE dump =
        CreateFileW(dump_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (dump != INVALID_HANDLE_VALUE) {
        write_dump(dump, "exception", code,
                   exception && exception->ExceptionRecord
                       ? reinterpret_cast<std::uintptr_t>(exception->ExceptionRecord->ExceptionAddress)
                       : 0);
        CloseHandle(dump);
    }
    write_console_line(GetStdHandle(STD_ERROR_HANDLE), failure, dump != INVALID_HANDLE_VALUE);
    // The system then ends the program as it would have without this filter.
    return EXCEPTION_CONTINUE_SEARCH;
}

#else

BOOST_NOINLINE void on_fatal_signal(int signal_number, siginfo_t* info, void*)
{
    std::size_t index = 0;
    while (index + 1 < std::size(FATAL_SIGNALS) && FATAL_SIGNALS[index].number != unsigned(signal_number))
        ++index;
    // A second failure (another thread, or the handler's own) ends the program at once.
    if (!handling.exchange(true)) {
        ::close(spare_descriptor);
        const int dump = ::openat(folder_descriptor, dump_name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (dump >= 0) {
            write_dump(dump, "signal", static_cast<unsigned long>(signal_number));
            ::close(dump);
        }
        write_console_line(STDERR_FILENO, FATAL_SIGNALS[index], dump >= 0);
    }
    // What was there before (the default action, or a sanitizer's report) now
    // takes the signal. A fault returns to the failing instruction, which
    // faults again with its own details; a sent signal is sent again.
    struct sigaction next = previous_actions[index];
    if (!(next.sa_flags & SA_SIGINFO) && (next.sa_handler == SIG_IGN || next.sa_handler == SIG_DFL)) {
        next = {};
        next.sa_handler = SIG_DFL;
    }
    ::sigaction(signal_number, &next, nullptr);
    if (info == nullptr || info->si_code <= 0)
        ::raise(signal_number);
}

#endif

// ----- Reading a dump at the next start.

struct Mapping {
    quint64 start = 0;
    quint64 end = 0;
    quint64 offset = 0;
    QByteArray file_id;  // device and inode: the same path rebuilt is another file
    QByteArray path;
};

#ifdef Q_OS_WIN
// The module lines of a dump: "<base> <size> <path>", decimal.
std::vector<Mapping> file_mappings(const QByteArray& modules)
{
    std::vector<Mapping> mappings;
    for (const QByteArray& line : modules.split('\n')) {
        const int first = line.indexOf(' ');
        const int second = line.indexOf(' ', first + 1);
        if (first < 0 || second < 0)
            continue;
        bool base_ok = false;
        bool size_ok = false;
        Mapping mapping;
        mapping.start = line.left(first).toULongLong(&base_ok);
        mapping.end = mapping.start + line.mid(first + 1, second - first - 1).toULongLong(&size_ok);
        mapping.path = line.mid(second + 1);
        if (base_ok && size_ok && !mapping.path.isEmpty())
            mappings.push_back(mapping);
    }
    return mappings;
}

QByteArray own_maps()
{
    QByteArray modules;
    for_each_module([&modules](std::uintptr_t base, std::uintptr_t size, const char* path) {
        modules += QByteArray::number(quint64(base)) + ' ' + QByteArray::number(quint64(size)) + ' ' + path + '\n';
    });
    return modules;
}
#else
// The lines of /proc/<pid>/maps that map a file.
std::vector<Mapping> file_mappings(const QByteArray& maps)
{
    std::vector<Mapping> mappings;
    for (const QByteArray& line : maps.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || !fields[5].startsWith('/'))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        Mapping mapping;
        bool start_ok = false;
        bool end_ok = false;
        bool offset_ok = false;
        mapping.start = range.value(0).toULongLong(&start_ok, 16);
        mapping.end = range.value(1).toULongLong(&end_ok, 16);
        mapping.offset = fields[2].toULongLong(&offset_ok, 16);
        mapping.file_id = fields[3] + ' ' + fields[4];
        mapping.path = line.mid(line.indexOf(fields[5]));
        if (start_ok && end_ok && offset_ok)
            mappings.push_back(mapping);
    }
    return mappings;
}

QByteArray own_maps()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}
#endif

// A path of a dump: UTF-8 on Windows, the system's bytes elsewhere.
QString path_text(const QByteArray& path)
{
#ifdef Q_OS_WIN
    return QString::fromUtf8(path);
#else
    return QString::fromLocal8Bit(path);
#endif
}

// One frame of the earlier run: decoded through the same file mapped here, or
// named by file and offset when this run does not map that file.
QString trace_line(quint64 address, const std::vector<Mapping>& then, const std::vector<Mapping>& now)
{
    if (!then.empty()) {
        const auto old = std::find_if(then.begin(), then.end(),
                                      [&](const Mapping& m) { return m.start <= address && address < m.end; });
        if (old == then.end())
            return trace_entry(QStringLiteral("?"), 0, QStringLiteral("0x%1").arg(address, 0, 16));
        const quint64 file_offset = address - old->start + old->offset;
        const auto current = std::find_if(now.begin(), now.end(), [&](const Mapping& m) {
            return m.path == old->path && m.file_id == old->file_id && m.offset <= file_offset &&
                   file_offset < m.offset + (m.end - m.start);
        });
        if (current == now.end()) {
            return trace_entry(QStringLiteral("?"), 0,
                               QStringLiteral("%1+0x%2")
                                   .arg(QFileInfo(path_text(old->path)).fileName())
                                   .arg(file_offset, 0, 16));
        }
        address = current->start + file_offset - current->offset;
    }
    return trace_entry_of(reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address)));
}

FatalSignalRecord read_dump(const QString& path, const std::vector<Mapping>& now)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    const QByteArray dump = file.readAll();
    const int line_end = dump.indexOf('\n');
    const QList<QByteArray> head = dump.left(line_end).split(' ');
    bool seconds_ok = false;
    bool number_ok = false;
    const qint64 seconds = head.value(1).toLongLong(&seconds_ok);
    const unsigned long number = head.value(3).toULong(&number_ok);
    bool failed_at_ok = head.size() == 4;
    const quint64 failed_at = head.size() == 5 ? head[4].toULongLong(&failed_at_ok) : 0;
    if (line_end < 0 || head.size() < 4 || head[0] != DUMP_MAGIC || !seconds_ok || !number_ok || !failed_at_ok ||
        (head[2] != "signal" && head[2] != "exception"))
        throw std::runtime_error("неизвестный формат");

    FatalSignalRecord record;
    record.dump_path = path;
    record.when = QDateTime::fromSecsSinceEpoch(seconds);
    record.kind = QStringLiteral("%1 %2").arg(QString::fromLatin1(head[2])).arg(number);
    record.message = QStringLiteral("неизвестная причина");
#ifndef Q_OS_WIN
    for (const FailureName& known : FATAL_SIGNALS) {
        if (head[2] == "signal" && known.number == number) {
            record.kind = QString::fromLatin1(known.kind);
            record.message = QString::fromUtf8(known.message);
        }
    }
#endif
    for (const FailureName& known : WINDOWS_EXCEPTIONS) {
        if (head[2] == "exception" && known.number == number) {
            record.kind = QString::fromLatin1(known.kind);
            record.message = QString::fromUtf8(known.message);
        }
    }

    // The frames, innermost first, up to the null one.
    std::vector<quint64> frames;
    constexpr int WORD = sizeof(boost::stacktrace::frame::native_frame_ptr_t);
    int position = line_end + 1;
    for (; position + WORD <= dump.size(); position += WORD) {
        std::uintptr_t address = 0;
        std::memcpy(&address, dump.constData() + position, WORD);
        if (address == 0)
            break;
        frames.push_back(address);
    }
    const std::vector<Mapping> then = file_mappings(dump.mid(position + WORD));
    // On Windows the frames begin in the system's exception dispatch: the trace
    // begins at the failing instruction, when the walk found it.
    std::size_t exact = 2;
    if (failed_at != 0) {
        const auto failing = std::find(frames.begin(), frames.end(), failed_at);
        if (failing != frames.end()) {
            frames.erase(frames.begin(), failing);
            exact = 1;
        }
    }
    // Without that, the first two frames are the signal's return into the kernel
    // and the instruction that failed; the others are return addresses, which
    // may lie just past their function (after a call that never returns): each
    // is looked up one byte back, inside the call.
    for (std::size_t i = frames.size(); i-- > 0;)
        record.trace.append(trace_line(i < exact ? frames[i] : frames[i] - 1, then, now));
    return record;
}

}  // namespace

void install_fatal_signal_handler(const QString& folder)
{
    const QByteArray name = QStringLiteral("crash_%1.dump").arg(QCoreApplication::applicationPid()).toLatin1();
    std::strncpy(dump_name, name.constData(), sizeof dump_name - 1);
    // The unwinder loads and prepares itself on its first use: done here, not in the handler.
    boost::stacktrace::frame::native_frame_ptr_t warm_up[4];
    boost::stacktrace::safe_dump_to(warm_up, sizeof warm_up);

#ifdef Q_OS_WIN
    dump_path = QDir::toNativeSeparators(QDir(folder).absoluteFilePath(QString::fromLatin1(name))).toStdWString();
    SetUnhandledExceptionFilter(on_unhandled_exception);
#else
    folder_descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_descriptor < 0) {
        // The handler still says on the console what happened.
        console_print(QStringLiteral("Невозможно открыть папку журнала ошибок %1 (%2): аварийное завершение не будет "
                                     "записано в журнал")
                          .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
    }
    maps_descriptor = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    spare_descriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    // Enough for the handler and the unwinder, also with the sanitizers' larger frames.
    constexpr std::size_t ALTERNATE_STACK_SIZE = 256 * 1024;
    static const std::unique_ptr<char[]> alternate_stack(new char[ALTERNATE_STACK_SIZE]);
    stack_t stack{};
    stack.ss_sp = alternate_stack.get();
    stack.ss_size = ALTERNATE_STACK_SIZE;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const FailureName& fatal : FATAL_SIGNALS)
        sigaddset(&action.sa_mask, static_cast<int>(fatal.number));
    for (std::size_t i = 0; i < std::size(FATAL_SIGNALS); ++i)
        ::sigaction(static_cast<int>(FATAL_SIGNALS[i].number), &action, &previous_actions[i]);
#endif
}

std::vector<FatalSignalRecord> read_fatal_signal_dumps(const QString& folder)
{
    const QDir directory(folder);
    const QStringList names =
        directory.entryList({QStringLiteral("crash_*.dump")}, QDir::Files, QDir::Time | QDir::Reversed);
    if (names.isEmpty())
        return {};
    const std::vector<Mapping> now = file_mappings(own_maps());
    std::vector<FatalSignalRecord> records;
    for (const QString& name : names) {
        try {
            records.push_back(read_dump(directory.filePath(name), now));
        } catch (const std::exception& error) {
            console_print(QStringLiteral("Не удалось прочитать сведения об аварийном завершении %1: %2")
                              .arg(directory.filePath(name), QString::fromUtf8(error.what())));
        }
    }
    return records;
}
