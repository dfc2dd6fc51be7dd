// Choosing the picture of an alarm input: the size check, cutting and black
// padding, the copy in TEMP, the bitmap, the preview, and the mouse on it.

#include "core/console.h"
#include "core/utils.h"
#include "tests/support/file_bytes.h"
#include "tests/ui_main/main_window_fixture.h"

#include <QBuffer>
#include <QtTest>

using namespace services;
using namespace widgets;

using namespace testing_support;

namespace {

// The warning exactly as the fake desktop records it, in the form "title|text".
const QString SIZE_WARNING = QStringLiteral(
    "Предупреждение|Размер изображения скорректирован.\nРекомендуется использовать изображение размерами не более 16х512.");

// Every pixel lit, so that black padding shows.
QImage lit_image(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(1 + x % 250, 1 + y % 250, 200));
    }
    return image;
}

QRgb pixel_of(const PictureBitmap& bitmap, int width, int x, int y)
{
    // The bitmap is row-major with 3 bytes per pixel, read as red, green, blue. For example, x =
    // 2, y = 1 at width 48 starts at byte (48 + 2) × 3 = 150.
    const auto* bytes = reinterpret_cast<const unsigned char*>(bitmap.constData()) + (y * width + x) * 3;
    return qRgb(bytes[0], bytes[1], bytes[2]);
}

// A one-bit picture: large in pixels, a few kilobytes as PNG.
QByteArray mono_png(int width, int height)
{
    // The second colour fills every pixel, so the PNG stays small while its header carries the
    // full size. qFatal is used because QVERIFY needs a void function.
    QImage image(width, height, QImage::Format_Mono);
    image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    image.fill(1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        qFatal("cannot make a PNG");
    return bytes;
}

struct PictureWindow {
    // One port is offered and the window is unblocked directly with unblock_gui, so the picture
    // controls work without a poll.
    PictureWindow()
    {
        desktop.ports = QStringList{"COM1"};
        window = std::make_unique<LUMTA_App>(desktop.services());
        window->unblock_gui();
    }
    QString offer(const QString& name, const QImage& image)
    {
        // The returned path is the one the window later receives from its file dialog, as
        // size_check compares it with picture1_path.
        return desktop.offer_picture(folder.path(name), image);
    }
    QLabel* preview(int input) const
    {
        // Null while the area holds no QLabel, as it does before any choice.
        return qobject_cast<QLabel*>((input == 1 ? window->scrollArea_1 : window->scrollArea_2)->widget());
    }

    // Members are destroyed in reverse order, so the window and the desktop go before the working
    // folder.
    WorkingFolder folder;
    FakeDesktop desktop;
    std::unique_ptr<LUMTA_App> window;
};

}  // namespace

