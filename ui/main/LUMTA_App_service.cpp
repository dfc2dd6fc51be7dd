// Main window: the menu «Сервис» (the line check, a display's own address on
// its matrix) and the speed field over an Ethernet gateway.

#include "ui/main/LUMTA_App.h"

#include "core/console.h"
#include "core/uncaught.h"
#include "protocol/link_address.h"
#include "protocol/modbus.h"
#include "ui/service/service_dialogs.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

using namespace services;

void LUMTA_App::create_service_menu()
{
    // Before "Справка", which stays last; the menu bar keeps its height.
    auto* const menu = new QMenu(QStringLiteral("Сервис"), menuBar());
    action_line_check = menu->addAction(QStringLiteral("Проверка линии…"));
    action_line_check->setObjectName(QStringLiteral("action_line_check"));
    action_identify = menu->addAction(QStringLiteral("Показать адрес на дисплее"));
    action_identify->setObjectName(QStringLiteral("action_identify"));
    const QList<QAction*> menus = menuBar()->actions();
    menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.last(), menu);
    connect(action_line_check, &QAction::triggered, this, reporting_failures([this] { open_service_window(false); }));
    connect(action_identify, &QAction::triggered, this, reporting_failures([this] { open_service_window(true); }));
    connect(comboBox_COM, &QComboBox::currentTextChanged, this, [this] { update_speed_field(); });
}

void LUMTA_App::update_speed_field()
{
    const bool gateway = is_network_port(comboBox_COM->currentText());
    comboBox_Baudrate->setEnabled(!gateway);
    comboBox_Baudrate->setToolTip(gateway ? QStringLiteral("Дисплей за шлюзом Ethernet: скорость линии RS-485 "
                                                           "задаётся в настройках шлюза, не здесь")
                                          : comboBox_Baudrate->currentText());
}

void LUMTA_App::open_service_window(bool identify)
{
    ServiceLink link;
    link.port = comboBox_COM->currentText();
    link.baudrate = comboBox_Baudrate->currentText().toInt();
    link.address = spinBox_slave_address->value();
    link.timeout = TIMEOUT;
    ServiceDialogServices services;
    services.save_file_name = services_.save_file_name;
    services.critical_box = services_.critical_box;
    QDialog* const window = identify ? static_cast<QDialog*>(new Identify_Window(this, link, std::move(services)))
                                     : new Line_Check_Window(this, link, std::move(services));
    console_print(identify ? QStringLiteral("\nОткрыто окно Показать адрес на дисплее")
                           : QStringLiteral("\nОткрыто окно Проверка линии"));
    // Its links share the port with this window's: this window waits until it is closed,
    // and lets go of a gateway's connection, which a serial server may keep for one client.
    modbus_instrument_close();
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
}
