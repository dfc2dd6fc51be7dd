/*
 * Runs the picture editor. Text fields draw a text onto canvas_, and mouse events on the LED
 * matrix view reach press, drag and release through eventFilter, which call canvas_'s drawing
 * methods. Drawing, text changes, undo, redo, opening and saving each end in show_canvas, which
 * refreshes the matrix, the undo and redo actions, the title's star, the text warning and the
 * preview. The preview replays the canvas through motion_frame, and its timer runs only while the
 * picture moves and the window is shown. Dialogs go through services_ callbacks, and unsaved work
 * is settled before opening or closing. The library lists the ready texts first, then the user's
 * own from USER_TEXTS_PATH.
 */
#include "ui/editor/picture_editor_window.h"

#include "core/display_motion.h"
#include "core/globals.h"
#include "core/picture_files.h"
#include "widgets/led_matrix.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>

using namespace core;
using namespace services;

namespace {

// Zoom is the size of one LED cell in pixels; it moves in steps of 2 between these bounds.
constexpr int SMALLEST_ZOOM = 4;
constexpr int LARGEST_ZOOM = 24;

// Opening accepts PNG, BMP and JPEG, while saving offers only PNG and BMP.
const QString PICTURE_FILTER = QStringLiteral("Изображения (*.png *.bmp *.jpg *.jpeg)");
const QString SAVE_FILTER = QStringLiteral("PNG (*.png);;BMP (*.bmp)");

// Adds one item per display colour, with a 12×12 swatch and the colour as uint data. A chosen
// colour not among them leaves index 0, because findData's -1 is raised to 0.
void fill_colours(QComboBox* box, QRgb chosen)
{
    for (const DisplayColour& colour : display_colours()) {
        QPixmap swatch(12, 12);
        swatch.fill(QColor(colour.rgb));
        box->addItem(QIcon(swatch), colour.text, QVariant::fromValue<uint>(colour.rgb));
    }
    box->setCurrentIndex(std::max(0, box->findData(QVariant::fromValue<uint>(chosen))));
}

QRgb colour_of(const QComboBox* box)
{
    return box->currentData().toUInt();
}

// Looks the colour up with its alpha byte forced to ff. An added item stores it the same way, so
// choosing the same odd colour again selects that item instead of adding another.
void choose_colour(QComboBox* box, QRgb colour)
{
    const int index = box->findData(QVariant::fromValue<uint>(colour | 0xff000000u));
    if (index >= 0) {
        box->setCurrentIndex(index);
        return;
    }
    // A colour of a sidecar that is not one of the display's full colours: kept as it is.
    QPixmap swatch(12, 12);
    swatch.fill(QColor(colour));
    box->addItem(QIcon(swatch), QColor(colour).name(), QVariant::fromValue<uint>(colour | 0xff000000u));
    box->setCurrentIndex(box->count() - 1);
}

// what() is read as UTF-8, which is what toStdString produces for the Russian messages thrown
// here.
QString error_text(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

}  // namespace

// Builds the callbacks with the real Qt dialogs.
Picture_Editor_Window::Services Picture_Editor_Window::Services::standard()
{
    Services services;
    services.open_file_name = [](QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
    services.save_file_name = [](QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, folder, filter);
    };
    services.critical_box = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox::critical(parent, title, text);
    };
    services.text_name = [](QWidget* parent, const QString& title, const QString& label, const QString& text) {
        return QInputDialog::getText(parent, title, label, QLineEdit::Normal, text);
    };
    services.save_question = [](QWidget* parent, const QString& title, const QString& text) {
        // Returns the button pressed. settle_unsaved_work treats any answer but Save and Discard,
        // Cancel included, as stopping what was asked.
        QMessageBox box(QMessageBox::Question, title, text,
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, parent);
        // The translation's word for Discard («Отклонить») does not say what happens.
        box.button(QMessageBox::Save)->setText(QStringLiteral("Сохранить…"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("Не сохранять"));
        box.setDefaultButton(QMessageBox::Save);
        return static_cast<QMessageBox::StandardButton>(box.exec());
    };
    // Yes replaces the hand drawing with the text; No, the default, keeps the drawing.
    services.yes_question = [](QWidget* parent, const QString& title, const QString& text) {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("Заменить текстом"));
        box.button(QMessageBox::No)->setText(QStringLiteral("Оставить рисунок"));
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    };
    return services;
}

// The order matters. build creates the fields and the library list, and build_menus creates the
// undo and redo actions; show_canvas, called last, needs both, and fill_library needs the list and
// the status bar.
Picture_Editor_Window::Picture_Editor_Window(QWidget* parent, Services services)
    : QMainWindow(parent), services_(std::move(services))
{
    // A window of its own even when it is given a parent.
    setWindowFlag(Qt::Window);
    // Not deleted on close: the window is kept and shown again, and closeEvent clears any dropped
    // work.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // [*]: a star in the title while there is unsaved work.
    setWindowTitle(QStringLiteral("Редактор изображений[*]"));
    build();
    build_menus();
    fill_library();
    // Shows one preview frame per MOTION_FRAME_INTERVAL_MS while the timer runs.
    preview_timer_.setInterval(MOTION_FRAME_INTERVAL_MS);
    connect(&preview_timer_, &QTimer::timeout, this, &Picture_Editor_Window::show_preview_frame);
    show_canvas();
}

