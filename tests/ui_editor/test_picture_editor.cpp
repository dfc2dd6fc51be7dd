// The picture editor with the main window on a simulated display: a picture
// handed to an input is taken as a file chosen with the input's button, what the
// editor shows is what the display receives, drawing with the mouse and undo
// over text and pixels, the questions before work is lost, characters that are
// no letters, and the menu entries that open it.

#include "core/display_motion.h"
#include "core/picture_files.h"
#include "tests/ui_main/main_window_fixture.h"
#include "widgets/led_matrix.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace core;
using namespace services;
using namespace testing_support;

namespace {

// Test harness: a main window on the simulated bus whose picture editor dialogs are replaced by
// lambdas that record the texts shown and return the answers held in the fields below. A test sets
// those answers before the action that raises a question.
struct EditorOnBus {
    EditorOnBus()
    {
        // Error boxes are collected instead of shown; tests count them and search their texts.
        fixture.window->picture_editor_services.critical_box = [this](QWidget*, const QString&, const QString& text) {
            editor_boxes << text;
        };
        // The open dialog answers an empty name, as if nothing were chosen, until a test replaces
        // this lambda (unsaved_work_is_asked_about does).
        fixture.window->picture_editor_services.open_file_name = [](QWidget*, const QString&, const QString&,
                                                                    const QString&) { return QString(); };
        // Returns save_to as it is when the dialog is asked, so a test can set the target after
        // construction.
        fixture.window->picture_editor_services.save_file_name = [this](QWidget*, const QString&, const QString&,
                                                                        const QString&) { return save_to; };
        // Both kinds of question append to the same list, so questions.size() counts every
        // question asked, of either kind.
        fixture.window->picture_editor_services.save_question = [this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return save_answer;
        };
        fixture.window->picture_editor_services.yes_question = [this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return yes_answer;
        };
    }
    LUMTA_App& window() { return *fixture.window; }
    // The editor is created through the menu action on first use; later calls return that same
    // window.
    Picture_Editor_Window& editor()
    {
        if (!window().picture_editor_window)
            window().action_picture_editor->trigger();
        return *window().picture_editor_window;
    }
    // Clicks the request button so the window reads the device. The input group must be enabled
    // afterwards, because the inputs' buttons and use_for_input depend on it. A failing QVERIFY
    // here returns from poll only, but the test is already marked failed.
    void poll()
    {
        window().pushButton_send_mb_request_clicked();
        QVERIFY(window().groupBox_input_1->isEnabled());
    }
    // Enables picture sending for input 1, or for input 2 on any other value. Then it applies the
    // settings and waits up to 20 s for the stop button to hide and the input group to be enabled
    // again.
    void send_input(int input)
    {
        (input == 1 ? window().checkBox_allow_image_sending_input1 : window().checkBox_allow_image_sending_input2)
            ->setChecked(true);
        window().pushButton_set_settings_input_clicked(input);
        QTRY_VERIFY_WITH_TIMEOUT(window().pushButton_stop->isHidden() && window().groupBox_input_1->isEnabled(), 20000);
    }

    // Looked up by object name on every call; yields null if the editor has no such child.
    QLineEdit* line1() { return editor().findChild<QLineEdit*>("lineEdit_text_line1"); }
    // A stroke of the pencil from LED to LED.
    void stroke(const QPoint& from, const QPoint& to, QRgb colour)
    {
        // Tool and colour are set before the press, so the whole stroke is drawn with them; drag
        // and release both end at `to`.
        editor().set_tool(Picture_Editor_Window::Tool::Pencil);
        editor().set_drawing_colour(colour);
        editor().press(from);
        editor().drag(to);
        editor().release(to);
    }