class TestMainWindowPictures : public QObject {
    Q_OBJECT

private slots:
    void size_check_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("fitted");
        QTest::addColumn<bool>("corrected");
        // The fitted size is at least 48 and at most 512 wide, and always 16 tall. Narrower
        // pictures are padded on the right, wider ones cut, taller ones keep their top rows, and
        // shorter ones are padded below.
        QTest::newRow("48 x 16 unchanged") << "a.bmp" << QSize(48, 16) << QSize(48, 16) << false;
        QTest::newRow("512 x 16 unchanged") << "b.png" << QSize(512, 16) << QSize(512, 16) << false;
        QTest::newRow("513 x 16 cut") << "c.png" << QSize(513, 16) << QSize(512, 16) << true;
        QTest::newRow("40 x 16 padded right") << "d.bmp" << QSize(40, 16) << QSize(48, 16) << true;
        QTest::newRow("100 x 20 top rows kept") << "e.png" << QSize(100, 20) << QSize(100, 16) << true;
        QTest::newRow("100 x 10 padded below") << "f.bmp" << QSize(100, 10) << QSize(100, 16) << true;
        QTest::newRow("600 x 8 cut and padded") << "g.png" << QSize(600, 8) << QSize(512, 16) << true;
    }
    void size_check()
    {
        QFETCH(QString, name);
        QFETCH(QSize, size);
        QFETCH(QSize, fitted);
        QFETCH(bool, corrected);
        PictureWindow fixture;
        const QString path = fixture.offer(name, lit_image(size.width(), size.height()));
        ConsoleCapture console;
        fixture.window->open_image_input_clicked(1);

        // A corrected picture is saved as TEMP/cropped_<name>. An unchanged one keeps the path
        // that was chosen.
        const QString expected_path = corrected ? QStringLiteral("TEMP/cropped_") + name : path;
        QCOMPARE(DEVICE_SETTINGS.picture1_path, expected_path);
        QCOMPARE(fixture.window->label_image_path_input1->text(), corrected ? "cropped_" + name : name);
        QCOMPARE(fixture.desktop.warning_boxes, corrected ? QStringList{SIZE_WARNING} : QStringList());
        if (corrected) {
            QCOMPARE(QImage(expected_path).size(), fitted);
            QVERIFY(console.lines().filter(QRegularExpression("^Изображение преобразовано: ")).size() == 1);
        }
        const PictureBitmap& bitmap = DEVICE_SETTINGS.picture1_bitmap;
        // Each column takes 16 rows × 3 bytes = 48 bytes, so a 100 × 16 result holds 4800 bytes.
        QCOMPARE(bitmap.size(), fitted.width() * 48);
        for (int y = 0; y < fitted.height(); ++y) {
            // Three columns are sampled: the first, the last column that exists in both source and
            // result, and the last fitted column. For a 40-wide source these are 0, 39 and 47, and
            // column 47 must be black.
            for (int x : {0, std::min(size.width(), fitted.width()) - 1, fitted.width() - 1}) {
                const bool inside = x < size.width() && y < size.height();
                const QRgb expected = inside ? lit_image(size.width(), size.height()).pixel(x, y) : qRgb(0, 0, 0);
                QCOMPARE(pixel_of(bitmap, fitted.width(), x, y), expected);
            }
        }
        // Four times the display's height, sharp.
        QCOMPARE(fixture.preview(1)->pixmap(Qt::ReturnByValue).size(), QSize(fitted.width() * 4, 64));
        // Scaling and resizing are both off, so the label keeps that size instead of being
        // stretched.
        QVERIFY(!fixture.preview(1)->hasScaledContents());
        QVERIFY(!fixture.window->scrollArea_1->widgetResizable());
    }

    // The size is taken from the file's header before the picture is decoded.
    void refused_picture_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("refusal");  // %1: the file's path
        const QString too_big =
            QStringLiteral("Изображение %1 слишком большое: %2 пикселей, допускается не более 16777216 пикселей");
        // arg("%1", size) fills only %2 and leaves %1 in place for the file's path at the check.
        // 16384 × 16384 is far above the limit of 16777216 pixels.
        QTest::newRow("BMP header of 16384 x 16384, no pixels")
            << "huge.bmp" << bmp_header(16384, 16384) << too_big.arg("%1", "16384х16384");
        QTest::newRow("BMP header of 5000 x 5000, no pixels")
            << "photo.bmp" << bmp_header(5000, 5000) << too_big.arg("%1", "5000х5000");
        // Stored top row first: the height is negative in the header.
        QTest::newRow("BMP header of 12386352 x -18, no pixels")
            << "strip.bmp" << bmp_header(12386352, -18) << too_big.arg("%1", "12386352х18");
        // 4097 × 4096 is 16781312 pixels, 4096 over the limit. Exactly 4096 × 4096 is accepted in
        // largest_picture_is_cut.
        QTest::newRow("PNG of 4097 x 4096") << "big.png" << mono_png(4097, 4096) << too_big.arg("%1", "4097х4096");
        // Its header gives a frame of 1 x 1791; the reader decodes a screen of 65535 x 1791.
        QTest::newRow("GIF of 34 bytes named .png")
            << "tiny.png"
            << QByteArray::fromHex("474946383961ffffff0600000021f90401000000002c00000000010001000001003b")
            << QStringLiteral("Невозможно открыть изображение %1: формат GIF не поддерживается, допускаются BMP, "
                              "PNG и JPEG");
        QTest::newRow("text named .bmp")
            << "notes.bmp" << QByteArray("hello")
            << QStringLiteral("Невозможно открыть изображение %1: файл не является изображением BMP, PNG или JPEG");
        // A valid 48 × 16 header with no pixel data behind it is refused as damaged, not as too
        // big.
        QTest::newRow("BMP cut after its header")
            << "cut.bmp" << bmp_header(48, 16)
            << QStringLiteral("Невозможно открыть изображение %1: файл повреждён");
        // The size in this header is also far over the limit, yet the refusal names the format, so
        // the format check comes before the size check.
        QTest::newRow("PPM header of 27000 x 27000")
            << "huge.jpg" << QByteArray("P6\n27000 27000\n255\n")
            << QStringLiteral("Невозможно открыть изображение %1: формат PPM не поддерживается, допускаются BMP, "
                              "PNG и JPEG");
    }
    void refused_picture()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, refusal);
        PictureWindow fixture;
        // A good picture is chosen first, so the test can show the refusal leaves it in place.
        fixture.offer("one.bmp", lit_image(48, 16));
        fixture.window->open_image_input_clicked(1);
        const PictureBitmap before = DEVICE_SETTINGS.picture1_bitmap;
        write_text(fixture.folder.path(name), content);
        fixture.desktop.files_to_choose << fixture.folder.path(name);

        ConsoleCapture console;
        fixture.window->open_image_input_clicked(1);
        QVERIFY2(console.contains(refusal.arg(fixture.folder.path(name))), qPrintable(console.lines().join('\n')));
        // A refusal only writes to the console: there is no warning box and no TEMP folder.
        QVERIFY(fixture.desktop.warning_boxes.isEmpty());
        QVERIFY(!QDir("TEMP").exists());
        QCOMPARE(fixture.window->label_image_path_input1->text(), QStringLiteral("one.bmp"));
        QCOMPARE(DEVICE_SETTINGS.picture1_bitmap, before);
    }

    void top_down_bmp_is_taken()
    {
        PictureWindow fixture;
        // A negative height marks a BMP stored top row first. 48 × 3 = 144 bytes per row needs no
        // padding.
        QByteArray bmp = bmp_header(48, -16);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 48; ++x)
                bmp.append(char(x)).append(char(y)).append(char(200));  // blue, green, red
        }
        write_text(fixture.folder.path("top_down.bmp"), bmp);
        fixture.desktop.files_to_choose << fixture.folder.path("top_down.bmp");
        fixture.window->open_image_input_clicked(1);
        QVERIFY(fixture.desktop.warning_boxes.isEmpty());
        QCOMPARE(DEVICE_SETTINGS.picture1_path, fixture.folder.path("top_down.bmp"));
        // At (5, 0) the bytes written were blue 5, green 0, red 200, which the bitmap holds as
        // qRgb(200, 0, 5).
        QCOMPARE(pixel_of(DEVICE_SETTINGS.picture1_bitmap, 48, 5, 0), qRgb(200, 0, 5));
        QCOMPARE(pixel_of(DEVICE_SETTINGS.picture1_bitmap, 48, 7, 15), qRgb(200, 15, 7));
    }

    // At the limit a picture is still taken, cut to the display.
    void largest_picture_is_cut()
    {
        PictureWindow fixture;
        // 4096 × 4096 is exactly 16777216 pixels, the limit, so the picture is taken and cut to
        // 512 × 16.
        write_text(fixture.folder.path("large.png"), mono_png(4096, 4096));
        fixture.desktop.files_to_choose << fixture.folder.path("large.png");
        fixture.window->open_image_input_clicked(1);
        QCOMPARE(fixture.desktop.warning_boxes, QStringList{SIZE_WARNING});
        QCOMPARE(DEVICE_SETTINGS.picture1_path, QStringLiteral("TEMP/cropped_large.png"));
        // An all-white picture gives 512 × 48 bytes, each of them 255.
        QCOMPARE(DEVICE_SETTINGS.picture1_bitmap, PictureBitmap(512 * 48, char(255)));
    }

    // Cut before it is converted: the padding must still be black, not the
    // palette's first colour.
    void palette_picture_is_padded_with_black()
    {
        PictureWindow fixture;
        // Palette entry 0 is white and every pixel uses entry 1, so any white in the padding would
        // show that palette padding was used instead of black.
        QImage image(40, 10, QImage::Format_Indexed8);
        image.setColorTable({qRgb(255, 255, 255), qRgb(200, 0, 0)});
        image.fill(1);
        fixture.offer("palette.bmp", image);
        fixture.window->open_image_input_clicked(1);
        const PictureBitmap& bitmap = DEVICE_SETTINGS.picture1_bitmap;
        QCOMPARE(bitmap.size(), 48 * 48);
        QCOMPARE(pixel_of(bitmap, 48, 39, 9), qRgb(200, 0, 0));
        // The padding is checked at three places: on the right, below, and at the far corner.
        QCOMPARE(pixel_of(bitmap, 48, 40, 0), qRgb(0, 0, 0));
        QCOMPARE(pixel_of(bitmap, 48, 0, 10), qRgb(0, 0, 0));
        QCOMPARE(pixel_of(bitmap, 48, 47, 15), qRgb(0, 0, 0));
    }

    void transparent_pixels_keep_their_colour()
    {
        PictureWindow fixture;
        QImage image(48, 16, QImage::Format_ARGB32);
        // Fully transparent pixels keep their colour instead of turning black.
        image.fill(qRgba(30, 60, 90, 0));
        image.setPixel(1, 0, qRgba(200, 0, 0, 255));
        fixture.offer("alpha.png", image);
        ConsoleCapture console;
        fixture.window->open_image_input_clicked(2);
        QVERIFY(console.contains("Выбрано изображение: PNG RGBA (48, 16)"));
        QCOMPARE(pixel_of(DEVICE_SETTINGS.picture2_bitmap, 48, 0, 0), qRgb(30, 60, 90));
        QCOMPARE(pixel_of(DEVICE_SETTINGS.picture2_bitmap, 48, 1, 0), qRgb(200, 0, 0));
        QVERIFY(fixture.desktop.warning_boxes.isEmpty());
    }

    void inputs_are_independent()
    {
        PictureWindow fixture;
        fixture.offer("one.bmp", lit_image(48, 16));
        fixture.window->open_image_input_clicked(1);
        const PictureBitmap first = DEVICE_SETTINGS.picture1_bitmap;
        fixture.offer("two.bmp", lit_image(60, 16));
        fixture.window->open_image_input_clicked(2);
        QCOMPARE(fixture.window->label_image_path_input1->text(), QStringLiteral("one.bmp"));
        QCOMPARE(fixture.window->label_image_path_input2->text(), QStringLiteral("two.bmp"));
        QCOMPARE(DEVICE_SETTINGS.picture1_bitmap, first);
        // The second input's 60-wide picture takes 60 × 48 bytes and leaves the first input's
        // bitmap unchanged.
        QCOMPARE(DEVICE_SETTINGS.picture2_bitmap.size(), 60 * 48);
    }

    void failed_choice_changes_nothing_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("dialog cancelled") << true;
        QTest::newRow("not a picture") << false;
    }
    void failed_choice_changes_nothing()
    {
        QFETCH(bool, cancel);
        PictureWindow fixture;
        fixture.offer("one.bmp", lit_image(48, 16));
        fixture.window->open_image_input_clicked(1);
        // When cancel is set, no file is queued, so the dialog returns nothing. Otherwise a file
        // that is not a picture is offered.
        if (!cancel) {
            write_text(fixture.folder.path("broken.png"), "not a picture");
            fixture.desktop.files_to_choose << fixture.folder.path("broken.png");
        }
        ConsoleCapture console;
        fixture.window->open_image_input_clicked(1);
        QCOMPARE(fixture.window->label_image_path_input1->text(), QStringLiteral("one.bmp"));
        // picture1_path holds the full path in the working folder, so only its end is compared.
        QVERIFY(DEVICE_SETTINGS.picture1_path.endsWith("one.bmp"));
        QCOMPARE(console.contains("Файл не выбран"), cancel);
    }

    void same_file_twice_replaces_its_copy()
    {
        PictureWindow fixture;
        const QString path = fixture.offer("wide.png", lit_image(600, 16));
        fixture.window->open_image_input_clicked(1);
        QVERIFY(QImage(path).save(path));
        QImage changed = lit_image(700, 16);
        changed.fill(qRgb(9, 9, 9));
        // The same name is offered again with new content that is also too wide. The single file
        // in TEMP, with the new colour, shows that the copy was overwritten.
        fixture.offer("wide.png", changed);
        fixture.window->open_image_input_clicked(1);
        QCOMPARE(QDir("TEMP").entryList(QDir::Files), QStringList{"cropped_wide.png"});
        QCOMPARE(QImage("TEMP/cropped_wide.png").pixel(0, 0), qRgb(9, 9, 9));
    }

    void left_click_opens_the_file_right_click_clears_to_black()
    {
        PictureWindow fixture;
        const QString path = fixture.offer("one.bmp", lit_image(48, 16));
        fixture.window->open_image_input_clicked(2);
        QTest::mouseClick(fixture.window->scrollArea_2->viewport(), Qt::LeftButton);
        // A left click opens the picture's file through the desktop.
        QCOMPARE(fixture.desktop.opened_urls, QList<QUrl>{QUrl::fromLocalFile(path)});

        // A right click sets the input to "BLACK" with the black bitmap, and the preview becomes
        // an empty label with a black background.
        QTest::mouseClick(fixture.window->scrollArea_2->viewport(), Qt::RightButton);
        QCOMPARE(DEVICE_SETTINGS.picture2_path, QStringLiteral("BLACK"));
        QCOMPARE(DEVICE_SETTINGS.picture2_bitmap, BLACK_PICTURE_BITMAP);
        QCOMPARE(fixture.window->label_image_path_input2->text(), QStringLiteral("Изображение не выбрано"));
        QLabel* preview = fixture.preview(2);
        QVERIFY(preview && preview->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(preview->styleSheet(), QStringLiteral("background-color: #000000"));
        // Black has no file to open.
        QTest::mouseClick(fixture.window->scrollArea_2->viewport(), Qt::LeftButton);
        QCOMPARE(fixture.desktop.opened_urls.size(), 1);
        // Other buttons do nothing.
        QTest::mouseClick(fixture.window->scrollArea_2->viewport(), Qt::MiddleButton);
        QCOMPARE(DEVICE_SETTINGS.picture2_path, QStringLiteral("BLACK"));
    }

    // Qt hands a disabled area's clicks to the window's filter all the same.
    void disabled_area_takes_no_click_data()
    {
        QTest::addColumn<int>("blocking");
        // Three blocked states: block_gui(true), an open search window, and block_gui().
        QTest::newRow("no answer to a poll") << 0;
        QTest::newRow("search window open") << 1;
        QTest::newRow("upload or functional test") << 2;
    }
    void disabled_area_takes_no_click()
    {
        QFETCH(int, blocking);
        PictureWindow fixture;
        LUMTA_App& window = *fixture.window;
        fixture.offer("one.bmp", lit_image(48, 16));
        window.open_image_input_clicked(1);
        const QString path = DEVICE_SETTINGS.picture1_path;
        const PictureBitmap bitmap = DEVICE_SETTINGS.picture1_bitmap;
        if (blocking == 0)
            window.block_gui(true);
        else if (blocking == 1)
            window.pushButton_device_search_clicked();
        else
            window.block_gui();
        // The viewport is disabled, yet the clicks below still reach the window's filter, which
        // must ignore them.
        QVERIFY(!window.scrollArea_1->viewport()->isEnabled());

        QTest::mouseClick(window.scrollArea_1->viewport(), Qt::LeftButton);
        QTest::mouseClick(window.scrollArea_1->viewport(), Qt::RightButton);
        // Input 2 stays without a path and without a preview.
        QTest::mouseClick(window.scrollArea_2->viewport(), Qt::RightButton);
        QVERIFY(fixture.desktop.opened_urls.isEmpty());
        QCOMPARE(DEVICE_SETTINGS.picture1_path, path);
        QCOMPARE(DEVICE_SETTINGS.picture1_bitmap, bitmap);
        QVERIFY(DEVICE_SETTINGS.picture2_path.isEmpty());
        QCOMPARE(window.label_image_path_input1->text(), QStringLiteral("one.bmp"));
        QVERIFY(!fixture.preview(1)->pixmap(Qt::ReturnByValue).isNull());
        QVERIFY(!fixture.preview(2));

        // Unblocked again, the same clicks work.
        window.unblock_gui();
        QTest::mouseClick(window.scrollArea_1->viewport(), Qt::LeftButton);
        QCOMPARE(fixture.desktop.opened_urls, QList<QUrl>{QUrl::fromLocalFile(path)});
        QTest::mouseClick(window.scrollArea_1->viewport(), Qt::RightButton);
        QCOMPARE(DEVICE_SETTINGS.picture1_path, QStringLiteral("BLACK"));
    }

    void right_click_on_an_unused_area_makes_a_black_field()
    {
        PictureWindow fixture;
        // Before any choice the area holds no label.
        QVERIFY(!fixture.preview(1));
        QTest::mouseClick(fixture.window->scrollArea_1->viewport(), Qt::RightButton);
        QLabel* preview = fixture.preview(1);
        QVERIFY(preview);
        QCOMPARE(preview->styleSheet(), QStringLiteral("background-color: #000000"));
        QCOMPARE(DEVICE_SETTINGS.picture1_path, QStringLiteral("BLACK"));
        // The black field is 192 wide, the same as a 48-wide picture shown at 4 times its size.
        QCOMPARE(fixture.preview(1)->size().width(), 192);
        // A missing file opens nothing.
        QTest::mouseClick(fixture.window->scrollArea_1->viewport(), Qt::LeftButton);
        QVERIFY(fixture.desktop.opened_urls.isEmpty());
    }

    // The press lands on what the area shows (the form's plain content, the
    // picture, the black field), which clearing may replace while the press is
    // still being delivered to it; the display then gets black.
    void right_click_on_the_area_content_after_a_poll_data()
    {
        // Six rows: each input combined with each earlier state of its area.
        QTest::addColumn<int>("input");
        QTest::addColumn<QString>("before");
        for (const int input : {1, 2}) {
            for (const char* before : {"nothing", "picture", "black"})
                QTest::newRow(qPrintable(QStringLiteral("input %1, %2").arg(input).arg(before))) << input << before;
        }
    }
    void right_click_on_the_area_content_after_a_poll()
    {
        QFETCH(int, input);
        QFETCH(QString, before);
        WindowOnBus fixture;
        LUMTA_App& window = *fixture.window;
        // A successful poll unblocks the form, as it would be on the bus.
        window.pushButton_send_mb_request_clicked();
        QCOMPARE(status_text(window), QStringLiteral("Ответ получен (адрес 127)"));
        QScrollArea* const area = input == 1 ? window.scrollArea_1 : window.scrollArea_2;
        if (before == "picture") {
            fixture.desktop.offer_picture(fixture.folder.path("one.bmp"), lit_image(64, 16));
            window.open_image_input_clicked(input);
        } else if (before == "black") {
            // In the "black" row, a first right click already makes the black field.
            QTest::mouseClick(area->widget(), Qt::RightButton);
        }

        // The QPointer becomes null once the widget is deleted, which the check below relies on.
        QPointer<QWidget> content = area->widget();
        QVERIFY(content);
        QTest::mouseClick(content, Qt::RightButton);
        QCOMPARE((input == 1 ? DEVICE_SETTINGS.picture1_path : DEVICE_SETTINGS.picture2_path), QStringLiteral("BLACK"));
        QCOMPARE((input == 1 ? window.label_image_path_input1 : window.label_image_path_input2)->text(),
                 QStringLiteral("Изображение не выбрано"));
        auto* const field = qobject_cast<QLabel*>(area->widget());
        QVERIFY(field);
        QVERIFY(field->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(field->size(), QSize(192, 78));
        QCOMPARE(field->styleSheet(), QStringLiteral("background-color: #000000"));
        // What the area showed before is gone once the event loop has run.
        if (content != field)
            QTRY_VERIFY(!content);

        (input == 1 ? window.checkBox_allow_image_sending_input1 : window.checkBox_allow_image_sending_input2)
            ->setChecked(true);
        // The display's log is cleared before the upload.
        fixture.bus.display().clear_log();
        window.pushButton_set_settings_input_clicked(input);
        // The upload is over once the stop button is hidden and the input group is enabled again.
        // The test waits up to 20 s for both.
        QTRY_VERIFY_WITH_TIMEOUT(window.pushButton_stop->isHidden() && window.groupBox_input_1->isEnabled(), 20000);
        const sim::DisplayState state = fixture.bus.display().state();
        const sim::Picture& stored = input == 1 ? state.picture_input1 : state.picture_input2;
        // The display ends up holding a 48-wide black picture for the input that was cleared.
        QCOMPARE(stored.width, 48);
        QCOMPARE(stored.bitmap, BLACK_PICTURE_BITMAP);
    }
};

QTEST_MAIN(TestMainWindowPictures)
#include "test_main_window_pictures.moc"
