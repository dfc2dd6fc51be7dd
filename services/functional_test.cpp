/*
 * Runs the functional test over a link and wraps it in a QThread for the main window.
 * run_functional_test shows pictures 000 to 009 from a folder, turns on the siren after 008 and
 * restarts the display, calling the given pause between steps. Thread_start_test_mode supplies a
 * pause that waits on a condition variable and throws Abandoned once request_stop is called. Its
 * destructor calls request_stop and then waits, so the run ends at its next pause rather than
 * running the whole sequence.
 */
#include "services/functional_test.h"

#include "core/console.h"
#include "core/globals.h"
#include "core/uncaught.h"
#include "core/utils.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"

#include <QDir>

namespace services {

namespace {

// Thrown inside the sequence when the program closes during a pause.
struct Abandoned {};

}  // namespace

void run_functional_test(ModbusInstrument& link, const TestModePauses& pauses, const QString& pictures_folder,
                         const std::function<void(std::chrono::milliseconds)>& pause,
                         const std::function<void(int done)>& step_done)
{
    int done = 0;
    // The number is padded to three digits, so picture 8 reads "008.bmp". A step counts as done
    // only after its picture was sent, so ten pictures, the siren and the restart make twelve.
    const auto show = [&](int picture) {
        display_picture(link, get_picture_bitmap(
            QDir(pictures_folder).filePath(QStringLiteral("%1.bmp").arg(picture, 3, 10, QLatin1Char('0')))));
        if (step_done)
            step_done(++done);
    };
    for (int picture = 0; picture <= 7; ++picture) {
        show(picture);
        pause(pauses.after_picture);
    }
    show(8);
    buzzer_enable(link);
    if (step_done)
        step_done(++done);
    pause(pauses.after_siren_and_last_picture);
    show(9);
    pause(pauses.after_siren_and_last_picture);
    // The restart comes after the last pause, with no pause after it.
    reboot(link);
    if (step_done)
        step_done(++done);
}

Thread_start_test_mode::Thread_start_test_mode(TestModePauses pauses, QString pictures_folder, QObject* parent)
    : QThread(parent),
      pauses_(pauses),
      pictures_folder_(pictures_folder.isEmpty() ? TEST_PICTURES_FOLDER : std::move(pictures_folder))
{
}

Thread_start_test_mode::~Thread_start_test_mode()
{
    // The stop must come before wait(). Otherwise wait() would block until every remaining pause
    // and transfer had run.
    request_stop();
    wait();
}

void Thread_start_test_mode::request_stop()
{
    {
        const std::lock_guard<std::mutex> lock(abandon_mutex_);
        // abandoned_ is set under the mutex so that pause cannot check it and then start waiting
        // after the notify. It is never cleared, so every later pause throws at once.
        abandoned_ = true;
    }
    abandon_signal_.notify_all();
}

void Thread_start_test_mode::pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(abandon_mutex_);
    // The predicate is true if the stop came before or during the wait, and then the sequence
    // ends. A plain timeout returns false and the sequence goes on.
    if (abandon_signal_.wait_for(lock, duration, [this] { return abandoned_; }))
        throw Abandoned{};
}

void Thread_start_test_mode::run()
{
    // running is cleared, and signal_complete is emitted, after every catch, so both follow any
    // ending of the run.
    running = true;
    console_print(QStringLiteral("Поток Проверка функционирования ЗАПУЩЕН"));
    console_print(QStringLiteral("Поток Проверка функционирования ВЫПОЛНЯЕТСЯ"));
    try {
        // The shared pointer keeps the link alive for the whole run, even if another link becomes
        // current meanwhile. No step_done is passed, so count is not advanced.
        const std::shared_ptr<ModbusInstrument> link = current_instrument();
        run_functional_test(*link, pauses_, pictures_folder_,
                            [this](std::chrono::milliseconds duration) { pause(duration); });
    } catch (const Abandoned&) {
        console_print(QStringLiteral("Проверка функционирования прервана: программа закрывается"));
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка при проведении проверки: ") + error_text(error));
    } catch (...) {
        report_uncaught_exception(std::current_exception());
    }
    running = false;
    emit signal_complete();
    console_print(QStringLiteral("Поток Проверка функционирования ЗАВЕРШЕН"));
}

}  // namespace services
