// Main window: writing the form to the display (input settings with their
// picture upload, brightness, address and speed, clock) and the form rules.

#include "ui/main/LUMTA_App.h"

#include "core/console.h"
#include "core/globals.h"
#include "core/uncaught.h"
#include "protocol/modbus.h"
#include "services/settings_form.h"

#include <QStatusBar>
#include <QTime>

#include <stdexcept>

using namespace services;
using namespace widgets;

SettingsForm LUMTA_App::settings_form() const
{
    SettingsForm form;
    form.inputs[0] = {comboBox_mode_input1->currentIndex(), comboBox_speed_input1->currentIndex(),
                      checkBox_signal_imitation_input1->isChecked(), checkBox_allow_siren_input1->isChecked(),
                      checkBox_priority_input1->isChecked()};
    form.inputs[1] = {comboBox_mode_input2->currentIndex(), comboBox_speed_input2->currentIndex(),
                      checkBox_signal_imitation_input2->isChecked(), checkBox_allow_siren_input2->isChecked(),
                      checkBox_priority_input2->isChecked()};
    form.matrix_current = spinBox_matrix_current->value();
    form.brightness = comboBox_brightness->currentIndex();
    form.time_on_display = checkBox_allow_time_on_display->isChecked();
    form.time_mode = comboBox_time_mode->currentIndex();
    form.time_brightness_adjustment = checkBox_allow_time_brightness_adjustment->isChecked();
    form.digits_color_r = spinBox_digits_color_r->value();
    form.digits_color_g = spinBox_digits_color_g->value();
    form.digits_color_b = spinBox_digits_color_b->value();
    return form;
}

void LUMTA_App::show_settings_form(const SettingsForm& form)
{
    const InputForm& input1 = form.inputs[0];
    const InputForm& input2 = form.inputs[1];
    checkBox_signal_imitation_input1->setChecked(input1.imitation);
    checkBox_signal_imitation_input2->setChecked(input2.imitation);
    checkBox_allow_siren_input1->setChecked(input1.siren);
    checkBox_allow_siren_input2->setChecked(input2.siren);
    comboBox_mode_input1->setCurrentIndex(input1.mode);
    comboBox_speed_input1->setCurrentIndex(input1.speed);
    comboBox_mode_input2->setCurrentIndex(input2.mode);
    comboBox_speed_input2->setCurrentIndex(input2.speed);
    checkBox_priority_input1->setChecked(input1.priority);
    checkBox_priority_input2->setChecked(input2.priority);
    spinBox_matrix_current->setValue(form.matrix_current);
    comboBox_brightness->setCurrentIndex(form.brightness);
    checkBox_allow_time_on_display->setChecked(form.time_on_display);
    checkBox_allow_time_brightness_adjustment->setChecked(form.time_brightness_adjustment);
    comboBox_time_mode->setCurrentIndex(form.time_mode);
    spinBox_digits_color_r->setValue(form.digits_color_r);
    spinBox_digits_color_g->setValue(form.digits_color_g);
    spinBox_digits_color_b->setValue(form.digits_color_b);
}

void LUMTA_App::read_data_into_form()
{
    read_settings_form(settings_form(), DEVICE_SETTINGS);
}

void LUMTA_App::pushButton_set_settings_input_clicked(int input_number)
{
    read_data_into_form();
    try {
        set_input_settings(DEVICE_SETTINGS, input_number);
    } catch (const NoResponseError&) {
        const QString text = QStringLiteral("Нет ответа от устройства с адресом %1").arg(spinBox_slave_address->value());
        console_print(text);
        show_status(text);
        return;
    } catch (const SerialPortError&) {
        // Nothing reached the display, and an upload could not reach it either.
        const QString text = QStringLiteral("Ошибка открытия порта");
        console_print(text);
        show_status(text);
        return;
    }

    const PictureBitmap& chosen = input_number == 1 ? DEVICE_SETTINGS.picture1_bitmap : DEVICE_SETTINGS.picture2_bitmap;
    const QString& chosen_path = input_number == 1 ? DEVICE_SETTINGS.picture1_path : DEVICE_SETTINGS.picture2_path;
    if (main_thread)
        main_thread->wait();  // the previous upload has reported its end; let its thread finish
    main_thread = std::make_unique<Thread_send_picture_via_modbus>(BLACK_PICTURE_BITMAP, input_number);
    upload_completion_reported_ = false;
    Thread_send_picture_via_modbus* const worker = main_thread.get();
    connect(worker, &Thread_send_picture_via_modbus::signal_in_progress, this,
            [this](int progress) { on_change(progress); }, Qt::QueuedConnection);
    connect(worker, &Thread_send_picture_via_modbus::signal_complete, this,
            reporting_failures([this] {
                upload_completion_reported_ = true;
                stop_thread();
            }),
            Qt::QueuedConnection);
    connect(worker, &Thread_send_picture_via_modbus::signal_error, this, reporting_failures([this] { error_thread(); }),
            Qt::QueuedConnection);
    connect(worker, &Thread_send_picture_via_modbus::signal_abort, this,
            reporting_failures([this] { pushButton_reboot_current_clicked(); }), Qt::QueuedConnection);

    const QCheckBox* send_picture =
        input_number == 1 ? checkBox_allow_image_sending_input1 : checkBox_allow_image_sending_input2;
    if (send_picture->isChecked()) {
        worker->alarm_input_number = input_number;
        worker->picture_bitmap = chosen_path.isEmpty() ? BLACK_PICTURE_BITMAP : chosen;
        progressBar->show();
        pushButton_stop->setVisible(true);
        on_start();
    }
    show_status(QStringLiteral("Передача данных завершена"));
}

