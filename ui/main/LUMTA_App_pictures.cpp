// Main window: choosing the picture of an alarm input, fitting it to the
// display, previewing it, opening it, clearing it to black.

#include "ui/main/LUMTA_App.h"

#include "core/console.h"
#include "core/file_errors.h"
#include "core/globals.h"
#include "core/picture_files.h"
#include "protocol/device_settings_class.h"
#include "protocol/modbus.h"

#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>

#include <stdexcept>

using namespace services;
using namespace widgets;

namespace {

// Four times the display's height with sharp pixels.
QPixmap picture_preview(const QString& path)
{
    return QPixmap(path).scaled(QSize(1, 4 * IMAGE_MAX_HEIGHT_IN_PIXELS), Qt::KeepAspectRatioByExpanding,
                                Qt::FastTransformation);
}

// Makes `content` what a preview area shows. The content it replaces may be the
// very widget a mouse press is still being delivered to (a press on the picture
// reaches the area's handler, which clears it), so it is taken out of the area
// and deleted once that event is over, not at once as setWidget would.
void replace_preview(QScrollArea* area, QWidget* content)
{
    if (QWidget* const previous = area->takeWidget()) {
        previous->setParent(area);  // hidden, and still owned by the window should it close first
        previous->deleteLater();
    }
    area->setWidget(content);
}

void make_temp_folder()
{
    if (!QDir().exists(TEMP_FOLDER_PATH) && !QDir().mkdir(TEMP_FOLDER_PATH))
        throw FileError(QStringLiteral("Невозможно создать папку %1").arg(TEMP_FOLDER_PATH).toStdString());
}

}  // namespace

LUMTA_App::PreparedPicture LUMTA_App::open_bmp_image()
{
    const QString chosen_path = services_.open_file_name(this, QStringLiteral("Выбор изображения"), QStringLiteral("./"),
                                                         QStringLiteral("Image Files (*.bmp *.png *.jpg)"));
    if (chosen_path.isEmpty()) {
        console_print(QStringLiteral("Файл не выбран"));
        throw std::runtime_error("Выбор изображения отменен");
    }
    return prepare_picture_file(chosen_path);
}

LUMTA_App::PreparedPicture LUMTA_App::prepare_picture_file(const QString& chosen_path)
{
    PreparedPicture picture;
    picture.file_name = QFileInfo(chosen_path).fileName();
    picture.file_path = chosen_path;

    const PictureFile file = read_picture_file(chosen_path);
    console_print(QStringLiteral("Выбрано изображение: ") + picture_description(file.format, file.image));

    QImage rgb;
    if (picture_fits_display(file.image.size())) {
        // Alpha is dropped; transparent pixels keep the colour stored in them.
        rgb = file.image.convertToFormat(QImage::Format_RGB888);
    } else {
        services_.warning_box(this, QStringLiteral("Предупреждение"),
                              QStringLiteral("Размер изображения скорректирован.\n"
                                             "Рекомендуется использовать изображение размерами не более %1х%2.")
                                  .arg(IMAGE_MAX_HEIGHT_IN_PIXELS)
                                  .arg(IMAGE_MAX_WIDTH_IN_PIXELS));
        rgb = fit_to_display(file.image);
        make_temp_folder();
        const QString copy_name = QStringLiteral("cropped_") + picture.file_name;
        const QString copy_path = QDir(TEMP_FOLDER_PATH).filePath(copy_name);
        if (!rgb.save(copy_path))
            throw FileError(QStringLiteral("Невозможно сохранить %1").arg(copy_path).toStdString());
        console_print(QStringLiteral("Изображение преобразовано: ") +
                      picture_description(QFileInfo(copy_path).suffix().toUpper(), rgb));
        picture.file_path = copy_path;
        picture.file_name = copy_name;
    }

    picture.bitmap = rgb_bitmap(rgb);
    picture.preview = picture_preview(picture.file_path);
    return picture;
}

LUMTA_App::PreparedPicture LUMTA_App::prepare_picture(const QImage& fitted, const QString& file_name)
{
    // Kept as a file, as a chosen picture is, so that a click on the preview opens it.
    make_temp_folder();
    PreparedPicture picture;
    picture.file_name = file_name;
    picture.file_path = QDir(TEMP_FOLDER_PATH).filePath(file_name);
    if (!fitted.save(picture.file_path, "PNG"))
        throw FileError(QStringLiteral("Невозможно сохранить %1").arg(picture.file_path).toStdString());
    picture.bitmap = rgb_bitmap(fitted);
    picture.preview = picture_preview(picture.file_path);
    return picture;
}

void LUMTA_App::open_image_input_clicked(int input_number)
{
    console_print(QStringLiteral("Нажата кнопка выбор изображения %1").arg(input_number));
    PreparedPicture picture;
    try {
        picture = open_bmp_image();
    } catch (const std::exception& error) {
        console_print(error_text(error));
        return;
    }
    show_picture(input_number, picture);
}

