#include "core/console.h"

#include <cstdio>

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // Qt defines it already
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace core {

namespace {
std::mutex capture_mutex;
ConsoleCapture* active_capture = nullptr;
// Standard output until a stream is chosen.
bool stream_chosen = false;
std::FILE* chosen_stream = nullptr;
}  // namespace

void console_print(const QString& line)
{
#ifdef Q_OS_WIN
    // The Windows console shows the UTF-8 of the Russian trace only when told to.
    static std::once_flag utf8_console;
    std::call_once(utf8_console, [] { SetConsoleOutputCP(CP_UTF8); });
#endif
    const QByteArray text = line.toUtf8() + '\n';
    {
        const std::lock_guard<std::mutex> lock(capture_mutex);
        std::FILE* const stream = stream_chosen ? chosen_stream : stdout;
        if (stream) {
            std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stream);
            std::fflush(stream);
        }
        if (active_capture) {
            // A printed text may hold several lines; the capture keeps them apart.
            for (const QString& part : line.split('\n'))
                active_capture->append(part);
        }
    }
}

void set_console_stream(std::FILE* stream)
{
    const std::lock_guard<std::mutex> lock(capture_mutex);
    stream_chosen = true;
    chosen_stream = stream;
}

ConsoleCapture::ConsoleCapture()
{
    const std::lock_guard<std::mutex> lock(capture_mutex);
    active_capture = this;
}

ConsoleCapture::~ConsoleCapture()
{
    const std::lock_guard<std::mutex> lock(capture_mutex);
    if (active_capture == this)
        active_capture = nullptr;
}

QStringList ConsoleCapture::lines() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

bool ConsoleCapture::contains(const QString& line) const
{
    return lines().contains(line);
}

void ConsoleCapture::clear()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

void ConsoleCapture::append(const QString& line)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.append(line);
}

}  // namespace core
