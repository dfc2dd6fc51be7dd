#include "ui/main/test_mode_thread.h"

#include "app/console.h"
#include "app/globals.h"
#include "app/uncaught.h"
#include "app/utils.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"

#include <QDir>

namespace {

// Thrown inside the sequence when the program closes during a pause.
struct Abandoned {};

}  // namespace

Thread_start_test_mode::Thread_start_test_mode(TestModePauses pauses, QString pictures_folder, QObject* parent)
    : QThread(parent),
      pauses_(pauses),
      pictures_folder_(pictures_folder.isEmpty() ? TEST_PICTURES_FOLDER : std::move(pictures_folder))
{
}

void Thread_start_test_mode::abandon()
{
    {
        const std::lock_guard<std::mutex> lock(abandon_mutex_);
        abandoned_ = true;
    }
    abandon_signal_.notify_all();
}

void Thread_start_test_mode::pause(std::chrono::milliseconds duration)
{
    std::unique_lock<std::mutex> lock(abandon_mutex_);
    if (abandon_signal_.wait_for(lock, duration, [this] { return abandoned_; }))
        throw Abandoned{};
}

void Thread_start_test_mode::show_test_picture(const QString& file_name)
{
    display_picture(get_picture_bitmap(QDir(pictures_folder_).filePath(file_name)));
}

void Thread_start_test_mode::run()
{
    running = true;
    console_print(QStringLiteral("Поток Проверка функционирования ЗАПУЩЕН"));
    console_print(QStringLiteral("Поток Проверка функционирования ВЫПОЛНЯЕТСЯ"));
    try {
        for (int picture = 0; picture <= 7; ++picture) {
            show_test_picture(QStringLiteral("%1.bmp").arg(picture, 3, 10, QLatin1Char('0')));
            pause(pauses_.after_picture);
        }
        show_test_picture(QStringLiteral("008.bmp"));
        buzzer_enable();
        pause(pauses_.after_siren_and_last_picture);
        show_test_picture(QStringLiteral("009.bmp"));
        pause(pauses_.after_siren_and_last_picture);
        reboot();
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
