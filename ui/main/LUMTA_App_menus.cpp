// Main window: the menu bar (profiles, the picture editor, the traffic log
// window, "About") and the window height that makes room for it.

#include "ui/main/LUMTA_App.h"

#include "core/crash_log.h"
#include "core/globals.h"
#include "core/uncaught.h"
#include "core/version.h"
#include "protocol/device_settings_class.h"
#include "ui/log/traffic_log_window.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>

#include <modbus.h>
#include <zip.h>

using namespace services;
using namespace widgets;

void LUMTA_App::create_menus()
{
    // The form leaves the menu bar empty, so it takes no height; filled, it takes
    // its usual height, and the window grows by as much so that the central
    // widget and every control in it keep their size and place.
    const int empty_height = menuBar()->sizeHint().height();

    QMenu* const file_menu = menuBar()->addMenu(QStringLiteral("Файл"));
    action_open_profile = file_menu->addAction(QStringLiteral("Открыть профиль…"));
    action_open_profile->setObjectName(QStringLiteral("action_open_profile"));
    action_open_profile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    action_save_profile = file_menu->addAction(QStringLiteral("Сохранить профиль…"));
    action_save_profile->setObjectName(QStringLiteral("action_save_profile"));
    action_save_profile->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    action_apply_profile = file_menu->addAction(QStringLiteral("Применить профиль к дисплею…"));
    action_apply_profile->setObjectName(QStringLiteral("action_apply_profile"));
    file_menu->addSeparator();
    action_picture_editor = file_menu->addAction(QStringLiteral("Редактор изображений…"));
    action_picture_editor->setObjectName(QStringLiteral("action_picture_editor"));
    for (int input : {1, 2}) {
        QAction*& action = action_edit_picture_input[static_cast<size_t>(input - 1)];
        action = file_menu->addAction(QStringLiteral("Изображение входа %1 в редакторе…").arg(input));
        action->setObjectName(QStringLiteral("action_edit_picture_input%1").arg(input));
        connect(action, &QAction::triggered, this, reporting_failures([this, input] { open_picture_editor(input); }));
    }
    file_menu->addSeparator();
    action_exit = file_menu->addAction(QStringLiteral("Выход"));
    action_exit->setObjectName(QStringLiteral("action_exit"));
    action_exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    action_exit->setMenuRole(QAction::QuitRole);

    QMenu* const view_menu = menuBar()->addMenu(QStringLiteral("Вид"));
    action_traffic_log = view_menu->addAction(QStringLiteral("Журнал обмена"));
    action_traffic_log->setObjectName(QStringLiteral("action_traffic_log"));
    action_traffic_log->setCheckable(true);
    action_traffic_log->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));

    QMenu* const help_menu = menuBar()->addMenu(QStringLiteral("Справка"));
    action_about = help_menu->addAction(QStringLiteral("О программе"));
    action_about->setObjectName(QStringLiteral("action_about"));
    action_about->setMenuRole(QAction::AboutRole);

    connect(action_open_profile, &QAction::triggered, this, reporting_failures([this] { open_profile_clicked(); }));
    connect(action_save_profile, &QAction::triggered, this, reporting_failures([this] { save_profile_clicked(); }));
    connect(action_apply_profile, &QAction::triggered, this, reporting_failures([this] { apply_profile_clicked(); }));
    connect(action_exit, &QAction::triggered, this, &QWidget::close);
    connect(action_picture_editor, &QAction::triggered, this, reporting_failures([this] { open_picture_editor(); }));
    connect(action_about, &QAction::triggered, this, reporting_failures([this] { show_about(); }));
    connect(action_traffic_log, &QAction::toggled, this,
            [this](bool shown) { reporting_failures([this, shown] { action_traffic_log_toggled(shown); })(); });

    const int grown_by = menuBar()->sizeHint().height() - empty_height;
    setMinimumHeight(minimumHeight() + grown_by);
    setMaximumHeight(maximumHeight() + grown_by);
    resize(width(), height() + grown_by);
}

void LUMTA_App::update_profile_actions()
{
    // Opening a profile fills the form and applying one writes to the polled
    // display: both wait while the form is blocked (an upload, the functional
    // test, the search window) or holds no polled display.
    const bool form_usable = groupBox_input_1->isEnabled();
    for (QAction* action : {action_open_profile, action_save_profile, action_apply_profile}) {
        if (action)
            action->setEnabled(form_usable);
    }
    // The production run and the service windows make links of their own: not while another job holds the
    // link (an upload, the functional test, a profile, the search window) or
    // while its own window is open.
    for (QAction* action : {action_production, action_line_check, action_identify}) {
        if (action)
            action->setEnabled(groupBox_connection->isEnabled());
    }
}

QString LUMTA_App::about_text() const
{
    const auto folder = [](const QString& path) { return QDir::toNativeSeparators(path).toHtmlEscaped(); };
    return QStringLiteral("<p><b>LUMTA_configurator %1</b></p>"
                          "<p>Qt %2<br>libmodbus %3.%4.%5<br>libzip %6</p>"
                          "<p>Рабочая папка (настройки, отчёты, изображения):<br>%7</p>"
                          "<p>Журналы сбоев:<br>%8</p>")
        .arg(VERSION.toHtmlEscaped(), QString::fromLatin1(qVersion()))
        .arg(libmodbus_version_major)
        .arg(libmodbus_version_minor)
        .arg(libmodbus_version_micro)
        .arg(QString::fromUtf8(zip_libzip_version()).toHtmlEscaped(), folder(QDir::currentPath()),
             folder(crash_log_folder()));
}

void LUMTA_App::show_about()
{
    services_.about_box(this, QStringLiteral("О программе"), about_text());
}

void LUMTA_App::open_picture_editor(int input)
{
    if (!picture_editor_window) {
        picture_editor_window = new Picture_Editor_Window(this, picture_editor_services);
        picture_editor_window->set_input_receiver(
            [this](int input_number, const QString& path) { return picture_from_editor(input_number, path); });
    }
    if (input != 0) {
        // The input's chosen picture, if it is a file; none or black: a new picture.
        const QString& path = input == 1 ? DEVICE_SETTINGS.picture1_path : DEVICE_SETTINGS.picture2_path;
        if (!path.isEmpty() && path != PICTURE_PATH_BLACK && QFileInfo::exists(path))
            picture_editor_window->open_picture(path);
    }
    picture_editor_window->show();
    picture_editor_window->raise();
    picture_editor_window->activateWindow();
}

void LUMTA_App::action_traffic_log_toggled(bool shown)
{
    if (!shown) {
        if (traffic_log_window)
            traffic_log_window->close();
        return;
    }
    if (!traffic_log_window) {
        Traffic_Log_Window::Services services;
        services.save_file_name = services_.save_file_name;
        services.critical_box = services_.critical_box;
        traffic_log_window = new Traffic_Log_Window(this, traffic_history, std::move(services));
        // The log's own shortcut closes it from its window too.
        traffic_log_window->addAction(action_traffic_log);
        connect(traffic_log_window, &Traffic_Log_Window::closed, this,
                [this] { action_traffic_log->setChecked(false); });
    }
    traffic_log_window->show();
    traffic_log_window->raise();
    traffic_log_window->activateWindow();
}