void Picture_Editor_Window::build()
{
    auto* central = new QWidget(this);
    // Two columns: the text, canvas and preview are stacked on the left, which takes the spare
    // width, and the library sits on the right.
    auto* columns = new QHBoxLayout(central);
    auto* left = new QVBoxLayout;
    columns->addLayout(left, 1);

    // The text.
    auto* text_group = new QGroupBox(QStringLiteral("Текст"), central);
    auto* form = new QFormLayout(text_group);
    line1_ = new QLineEdit(text_group);
    line1_->setObjectName(QStringLiteral("lineEdit_text_line1"));
    line2_ = new QLineEdit(text_group);
    line2_->setObjectName(QStringLiteral("lineEdit_text_line2"));
    line2_->setPlaceholderText(QStringLiteral("вторая строка — шрифтом высотой до 8 точек"));
    face_ = new QComboBox(text_group);
    face_->setObjectName(QStringLiteral("comboBox_font"));
    for (const TextFace& face : text_faces())
        face_->addItem(face.name, face.id);
    align_ = new QComboBox(text_group);
    align_->setObjectName(QStringLiteral("comboBox_align"));
    align_->addItem(QStringLiteral("Слева"), QVariant::fromValue(static_cast<int>(TextAlign::Left)));
    align_->addItem(QStringLiteral("По центру"), QVariant::fromValue(static_cast<int>(TextAlign::Centre)));
    align_->addItem(QStringLiteral("Справа"), QVariant::fromValue(static_cast<int>(TextAlign::Right)));
    // Centre alignment is the default.
    align_->setCurrentIndex(1);
    spacing_ = new QSpinBox(text_group);
    spacing_->setObjectName(QStringLiteral("spinBox_letter_spacing"));
    spacing_->setRange(0, MAX_LETTER_SPACING);
    colour_ = new QComboBox(text_group);
    colour_->setObjectName(QStringLiteral("comboBox_text_colour"));
    // Red text on a black background is the default.
    fill_colours(colour_, qRgb(255, 0, 0));
    background_ = new QComboBox(text_group);
    background_->setObjectName(QStringLiteral("comboBox_background"));
    fill_colours(background_, qRgb(0, 0, 0));
    width_ = new QComboBox(text_group);
    width_->setObjectName(QStringLiteral("comboBox_width"));
    // Each width item carries a TextWidth value; the fixed width is listed first and so is chosen
    // at the start.
    width_->addItem(QStringLiteral("48 столбцов (неподвижное, мигание)"),
                    QVariant::fromValue(static_cast<int>(TextWidth::Fixed)));
    width_->addItem(QStringLiteral("По тексту, до 512 (бегущая строка)"),
                    QVariant::fromValue(static_cast<int>(TextWidth::Auto)));
    form->addRow(QStringLiteral("Строка 1"), line1_);
    form->addRow(QStringLiteral("Строка 2"), line2_);
    form->addRow(QStringLiteral("Шрифт"), face_);
    form->addRow(QStringLiteral("Выравнивание"), align_);
    form->addRow(QStringLiteral("Между буквами"), spacing_);
    form->addRow(QStringLiteral("Цвет текста"), colour_);
    form->addRow(QStringLiteral("Фон"), background_);
    form->addRow(QStringLiteral("Ширина"), width_);
    warning_ = new QLabel(text_group);
    warning_->setObjectName(QStringLiteral("label_text_warning"));
    warning_->setWordWrap(true);
    warning_->setStyleSheet(QStringLiteral("color: #b00000"));
    // The warning spans both columns of the form, wrapped and in dark red.
    form->addRow(warning_);
    left->addWidget(text_group);

    // The canvas, LED by LED.
    auto* canvas_group = new QGroupBox(QStringLiteral("Изображение"), central);
    auto* canvas_layout = new QVBoxLayout(canvas_group);
    canvas_area_ = new QScrollArea(canvas_group);
    // Created without a parent: setWidget hands it over to the scroll area.
    canvas_view_ = new widgets::LedMatrix;
    canvas_view_->setObjectName(QStringLiteral("matrix_canvas"));
    canvas_view_->set_cell_size(zoom_cell_);
    // With a fixed size, the view is resized to its sizeHint after each change of picture or zoom.
    canvas_view_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Its mouse and wheel events are handled in this window's eventFilter.
    canvas_view_->installEventFilter(this);
    // Move events arrive only while a button is held, which is all that drag needs.
    canvas_view_->setMouseTracking(false);
    canvas_area_->setWidget(canvas_view_);
    // Room for the 16 rows that eventFilter clamps to, at the starting zoom, plus 24 pixels.
    canvas_area_->setMinimumHeight(16 * zoom_cell_ + 24);
    canvas_layout->addWidget(canvas_area_);
    size_ = new QLabel(canvas_group);
    size_->setObjectName(QStringLiteral("label_picture_size"));
    canvas_layout->addWidget(size_);
    left->addWidget(canvas_group, 1);

    // The preview, as the display would show it.
    auto* preview_group = new QGroupBox(QStringLiteral("Как покажет дисплей"), central);
    auto* preview_layout = new QVBoxLayout(preview_group);
    auto* preview_controls = new QHBoxLayout;
    preview_mode_ = new QComboBox(preview_group);
    preview_mode_->setObjectName(QStringLiteral("comboBox_preview_mode"));
    // The modes in DEVICE_MODE order; set_preview disables the speed box for index 0.
    preview_mode_->addItems(DEVICE_MODE);
    preview_speed_ = new QComboBox(preview_group);
    preview_speed_->setObjectName(QStringLiteral("comboBox_preview_speed"));
    // Speeds are numbered from 1, one per TICKER_MODE_SPEED entry, so the box's index + 1 is the
    // speed number.
    for (int number = 1; number <= static_cast<int>(TICKER_MODE_SPEED.size()); ++number)
        preview_speed_->addItem(QString::number(number));
    preview_controls->addWidget(new QLabel(QStringLiteral("Режим"), preview_group));
    preview_controls->addWidget(preview_mode_);
    preview_controls->addWidget(new QLabel(QStringLiteral("Скорость"), preview_group));
    preview_controls->addWidget(preview_speed_);
    preview_controls->addStretch();
    preview_layout->addLayout(preview_controls);
    preview_view_ = new widgets::LedMatrix(preview_group);
    preview_view_->setObjectName(QStringLiteral("matrix_preview"));
    // Eight-pixel cells, centred in the group.
    preview_view_->set_cell_size(8);
    preview_view_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    preview_layout->addWidget(preview_view_, 0, Qt::AlignHCenter);
    auto* approximation = new QLabel(
        QStringLiteral("Приблизительно: мигание и бегущая строка идут с теми же задержками, что у имитатора "
                       "дисплея; настоящий дисплей может показывать немного иначе."),
        preview_group);
    approximation->setWordWrap(true);
    preview_layout->addWidget(approximation);
    left->addWidget(preview_group);

    // The library of texts.
    auto* library_group = new QGroupBox(QStringLiteral("Библиотека текстов"), central);
    auto* library_layout = new QVBoxLayout(library_group);
    library_list_ = new QListWidget(library_group);
    library_list_->setObjectName(QStringLiteral("listWidget_library"));
    library_layout->addWidget(library_list_);
    auto* take = new QPushButton(QStringLiteral("Взять в редактор"), library_group);
    auto* keep = new QPushButton(QStringLiteral("Сохранить текст…"), library_group);
    auto* remove = new QPushButton(QStringLiteral("Удалить свой текст"), library_group);
    library_layout->addWidget(take);
    library_layout->addWidget(keep);
    library_layout->addWidget(remove);
    columns->addWidget(library_group);
    setCentralWidget(central);
    // statusBar() creates the status bar now, before fill_library may write to it.
    statusBar();

    // currentRow is -1 when nothing is selected; take_from_library and remove_from_library ignore
    // such an index.
    connect(take, &QPushButton::clicked, this, [this] { take_from_library(library_list_->currentRow()); });
    connect(library_list_, &QListWidget::itemDoubleClicked, this,
            [this] { take_from_library(library_list_->currentRow()); });
    connect(keep, &QPushButton::clicked, this, &Picture_Editor_Window::save_to_library_clicked);
    connect(remove, &QPushButton::clicked, this, [this] { remove_from_library(library_list_->currentRow()); });
    for (QLineEdit* line : {line1_, line2_}) {
        // Each edit redraws at once; show_text's guard keeps programmatic changes from doing so.
        connect(line, &QLineEdit::textChanged, this, &Picture_Editor_Window::text_changed);
        // Filtered for the undo and redo shortcuts, as eventFilter explains.
        line->installEventFilter(this);
    }
    spacing_->installEventFilter(this);
    // A change to any text setting goes through text_changed, which may ask before replacing a
    // hand drawing.
    for (QComboBox* box : {face_, align_, colour_, background_, width_})
        connect(box, qOverload<int>(&QComboBox::currentIndexChanged), this, &Picture_Editor_Window::text_changed);
    connect(spacing_, qOverload<int>(&QSpinBox::valueChanged), this, &Picture_Editor_Window::text_changed);
    // Reads both boxes afresh, so a change to either one passes on the current pair.
    const auto preview_changed = [this] { set_preview(preview_mode_->currentIndex(), preview_speed_->currentIndex() + 1); };
    connect(preview_mode_, qOverload<int>(&QComboBox::currentIndexChanged), this, preview_changed);
    connect(preview_speed_, qOverload<int>(&QComboBox::currentIndexChanged), this, preview_changed);
}