void LUMTA_App::on_start()
{
    if (!main_thread->isRunning()) {
        main_thread->start();
        block_gui();
    }
}

void LUMTA_App::on_change(int progress)
{
    progressBar->setValue(progress);
    show_status(QStringLiteral("Передача данных..."));
}

void LUMTA_App::stop_thread()
{
    if (profile_thread && profile_thread->isRunning()) {
        // Applying a profile: it stops as an upload does and reports its end.
        profile_thread->request_stop();
        return;
    }
    if (main_thread && !upload_completion_reported_ && main_thread->isRunning()) {
        // The stop button during an upload: the worker ends after the exchange
        // it is in and reports its completion, which finishes the stop.
        main_thread->running = false;
        return;
    }
    console_print(QStringLiteral("Остановка потока"));
    if (main_thread)
        main_thread->running = false;
    progressBar->setValue(0);
    progressBar->hide();
    pushButton_stop->hide();
    unblock_gui();
    show_status(QStringLiteral("Передача данных завершена"));
    modbus_instrument_close();
}

void LUMTA_App::error_thread()
{
    console_print(QStringLiteral("Функция обработки ошибки передачи"));
    wait_command_register_ready();
    show_status(QStringLiteral("Сбой передачи данных"));
    modbus_instrument_close();
}

bool LUMTA_App::pushButton_apply_current_clicked(int dev_mode)
{
    if (!mb_instrument_config_from_form_data())
        return false;
    int threshold = spinBox_matrix_current->value();
    if (dev_mode != 1) {
        threshold = code_table_value(BRIGHTNESS_MODES, comboBox_brightness->currentText(), "Яркость");
        console_print(QStringLiteral("Будет отправлено значение яркости %1").arg(threshold));
    }
    show_status(QStringLiteral("Отправлено значение яркости"));
    try {
        set_power_threshold_global(threshold);
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
    return true;
}

void LUMTA_App::pushButton_set_address_baudrate_clicked()
{
    if (!mb_instrument_config_from_form_data())
        return;
    bool address_ok = false;
    int new_address = spinBox_new_address->cleanText().toInt(&address_ok);
    if (!address_ok || new_address < 0 || new_address > 255)
        new_address = 127;
    int new_baudrate = 6;
    if (comboBox_new_baudrate->currentIndex() < 0) {
        console_print(QStringLiteral("Ошибка"));
    } else {
        new_baudrate = code_table_value(BAUDRATES_LIST, comboBox_new_baudrate->currentText(), "Скорость");
        console_print(QStringLiteral("new_baudrate %1").arg(new_baudrate));
    }
    show_status(QStringLiteral("Отправлены новые значения адреса и скорости"));
    try {
        set_mb_address_baudrate(new_address, new_baudrate);
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
    spinBox_slave_address->setValue(new_address);
    comboBox_Baudrate->setCurrentIndex(new_baudrate - 2);
}

void LUMTA_App::pushButton_rtc_set_current_time_clicked()
{
    read_data_into_form();
    if (!mb_instrument_config_from_form_data())
        return;
    show_status(QStringLiteral("Отправлены настройки часов"));
    try {
        rtc_set_current_time(DEVICE_SETTINGS.allow_time_on_display, DEVICE_SETTINGS.time_mode,
                             DEVICE_SETTINGS.allow_time_brightness_adjustment, spinBox_digits_color_r->value(),
                             spinBox_digits_color_g->value(), spinBox_digits_color_b->value());
    } catch (const std::exception& error) {
        console_print(QStringLiteral("Ошибка ") + error_text(error));
    }
}

void LUMTA_App::comboBox_mode_input1_current_index_changed()
{
    comboBox_speed_input1->setEnabled(comboBox_mode_input1->currentIndex() != 0);
}

void LUMTA_App::comboBox_mode_input2_current_index_changed()
{
    comboBox_speed_input2->setEnabled(comboBox_mode_input2->currentIndex() != 0);
}

void LUMTA_App::checkBox_priority_input1_state_changed()
{
    checkBox_priority_input2->setChecked(!checkBox_priority_input1->isChecked());
}

void LUMTA_App::checkBox_priority_input2_state_changed()
{
    checkBox_priority_input1->setChecked(!checkBox_priority_input2->isChecked());
}

void LUMTA_App::update_time_label()
{
    label_time_example->setText(QTime::currentTime().toString(QStringLiteral("HH:mm")));
    label_time_example->setStyleSheet(QStringLiteral("QLabel { color: rgb(%1, %2, %3); background-color: rgb(0, 0, 0);; }")
                                          .arg(spinBox_digits_color_r->value())
                                          .arg(spinBox_digits_color_g->value())
                                          .arg(spinBox_digits_color_b->value()));
}