    // Declared first; the constructor body only runs once every member exists, so the lambdas that
    // capture `this` see initialised lists and answers.
    WindowOnBus fixture;
    QStringList editor_boxes;
    QStringList questions;
    // Default answers are Cancel to a save question and no to a yes/no question, so a test that
    // prepares nothing keeps its work.
    QMessageBox::StandardButton save_answer = QMessageBox::Cancel;
    bool yes_answer = false;
    QString save_to;  // the save dialog's answer
};

// A single-line PictureText with every other field at its default, to compare with editor.text()
// and render_text().
PictureText text_of(const QString& line)
{
    PictureText text;
    text.lines = QStringList{line};
    return text;
}

// The channels depend on the position: red changes by 5 per column and green by 13 per row, so
// neighbouring pixels always differ. For example, pixel (1, 2) is (8, 27, 15).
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

// Each test builds its own EditorOnBus, so every window, editor and recorded answer starts fresh.
class TestPictureEditor : public QObject {
    Q_OBJECT

private slots:
    // "text" types a line into the editor; "import" opens a 40 x 20 pattern, which the editor cuts
    // and pads as the row name says.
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
        // Typing alone redraws the canvas: it must already equal the rendering of the editor's
        // text.
        if (source == "text") {
            editor.findChild<QLineEdit*>("lineEdit_text_line1")->setText("ПОЖАР");
            QCOMPARE(editor.canvas().image(), render_text(editor.text()).image);
        } else {
            const QString path = test.fixture.folder.path("odd.png");
            QVERIFY(pattern(40, 20).save(path));
            QVERIFY(editor.open_picture(path));
        }
        // Hands the canvas to input 1 as a file; no editor box may be shown.
        QVERIFY(editor.use_for_input(1));
        QCOMPARE(test.editor_boxes, QStringList());

        // The same file chosen for input 2 with its «Выбрать» button.
        const QString handed = DEVICE_SETTINGS.picture1_path;
        // The handed file lies in TEMP_FOLDER_PATH under a name taken from the input number.
        QCOMPARE(handed, QDir(TEMP_FOLDER_PATH).filePath("editor_input1.png"));
        // The desktop stub's file chooser returns the queued path, so input 2's button picks the
        // very file input 1 received.
        test.fixture.desktop.files_to_choose << handed;
        test.window().open_image_input_clicked(2);
        QCOMPARE(DEVICE_SETTINGS.picture2_path, handed);
        // Both inputs hold the canvas as an RGB bitmap.
        QCOMPARE(DEVICE_SETTINGS.picture1_bitmap, rgb_bitmap(editor.canvas().image()));
        QCOMPARE(DEVICE_SETTINGS.picture2_bitmap, DEVICE_SETTINGS.picture1_bitmap);
        QCOMPARE(test.window().label_image_path_input1->text(), QStringLiteral("editor_input1.png"));
        QCOMPARE(test.window().label_image_path_input2->text(), test.window().label_image_path_input1->text());
        // Reads the pixmap of the label inside an input's scroll area; the area's widget is taken
        // to be a QLabel.
        const auto preview = [&](QScrollArea* area) {
            return qobject_cast<QLabel*>(area->widget())->pixmap(Qt::ReturnByValue).toImage();
        };
        // Both previews are 192 x 64 and show the same picture.
        QCOMPARE(preview(test.window().scrollArea_1).size(), QSize(192, 64));
        QCOMPARE(preview(test.window().scrollArea_1), preview(test.window().scrollArea_2));
        // A picture the editor made fits: no size warning, whatever it was made from.
        QCOMPARE(test.fixture.desktop.warning_boxes, QStringList());
        // Sending picks nothing new: the choice is left to «Отправлять изображение».
        QVERIFY(!test.window().checkBox_allow_image_sending_input1->isChecked());
    }

    // Without a poll, handing to input 2 is refused with one box telling the user to poll first,
    // and the input's setting and label stay empty.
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

