// Main window: the engineering menu (identity, service commands, screen fill,
// functional test) and the reboot and factory reset of the device group.

#include "ui/main/LUMTA_App.h"

#include "core/console.h"
#include "core/globals.h"
#include "core/picture_files.h"
#include "core/uncaught.h"
#include "protocol/modbus.h"
#include "protocol/picture_transfer.h"
#include "services/production/report_writer.h"

#include <QDateTime>

using namespace services;
using namespace widgets;

// The form's link settings are checked first. Any exception from the lookups, the firmware field
// or the send is printed to the console, and then no status is shown.
void LUMTA_App::pushButton_set_device_data_clicked()
{
    // A false result stops here, before any field is read or anything is sent.
    if (!mb_instrument_config_from_form_data())
        return;
    try {
        // Type and board version are turned into numbers from their combo box text. If either
        // lookup throws, the catch below reports it and nothing is sent.
        const int device_type = resource_number(device_types_list, comboBox_new_device_type->currentText(),
                                                DEVICE_TYPES_FILENAME);
        const int pcb_version = resource_number(pcb_versions_list, comboBox_new_pcb_version->currentText(),
                                                PCB_VERSIONS_FILENAME);
        const int serial_number = spinBox_new_serial->value();
        bool firmware_ok = false;
        // The ok flag rejects empty or non-numeric text: "105" gives 105, while "" or "10a" sets
        // firmware_ok to false and throws before sending.
        const qint64 firmware_version = lineEdit_new_firmware_version->text().toLongLong(&firmware_ok);
        if (!firmware_ok)
            throw std::runtime_error("версия ПО не указана");
        // The status only appears once the send has returned, listing the four values in order,
        // e.g. "…: 3, 2, 1500, 105".
        set_device_information(device_type, pcb_version, serial_number, firmware_version);
        show_status(QStringLiteral("Данные о приборе загружены: %1, %2, %3, %4")
                        .arg(device_type)
                        .arg(pcb_version)
                        .arg(serial_number)
                        .arg(firmware_version));
        console_print(QStringLiteral("Новые данные об устройстве отправлены"));
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
}

void LUMTA_App::pushButton_reboot_current_clicked()
{
    if (!mb_instrument_config_from_form_data())
        return;
    // The status is set before the command, so it shows even when reboot throws.
    show_status(QStringLiteral("Отправлена команда \"Перезагрузка\""));
    try {
        reboot();
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка! ") + error_text(error));
    }
}

// Unlike reboot, this does not check the form's link settings first. The console line below is
// printed whether or not the reset threw.
void LUMTA_App::pushButton_factory_reset_clicked()
{
    show_status(QStringLiteral("Отправлена команда \"Сброс настроек на заводские значения\""));
    try {
        set_default_settings();
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
    console_print(QStringLiteral("Нажата кнопка Сброс до заводских"));
}

// No status is shown here. The console line is printed after either outcome.
void LUMTA_App::pushButton_clear_flash_clicked()
{
    try {
        clear_flash_memory();
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
    console_print(QStringLiteral("Нажата кнопка Очистить flash"));
}

void LUMTA_App::pushButton_debug_enable_clicked()
{
    show_status(QStringLiteral("Отправлена команда на включение отладки"));
    try {
        debug_enable();
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
}

void LUMTA_App::pushButton_set_screen_color(const QString& color)
{
    // This goes on only when pushButton_apply_current_clicked(1) returns true. The colour name
    // both picks the fill and is echoed in the status.
    if (!pushButton_apply_current_clicked(1))
        return;
    const PictureBitmap screen = screen_fill_bitmap(screen_colour(color));
    show_status(QStringLiteral("Установлен цвет дисплея - ") + color);
    try {
        display_picture(screen);
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
}

void LUMTA_App::pushButton_buzzer_enable_clicked()
{
    if (!mb_instrument_config_from_form_data())
        return;
    show_status(QStringLiteral("Звуковое оповещение включено"));
    // Unlike the handlers above, an exception from buzzer_enable is not caught here and leaves
    // this method.
    buzzer_enable();
}

void LUMTA_App::pushButton_buzzer_set_frq_clicked()
{
    if (!mb_instrument_config_from_form_data())
        return;
    const int frequency = spinBox_buzzer_set_frq->value();
    show_status(QStringLiteral("Звуковое оповещение включено"));
    buzzer_set_frq(frequency);
}

void LUMTA_App::pushButton_display_test_mode_enable_clicked()
{
    if (!mb_instrument_config_from_form_data())
        return;
    show_status(QStringLiteral("Запущен режим \"Тест дисплея\""));
    display_test_mode_enable();
}

void LUMTA_App::pushButton_start_test_mode_clicked()
{
    if (!mb_instrument_config_from_form_data())
        return;
    // Replacing the pointer destroys the previous thread object, which must not still be running.
    // wait blocks until its run has returned.
    if (test_mode_thread)
        test_mode_thread->wait();  // the previous test has reported its end
    test_mode_thread = std::make_unique<Thread_start_test_mode>(test_mode_pauses);
    // The thread emits signal_complete from its own thread. Queued delivery runs
    // test_mode_thread_stop on this window's thread, where widgets may be touched.
    connect(test_mode_thread.get(), &Thread_start_test_mode::signal_complete, this,
            reporting_failures([this] { test_mode_thread_stop(); }), Qt::QueuedConnection);
    // The form stays blocked until test_mode_thread_stop unblocks it. The thread object is kept
    // until the next start waits on it.
    test_mode_thread->start();
    block_gui();
    show_status(QStringLiteral("Запущена проверка функционирования... Ожидайте завершения."));
}

void LUMTA_App::test_mode_thread_stop()
{
    // This does nothing if no test was ever started. Otherwise it clears the thread's running
    // flag, re-enables the form and closes the Modbus link.
    if (!test_mode_thread)
        return;
    test_mode_thread->running = false;
    unblock_gui();
    show_status(QStringLiteral("Проверка функционирования завершена"));
    modbus_instrument_close();
}

void LUMTA_App::pushButton_add_to_report_clicked()
{
    // The report file is chosen from today's date. The row holds the current moment and the form's
    // identity, current and operator fields as they stand, sent or not.
    const QDateTime now = QDateTime::currentDateTime();
    const QString file_name = report_file_name(now.date());
    const std::vector<XlsxCell> row = report_row({
        now,
        comboBox_new_device_type->currentText(),
        comboBox_new_pcb_version->currentText(),
        spinBox_new_serial->value(),
        lineEdit_new_firmware_version->text(),
        lineEdit_standby_mode_current->text(),
        lineEdit_fire_mode_current->text(),
        comboBox_operator_name->currentText(),
    });
    const bool saved = add_data_to_excel(row, REPORTS_TEMPLATES_FOLDER, REPORTS_TEMPLATES_FILENAME, REPORTS_FOLDER,
                                         file_name);
    // A row that could not be saved is not reported as added: the writer has said why.
    if (!saved) {
        show_status(QStringLiteral("Невозможно сохранить данные! Закройте файл отчета!"));
        return;
    }
    // The console echo mirrors the saved row: dates in ISO-like text, numbers bare, text in single
    // quotes. For example, serial 1500 shows as 1500 and a type name as 'name'.
    QStringList cells;
    for (const XlsxCell& cell : row) {
        switch (cell.kind()) {
        case XlsxCell::Kind::date_time:
            cells << cell.date_time().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            break;
        case XlsxCell::Kind::number:
            cells << QString::number(cell.number());
            break;
        case XlsxCell::Kind::text:
            cells << QLatin1Char('\'') + cell.text() + QLatin1Char('\'');
            break;
        }
    }
    console_print(QStringLiteral("Добавлены данные: [%1] в отчет %2").arg(cells.join(QStringLiteral(", ")), file_name));
    show_status(QStringLiteral("Добавлены данные в отчет ") + file_name);
}
