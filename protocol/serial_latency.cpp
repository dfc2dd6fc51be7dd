#include "protocol/serial_latency.h"

#include "core/system_texts.h"

#include <cstdio>
#include <mutex>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <set>
#endif

namespace protocol {

namespace {

// To standard error: the console trace on standard output holds the steps of
// the operator's actions, and this is a fact about the machine.
void tell_on_standard_error(const QString& line)
{
    const QByteArray text = line.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stderr);
    std::fflush(stderr);
}

std::mutex reporter_mutex;
LowLatencyReporter reporter = tell_on_standard_error;

[[maybe_unused]] void tell(const QString& line)
{
    const std::lock_guard<std::mutex> lock(reporter_mutex);
    if (reporter)
        reporter(line);
}

}  // namespace

void set_low_latency_reporter(LowLatencyReporter new_reporter)
{
    const std::lock_guard<std::mutex> lock(reporter_mutex);
    reporter = std::move(new_reporter);
}

#ifdef Q_OS_LINUX

LowLatencyResult request_low_latency(int descriptor)
{
    serial_struct serial{};
    if (::ioctl(descriptor, TIOCGSERIAL, &serial) == -1)
        return {LowLatencyAnswer::refused, errno_text(errno)};
    if (serial.flags & ASYNC_LOW_LATENCY)
        return {LowLatencyAnswer::already_on, QString()};
    serial.flags |= ASYNC_LOW_LATENCY;
    if (::ioctl(descriptor, TIOCSSERIAL, &serial) == -1)
        return {LowLatencyAnswer::refused, errno_text(errno)};
    return {LowLatencyAnswer::switched_on, QString()};
}

void request_low_latency_once(const QString& port, int descriptor)
{
    static std::mutex asked_mutex;
    static std::set<QString> asked;
    {
        const std::lock_guard<std::mutex> lock(asked_mutex);
        if (!asked.insert(port).second)
            return;
    }
    const LowLatencyResult result = request_low_latency(descriptor);
    switch (result.answer) {
    case LowLatencyAnswer::switched_on:
        tell(QStringLiteral("Порт %1: включён режим малой задержки драйвера").arg(port));
        break;
    case LowLatencyAnswer::already_on:
        tell(QStringLiteral("Порт %1: режим малой задержки драйвера уже включён").arg(port));
        break;
    case LowLatencyAnswer::refused:
        tell(QStringLiteral("Порт %1: драйвер не включил режим малой задержки (%2), работаем как есть")
                 .arg(port, result.reason));
        break;
    }
}

#else

LowLatencyResult request_low_latency(int)
{
    return {LowLatencyAnswer::refused, QStringLiteral("not asked on this system")};
}

void request_low_latency_once(const QString&, int) {}

#endif

}  // namespace protocol
