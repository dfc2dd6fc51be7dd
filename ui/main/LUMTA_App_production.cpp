// Main window: the menu "Производство" and the production run window it opens,
// which keeps this window blocked while it is open, as the search window does;
// and the windows of the production store's statistics, a display's history and
// the import of a bench's old records.

#include "ui/main/LUMTA_App.h"

#include "core/console.h"
#include "core/uncaught.h"
#include "ui/stats/records_import_window.h"
#include "ui/stats/statistics_window.h"
#include "ui/stats/unit_history_window.h"

#include <QAction>
#include <QFileDialog>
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
    menu->addSeparator();
    QAction* const statistics = menu->addAction(QStringLiteral("Статистика…"));
    statistics->setObjectName(QStringLiteral("action_statistics"));
    connect(statistics, &QAction::triggered, this, reporting_failures([this] { open_statistics_window(); }));
    QAction* const history = menu->addAction(QStringLiteral("История прибора…"));
    history->setObjectName(QStringLiteral("action_unit_history"));
    connect(history, &QAction::triggered, this, reporting_failures([this] { open_unit_history_window(); }));
    menu->addSeparator();
    QAction* const import = menu->addAction(QStringLiteral("Перенести старые записи…"));
    import->setObjectName(QStringLiteral("action_import_records"));
    connect(import, &QAction::triggered, this, reporting_failures([this] { open_records_import_window(); }));
}

namespace {

// The store of settings.ini, opened for each reading: the windows hold no connection between them.
std::unique_ptr<ProductionStore> open_configured_store()
{
    return std::make_unique<ProductionStore>(read_store_settings(SETTINGS));
}

// The window of that kind already open, brought to the front; false when there is none.
template <typename Window>
bool raise_open(QWidget* parent)
{
    Window* const open = parent->findChild<Window*>(QString(), Qt::FindDirectChildrenOnly);
    if (!open)
        return false;
    open->showNormal();
    open->raise();
    open->activateWindow();
    return true;
}

}  // namespace

void LUMTA_App::open_statistics_window()
{
    if (raise_open<Statistics_Window>(this))
        return;
    console_print(QStringLiteral("\nСоздан новый экземпляр окна Статистика выпуска"));
    Statistics_Window::Services services;
    services.open_store = open_configured_store;
    services.limits = [](const ProductionStore& store) { return store.current_limits(); };
    services.save_file_name = services_.save_file_name;
    services.critical_box = services_.critical_box;
    (new Statistics_Window(this, std::move(services)))->show();
}

void LUMTA_App::open_unit_history_window()
{
    if (raise_open<Unit_History_Window>(this))
        return;
    console_print(QStringLiteral("\nСоздан новый экземпляр окна История прибора"));
    Unit_History_Window::Services services;
    services.open_store = open_configured_store;
    services.save_file_name = services_.save_file_name;
    services.critical_box = services_.critical_box;
    (new Unit_History_Window(this, std::move(services)))->show();
}

void LUMTA_App::open_records_import_window()
{
    if (raise_open<Records_Import_Window>(this))
        return;
    console_print(QStringLiteral("\nСоздан новый экземпляр окна Перенос старых записей"));
    Records_Import_Window::Services services;
    services.store_settings = [] { return read_store_settings(SETTINGS); };
    services.existing_folder = [](QWidget* parent, const QString& caption, const QString& folder) {
        return QFileDialog::getExistingDirectory(parent, caption, folder);
    };
    services.critical_box = services_.critical_box;
    (new Records_Import_Window(this, std::move(services)))->show();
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