    // Sizes for three cases: kept as it is, padded with black rows below, and cut past 512
    // columns.
    void the_display_receives_what_the_editor_shows_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::newRow("48 x 16 as it is") << QSize(48, 16);
        QTest::newRow("wide and low: black rows below") << QSize(100, 10);
        QTest::newRow("wider than 512: cut") << QSize(600, 16);
    }
    // Checks that the canvas, the editor's view, the simulated display's stored picture and the
    // bitmap made from the original file all agree. So import in the editor and upload of the file
    // give the same pixels.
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
        // The picture input 1 received, read back from the simulated display after sending.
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
        // The blank canvas, which two undos must bring back.
        const QImage before = editor.canvas().image();
        widgets::LedMatrix* const view = editor.canvas_view();
        editor.set_tool(Picture_Editor_Window::Tool::Pencil);
        editor.set_drawing_colour(qRgb(0, 0, 255));
        // QTest's mouse moves carry no button: the events as the window system sends them.
        const auto mouse = [view](QEvent::Type type, const QPoint& at, Qt::MouseButtons buttons) {
            QMouseEvent event(type, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
            QApplication::sendEvent(view, &event);
        };
        // Press at LED (2, 3) and a single move to (9, 3): the pencil must colour every LED from x
        // = 2 to 9 on row 3, not only the end points.
        mouse(QEvent::MouseButtonPress, view->led_centre(2, 3), Qt::LeftButton);
        mouse(QEvent::MouseMove, view->led_centre(9, 3), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, view->led_centre(9, 3), Qt::NoButton);
        for (int x = 2; x <= 9; ++x)
            QCOMPARE(editor.canvas().image().pixel(x, 3), qRgb(0, 0, 255));
        QCOMPARE(view->frame(), editor.canvas().image());
        // A rectangle from (20, 1) to (30, 14) with no move between; the corner at the release
        // point is coloured.
        editor.set_tool(Picture_Editor_Window::Tool::Rectangle);
        mouse(QEvent::MouseButtonPress, view->led_centre(20, 1), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, view->led_centre(30, 14), Qt::NoButton);
        QCOMPARE(editor.canvas().image().pixel(30, 14), qRgb(0, 0, 255));
        // One undo step for the line and one for the rectangle bring back the blank canvas, and
        // the view follows.
        editor.undo();
        editor.undo();
        QCOMPARE(editor.canvas().image(), before);
        QCOMPARE(view->frame(), before);
    }

    // `pasted` goes after «ГАЗ»; `told` is the text the warning must contain.
    void characters_that_are_no_letters_are_told_not_drawn_data()
    {
        QTest::addColumn<QString>("pasted");  // after «ГАЗ»
        QTest::addColumn<QString>("told");
        QTest::newRow("tab") << "\t"
                             << "табуляция (U+0009)";
        QTest::newRow("line feed") << "\n"
                                   << "перевод строки (U+000A)";
        QTest::newRow("Esc") << "\x1b"
                             << "управляющий знак Esc (U+001B)";
        QTest::newRow("U+0001") << QString(QChar(1)) << "управляющий знак (U+0001)";
        QTest::newRow("replacement character") << QString(QChar(0xfffd)) << "знак замены";
        QTest::newRow("letter the font lacks") << "火"
                                               << "нет знака «火»";
    }
    // A character that cannot be drawn stays in the field but changes no pixel. Saving, handing to
    // an input and adding to the library are then refused, and a single undo removes the
    // character.
    void characters_that_are_no_letters_are_told_not_drawn()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, told);
        EditorOnBus test;
        test.poll();
        Picture_Editor_Window& editor = test.editor();
        test.line1()->setText("ГАЗ");
        const QImage gas = editor.canvas().image();
        QCOMPARE(gas, render_text(text_of("ГАЗ")).image);
        // Moves the cursor to the end without selecting, then inserts as a paste does.
        test.line1()->end(false);
        test.line1()->insert(pasted);  // as a paste puts it in

        // Told where it is and what it is; the picture stays as it was, the field keeps what was typed.
        QCOMPARE(test.line1()->text(), "ГАЗ" + pasted);
        // The canvas keeps the three letters already drawn.
        QCOMPARE(editor.canvas().image(), gas);
        QVERIFY2(editor.text_warning().contains("строка 1, знак 4") && editor.text_warning().contains(told),
                 qPrintable(editor.text_warning()));
        QCOMPARE(editor.findChild<QLabel*>("label_text_warning")->text(), editor.text_warning());

        // Neither saved nor handed to an input: the picture would not show its text.
        const QString path = test.fixture.folder.path("gas.png");
        // Neither the picture nor its sidecar file may be written.
        QVERIFY(!editor.save_picture_as(path));
        QVERIFY(!QFile::exists(path) && !QFile::exists(sidecar_path(path)));
        QVERIFY(!editor.use_for_input(1));
        QVERIFY(DEVICE_SETTINGS.picture1_path.isEmpty());
        // Nor kept in the library to start from.
        QVERIFY(!editor.save_to_library("Газ"));
        QVERIFY(!QFile::exists(USER_TEXTS_PATH));
        // Three boxes: save and input say the text is not drawn, the library says it is not saved,
        // and each names the character.
        QCOMPARE(test.editor_boxes.size(), 3);
        for (const QString& box : test.editor_boxes.mid(0, 2))
            QVERIFY2(box.contains("текст не нарисован") && box.contains(told), qPrintable(box));
        QVERIFY2(test.editor_boxes[2].startsWith("Текст не сохранён") && test.editor_boxes[2].contains(told),
                 qPrintable(test.editor_boxes[2]));

        // One step back, and the text and its picture agree again.
        editor.undo();
        // The insert was a single undo step: one undo restores «ГАЗ» and clears the warning.
        QCOMPARE(test.line1()->text(), "ГАЗ");
        QCOMPARE(editor.text_warning(), QString());
        // Saving now works; the sidecar holds the line and the file holds the same pixels.
        QVERIFY(editor.save_picture_as(path));
        QFile sidecar(sidecar_path(path));
        QVERIFY(sidecar.open(QIODevice::ReadOnly));
        QCOMPARE(text_from_json(sidecar.readAll(), path).lines, QStringList{"ГАЗ"});
        QCOMPARE(QImage(path).convertToFormat(QImage::Format_RGB888), gas);
    }

    // A centred text too wide for the canvas loses both ends; aligned left it loses only its end.
    void a_centred_text_cut_at_both_ends_says_so()
    {
        EditorOnBus test;
        test.line1()->setText("НЕ ВХОДИТЬ");
        QVERIFY2(test.editor().text_warning().contains("обрезаны его начало и конец"),
                 qPrintable(test.editor().text_warning()));
        test.editor().findChild<QComboBox*>("comboBox_align")->setCurrentIndex(0);  // «Слева»
        QVERIFY2(test.editor().text_warning().contains("обрезан его конец"), qPrintable(test.editor().text_warning()));
    }

    // The steps are typing «ГАЗ», green, a stroke, then «ГАЗ!» replacing the drawing. Each undo
    // takes one step back, restoring fields and pixels together, and redo replays the replacement
    // without asking again.
    void undo_brings_back_the_text_fields_with_the_pixels()
    {
        EditorOnBus test;
        Picture_Editor_Window& editor = test.editor();
        const QImage blank = editor.canvas().image();
        auto* const colour = editor.findChild<QComboBox*>("comboBox_text_colour");
        test.line1()->setText("ГАЗ");
        colour->setCurrentIndex(1);  // «Зелёный»
        PictureText green = text_of("ГАЗ");
        green.colour = display_colour("green");
        QCOMPARE(editor.text(), green);
        test.stroke({0, 0}, {47, 0}, qRgb(0, 0, 255));
        const QImage drawn = editor.canvas().image();
        // Yes to the question, so typing over the stroke replaces the drawing; it is asked once.
        test.yes_answer = true;
        test.line1()->setText("ГАЗ!");
        QCOMPARE(test.questions.size(), 1);

        // Checks the editor's text, the field, the canvas and the view together.
        const auto shows = [&](const PictureText& text, const QImage& image) {
            QCOMPARE(editor.text(), text);
            QCOMPARE(test.line1()->text(), text.lines.first());
            QCOMPARE(editor.canvas().image(), image);
            QCOMPARE(editor.canvas_view()->frame(), image);
        };
        // Undoes the replacement: green «ГАЗ» with the stroke.
        editor.undo();
        shows(green, drawn);
        editor.undo();
        shows(green, render_text(green).image);
        // Undoes the colour: the default colour comes back in the field and the rendering.
        editor.undo();
        shows(text_of("ГАЗ"), render_text(text_of("ГАЗ")).image);
        // Undoes the typing: an empty text and the blank canvas.
        editor.undo();
        shows(text_of(""), blank);
        editor.redo();
        editor.redo();
        editor.redo();
        shows(green, drawn);
        // Undoing asks nothing, and no step was added by showing the fields.
        QCOMPARE(test.questions.size(), 1);
        editor.redo();
        PictureText exclaimed = green;
        exclaimed.lines = QStringList{"ГАЗ!"};
        shows(exclaimed, render_text(exclaimed).image);
    }

    // Ctrl+Z in the field goes to the editor's history: first it undoes the stroke, keeping «GAS»,
    // then it removes one typed letter. Two Ctrl+Y redo the letter and then the stroke.
    void ctrl_z_in_a_text_field_undoes_in_the_one_history()
    {
        EditorOnBus test;
        Picture_Editor_Window& editor = test.editor();
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        test.line1()->setFocus();
        QTest::keyClicks(test.line1(), "GAS");  // QTest types Latin letters only
        const QImage gas = editor.canvas().image();
        QCOMPARE(gas, render_text(text_of("GAS")).image);
        test.stroke({0, 15}, {47, 15}, qRgb(0, 0, 255));
        const QImage drawn = editor.canvas().image();
        // The field's own undo would take the last letter away and keep the stroke.
        QTest::keyClick(test.line1(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(test.line1()->text(), "GAS");
        QCOMPARE(editor.canvas().image(), gas);
        QTest::keyClick(test.line1(), Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(test.line1()->text(), "GA");
        QCOMPARE(editor.canvas().image(), render_text(text_of("GA")).image);
        QTest::keyClick(test.line1(), Qt::Key_Y, Qt::ControlModifier);
        QTest::keyClick(test.line1(), Qt::Key_Y, Qt::ControlModifier);
        QCOMPARE(test.line1()->text(), "GAS");
        QCOMPARE(editor.canvas().image(), drawn);
        QCOMPARE(test.questions, QStringList());
    }

    // Yes or no to the question, with the new text either typed or taken from library entry 0.
    void a_text_over_pixels_drawn_by_hand_asks_first_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::addColumn<bool>("from_library");
        QTest::newRow("typed, replaced") << true << false;
        QTest::newRow("typed, drawing kept") << false << false;
        QTest::newRow("from the library, replaced") << true << true;
        QTest::newRow("from the library, drawing kept") << false << true;
    }
    void a_text_over_pixels_drawn_by_hand_asks_first()
    {
        QFETCH(bool, replace);
        QFETCH(bool, from_library);
        EditorOnBus test;
        Picture_Editor_Window& editor = test.editor();
        test.line1()->setText("ГАЗ");
        test.stroke({0, 15}, {47, 15}, qRgb(0, 0, 255));
        const QImage drawn = editor.canvas().image();
        test.yes_answer = replace;
        if (from_library)
            editor.take_from_library(0);  // «ПОЖАР»
        else
            test.line1()->setText("ГАЗ!");
        // One question, warning that the hand drawing will be lost.
        QCOMPARE(test.questions.size(), 1);
        QVERIFY2(test.questions.first().contains("нарисованное вручную пропадёт"), qPrintable(test.questions.first()));
        const QString wanted = from_library ? "ПОЖАР" : "ГАЗ!";
        // On yes, the canvas becomes the rendering of the new text.
        if (replace) {
            QCOMPARE(test.line1()->text(), wanted);
            QCOMPARE(editor.canvas().image(), render_text(editor.text()).image);
            // The picture is the text now: the next letter asks nothing.
            test.line1()->setText(wanted + "!");
            QCOMPARE(test.questions.size(), 1);
            QCOMPARE(editor.canvas().image(), render_text(editor.text()).image);
        } else {
            // The fields go back to the text the drawing was made on, so that the two agree.
            QCOMPARE(test.line1()->text(), "ГАЗ");
            QCOMPARE(editor.text(), text_of("ГАЗ"));
            QCOMPARE(editor.canvas().image(), drawn);
        }
    }

    // Four actions, each with save, discard or cancel over unsaved work, plus an all-saved row
    // where no question must come.
    void unsaved_work_is_asked_about_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("unsaved");  // work to lose before the action
        for (const char* action : {"open", "input's picture", "close", "close the main window"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1, save").arg(action)))
                << action << int(QMessageBox::Save) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, discard").arg(action)))
                << action << int(QMessageBox::Discard) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, cancel").arg(action)))
                << action << int(QMessageBox::Cancel) << true;
            QTest::newRow(qPrintable(QStringLiteral("%1, all saved").arg(action)))
                << action << int(QMessageBox::Cancel) << false;
        }
    }
    void unsaved_work_is_asked_about()
    {
        QFETCH(QString, action);
        QFETCH(int, answer);
        QFETCH(bool, unsaved);
        EditorOnBus test;
        test.poll();
        // The input's picture: a file of another text.
        const QString other = test.fixture.folder.path("other.png");
        save_picture(render_text(text_of("ДЫМ")).image, other, nullptr);
        test.fixture.desktop.files_to_choose << other;
        test.window().open_image_input_clicked(1);
        // Later open dialogs answer `other`, captured by reference; it lives until the test ends.
        test.fixture.window->picture_editor_services.open_file_name = [&](QWidget*, const QString&, const QString&,
                                                                          const QString&) { return other; };

        Picture_Editor_Window& editor = test.editor();
        test.window().show();
        editor.show();
        test.line1()->setText("ПОЖАР");
        test.stroke({0, 0}, {5, 0}, qRgb(0, 255, 0));
        const QImage work = editor.canvas().image();
        test.save_to = test.fixture.folder.path("work.png");
        // Saved work: the window is unmodified, and the file is removed so that a later save would
        // show up again.
        if (!unsaved) {
            QVERIFY(editor.save_picture_as(test.save_to));
            QVERIFY(!editor.isWindowModified());
            QFile::remove(test.save_to);
        } else {
            QVERIFY(editor.isWindowModified());
        }
        test.save_answer = static_cast<QMessageBox::StandardButton>(answer);

        // Stays false for the input's picture, whose menu trigger returns no result.
        bool done = false;
        if (action == "open")
            done = editor.open_picture(other);
        else if (action == "input's picture")
            test.window().action_edit_picture_input[0]->trigger();
        else if (action == "close")
            done = editor.close();
        else
            done = test.window().close();

        // A question only when there was unsaved work.
        QCOMPARE(test.questions.size(), unsaved ? 1 : 0);
        // Work stays only on cancel over unsaved work. For example, "close, discard" gives kept
        // false: the close succeeds and the editor hides.
        const bool kept = unsaved && answer == QMessageBox::Cancel;
        // Saved only when asked to: the work with its text.
        QCOMPARE(QFile::exists(test.save_to), unsaved && answer == QMessageBox::Save);
        if (QFile::exists(test.save_to)) {
            QCOMPARE(QImage(test.save_to).convertToFormat(QImage::Format_RGB888), work);
            QFile sidecar(sidecar_path(test.save_to));
            QVERIFY(sidecar.open(QIODevice::ReadOnly));
            QCOMPARE(text_from_json(sidecar.readAll(), test.save_to).lines, QStringList{"ПОЖАР"});
        }
        // Opening either way keeps the editor shown: with the work after cancel, otherwise with
        // «ДЫМ» from `other`, its path and no modification.
        if (action == "open" || action == "input's picture") {
            if (action == "open")
                QCOMPARE(done, !kept);
            QVERIFY(editor.isVisible());
            QCOMPARE(editor.canvas().image(), kept ? work : render_text(text_of("ДЫМ")).image);
            QCOMPARE(editor.picture_path(), kept ? QString() : other);
            QCOMPARE(editor.isWindowModified(), kept);
        } else {
            QCOMPARE(done, !kept);
            QCOMPARE(editor.isVisible(), kept);
            if (action == "close the main window")
                QCOMPARE(test.window().isVisible(), kept);
            // Work dropped is dropped: the editor opens next time on a new picture.
            const bool dropped = unsaved && answer == QMessageBox::Discard;
            QCOMPARE(editor.canvas().image(), dropped ? render_text(text_of("")).image : work);
            QCOMPARE(editor.text(), dropped ? PictureText() : text_of("ПОЖАР"));
        }
    }

    // An auto-width text makes a 168-column canvas. In mode 2 each speed gives a moving preview
    // whose frame at one ticker delay is motion_frame's and differs from time 0. Mode 0 stands
    // still on the top-left 48 x 16 at any time.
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
            // Speed n reads table entry n - 1: speed 1 is entry 0, speed 10 is entry 9.
            QCOMPARE(motion.ticker_speed, TICKER_MODE_SPEED[static_cast<size_t>(speed - 1)].second.ticker_mode_speed);
            // One shift after its delay.
            QCOMPARE(editor.preview_frame(motion.ticker_speed), motion_frame(editor.canvas().image(), motion, motion.ticker_speed));
            QVERIFY(editor.preview_frame(0) != editor.preview_frame(motion.ticker_speed));
        }
        editor.set_preview(0, 1);
        QVERIFY(!editor.preview_moves());
        QCOMPARE(editor.preview_frame(12345), editor.canvas().image().copy(0, 0, 48, 16));
    }

    // A picture saved with its text (two lines, fixed-8, yellow) is chosen for input 2. The second
    // menu action opens the editor on that file with the text restored.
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

// QTEST_MAIN provides main(); the moc include is needed because the Q_OBJECT class is defined in
// this .cpp file.
QTEST_MAIN(TestPictureEditor)
#include "test_picture_editor.moc"
