/*
 * Measures two costs of the picture editor: how long it takes to render the widest text, and how
 * much processor time the editor window uses while its preview scrolls that text. Both build the
 * same text through widest_text. The render figure times a second render, after a first call made
 * outside the timer. The preview figure runs a local event loop for the given seconds and counts
 * preview frames with a polling timer. Each throws std::runtime_error when the result shows the
 * work did not happen.
 */
#include "bench/picture_editor.h"

#include "services/picture/text.h"
#include "ui/editor/picture_editor_window.h"
#include "widgets/led_matrix.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <stdexcept>

namespace bench {

namespace {

services::PictureText widest_text()
{
    services::PictureText text;
    // The render check below expects 512 columns, which means 8 columns for each of these 64
    // letters.
    text.lines = QStringList{QString(64, QChar(u'Ж'))};
    text.face = QStringLiteral("terminus-16-bold");
    text.width = services::TextWidth::Auto;
    return text;
}

double process_cpu_seconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Adds user and system CPU time for the whole process. For example, 1 s + 2 s + (500000 +
    // 250000) / 1e6 gives 3.75 s.
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

double render_widest_text_ms()
{
    const services::PictureText text = widest_text();
    // This call stays before timer.start() so that the one-time font load is left out of the
    // measured render.
    services::render_text(text);  // the font is read once, at the first text
    QElapsedTimer timer;
    timer.start();
    const services::RenderedText rendered = services::render_text(text);
    const double ms = timer.nsecsElapsed() / 1e6;
    // If the width is not 512, the timing was not of a full-width text, so it is rejected instead
    // of returned.
    if (rendered.image.width() != 512)
        throw std::runtime_error("редактор: текст не в 512 столбцов");
    return ms;
}

double preview_cpu_percent(double seconds)
{
    Picture_Editor_Window editor(nullptr, Picture_Editor_Window::Services::standard());
    editor.draw_text(widest_text());
    editor.set_preview(2, 10);
    editor.show();
    // Lets the window show and lay out before the reference frame is taken, so the first real
    // shift counts as a change.
    QCoreApplication::processEvents();
    // Frames counted as the LED matrix shows them: the preview must have moved.
    int frames = 0;
    QImage shown = editor.preview_view()->frame();
    QTimer watch;
    // Counts a frame only when the image differs from the last one seen. If two shifts fall
    // between two polls, they count as one.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (editor.preview_view()->frame() != shown) {
            shown = editor.preview_view()->frame();
            ++frames;
        }
    });
    // Polls every 5 ms, four times within each 20 ms shift.
    watch.start(5);
    const double cpu_before = process_cpu_seconds();
    QElapsedTimer wall;
    wall.start();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // CPU time covers only the loop. The threshold below asks for half the shifts: with seconds =
    // 2, that is 2000 / 20 / 2 = 50 frames.
    const double cpu = process_cpu_seconds() - cpu_before;
    // Speed 10 shifts every 20 ms: most of them must have been seen.
    if (frames < seconds * 1000 / 20 / 2)
        throw std::runtime_error("редактор: просмотр не движется (" + std::to_string(frames) + " кадров)");
    // CPU seconds over wall seconds, in per cent. For example, 0.3 s of CPU over 2 s gives 15. The
    // result can exceed 100 when several threads are busy.
    return 100.0 * cpu / (wall.nsecsElapsed() / 1e9);
}

}  // namespace bench
