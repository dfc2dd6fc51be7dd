// lumta-ctl's entry: the standard streams, Ctrl+C, and the program.

#include "app/console.h"
#include "ctl/ctl.h"

#include <QCoreApplication>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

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

void write_to(std::FILE* stream, const QByteArray& text)
{
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    // The protocol's step-by-step trace is the configurator's; here standard
    // output carries results only.
    set_console_stream(nullptr);
    const ctl::Streams streams{
        [](const QByteArray& text) { write_to(stdout, text); },
        [](const QByteArray& text) { write_to(stderr, text); },
        isatty(STDERR_FILENO) == 1,
    };
    return ctl::run(QCoreApplication::arguments().mid(1), streams, ctl::StopControl{&interrupted, catch_interrupts});
}
