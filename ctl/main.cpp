// lumta-ctl's entry: the standard streams, Ctrl+C, and the program.

#include "core/console.h"
#include "core/file_errors.h"
#include "ctl/ctl.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // Qt defines it already
#define NOMINMAX
#endif
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

using namespace services;

namespace {

// Written by the signal handler: only a lock-free atomic may be.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

#ifdef Q_OS_WIN
// Windows calls the console's handler on a thread of its own.
std::atomic<bool> catching_interrupts{false};

BOOL WINAPI on_console_event(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    // The first Ctrl+C while catching asks the work to stop; any other ends the program.
    return catching_interrupts.load() && !interrupted.exchange(true) ? TRUE : FALSE;
}

void catch_interrupts(bool catching)
{
    static const bool installed = SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    (void)installed;
    catching_interrupts.store(catching);
}

bool is_terminal(std::FILE* stream)
{
    return _isatty(_fileno(stream)) != 0;
}

// Results and profiles pass the standard streams byte for byte, as on Linux
// (no CR added, no Ctrl+Z taken for the end); the console shows UTF-8.
void prepare_standard_streams()
{
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
}
#else
extern "C" void on_interrupt(int)
{
    interrupted.store(true);
}

// While catching, the first Ctrl+C asks the work to stop and the handler goes
// back to the default, so that a second one ends the program at once.
void catch_interrupts(bool catching)
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = catching ? on_interrupt : SIG_DFL;
    action.sa_flags = catching ? SA_RESETHAND : 0;
    sigaction(SIGINT, &action, nullptr);
}

bool is_terminal(std::FILE* stream)
{
    return isatty(fileno(stream)) == 1;
}

void prepare_standard_streams() {}
#endif

// True when the whole text reached the stream.
bool write_to(std::FILE* stream, const QByteArray& text)
{
    const size_t written = std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream);
    return std::fflush(stream) == 0 && written == static_cast<size_t>(text.size());
}

// A result that did not reach its file (a full disk) is no result.
void write_result(const QByteArray& text)
{
    if (!write_to(stdout, text)) {
        throw FileError(
            QStringLiteral("Невозможно записать на стандартный вывод: %1").arg(qt_error_string(errno)).toStdString());
    }
}

QByteArray read_standard_input(qint64 limit)
{
    QByteArray data;
    char buffer[65536];
    while (data.size() <= limit) {
        const size_t count = std::fread(buffer, 1, sizeof buffer, stdin);
        data.append(buffer, static_cast<int>(count));
        if (count < sizeof buffer) {
            if (std::ferror(stdin)) {
                throw FileError(QStringLiteral("Невозможно прочитать стандартный ввод: %1")
                                    .arg(qt_error_string(errno))
                                    .toStdString());
            }
            break;
        }
    }
    return data;
}

}  // namespace

int main(int argc, char* argv[])
{
    prepare_standard_streams();
    QCoreApplication application(argc, argv);
    // The protocol's step-by-step trace is the configurator's; here standard
    // output carries results only.
    set_console_stream(nullptr);
    const ctl::Streams streams{
        write_result,
        [](const QByteArray& text) { write_to(stderr, text); },
        is_terminal(stderr),
        read_standard_input,
    };
    return ctl::run(QCoreApplication::arguments().mid(1), streams, ctl::StopControl{&interrupted, catch_interrupts});
}
