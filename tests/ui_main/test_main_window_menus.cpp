// The main window's menu bar: its room in the window, its menus and shortcuts,
// "About", and the profile actions following the form's blocking.

#include "services/production/records.h"
#include "services/production/store.h"
#include "tests/ui_main/main_window_fixture.h"
#include "ui/search/device_search.h"
#include "ui/stats/records_import_window.h"
#include "ui/stats/statistics_window.h"
#include "ui/stats/unit_history_window.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QtTest>

#include <modbus.h>
#include <zip.h>

#include <thread>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

// A window polled against one display at address 127.
struct PolledWindow : WindowOnBus {
    // Polls once on construction so the form starts unblocked. Any status other than the answer
    // from address 127 stops the whole run through qFatal, because every later check on the
    // profile actions expects them to start enabled.
    PolledWindow()
    {
        window->pushButton_send_mb_request_clicked();
        if (status_text(*window) != QStringLiteral("Ответ получен (адрес 127)"))
            qFatal("poll failed: %s", qPrintable(status_text(*window)));
    }
};

// Lists a menu's entries in order, with each separator written as "-", so one comparison checks
// both the texts and where the separators fall.
QStringList action_texts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

// These three actions are expected to switch on and off together. The exit, about and traffic log
// actions are checked apart from them.
QList<QAction*> profile_actions(const LUMTA_App& window)
{
    return {window.action_open_profile, window.action_save_profile, window.action_apply_profile};
}

}  // namespace

