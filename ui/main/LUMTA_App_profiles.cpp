// Main window: profiles from the "Файл" menu. Saving the form to a file,
// opening a file into the form (nothing sent), and applying a file to the
// polled display with the upload's progress bar and stop button.

#include "ui/main/LUMTA_App.h"

#include "core/console.h"
#include "core/file_errors.h"
#include "core/settings.h"
#include "core/uncaught.h"
#include "protocol/modbus.h"

#include <QDir>
#include <QFileInfo>
#include <QStatusBar>

using namespace services;
using namespace widgets;

namespace {

// The key of the profile dialogs' folder in settings.ini.
const QString PROFILE_DIALOG = QStringLiteral("profile");
// Saving appends PROFILE_SUFFIX when the chosen name has no suffix. The "all files" filter still
// lets other names be picked.
const QString PROFILE_FILTER = QStringLiteral("Профили дисплея (*.json);;Все файлы (*)");
const QString PROFILE_SUFFIX = QStringLiteral("json");

// A picture bitmap (RGB rows of 16) as an image.
QImage bitmap_image(const PictureBitmap& bitmap)
{
    // The bitmap is read row-major, IMAGE_MAX_HEIGHT_IN_PIXELS rows of width×3 RGB bytes, so row y
    // starts at byte y×width×3. Each row is copied to its own scanLine because QImage pads every
    // row to a 4-byte boundary.
    const int width = bitmap.size() / BYTES_PER_PICTURE_COLUMN;
    QImage image(width, IMAGE_MAX_HEIGHT_IN_PIXELS, QImage::Format_RGB888);
    for (int y = 0; y < IMAGE_MAX_HEIGHT_IN_PIXELS; ++y) {
        const auto* row = reinterpret_cast<const uchar*>(bitmap.constData()) + y * width * 3;
        std::copy(row, row + width * 3, image.scanLine(y));
    }
    return image;
}

QImage black_picture()
{
    return bitmap_image(BLACK_PICTURE_BITMAP);
}

// The settings a display did not take, one line each, in the form's words.
QString differences_text(const std::vector<ProfileDifference>& differences)
{
    // There is one line per difference, joined by newlines. An empty list gives an empty string.
    QStringList lines;
    for (const ProfileDifference& difference : differences)
        lines << difference_text(difference);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

// The remembered folder is used only if it still exists as a directory; otherwise the working
// folder is used.
QString LUMTA_App::profile_folder() const
{
    const QString folder = SETTINGS.dialog_folder(PROFILE_DIALOG);
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::currentPath();
}

void LUMTA_App::remember_profile_folder(const QString& file_path) const
{
    // Only FileError is caught here; any other exception leaves this method.
    try {
        SETTINGS.remember_dialog_folder(PROFILE_DIALOG, QFileInfo(file_path).absolutePath());
    } catch (const FileError& error) {
        // A folder not remembered costs the operator a click next time, nothing more.
        console_print(QString::fromUtf8(error.what()));
    }
}

Profile LUMTA_App::form_profile() const
{
    // Each input's picture comes from its stored bitmap, not from its file. Black becomes the
    // black image, any other chosen path becomes the bitmap's image, and an empty path leaves the
    // picture unset.
    Profile profile = profile_from_form(settings_form());
    for (int input_number = 1; input_number <= 2; ++input_number) {
        const QString& path = input_number == 1 ? DEVICE_SETTINGS.picture1_path : DEVICE_SETTINGS.picture2_path;
        const PictureBitmap& bitmap =
            input_number == 1 ? DEVICE_SETTINGS.picture1_bitmap : DEVICE_SETTINGS.picture2_bitmap;
        std::optional<QImage>& picture = profile.inputs[static_cast<size_t>(input_number - 1)].picture;
        if (path == PICTURE_PATH_BLACK)
            picture = black_picture();
        else if (!path.isEmpty())
            picture = bitmap_image(bitmap);
        // None chosen: the profile leaves the display's picture as it is.
    }
    return profile;
}

void LUMTA_App::save_profile_clicked()
{
    // The dialog starts at "профиль.json" in the remembered folder. Cancelling gives an empty path
    // and nothing is written.
    QString path = services_.save_file_name(this, QStringLiteral("Сохранить профиль"),
                                            QDir(profile_folder()).filePath(QStringLiteral("профиль.json")),
                                            PROFILE_FILTER);
    if (path.isEmpty())
        return;
    // "a" becomes "a.json", while "a.txt" keeps its own suffix.
    if (QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + PROFILE_SUFFIX;
    try {
        // form_profile runs inside the try too. The folder is remembered only after a successful
        // write.
        write_profile_file(form_profile(), path);
    } catch (const FileError& error) {  // the profile, or the file that could not be written
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
        return;
    }
    remember_profile_folder(path);
    const QString text = QStringLiteral("Профиль сохранён: ") + QDir::toNativeSeparators(path);
    console_print(text);
    show_status(text);
}

void LUMTA_App::open_profile_clicked()
{
    const QString path =
        services_.open_file_name(this, QStringLiteral("Открыть профиль"), profile_folder(), PROFILE_FILTER);
    if (path.isEmpty())
        return;
    // The folder is remembered before the file is read, so it is kept even when reading fails.
    remember_profile_folder(path);
    try {
        show_profile(read_profile_file(path), path);
    } catch (const FileError& error) {  // the profile, or the copy of one of its pictures
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
        return;
    }
    const QString text = QStringLiteral("Открыт профиль %1; в дисплей ничего не отправлено")
                             .arg(QDir::toNativeSeparators(path));
    console_print(text);
    show_status(text);
}

void LUMTA_App::show_profile(const Profile& profile, const QString& path)
{
    // The pictures are kept first: one that cannot be leaves the form as it was.
    const auto pictures = prepared_profile_pictures(profile, path);
    // The form is changed only after every picture has been written to the temp folder.
    SettingsForm form = settings_form();
    put_profile_into_form(profile, form);
    show_settings_form(form);
    show_profile_pictures(profile, pictures);
}

std::array<std::optional<LUMTA_App::PreparedPicture>, 2> LUMTA_App::prepared_profile_pictures(const Profile& profile,
                                                                                             const QString& path)
{
    // Each picture that is present and not black is written to the temp folder as
    // "<base>_вход<n>.png". For example, "line3.json" gives "line3_вход2.png" for input 2. A black
    // or absent picture stays empty.
    std::array<std::optional<PreparedPicture>, 2> pictures;
    for (size_t index = 0; index < 2; ++index) {
        const std::optional<QImage>& picture = profile.inputs[index].picture;
        if (picture && *picture != black_picture()) {
            pictures[index] = prepare_picture(
                *picture, QStringLiteral("%1_вход%2.png").arg(QFileInfo(path).completeBaseName()).arg(index + 1));
        }
    }
    return pictures;
}

void LUMTA_App::show_profile_pictures(const Profile& profile,
                                      const std::array<std::optional<PreparedPicture>, 2>& pictures)
{
    for (int input_number = 1; input_number <= 2; ++input_number) {
        const size_t index = static_cast<size_t>(input_number - 1);
        // There are three cases: a prepared picture is shown; a picture present but not prepared
        // (black) clears the input to black; an absent picture clears the input's path, bitmap and
        // preview.
        if (pictures[index])
            show_picture(input_number, *pictures[index]);
        else if (profile.inputs[index].picture)
            clear_picture_to_black(input_number);
        else
            forget_picture(input_number);
    }
}

void LUMTA_App::apply_profile_clicked()
{
    const QString path = services_.open_file_name(this, QStringLiteral("Применить профиль к дисплею"),
                                                  profile_folder(), PROFILE_FILTER);
    if (path.isEmpty())
        return;
    remember_profile_folder(path);
    Profile profile;
    try {
        // The file is read before the link settings are checked, so a bad profile is reported
        // without touching the link.
        profile = read_profile_file(path);
    } catch (const FileError& error) {
        services_.critical_box(this, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()));
        return;
    }
    if (!mb_instrument_config_from_form_data())
        return;

    console_print(QStringLiteral("Применение профиля ") + path);
    // The previous thread object must have finished before the pointer replaces and destroys it.
    // The path is kept for profile_thread_finished, which reads it after the thread ends.
    if (profile_thread)
        profile_thread->wait();  // the previous one has reported its end
    profile_thread = std::make_unique<Thread_apply_profile>(profile);
    applied_profile_path_ = path;
    // Progress is queued from the worker thread so the bar and status change on this window's
    // thread.
    connect(profile_thread.get(), &Thread_apply_profile::signal_progress, this,
            [this](int percent, const QString& step) {
                progressBar->setValue(percent);
                show_status(QStringLiteral("Применение профиля: %1...").arg(step));
            },
            Qt::QueuedConnection);
    connect(profile_thread.get(), &Thread_apply_profile::signal_complete, this,
            reporting_failures([this] { profile_thread_finished(); }), Qt::QueuedConnection);
    // The form is blocked and the progress bar and stop button are shown before start, so the
    // first progress signal finds them ready.
    block_gui();
    progressBar->setValue(0);
    progressBar->show();
    pushButton_stop->show();
    profile_thread->start();
}

void LUMTA_App::profile_thread_finished()
{
    // wait guarantees run has returned before failure, end and report are read below.
    profile_thread->wait();
    const QString file = QDir::toNativeSeparators(applied_profile_path_);
    progressBar->setValue(0);
    progressBar->hide();
    pushButton_stop->hide();
    unblock_gui();
    modbus_instrument_close();

    // The form shows what the display holds: a poll, and the pictures it was sent.
    pushButton_send_mb_request_clicked();
    QString status;
    try {
        // A stored failure is rethrown so the catches below sort it. ProfileMismatchError is
        // caught before the general case and lists each setting the display did not take.
        if (profile_thread->failure)
            std::rethrow_exception(profile_thread->failure);
        // A stopped run reports how far it got. Only a completed one re-shows the pictures,
        // prepared again from the applied profile.
        if (profile_thread->end == ProfileApplyEnd::stopped) {
            status = QStringLiteral("Применение профиля %1 остановлено. %2")
                         .arg(file, profile_apply_report_text(profile_thread->report));
        } else {
            status = QStringLiteral("Профиль %1 записан в дисплей").arg(file);
            const Profile& applied = profile_thread->profile();
            show_profile_pictures(applied, prepared_profile_pictures(applied, applied_profile_path_));
        }
    } catch (const ProfileMismatchError& error) {
        status = QStringLiteral("Дисплей не принял профиль %1").arg(file);
        services_.warning_box(this, QStringLiteral("Предупреждение"),
                              status + QStringLiteral(":\n") + differences_text(error.differences()));
    } catch (const std::exception& error) {
        status = QStringLiteral("Профиль %1 не применён: %2. %3")
                     .arg(file, error_text(error), profile_apply_report_text(profile_thread->report));
        services_.critical_box(this, QStringLiteral("Ошибка"), status);
    }
    // Every outcome ends in both the console and the status line.
    console_print(status);
    show_status(status);
}