void Picture_Editor_Window::build_menus()
{
    QMenu* const file = menuBar()->addMenu(QStringLiteral("Файл"));
    QAction* const open = file->addAction(QStringLiteral("Открыть изображение…"));
    open->setShortcut(QKeySequence::Open);
    QAction* const save = file->addAction(QStringLiteral("Сохранить как…"));
    save->setShortcut(QKeySequence::Save);
    file->addSeparator();
    // Hands the canvas to input 1 or 2 through use_for_input.
    QAction* const input1 = file->addAction(QStringLiteral("Использовать для входа 1"));
    input1->setObjectName(QStringLiteral("action_use_for_input1"));
    QAction* const input2 = file->addAction(QStringLiteral("Использовать для входа 2"));
    input2->setObjectName(QStringLiteral("action_use_for_input2"));
    file->addSeparator();
    // Closing goes through closeEvent, which asks about unsaved work.
    QAction* const close_action = file->addAction(QStringLiteral("Закрыть"));
    connect(open, &QAction::triggered, this, &Picture_Editor_Window::open_clicked);
    connect(save, &QAction::triggered, this, &Picture_Editor_Window::save_clicked);
    connect(input1, &QAction::triggered, this, [this] { use_for_input(1); });
    connect(input2, &QAction::triggered, this, [this] { use_for_input(2); });
    connect(close_action, &QAction::triggered, this, &QWidget::close);

    QMenu* const edit = menuBar()->addMenu(QStringLiteral("Правка"));
    // show_canvas enables or disables this action and the redo action after each change.
    undo_action_ = edit->addAction(QStringLiteral("Отменить"));
    undo_action_->setShortcut(QKeySequence::Undo);
    redo_action_ = edit->addAction(QStringLiteral("Повторить"));
    redo_action_->setShortcut(QKeySequence::Redo);
    connect(undo_action_, &QAction::triggered, this, &Picture_Editor_Window::undo);
    connect(redo_action_, &QAction::triggered, this, &Picture_Editor_Window::redo);

    QToolBar* const tools = addToolBar(QStringLiteral("Рисование"));
    // An exclusive group, which is QActionGroup's default, so checking one tool unchecks the
    // others.
    tools_ = new QActionGroup(this);
    // Added in this order. set_tool picks the action by the Tool's value, so this order has to
    // follow the Tool values.
    const std::pair<Tool, QString> names[] = {
        {Tool::Pencil, QStringLiteral("Карандаш")},   {Tool::Line, QStringLiteral("Линия")},
        {Tool::Rectangle, QStringLiteral("Прямоугольник")}, {Tool::Fill, QStringLiteral("Заливка")},
        {Tool::Eraser, QStringLiteral("Ластик")},
    };
    for (const auto& [tool, name] : names) {
        QAction* const action = tools->addAction(name);
        action->setCheckable(true);
        action->setChecked(tool == tool_);
        tools_->addAction(action);
        // A C++17 lambda cannot capture structured bindings; the init-capture copies the tool
        // instead.
        connect(action, &QAction::triggered, this, [this, tool = tool] { set_tool(tool); });
    }
    tools->addSeparator();
    tools->addWidget(new QLabel(QStringLiteral(" Цвет: "), tools));
    drawing_colour_box_ = new QComboBox(tools);
    // Starts at drawing_colour_; later changes in the box write back to drawing_colour_.
    fill_colours(drawing_colour_box_, drawing_colour_);
    tools->addWidget(drawing_colour_box_);
    connect(drawing_colour_box_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { drawing_colour_ = colour_of(drawing_colour_box_); });
    tools->addSeparator();
    tools->addAction(undo_action_);
    tools->addAction(redo_action_);
    tools->addSeparator();
    QAction* const larger = tools->addAction(QStringLiteral("Крупнее"));
    // Ctrl+wheel on the canvas zooms in the same way.
    larger->setShortcut(QKeySequence::ZoomIn);
    QAction* const smaller = tools->addAction(QStringLiteral("Мельче"));
    smaller->setShortcut(QKeySequence::ZoomOut);
    connect(larger, &QAction::triggered, this, [this] { zoom(2); });
    connect(smaller, &QAction::triggered, this, [this] { zoom(-2); });
}

