// Main window: the menu "Производство" and the production run window it opens,
// which keeps this window blocked while it is open, as the search window does.

#include "ui/main/LUMTA_App.h"

#include "core/console.h"
#include "core/uncaught.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

using namespace services;
using namespace widgets;

void LUMTA_App::create_production_menu()
{
    // Before "Справка", which stays last; the menu bar keeps its height.
    auto* const menu = new QMenu(QStringLiteral("Производство"), menuBar());
    action_production = menu->addAction(QStringLiteral("Серийный выпуск…"));
    action_production->setObjectName(QStringLiteral("action_production"));
    action_production->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
    const QList<QAction*> menus = menuBar()->actions();
    menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.last(), menu);
    connect(action_production, &QAction::triggered, this, reporting_failures([this] { open_production_window(); }));
}

void LUMTA_App::open_production_window()
{
    if (production_window)
        return;
    console_print(QStringLiteral("\nСоздан новый экземпляр окна Серийный выпуск"));
    Production_Window::Services services = production_services;
    services.serial_ports = [this] { return serial_ports_list; };
    services.current_port = [this] { return comboBox_COM->currentText(); };
    production_window = new Production_Window(this, {device_types_list, pcb_versions_list, list_of_operators},
                                              std::move(services), [this] { production_window_closed(); });
    production_window->test_mode_pauses = test_mode_pauses;
    production_window->show();
    block_gui();
}

void LUMTA_App::production_window_closed()
{
    // The display in the form is no longer the one on the bench: as after the
    // search window, only the connection and the search are usable until a poll.
    unblock_gui(true);
    if (production_window) {
        production_window->deleteLater();
        production_window = nullptr;
    }
}
