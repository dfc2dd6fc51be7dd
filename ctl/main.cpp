// lumta-ctl's entry: the standard streams, Ctrl+C, and the program.

#include "core/console.h"
#include "core/file_errors.h"
#include "ctl/ctl.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace services;

namespace {

// Written by the signal handler: only a lock-free atomic may be.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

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
    QCoreApplication application(argc, argv);
    // The protocol's step-by-step trace is the configurator's; here standard
    // output carries results only.
    set_console_stream(nullptr);
    const ctl::Streams streams{
        write_result,
        [](const QByteArray& text) { write_to(stderr, text); },
        isatty(STDERR_FILENO) == 1,
        read_standard_input,
    };
    return ctl::run(QCoreApplication::arguments().mid(1), streams, ctl::StopControl{&interrupted, catch_interrupts});
}