PictureText Picture_Editor_Window::text() const
{
    PictureText text;
    text.lines = QStringList{line1_->text()};
    if (line2_->isEnabled() && !line2_->text().isEmpty())
        text.lines << line2_->text();
    text.face = face_->currentData().toString();
    text.align = static_cast<TextAlign>(align_->currentData().toInt());
    text.letter_spacing = spacing_->value();
    text.colour = colour_of(colour_);
    text.background = colour_of(background_);
    text.width = static_cast<TextWidth>(width_->currentData().toInt());
    return text;
}

// Sets every field from the text while showing_text_ is raised, so the change signals reach
// text_changed without redrawing or asking. A face, alignment or width not in its box falls back
// to index 0, and an unknown colour gets an item of its own.
void Picture_Editor_Window::show_text(const PictureText& text)
{
    showing_text_ = true;
    line1_->setText(text.lines.value(0));
    line2_->setText(text.lines.value(1));
    face_->setCurrentIndex(std::max(0, face_->findData(text.face)));
    align_->setCurrentIndex(std::max(0, align_->findData(static_cast<int>(text.align))));
    spacing_->setValue(text.letter_spacing);
    choose_colour(colour_, text.colour);
    choose_colour(background_, text.background);
    width_->setCurrentIndex(std::max(0, width_->findData(static_cast<int>(text.width))));
    showing_text_ = false;
}

// Fills the fields without redrawing, then applies the whole text as one change.
void Picture_Editor_Window::draw_text(const PictureText& text)
{
    show_text(text);
    text_changed();
}

QString Picture_Editor_Window::text_warning() const
{
    return text_warning_;
}

