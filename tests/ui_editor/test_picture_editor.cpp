// The picture editor with the main window on a simulated display: a picture
// handed to an input is taken as a file chosen with the input's button, what the
// editor shows is what the display receives, drawing with the mouse and undo,
// and the menu entries that open it.

#include "core/display_motion.h"
#include "core/picture_files.h"
#include "tests/ui_main/main_window_fixture.h"
#include "widgets/led_matrix.h"

#include <QAction>
#include <QLineEdit>
#include <QtTest>

using namespace core;
using namespace services;
using namespace testing_support;

namespace {

struct EditorOnBus {
    EditorOnBus()
    {
        fixture.window->picture_editor_services.critical_box = [this](QWidget*, const QString&, const QString& text) {
            editor_boxes << text;
        };
        fixture.window->picture_editor_services.open_file_name = [](QWidget*, const QString&, const QString&,
                                                                    const QString&) { return QString(); };
    }
    LUMTA_App& window() { return *fixture.window; }
    Picture_Editor_Window& editor()
    {
        if (!window().picture_editor_window)
            window().action_picture_editor->trigger();
        return *window().picture_editor_window;
    }
    void poll()
    {
        window().pushButton_send_mb_request_clicked();
        QVERIFY(window().groupBox_input_1->isEnabled());
    }
    void send_input(int input)
    {
        (input == 1 ? window().checkBox_allow_image_sending_input1 : window().checkBox_allow_image_sending_input2)
            ->setChecked(true);
        window().pushButton_set_settings_input_clicked(input);
        QTRY_VERIFY_WITH_TIMEOUT(window().pushButton_stop->isHidden() && window().groupBox_input_1->isEnabled(), 20000);
    }

    WindowOnBus fixture;
    QStringList editor_boxes;
};

QImage pattern(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            image.setPixel(x, y, qRgb((x * 5 + 3) % 256, (y * 13 + 1) % 256, (x + y * 7) % 256));
    }
    return image;
}

}  // namespace

class TestPictureEditor : public QObject {
    Q_OBJECT

private slots:
    void use_for_input_is_a_file_chosen_for_the_input_data()
    {
        QTest::addColumn<QString>("source");  // "text" or a picture imported into the editor
        QTest::newRow("a text") << "text";
        QTest::newRow("an imported picture cut and padded") << "import";
    }
    void use_for_input_is_a_file_chosen_for_the_input()
    {
        QFETCH(QString, source);
        EditorOnBus test;
        test.poll();
        Picture_Editor_Window& editor = test.editor();
        if (source == "text") {
            editor.findChild<QLineEdit*>("lineEdit_text_line1")->setText("ПОЖАР");
            QCOMPARE(editor.canvas().image(), render_text(editor.text()).image);
        } else {
            const QString path = test.fixture.folder.path("odd.png");
            QVERIFY(pattern(40, 20).save(path));
            QVERIFY(editor.open_picture(path));
        }
        QVERIFY(editor.use_for_input(1));
        QCOMPARE(test.editor_boxes, QStringList());

        // The same file chosen for input 2 with its «Выбрать» button.
        const QString handed = DEVICE_SETTINGS.picture1_path;
        QCOMPARE(handed, QDir(TEMP_FOLDER_PATH).filePath("editor_input1.png"));
        test.fixture.desktop.files_to_choose << handed;
        test.window().open_image_input_clicked(2);
        QCOMPARE(DEVICE_SETTINGS.picture2_path, handed);
        QCOMPARE(DEVICE_SETTINGS.picture1_bitmap, rgb_bitmap(editor.canvas().image()));
        QCOMPARE(DEVICE_SETTINGS.picture2_bitmap, DEVICE_SETTINGS.picture1_bitmap);
        QCOMPARE(test.window().label_image_path_input1->text(), QStringLiteral("editor_input1.png"));
        QCOMPARE(test.window().label_image_path_input2->text(), test.window().label_image_path_input1->text());
        const auto preview = [&](QScrollArea* area) {
            return qobject_cast<QLabel*>(area->widget())->pixmap(Qt::ReturnByValue).toImage();
        };
        QCOMPARE(preview(test.window().scrollArea_1).size(), QSize(192, 64));
        QCOMPARE(preview(test.window().scrollArea_1), preview(test.window().scrollArea_2));
        // A picture the editor made fits: no size warning, whatever it was made from.
        QCOMPARE(test.fixture.desktop.warning_boxes, QStringList());
        // Sending picks nothing new: the choice is left to «Отправлять изображение».
        QVERIFY(!test.window().checkBox_allow_image_sending_input1->isChecked());
    }

    void no_picture_is_handed_to_an_input_that_cannot_choose_one()
    {
        EditorOnBus test;  // not polled: the inputs' buttons are disabled
        Picture_Editor_Window& editor = test.editor();
        editor.findChild<QLineEdit*>("lineEdit_text_line1")->setText("ГАЗ");
        QVERIFY(!editor.use_for_input(2));
        QCOMPARE(test.editor_boxes.size(), 1);
        QVERIFY2(test.editor_boxes.first().contains("сначала «Опрос»"), qPrintable(test.editor_boxes.first()));
        QVERIFY(DEVICE_SETTINGS.picture2_path.isEmpty());
        QCOMPARE(test.window().label_image_path_input2->text(), QStringLiteral("Изображение не выбрано"));
    }