// Each slot builds its own window on a simulated bus, so no window state passes from one test to
// the next.
class TestMainWindowMenus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // QtTest calls initTestCase once before the first slot, so these timings hold for every
        // test in the class.
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void menu_bar_adds_its_height_and_moves_nothing()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        // A bare QMainWindow with the same designer form gives the reference layout. The
        // application window must match it, moved down by exactly the menu bar's height.
        QMainWindow bare;
        LUMTA_UI_design::Ui_MainWindow form;
        form.setupUi(&bare);
        window.show();
        bare.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(QTest::qWaitForWindowExposed(&bare));

        QCOMPARE(form.menubar->height(), 0);  // the form's empty menu bar takes no room
        const int menu_height = window.menuBar()->height();
        QVERIFY(menu_height > 0);
        QCOMPARE(window.menuBar()->y(), 0);
        // With a menu bar h pixels tall, each size limit keeps the bare form's width and gains h
        // in height, so the form's fixed limits still fit its content.
        QCOMPARE(window.minimumSize(), bare.minimumSize() + QSize(0, menu_height));
        QCOMPARE(window.maximumSize(), bare.maximumSize() + QSize(0, menu_height));
        // Both windows are asked for the same width and height at two different widths. At each
        // one, the application window must come out exactly h taller and hold the same layout
        // below the bar.
        for (const int width : {1090, 770}) {
            window.resize(width, 2000);
            bare.resize(width, 2000);
            QCOMPARE(window.size(), bare.size() + QSize(0, menu_height));
            QCOMPARE(window.centralWidget()->geometry(), form.centralwidget->geometry().translated(0, menu_height));
            QCOMPARE(window.statusBar()->geometry(), form.statusbar->geometry().translated(0, menu_height));
            // Every direct widget child of the form's central widget must exist by name in the
            // window's central widget with an equal geometry. Children that are not widgets fail
            // the cast and are skipped.
            for (const QObject* child : form.centralwidget->children()) {
                const auto* in_form = qobject_cast<const QWidget*>(child);
                if (!in_form)
                    continue;
                // FindDirectChildrenOnly keeps a nested widget with the same object name from
                // being matched instead.
                const auto* shown = window.centralWidget()->findChild<QWidget*>(in_form->objectName(),
                                                                                 Qt::FindDirectChildrenOnly);
                QVERIFY2(shown, qPrintable(in_form->objectName()));
                QCOMPARE(shown->geometry(), in_form->geometry());
            }
        }
    }

    void menus_and_shortcuts()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        QStringList titles;
        for (const QAction* menu : window.menuBar()->actions())
            titles << menu->text();
        QCOMPARE(titles, (QStringList{"Файл", "Вид", "Производство", "Сервис", "Справка"}));
        // Indexes 0 to 4 below follow the title order just verified.
        const QList<QAction*> menus = window.menuBar()->actions();
        QCOMPARE(action_texts(menus[0]->menu()),
                 (QStringList{"Открыть профиль…", "Сохранить профиль…", "Применить профиль к дисплею…", "-",
                              "Редактор изображений…", "Изображение входа 1 в редакторе…",
                              "Изображение входа 2 в редакторе…", "-", "Выход"}));
        QCOMPARE(action_texts(menus[1]->menu()), QStringList{"Журнал обмена"});
        QCOMPARE(action_texts(menus[2]->menu()), (QStringList{"Серийный выпуск…", "-", "Статистика…",
                                                              "История прибора…", "-", "Перенести старые записи…"}));
        QCOMPARE(action_texts(menus[3]->menu()), (QStringList{"Проверка линии…", "Показать адрес на дисплее"}));
        QCOMPARE(action_texts(menus[4]->menu()), QStringList{"О программе"});

        // Ctrl+Q is also exercised as a real key press in exit_closes_the_window.
        QCOMPARE(window.action_open_profile->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
        QCOMPARE(window.action_save_profile->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
        QCOMPARE(window.action_exit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
        QCOMPARE(window.action_traffic_log->shortcut(), QKeySequence(QStringLiteral("Ctrl+L")));
        QCOMPARE(window.action_production->shortcut(), QKeySequence(QStringLiteral("Ctrl+P")));
        // The traffic log action is a toggle and starts unchecked.
        QVERIFY(window.action_traffic_log->isCheckable());
        QVERIFY(!window.action_traffic_log->isChecked());
    }

    // The store's windows open on the store of the settings (the working
    // folder's production.sqlite), once each: a second call shows the open one.
    void production_store_windows_open_once()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        // Each action is triggered twice. The counts of one below show that the second trigger
        // reuses the open window rather than making another.
        for (const char* name : {"action_statistics", "action_unit_history"}) {
            QAction* const action = window.findChild<QAction*>(name);
            QVERIFY2(action, name);
            action->trigger();
            action->trigger();
        }
        QCOMPARE(window.findChildren<Statistics_Window*>().size(), 1);
        QCOMPARE(window.findChildren<Unit_History_Window*>().size(), 1);
        QVERIFY(window.findChild<Statistics_Window*>()->isVisible());
        // Opening the store windows creates the store file in the working folder.
        QVERIFY(QFile::exists(QDir::current().filePath("production.sqlite")));
        QVERIFY2(on_bus.desktop.critical_boxes.isEmpty(), qPrintable(on_bus.desktop.critical_boxes.join("; ")));
    }

    // «Перенести старые записи…» opens one window over the store and bench of
    // settings.ini; its check and its import reach that store.
    void import_window_opens_on_the_configured_store()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        // The bench is written to SETTINGS before the action is triggered, and lineEdit_bench must
        // show it. The window therefore reads the settings when it opens.
        StoreSettings store;
        store.bench = QStringLiteral("Стенд 9");
        write_store_settings(SETTINGS, store);
        // The old log folder under "old" holds serial 1501 and one step. The check and the import
        // below expect to find exactly these: one number and one step.
        const QString logs = QDir::current().filePath("old/" + PRODUCTION_LOGS_FOLDER);
        SerialLedger(logs).claim(1501);
        append_production_log(logs, {QDateTime(QDate(2024, 3, 5), QTime(9, 0)), 1501, "Итог", "годен", "", 1, 1});

        QAction* const action = window.findChild<QAction*>("action_import_records");
        QVERIFY(action);
        action->trigger();
        action->trigger();
        QCOMPARE(window.findChildren<Records_Import_Window*>().size(), 1);
        Records_Import_Window* const imports = window.findChild<Records_Import_Window*>();
        QVERIFY(imports->isVisible());
        QCOMPARE(imports->findChild<QLineEdit*>("lineEdit_bench")->text(), QStringLiteral("Стенд 9"));
        imports->findChild<QLineEdit*>("lineEdit_folder")->setText(QDir::current().filePath("old"));
        QTest::mouseClick(imports->findChild<QPushButton*>("pushButton_check"), Qt::LeftButton);
        QVERIFY2(imports->summary().contains("Будет перенесено: номеров 1 из 1, шагов 1 из 1"),
                 qPrintable(imports->summary()));
        // The check alone must not create the store file. Only the import does.
        QVERIFY(!QFile::exists(QDir::current().filePath("production.sqlite")));
        QTest::mouseClick(imports->findChild<QPushButton*>("pushButton_import"), Qt::LeftButton);
        QVERIFY2(imports->summary().contains("Перенесено: номеров 1 из 1, шагов 1 из 1"),
                 qPrintable(imports->summary()));
        // A store opened afresh from the settings finds serial 1501 with the configured bench.
        // This shows the import wrote to that store, with that bench.
        QCOMPARE(ProductionStore(read_store_settings(SETTINGS)).allocation(1501)->bench, QStringLiteral("Стенд 9"));
        QVERIFY2(on_bus.desktop.critical_boxes.isEmpty(), qPrintable(on_bus.desktop.critical_boxes.join("; ")));
    }

    void exit_closes_the_window()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        window.show();
        // Shortcuts in Qt's default window context fire only in the active window, so the test
        // waits for activation before pressing Ctrl+Q.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window.isVisible());
    }

    void about_names_versions_and_folders()
    {
        WindowOnBus on_bus;
        LUMTA_App& window = *on_bus.window;
        window.action_about->trigger();
        QCOMPARE(on_bus.desktop.about_boxes.size(), 1);
        // The fake desktop records each about box as "title|text". Splitting on '|' gives the
        // title and the body.
        const QStringList box = on_bus.desktop.about_boxes.first().split('|');
        QCOMPARE(box[0], QStringLiteral("О программе"));
        const QString& text = box[1];
        const QString libmodbus = QStringLiteral("libmodbus %1.%2.%3")
                                      .arg(libmodbus_version_major)
                                      .arg(libmodbus_version_minor)
                                      .arg(libmodbus_version_micro);
        // The required pieces are: the application name and version, the Qt runtime version, the
        // libmodbus version from its macros, the libzip runtime version, and the test folder's
        // native path. path(QString()) ends in a separator, which chopped(1) drops.
        for (const QString& part : {QStringLiteral("LUMTA_configurator 1.0.1"), QStringLiteral("Qt ") + qVersion(),
                                    libmodbus, QStringLiteral("libzip ") + zip_libzip_version(),
                                    QDir::toNativeSeparators(on_bus.folder.path(QString()).chopped(1))})
            QVERIFY2(text.contains(part), qPrintable(part + " in " + text));
        // The working folder and the crash logs' folder, both named.
        QCOMPARE(text.count(QDir::toNativeSeparators(QDir::currentPath())), 2);
    }

    void profile_actions_follow_the_form_data()
    {
        // Three different ways the form becomes blocked. Each is undone by its own path below.
        QTest::addColumn<QString>("blocker");
        QTest::newRow("picture upload") << "upload";
        QTest::newRow("functional test") << "functional test";
        QTest::newRow("search window") << "search";
    }
    void profile_actions_follow_the_form()
    {
        QFETCH(QString, blocker);
        PolledWindow polled;
        LUMTA_App& window = *polled.window;
        for (QAction* action : profile_actions(window))
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));

        if (blocker == "upload") {
            // A 512 × 16 picture is chosen for input 1 and sending is allowed. Each request to the
            // simulated display is then delayed by 4 ms, so the upload thread is still running
            // when the actions are checked.
            polled.desktop.offer_picture(polled.folder.path("wide.png"), QImage(512, 16, QImage::Format_RGB888));
            window.open_image_input_clicked(1);
            window.checkBox_allow_image_sending_input1->setChecked(true);
            polled.bus.display().set_request_hook(
                [](const sim::Request&) { std::this_thread::sleep_for(std::chrono::milliseconds(4)); });
            window.pushButton_set_settings_input_clicked(1);
            QVERIFY(window.main_thread->isRunning());
        } else if (blocker == "functional test") {
            // Short pauses let the functional test end by itself, which the wait below depends on,
            // since nothing stops it.
            window.test_mode_pauses = {std::chrono::milliseconds(50), std::chrono::milliseconds(50)};
            window.pushButton_start_test_mode_clicked();
        } else {
            window.pushButton_device_search_clicked();
        }
        for (QAction* action : profile_actions(window))
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        // Actions outside the form stay enabled while the form is blocked.
        for (QAction* action : {window.action_traffic_log, window.action_about, window.action_exit})
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));

        if (blocker == "upload") {
            // Stopping the thread ends the upload. The input group becoming enabled again, within
            // 20 s, marks the form as unblocked.
            window.stop_thread();
            QVERIFY(QTest::qWaitFor([&window] { return window.groupBox_input_1->isEnabled(); }, 20000));
        } else if (blocker == "functional test") {
            QVERIFY(QTest::qWaitFor([&window] { return window.groupBox_input_1->isEnabled(); }, 20000));
        } else {
            // Back from the search the form waits for a poll.
            window.device_search_window->close();
            for (QAction* action : profile_actions(window))
                QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
            // Closing the search window is not enough; only a successful poll enables the actions
            // again.
            window.pushButton_send_mb_request_clicked();
        }
        for (QAction* action : profile_actions(window))
            QVERIFY2(action->isEnabled(), qPrintable(action->text()));
    }

    void profile_actions_wait_for_a_poll()
    {
        // The bus holds a display only at address 5, so no poll has succeeded yet and the actions
        // start disabled.
        WindowOnBus on_bus({display_at(5)});
        LUMTA_App& window = *on_bus.window;
        for (QAction* action : profile_actions(window))
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
        // No display at 127: the form stays blocked.
        window.pushButton_send_mb_request_clicked();
        for (QAction* action : profile_actions(window))
            QVERIFY2(!action->isEnabled(), qPrintable(action->text()));
    }
};

QTEST_MAIN(TestMainWindowMenus)
#include "test_main_window_menus.moc"
