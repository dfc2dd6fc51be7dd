#pragma once
// "Редактор изображений": a picture for the display's 16 rows made from a text
// in a pixel font, drawn LED by LED, or imported from a file; previewed as the
// display would show it, saved with its text beside it, and handed to an input
// of the main window. The drawing, the text and the library are services'
// (picture_text, picture_canvas, text_library); this window only shows them.

#include "services/picture/canvas.h"
#include "services/picture/text.h"
#include "services/picture/text_library.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <vector>

class QAction;
class QActionGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;
class QSpinBox;

namespace widgets {
class LedMatrix;
}  // namespace widgets

class Picture_Editor_Window : public QMainWindow {
    Q_OBJECT

public:
    // What the window asks of the desktop; tests replace it.
    struct Services {
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            open_file_name;
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            save_file_name;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical_box;
        // A name for a text of the library; empty: cancelled.
        std::function<QString(QWidget* parent, const QString& title, const QString& label, const QString& text)>
            text_name;
        // Unsaved work: QMessageBox::Save, Discard or Cancel.
        std::function<QMessageBox::StandardButton(QWidget* parent, const QString& title, const QString& text)>
            save_question;
        // A yes-or-no question whose safe answer is no.
        std::function<bool(QWidget* parent, const QString& title, const QString& text)> yes_question;

        static Services standard();
    };

    enum class Tool { Pencil, Line, Rectangle, Fill, Eraser };

    Picture_Editor_Window(QWidget* parent, Services services);

    const services::PictureCanvas& canvas() const { return canvas_; }
    // The text as its fields give it.
    services::PictureText text() const;
    // The fields show `text` and the canvas becomes it drawn, as if typed:
    // asking first when it would replace pixels drawn by hand.
    void draw_text(const services::PictureText& text);
    // The warning under the text: empty when the text is drawn whole.
    QString text_warning() const;

    // Opens a picture file fitted as an upload fits it, with its text when a
    // sidecar lies beside it; false (and a message) when it cannot be read,
    // false when the user keeps unsaved work instead.
    bool open_picture(const QString& path);
    // Saves the canvas, with the text beside it; false (and a message) on
    // failure or when the text cannot be drawn.
    bool save_picture_as(const QString& path);
    // The file the canvas was last saved to or opened from; empty for none.
    QString picture_path() const { return picture_path_; }
    // Saves the canvas where it was saved or, never saved, into TEMP, and asks
    // for it to become the picture of `input`; false (and a message) on failure
    // or when the text cannot be drawn.
    bool use_for_input(int input);

    // Drawing on the canvas at LED (column, row), as the mouse does.
    void set_tool(Tool tool);
    void set_drawing_colour(QRgb colour);
    void press(const QPoint& led);
    void drag(const QPoint& led);
    void release(const QPoint& led);
    void undo();
    void redo();

    // The preview: a display mode (0 static, 1 flashing, 2 running line) at a speed 1..10.
    void set_preview(int mode, int speed_number);
    // The preview's frame at `elapsed_ms` of its motion.
    QImage preview_frame(qint64 elapsed_ms) const;
    bool preview_moves() const;
    widgets::LedMatrix* canvas_view() const { return canvas_view_; }
    widgets::LedMatrix* preview_view() const { return preview_view_; }

    // The library's entries: ready texts first, then the user's.
    const std::vector<services::LibraryText>& library() const { return library_; }
    void take_from_library(int index);
    // Adds the text of the fields to the user's texts under `name` (replacing one of that name).
    bool save_to_library(const QString& name);
    bool remove_from_library(int index);

    // Who takes a picture for an input: the picture at `path` (a file fitted to
    // the display) becomes the picture of `input`, as if chosen with the input's
    // «Выбрать» button. Returns why it was not taken; empty when it was.
    using InputReceiver = std::function<QString(int input, const QString& path)>;
    void set_input_receiver(InputReceiver receiver) { input_receiver_ = std::move(receiver); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void build_menus();
    // The fields show the canvas's text; no change is made of it.
    void show_text(const services::PictureText& text);
    void text_changed();
    // Before unsaved work would be lost: saved, dropped, or kept (false).
    bool settle_unsaved_work();
    void show_canvas();
    void show_preview_frame();
    void update_line_fields();
    void fill_library();
    void zoom(int step);
    void open_clicked();
    bool save_clicked();
    void save_to_library_clicked();
    void failure(const QString& what, const std::exception& error);

    Services services_;
    InputReceiver input_receiver_;
    services::PictureCanvas canvas_;
    QString picture_path_;
    Tool tool_ = Tool::Pencil;
    QRgb drawing_colour_ = qRgb(255, 0, 0);
    QPoint press_led_;
    bool pressed_ = false;
    bool showing_text_ = false;  // the fields are being filled: no drawing of the text
    QString text_warning_;

    std::vector<services::LibraryText> library_;
    int ready_count_ = 0;

    QLineEdit* line1_ = nullptr;
    QLineEdit* line2_ = nullptr;
    QComboBox* face_ = nullptr;
    QComboBox* align_ = nullptr;
    QSpinBox* spacing_ = nullptr;
    QComboBox* colour_ = nullptr;
    QComboBox* background_ = nullptr;
    QComboBox* width_ = nullptr;
    QLabel* warning_ = nullptr;
    QLabel* size_ = nullptr;
    QComboBox* drawing_colour_box_ = nullptr;
    QActionGroup* tools_ = nullptr;
    QAction* undo_action_ = nullptr;
    QAction* redo_action_ = nullptr;
    QScrollArea* canvas_area_ = nullptr;
    widgets::LedMatrix* canvas_view_ = nullptr;
    widgets::LedMatrix* preview_view_ = nullptr;
    QComboBox* preview_mode_ = nullptr;
    QComboBox* preview_speed_ = nullptr;
    QListWidget* library_list_ = nullptr;
    QTimer preview_timer_;
    QElapsedTimer preview_clock_;
    int zoom_cell_ = 12;
};