    void the_display_receives_what_the_editor_shows_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("48 x 16 as it is") << QSize(48, 16);
        QTest::newRow("wide and low: black rows below") << QSize(100, 10);
        QTest::newRow("wider than 512: cut") << QSize(600, 16);
    }
    void the_display_receives_what_the_editor_shows()
    {
        QFETCH(QSize, size);
        EditorOnBus test;
        test.poll();
        const QString path = test.fixture.folder.path("imported.bmp");
        QVERIFY(pattern(size.width(), size.height()).save(path));
        Picture_Editor_Window& editor = test.editor();
        QVERIFY(editor.open_picture(path));
        // What the editor shows, LED by LED, is its canvas.
        QCOMPARE(editor.canvas_view()->frame(), editor.canvas().image());
        QVERIFY(editor.use_for_input(1));
        test.send_input(1);
        const sim::Picture stored = test.fixture.bus.display().state().picture_input1;
        QCOMPARE(stored.width, editor.canvas().width());
        QCOMPARE(stored.bitmap, rgb_bitmap(editor.canvas().image()));
        // And what lumta-ctl upload sends of the file itself.
        QCOMPARE(stored.bitmap, display_bitmap_of_file(path));
    }

    void drawing_with_the_mouse_and_undo()
    {
        EditorOnBus test;
        Picture_Editor_Window& editor = test.editor();
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const QImage before = editor.canvas().image();
        widgets::LedMatrix* const view = editor.canvas_view();
        editor.set_tool(Picture_Editor_Window::Tool::Pencil);
        editor.set_drawing_colour(qRgb(0, 0, 255));
        // QTest's mouse moves carry no button: the events as the window system sends them.
        const auto mouse = [view](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(view, &event);
        };
        mouse(QEvent::MouseButtonPress, view->led_centre(2, 3), Qt::LeftButton);
        mouse(QEvent::MouseMove, view->led_centre(9, 3), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, view->led_centre(9, 3), Qt::NoButton);
        for (int x = 2; x <= 9; ++x)
            QCOMPARE(editor.canvas().image().pixel(x, 3), qRgb(0, 0, 255));
        QCOMPARE(view->frame(), editor.canvas().image());
        editor.set_tool(Picture_Editor_Window::Tool::Rectangle);
        mouse(QEvent::MouseButtonPress, view->led_centre(20, 1), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, view->led_centre(30, 14), Qt::NoButton);
        QCOMPARE(editor.canvas().image().pixel(30, 14), qRgb(0, 0, 255));
        editor.undo();
        editor.undo();
        QCOMPARE(editor.canvas().image(), before);
        QCOMPARE(view->frame(), before);
    }

    void preview_moves_as_the_simulated_display_would()
    {
        EditorOnBus test;
        Picture_Editor_Window& editor = test.editor();
        PictureText text;
        text.lines = QStringList{"АВТОМАТИКА ОТКЛЮЧЕНА!"};
        text.width = TextWidth::Auto;
        editor.draw_text(text);
        QCOMPARE(editor.canvas().width(), 168);
        QVERIFY(editor.text_warning().isEmpty());
        for (int speed = 1; speed <= 10; ++speed) {
            editor.set_preview(2, speed);
            QVERIFY(editor.preview_moves());
            const PictureMotion motion = motion_of_mode(2, speed);
            QCOMPARE(motion.ticker_speed, TICKER_MODE_SPEED[static_cast<size_t>(speed - 1)].second.ticker_mode_speed);
            // One shift after its delay.
            QCOMPARE(editor.preview_frame(motion.ticker_speed), motion_frame(editor.canvas().image(), motion, motion.ticker_speed));
            QVERIFY(editor.preview_frame(0) != editor.preview_frame(motion.ticker_speed));
        }
        editor.set_preview(0, 1);
        QVERIFY(!editor.preview_moves());
        QCOMPARE(editor.preview_frame(12345), editor.canvas().image().copy(0, 0, 48, 16));
    }

    void menu_opens_the_input_picture_with_its_text()
    {
        EditorOnBus test;
        test.poll();
        // A picture saved by the editor, chosen for input 2 with the input's button.
        const QString path = test.fixture.folder.path("gas.png");
        PictureText text;
        text.lines = QStringList{"ГАЗ", "УХОДИ!"};
        text.face = "fixed-8";
        text.colour = display_colour("yellow");
        save_picture(render_text(text).image, path, &text);
        test.fixture.desktop.files_to_choose << path;
        test.window().open_image_input_clicked(2);

        test.window().action_edit_picture_input[1]->trigger();
        Picture_Editor_Window* const editor = test.window().picture_editor_window;
        QVERIFY(editor && editor->isVisible());
        QCOMPARE(editor->picture_path(), path);
        QCOMPARE(editor->text(), text);
        QCOMPARE(editor->canvas().image(), render_text(text).image);
    }
};

QTEST_MAIN(TestPictureEditor)
#include "test_picture_editor.moc"