// The second line is usable only with a face that draws more than one line. Its text is kept while
// it is disabled but left out of text().
void Picture_Editor_Window::update_line_fields()
{
    const bool two_lines = face_max_lines(text_face(face_->currentData().toString())) > 1;
    line2_->setEnabled(two_lines);
}

void Picture_Editor_Window::text_changed()
{
    update_line_fields();
    if (showing_text_)
        return;
    const PictureText wanted = text();
    // Asked only when the text would wipe out hand drawing. On No the canvas keeps its drawing and
    // its text, and the fields are set back to that text.
    if (canvas_.text_effect(wanted) == TextEffect::ReplacesDrawing
        && !services_.yes_question(this, QStringLiteral("Редактор изображений"),
                                   QStringLiteral(
                                       "Изображение изменено вручную. Текст нарисуется заново, и нарисованное "
                                       "вручную пропадёт (вернуть его можно через «Отменить»).\n\n"
                                       "Заменить изображение текстом?"))) {
        // The drawing stays, and the fields go back to the text it was made with.
        show_text(canvas_.text());
    } else {
        // Otherwise the canvas takes the new text.
        canvas_.set_text(wanted);
    }
    show_canvas();
}

void Picture_Editor_Window::show_canvas()
{
    const QImage& image = canvas_.image();
    // The matrix is resized to the image before the frame is set.
    canvas_view_->set_matrix_size(image.size());
    canvas_view_->set_frame(image);
    // With a fixed size policy the view does not grow by itself inside the scroll area, so it is
    // resized to its new hint.
    canvas_view_->resize(canvas_view_->sizeHint());
    size_->setText(QStringLiteral("%1×%2 точек").arg(image.width()).arg(image.height()));
    undo_action_->setEnabled(canvas_.can_undo());
    redo_action_->setEnabled(canvas_.can_redo());
    // Shows or hides the [*] star in the title.
    setWindowModified(canvas_.unsaved());
    const QString problem = canvas_.text_problem();
    // A text that cannot be drawn leaves the old picture in place, and the warning tells the user
    // it is neither saved nor sent.
    if (!problem.isEmpty()) {
        text_warning_ = QStringLiteral("Текст не нарисован: %1. Пока текст не исправлен, изображение остаётся "
                                       "прежним и не сохраняется, не передаётся на вход.")
                            .arg(problem);
    } else {
        // Otherwise the warning comes from cut_warning, applied to the canvas's text rendered
        // again.
        text_warning_ = cut_warning(render_text(canvas_.text()));
    }
    warning_->setText(text_warning_);
    // A window's layout does not ask a wrapped label for its height at its
    // width: told here, so that a long warning is not cut off.
    warning_->setMinimumHeight(
        text_warning_.isEmpty() || !warning_->isVisible() ? 0 : warning_->heightForWidth(warning_->width()));
    // Every change starts the preview's motion over from its first frame.
    preview_clock_.restart();
    show_preview_frame();
}

// Sets each box only when it differs. Setting a box emits currentIndexChanged, which calls
// set_preview again with the boxes' current values, and the comparisons end that nested call
// without setting anything.
void Picture_Editor_Window::set_preview(int mode, int speed_number)
{
    if (preview_mode_->currentIndex() != mode)
        preview_mode_->setCurrentIndex(mode);
    if (preview_speed_->currentIndex() != speed_number - 1)
        preview_speed_->setCurrentIndex(speed_number - 1);
    // The speed box is disabled for mode 0.
    preview_speed_->setEnabled(mode != 0);
    preview_clock_.restart();
    show_preview_frame();
}

QImage Picture_Editor_Window::preview_frame(qint64 elapsed_ms) const
{
    // The frame depends only on the time given: the same elapsed milliseconds give the same frame.
    const PictureMotion motion = motion_of_mode(preview_mode_->currentIndex(), preview_speed_->currentIndex() + 1);
    return motion_frame(canvas_.image(), motion, elapsed_ms);
}

bool Picture_Editor_Window::preview_moves() const
{
    // Whether anything moves depends on the mode, the speed and the canvas width, as motion_moves
    // decides.
    return motion_moves(motion_of_mode(preview_mode_->currentIndex(), preview_speed_->currentIndex() + 1),
                        canvas_.width());
}

void Picture_Editor_Window::show_preview_frame()
{
    // A clock that was never started counts as 0 ms, the first frame.
    preview_view_->set_frame(preview_frame(preview_clock_.isValid() ? preview_clock_.elapsed() : 0));
    // The timer runs only while the picture moves and the window is shown.
    if (preview_moves() && isVisible()) {
        if (!preview_timer_.isActive())
            preview_timer_.start();
    } else {
        preview_timer_.stop();
    }
}

// Checks the tool's action so that the toolbar follows a tool chosen from code. The action is
// picked by the Tool's numeric value.
void Picture_Editor_Window::set_tool(Tool tool)
{
    tool_ = tool;
    const auto actions = tools_->actions();
    actions.at(static_cast<int>(tool))->setChecked(true);
}

void Picture_Editor_Window::set_drawing_colour(QRgb colour)
{
    // When the box's selection changes, its handler sets drawing_colour_ again from the box, with
    // alpha ff.
    drawing_colour_ = colour;
    choose_colour(drawing_colour_box_, colour);
}