QString LUMTA_App::picture_from_editor(int input_number, const QString& path)
{
    // As the input's «Выбрать» button: only while it could be pressed.
    QPushButton* const choose = input_number == 1 ? pushButton_open_image_input1 : pushButton_open_image_input2;
    if (!choose->isEnabled() || !choose->isVisibleTo(this) || !choose->parentWidget()->isEnabled())
        return QStringLiteral("выбор изображения входа сейчас недоступен (сначала «Опрос»; не во время загрузки)");
    console_print(QStringLiteral("Изображение из редактора для входа %1").arg(input_number));
    PreparedPicture picture;
    try {
        picture = prepare_picture_file(path);
    } catch (const std::exception& error) {
        console_print(error_text(error));
        return error_text(error);
    }
    show_picture(input_number, picture);
    return {};
}

void LUMTA_App::show_picture(int input_number, const PreparedPicture& picture)
{
    auto* preview = new QLabel;
    preview->setScaledContents(false);
    preview->setPixmap(picture.preview);
    QLabel* const name = input_number == 1 ? label_image_path_input1 : label_image_path_input2;
    QScrollArea* const area = input_number == 1 ? scrollArea_1 : scrollArea_2;
    name->setText(picture.file_name);
    area->setWidgetResizable(false);
    replace_preview(area, preview);
    if (input_number == 1) {
        DEVICE_SETTINGS.picture1_path = picture.file_path;
        DEVICE_SETTINGS.picture1_bitmap = picture.bitmap;
    } else {
        DEVICE_SETTINGS.picture2_path = picture.file_path;
        DEVICE_SETTINGS.picture2_bitmap = picture.bitmap;
    }
}

void LUMTA_App::preview_mouse_press(int input_number, QMouseEvent* event)
{
    const QString& path = input_number == 1 ? DEVICE_SETTINGS.picture1_path : DEVICE_SETTINGS.picture2_path;
    if (event->button() == Qt::LeftButton) {
        // Nothing to open for no picture or a black one; a missing file is not reported.
        if (!path.isEmpty() && path != PICTURE_PATH_BLACK && QFileInfo::exists(path))
            services_.open_url(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
        return;
    }
    if (event->button() == Qt::RightButton)
        clear_picture_to_black(input_number);
}

void LUMTA_App::clear_picture_to_black(int input_number)
{
    QLabel* const name = input_number == 1 ? label_image_path_input1 : label_image_path_input2;
    QScrollArea* const area = input_number == 1 ? scrollArea_1 : scrollArea_2;
    name->setText(QStringLiteral("Изображение не выбрано"));
    (input_number == 1 ? DEVICE_SETTINGS.picture1_path : DEVICE_SETTINGS.picture2_path) = PICTURE_PATH_BLACK;
    (input_number == 1 ? DEVICE_SETTINGS.picture1_bitmap : DEVICE_SETTINGS.picture2_bitmap) = BLACK_PICTURE_BITMAP;
    auto* preview = qobject_cast<QLabel*>(area->widget());
    if (preview) {
        preview->clear();
    } else {
        preview = new QLabel;
        replace_preview(area, preview);
    }
    preview->resize(192, 78);
    preview->setStyleSheet(QStringLiteral("background-color: #000000"));
}

void LUMTA_App::forget_picture(int input_number)
{
    (input_number == 1 ? label_image_path_input1 : label_image_path_input2)
        ->setText(QStringLiteral("Изображение не выбрано"));
    (input_number == 1 ? DEVICE_SETTINGS.picture1_path : DEVICE_SETTINGS.picture2_path).clear();
    (input_number == 1 ? DEVICE_SETTINGS.picture1_bitmap : DEVICE_SETTINGS.picture2_bitmap).clear();
    QScrollArea* const area = input_number == 1 ? scrollArea_1 : scrollArea_2;
    replace_preview(area, new QLabel);
}

void LUMTA_App::scrollArea_1_mousePressEvent(QMouseEvent* event)
{
    preview_mouse_press(1, event);
}

void LUMTA_App::scrollArea_2_mousePressEvent(QMouseEvent* event)
{
    preview_mouse_press(2, event);
}

bool LUMTA_App::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        // Filters run before Qt drops input to a disabled widget: an area that is
        // blocked (upload, functional test, search, before a poll) takes no click.
        for (const QScrollArea* area : {scrollArea_1, scrollArea_2}) {
            if (watched == area->viewport() && !area->viewport()->isEnabled())
                return true;
        }
        if (watched == scrollArea_1->viewport()) {
            scrollArea_1_mousePressEvent(static_cast<QMouseEvent*>(event));
            return true;
        }
        if (watched == scrollArea_2->viewport()) {
            scrollArea_2_mousePressEvent(static_cast<QMouseEvent*>(event));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