// Pencil and eraser start a stroke at once. Fill paints immediately and clears pressed_, so the
// drag and release that follow do nothing. Line and rectangle only remember press_led_ and draw on
// release.
void Picture_Editor_Window::press(const QPoint& led)
{
    pressed_ = true;
    press_led_ = led;
    switch (tool_) {
    case Tool::Pencil:
        canvas_.begin_stroke(led, drawing_colour_);
        break;
    case Tool::Eraser:
        // The eraser paints with the background colour chosen for the text.
        canvas_.begin_stroke(led, colour_of(background_));
        break;
    case Tool::Fill:
        canvas_.fill(led, drawing_colour_);
        pressed_ = false;
        break;
    case Tool::Line:
    case Tool::Rectangle:
        return;  // drawn on release
    }
    show_canvas();
}

void Picture_Editor_Window::drag(const QPoint& led)
{
    // Only pencil and eraser strokes follow the mouse; a line or rectangle shows nothing until
    // release.
    if (!pressed_ || (tool_ != Tool::Pencil && tool_ != Tool::Eraser))
        return;
    canvas_.continue_stroke(led);
    show_canvas();
}

// Ends the press. A line or rectangle is drawn from press_led_ to this point, and pencil and
// eraser draw nothing more.
void Picture_Editor_Window::release(const QPoint& led)
{
    if (!pressed_)
        return;
    pressed_ = false;
    if (tool_ == Tool::Line)
        canvas_.line(press_led_, led, drawing_colour_);
    else if (tool_ == Tool::Rectangle)
        canvas_.rectangle(press_led_, led, drawing_colour_);
    else
        return;
    show_canvas();
}

void Picture_Editor_Window::undo()
{
    // The history also holds the text, so after undo the fields are set to the canvas's text
    // without redrawing it.
    canvas_.undo();
    show_text(canvas_.text());
    show_canvas();
}

void Picture_Editor_Window::redo()
{
    canvas_.redo();
    show_text(canvas_.text());
    show_canvas();
}

void Picture_Editor_Window::zoom(int step)
{
    // The cell size is clamped: 24 + 2 stays 24 and 4 − 2 stays 4.
    zoom_cell_ = std::clamp(zoom_cell_ + step, SMALLEST_ZOOM, LARGEST_ZOOM);
    canvas_view_->set_cell_size(zoom_cell_);
    // Only the view is resized for the new cell size; the picture itself is unchanged.
    canvas_view_->resize(canvas_view_->sizeHint());
}

bool Picture_Editor_Window::eventFilter(QObject* watched, QEvent* event)
{
    // Ctrl+Z and Ctrl+Y in a text field go to the window's one history, not
    // to the field's own: the shortcut is left to the window's actions.
    if (event->type() == QEvent::ShortcutOverride && (watched == line1_ || watched == line2_ || watched == spacing_)) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo)) {
            event->ignore();
            return true;
        }
    }
    if (watched == canvas_view_) {
        const auto type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonRelease) {
            const auto* mouse = static_cast<QMouseEvent*>(event);
            // The code treats a negative x from led_at as a point off the matrix.
            const QPoint led = canvas_view_->led_at(mouse->pos());
            // The same point clamped into the canvas, to columns 0 through width − 1 and rows 0
            // through 15.
            const QPoint kept(std::clamp(led.x(), 0, canvas_.width() - 1), std::clamp(led.y(), 0, 15));
            // A press off the matrix starts nothing. A drag or release off it uses the clamped
            // point, so a line dragged beyond the edge ends on the edge.
            if (type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton && led.x() >= 0)
                press(led);
            else if (type == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton))
                drag(led.x() >= 0 ? led : kept);
            else if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton)
                release(led.x() >= 0 ? led : kept);
            // All three mouse events are consumed here and never reach the view.
            return true;
        }
        // Ctrl+wheel zooms: a positive y delta enlarges by 2 and a negative one shrinks by 2. A
        // plain wheel is left to the scroll area.
        if (type == QEvent::Wheel && (static_cast<QWheelEvent*>(event)->modifiers() & Qt::ControlModifier)) {
            zoom(static_cast<QWheelEvent*>(event)->angleDelta().y() > 0 ? 2 : -2);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// Shows one message box: what failed, a colon and a line break, then the exception's text.
void Picture_Editor_Window::failure(const QString& what, const std::exception& error)
{
    services_.critical_box(this, QStringLiteral("Редактор изображений"), what + QStringLiteral(":\n") + error_text(error));
}

// Reads the picture and any sidecar text first, and only then settles unsaved work. A file that
// cannot be read is reported and leaves the current canvas as it is, with no question asked.
bool Picture_Editor_Window::open_picture(const QString& path)
{
    PictureFile file;
    PictureText text;
    bool with_text = false;
    try {
        file = read_picture_file(path);
        QFile sidecar(sidecar_path(path));
        // The sidecar is optional, but one that exists and cannot be opened fails the whole open.
        if (sidecar.exists()) {
            if (!sidecar.open(QIODevice::ReadOnly))
                throw FileError(QStringLiteral("Невозможно прочитать %1").arg(sidecar.fileName()).toStdString());
            text = text_from_json(sidecar.readAll(), sidecar.fileName());
            with_text = true;
        }
    } catch (const std::exception& error) {
        failure(QStringLiteral("Изображение не открыто"), error);
        return false;
    }
    // Asked only after reading has succeeded; Cancel keeps the current canvas and path.
    if (!settle_unsaved_work())
        return false;
    // Without a sidecar the canvas is opened with no text, a null pointer.
    canvas_.open(file.image, with_text ? &text : nullptr);
    // The fields follow whatever text the canvas now has.
    show_text(canvas_.text());
    picture_path_ = path;
    show_canvas();
    statusBar()->showMessage(QStringLiteral("Открыто: %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

bool Picture_Editor_Window::save_picture_as(const QString& path)
{
    // A refusal stops the save before any file is touched.
    const QString refused = canvas_.save_refusal();
    if (!refused.isEmpty()) {
        failure(QStringLiteral("Изображение не сохранено"), PictureTextError(refused.toStdString()));
        return false;
    }
    try {
        services::save_picture(canvas_.image(), path, &canvas_.text());
    } catch (const std::exception& error) {
        failure(QStringLiteral("Изображение не сохранено"), error);
        return false;
    }
    picture_path_ = path;
    // Once saved, unsaved is cleared, and show_canvas removes the title's star.
    canvas_.mark_saved();
    show_canvas();
    statusBar()->showMessage(QStringLiteral("Сохранено: %1").arg(QDir::toNativeSeparators(path)));
    return true;
}

bool Picture_Editor_Window::use_for_input(int input)
{
    // The same refusal as for saving: a picture that may not be saved is not sent either.
    const QString refused_here = canvas_.save_refusal();
    if (!refused_here.isEmpty()) {
        failure(QStringLiteral("Изображение не передано на вход %1").arg(input),
                PictureTextError(refused_here.toStdString()));
        return false;
    }
    // The file the canvas was saved to or opened from, unchanged since and at a
    // size the display takes, is taken as it is, its text beside it; else the
    // canvas goes to TEMP, as the main window keeps a cut picture, so that the
    // input takes it with no size warning.
    QString path = picture_path_;
    bool saved = false;
    // A file is considered only when nothing has changed since it was saved or opened.
    if (!path.isEmpty() && !canvas_.unsaved()) {
        try {
            const QImage file = read_picture_file(path).image;
            // The file, read again and fitted to the display, must equal the canvas image exactly.
            // Any read error sends the canvas to TEMP instead.
            saved = picture_fits_display(file.size()) && fit_to_display(file) == canvas_.image();
        } catch (const std::exception&) {
            saved = false;
        }
    }
    if (!saved) {
        // QDir::mkdir makes only the last folder, so the parent of TEMP_FOLDER_PATH must already
        // exist.
        if (!QDir().exists(TEMP_FOLDER_PATH) && !QDir().mkdir(TEMP_FOLDER_PATH)) {
            failure(QStringLiteral("Изображение не передано"),
                    FileError(QStringLiteral("Невозможно создать папку %1").arg(TEMP_FOLDER_PATH).toStdString()));
            return false;
        }
        // One file per input, editor_input1.png or editor_input2.png, which each later send
        // replaces.
        path = QDir(TEMP_FOLDER_PATH).filePath(QStringLiteral("editor_input%1.png").arg(input));
        try {
            services::save_picture(canvas_.image(), path, &canvas_.text());
        } catch (const std::exception& error) {
            failure(QStringLiteral("Изображение не передано"), error);
            return false;
        }
    }
    // The receiver answers with an empty string when it took the picture, and with the reason
    // otherwise. With no receiver set, the reason is that there is no main window.
    const QString refused = input_receiver_ ? input_receiver_(input, path) : QStringLiteral("главного окна нет");
    if (!refused.isEmpty()) {
        services_.critical_box(this, QStringLiteral("Редактор изображений"),
                               QStringLiteral("Изображение не передано на вход %1: %2").arg(input).arg(refused));
        return false;
    }
    statusBar()->showMessage(QStringLiteral("Изображение передано на вход %1").arg(input));
    return true;
}

bool Picture_Editor_Window::settle_unsaved_work()
{
    // Nothing is unsaved, so go on without asking.
    if (!canvas_.unsaved())
        return true;
    switch (services_.save_question(this, QStringLiteral("Редактор изображений"),
                                    QStringLiteral("Изображение изменено и не сохранено в файл. Сохранить его?"))) {
    case QMessageBox::Save:
        // Saves through the dialog; a cancelled dialog or a failed save returns false and stops
        // the caller.
        return save_clicked();
    case QMessageBox::Discard:
        return true;
    // Cancel, or closing the question, stops the caller.
    default:
        return false;
    }
}

void Picture_Editor_Window::closeEvent(QCloseEvent* event)
{
    // Not settled, so the window stays open.
    if (!settle_unsaved_work()) {
        event->ignore();
        return;
    }
    // The work is still unsaved here only when the user chose «Не сохранять», since a save clears
    // the flag.
    if (canvas_.unsaved()) {
        // The work was dropped: the window, kept for the next time, opens on a new picture.
        canvas_.clear();
        picture_path_.clear();
        show_text(canvas_.text());
        show_canvas();
    }
    QMainWindow::closeEvent(event);
}

void Picture_Editor_Window::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    // Starts the preview timer again if the picture moves, now that the window is shown.
    show_preview_frame();
}

void Picture_Editor_Window::hideEvent(QHideEvent* event)
{
    // Stops the timer, which showEvent starts again.
    preview_timer_.stop();
    QMainWindow::hideEvent(event);
}

void Picture_Editor_Window::open_clicked()
{
    const QString path = services_.open_file_name(this, QStringLiteral("Открыть изображение"), QStringLiteral("./"),
                                                  PICTURE_FILTER);
    // An empty path means the dialog was cancelled.
    if (!path.isEmpty())
        open_picture(path);
}

bool Picture_Editor_Window::save_clicked()
{
    // Refused before a file name is asked for.
    const QString refused = canvas_.save_refusal();
    // Checked before the dialog, so the user is not asked for a name in vain.
    if (!refused.isEmpty()) {
        failure(QStringLiteral("Изображение не сохранено"), PictureTextError(refused.toStdString()));
        return false;
    }
    // The dialog starts from the current file, or from the working folder for a new picture.
    const QString path = services_.save_file_name(this, QStringLiteral("Сохранить изображение"),
                                                  picture_path_.isEmpty() ? QStringLiteral("./") : picture_path_,
                                                  SAVE_FILTER);
    if (path.isEmpty())
        return false;
    // A name without a suffix gets .png, so «вход» becomes «вход.png»; a name with any suffix is
    // kept as it is.
    return save_picture_as(QFileInfo(path).suffix().isEmpty() ? path + QStringLiteral(".png") : path);
}

void Picture_Editor_Window::fill_library()
{
    // Ready texts come first, and ready_count_ marks where the user's own begin; every library
    // index relies on that split.
    library_ = ready_texts();
    ready_count_ = static_cast<int>(library_.size());
    try {
        for (LibraryText& own : read_user_texts(USER_TEXTS_PATH))
            library_.push_back(std::move(own));
    } catch (const std::exception& error) {
        // A file that cannot be read leaves only the ready texts, with a note in the status bar.
        statusBar()->showMessage(QStringLiteral("Свои тексты не прочитаны: ") + error_text(error));
    }
    library_list_->clear();
    for (size_t index = 0; index < library_.size(); ++index) {
        const bool own = static_cast<int>(index) >= ready_count_;
        // Own texts get a star before their name.
        library_list_->addItem((own ? QStringLiteral("★ ") : QString()) + library_[index].name);
    }
}

void Picture_Editor_Window::take_from_library(int index)
{
    // No selection (-1) or an index past the end does nothing.
    if (index < 0 || index >= static_cast<int>(library_.size()))
        return;
    // draw_text applies it as a text change, which may ask before replacing a hand drawing.
    draw_text(library_[static_cast<size_t>(index)].text);
}

bool Picture_Editor_Window::save_to_library(const QString& name)
{
    // A library text is one to start a picture from: one that cannot be drawn is not kept.
    try {
        // Rendered only to see whether it can be drawn; the result is dropped.
        render_text(text());
    } catch (const PictureTextError& error) {
        failure(QStringLiteral("Текст не сохранён"), error);
        return false;
    }
    // Only the user's texts are written back; the ready texts never go to the file.
    std::vector<LibraryText> own(library_.begin() + ready_count_, library_.end());
    const auto same = std::find_if(own.begin(), own.end(), [&](const LibraryText& entry) { return entry.name == name; });
    // A name already among the user's texts has its text replaced; a ready text with the same name
    // is not affected.
    if (same != own.end())
        same->text = text();
    else
        own.push_back({name, text()});
    try {
        // The whole list is rewritten. On failure the list shown stays as it was.
        write_user_texts(USER_TEXTS_PATH, own);
    } catch (const std::exception& error) {
        failure(QStringLiteral("Текст не сохранён"), error);
        return false;
    }
    // Reloaded from the file, so the list shows what was written.
    fill_library();
    return true;
}

bool Picture_Editor_Window::remove_from_library(int index)
{
    // With 5 ready texts, index 5 is the first own text and can be removed, while index 4 returns
    // false.
    if (index < ready_count_ || index >= static_cast<int>(library_.size()))
        return false;  // the ready texts stay
    std::vector<LibraryText> own(library_.begin() + ready_count_, library_.end());
    // The index is shifted by ready_count_ into the list of own texts.
    own.erase(own.begin() + (index - ready_count_));
    try {
        write_user_texts(USER_TEXTS_PATH, own);
    } catch (const std::exception& error) {
        failure(QStringLiteral("Текст не удалён"), error);
        return false;
    }
    fill_library();
    return true;
}

void Picture_Editor_Window::save_to_library_clicked()
{
    const QString name = services_.text_name(this, QStringLiteral("Сохранить текст"),
                                             QStringLiteral("Название в библиотеке:"), line1_->text());
    // A blank name saves nothing, and spaces around a name are dropped.
    if (!name.trimmed().isEmpty())
        save_to_library(name.trimmed());
}
