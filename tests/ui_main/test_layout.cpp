// The main window's form: every control the window logic addresses by name must exist
// where the operator expects it, with its text, range, size limits and initial state.
#include "tests/support/form_checks.h"
#include "ui_LUMTA_UI_design.h"

#include <QtTest>

using testing_support::asObject;
using testing_support::childWidgetNames;

namespace {

// Qt's largest widget dimension, which maximumSize reports on any axis the form leaves unlimited;
// sizes_data uses it to spell out those unlimited axes.
const int NO_LIMIT = QWIDGETSIZE_MAX;

// Layout cells that hold no widget or layout.
QObject SPACER;
// Both objects serve only as markers and are compared by address in layoutCells: SPACER requires
// the cell to hold a vertically expanding spacer item, EMPTY requires the cell to hold no item at
// all.
QObject EMPTY;

// Returns the caption a user sees. For a group box this is its title, because QGroupBox has no
// text property. For any other widget it is the "text" property, which is an invalid QVariant for
// classes without one and then converts to an empty string.
QVariant textOf(const QWidget *widget)
{
    if (const auto *group = qobject_cast<const QGroupBox *>(widget))
        return group->title();
    return widget->property("text");
}

// Maps a (row, column) pair onto the three layout kinds used here. Form layouts read column 0 as
// the label role and any other column as the field role. Grid layouts take the position as given.
// Any other layout, meaning the box layouts here, ignores the column and treats row as the item
// index. Each branch yields null for an unoccupied cell, which layoutCells relies on for EMPTY.
QLayoutItem *cellAt(QLayout *layout, int row, int column)
{
    if (auto *form = qobject_cast<QFormLayout *>(layout))
        return form->itemAt(row, column == 0 ? QFormLayout::LabelRole : QFormLayout::FieldRole);
    if (auto *grid = qobject_cast<QGridLayout *>(layout))
        return grid->itemAtPosition(row, column);
    return layout->itemAt(row);
}

}  // namespace


// Checks the generated form against the expected design. One shared window is built in
// initTestCase and read by most slots. Each data-driven check pairs a _data slot, which names
// controls through ui, with a slot that fetches and compares them. The two slots that resize the
// window or rewrite texts build a window of their own instead.
class TestLayout : public QObject
{
    Q_OBJECT

private:
    // The window every shared check inspects; it is the top of the widget tree that setupUi
    // builds, so the controls live for the whole run.
    QMainWindow window;
    // Holds a pointer to each control under its form name. The pointers are only usable after
    // initTestCase has called setupUi, and the _data slots already read them.
    LUMTA_UI_design::Ui_MainWindow ui;

    // Adds one row to layoutCells' table, tagged like "formLayout_2[0,1]" from the layout's object
    // name and the position, so a failure names the exact cell. The four values must match the
    // columns declared in layoutCells_data, in order and type.
    void cell(QLayout *layout, int row, int column, QObject *expected)
    {
        QTest::addRow("%s[%d,%d]", qPrintable(layout->objectName()), row, column)
            << layout << row << column << expected;
    }
    // Adds both cells of one row: column 0 for the label and column 1 for the field. Grid layouts
    // arranged as label/field pairs use it too, because cellAt passes grid columns through
    // unchanged.
    void formRow(QLayout *layout, int row, QObject *label, QObject *field)
    {
        cell(layout, row, 0, label);
        cell(layout, row, 1, field);
    }
    // Adds one row per item of a box layout, numbered from 0 in list order, always in column 0.
    // Because cellAt ignores the column for box layouts, the list must name every item, spacers
    // included, in layout order. Example: the third entry becomes row 2 and is checked against
    // itemAt(2).
    void boxItems(QLayout *layout, std::initializer_list<QObject *> items)
    {
        int index = 0;
        for (QObject *item : items)
            cell(layout, index++, 0, item);
    }

private slots:
    // QtTest runs this before every other slot, including the _data slots that dereference ui's
    // pointers while building their tables.
    void initTestCase();
    void windowFrame();
    void windowWidthOnlyResizes();
    void widgets_data();
    void widgets();
    void creationOrder_data();
    void creationOrder();
    void deviceDataButtonLiesOverItsForm();
    void layouts_data();
    void layouts();
    void layoutCells_data();
    void layoutCells();
    void formAlignments_data();
    void formAlignments();
    void spinBoxes_data();
    void spinBoxes();
    void sizes_data();
    void sizes();
    void fonts_data();
    void fonts();
    void tabs_data();
    void tabs();
    void labels_data();
    void labels();
    // Phrased as a claim about the whole tree: the check walks every widget under the window, not
    // only the two speed boxes.
    void onlySpeedBoxesStartDisabled();
    void initialValues();
    void retranslateSetsTexts();
};

void TestLayout::initTestCase()
{
    // The shared window is never shown; only windowWidthOnlyResizes shows a window, and that one
    // is its own.
    ui.setupUi(&window);
}

// Pins the window's size limits, font flag and title, and its three fixed parts: central widget,
// menu bar and status bar.
void TestLayout::windowFrame()
{
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    // With the minimum and maximum height both at 555, the height cannot change, while the width
    // may range from 770 to 1090. The starting size equals the maximum.
    QCOMPARE(window.size(), QSize(1090, 555));
    QCOMPARE(window.minimumSize(), QSize(770, 555));
    QCOMPARE(window.maximumSize(), QSize(1090, 555));
    // baseSize is only a hint used together with size increments and does not bound the window, so
    // its 520 height need not match the fixed 555.
    QCOMPARE(window.baseSize(), QSize(770, 520));
    QCOMPARE(window.sizePolicy().horizontalPolicy(), QSizePolicy::Preferred);
    QCOMPARE(window.sizePolicy().verticalPolicy(), QSizePolicy::Preferred);
    // The resolve mask shows that the form sets underline explicitly rather than inheriting it;
    // the next line checks that this explicit value is off.
    QVERIFY(window.font().resolve() & QFont::UnderlineResolved);
    QVERIFY(!window.font().underline());
    QCOMPARE(window.windowTitle(), QStringLiteral("LUMTA configurator v1.0.0"));

    QCOMPARE(window.centralWidget(), ui.centralwidget);
    // Compared as the meta-object's exact class name, so a QWidget subclass would fail here even
    // though it would pass a qobject_cast.
    QCOMPARE(ui.centralwidget->metaObject()->className(), "QWidget");
    QVERIFY2(!ui.centralwidget->layout(), "children of the central widget stand at fixed positions");

    QCOMPARE(window.menuBar(), ui.menubar);
    QCOMPARE(ui.menubar->objectName(), QStringLiteral("menubar"));
    // The menu bar spans the full 1090-pixel width at 21 pixels high. The empty action list shows
    // that the form defines no menus.
    QCOMPARE(ui.menubar->geometry(), QRect(0, 0, 1090, 21));
    QVERIFY(ui.menubar->actions().isEmpty());
    QCOMPARE(window.statusBar(), ui.statusbar);
    QCOMPARE(ui.statusbar->objectName(), QStringLiteral("statusbar"));
}

// Uses its own window and form, so that showing and resizing leave the shared window, which the
// other slots read, untouched.
void TestLayout::windowWidthOnlyResizes()
{
    QMainWindow frame;
    LUMTA_UI_design::Ui_MainWindow form;
    form.setupUi(&frame);
    frame.show();
    // Waits until the platform has exposed the window, so the resizes below act on a mapped
    // window. This slot therefore needs a display or an offscreen platform to pass.
    QVERIFY(QTest::qWaitForWindowExposed(&frame));
    // Both geometries are taken after showing and before any resize, as the baseline for the final
    // two comparisons.
    const QRect stop = form.pushButton_stop->geometry();
    const QRect menu = form.groupBox_dev_menu->geometry();

    // resize clamps each axis to the window's limits. The height of 700 clamps to 555, while the
    // width of 800 lies inside 770..1090 and stays as asked.
    frame.resize(800, 700);
    QCOMPARE(frame.size(), QSize(800, 555));
    // Both axes are below their minimums: 500 becomes 770 and 300 becomes 555.
    frame.resize(500, 300);
    QCOMPARE(frame.size(), QSize(770, 555));
    // A width above the maximum clamps to 1090; 555 is already the only height allowed.
    frame.resize(2000, 555);
    QCOMPARE(frame.size(), QSize(1090, 555));

    // The central widget has no layout, so changing the window's width must leave its children at
    // their absolute positions. The stop button and the engineering menu are checked as samples.
    QCOMPARE(form.pushButton_stop->geometry(), stop);
    QCOMPARE(form.groupBox_dev_menu->geometry(), menu);
}

// Builds one row per named control: its class, the name of its parent widget, its geometry within
// that parent, and its visible text. widgets() requires each row's data tag to equal the object's
// name, so the tag doubles as the expected name.
void TestLayout::widgets_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");  // null: placed by a layout
    QTest::addColumn<QVariant>("text");   // invalid: no text to check
    // A default QRect is null and a default QVariant is invalid, so these two values select the
    // skip cases noted on the columns above.
    const QRect inLayout;
    const QVariant noText;

    // Central widget, in order of creation.
    UI_ROW(label_logo) << "QLabel" << "centralwidget" << QRect(20, 20, 251, 61) << noText;
    // Group boxes are matched by their title, which textOf reads in place of a text property.
    UI_ROW(groupBox_connection) << "QGroupBox" << "centralwidget" << QRect(20, 100, 221, 141)
                                << QVariant("Параметры подключения");
    UI_ROW(groupBox_inputs_state) << "QGroupBox" << "centralwidget" << QRect(20, 380, 221, 71)
                                  << QVariant("Состояние входов");
    // No text is compared for the progress bar; initialValues checks separately that it hides its
    // percentage text.
    UI_ROW(progressBar) << "QProgressBar" << "centralwidget" << QRect(20, 510, 695, 14) << noText;
    UI_ROW(groupBox_dev_menu) << "QGroupBox" << "centralwidget" << QRect(780, 20, 301, 501)
                              << QVariant("Инженерное меню");
    UI_ROW(groupBox_device_info) << "QGroupBox" << "centralwidget" << QRect(20, 260, 221, 101)
                                 << QVariant("Информация об устройстве");
    // The stop button is a 19-pixel square on the progress bar's row. Its x of 730 starts 15
    // pixels after the bar ends at 20 + 695 = 715.
    UI_ROW(pushButton_stop) << "QPushButton" << "centralwidget" << QRect(730, 507, 19, 19) << QVariant("X");
    UI_ROW(groupBox_input_1) << "QGroupBox" << "centralwidget" << QRect(280, 170, 221, 331)
                             << QVariant("Настройки входа №1");
    UI_ROW(groupBox_input_2) << "QGroupBox" << "centralwidget" << QRect(530, 170, 221, 331)
                             << QVariant("Настройки входа №2");
    // A frame 20 wide and 481 tall that stands vertically between the left column and the input
    // groups; initialValues checks that it is a VLine.
    UI_ROW(line_3) << "QFrame" << "centralwidget" << QRect(251, 20, 20, 481) << noText;
    UI_ROW(tabWidget_device_settings) << "QTabWidget" << "centralwidget" << QRect(280, 20, 471, 145) << noText;
    UI_ROW(pushButton_device_search) << "QPushButton" << "centralwidget" << QRect(20, 470, 221, 30)
                                     << QVariant("Поиск устройств");

    // Connection.
    UI_ROW(pushButton_send_mb_request) << "QPushButton" << "groupBox_connection" << QRect(20, 100, 190, 30)
                                       << QVariant("Опрос");
    // Carrier widgets hold a layout and are the parents of the controls inside it. Those controls
    // get a null geometry here, since their layout, not the form, places them.
    UI_ROW(formLayoutWidget_2) << "QWidget" << "groupBox_connection" << QRect(20, 23, 192, 71) << noText;
    UI_ROW(label_2) << "QLabel" << "formLayoutWidget_2" << inLayout << QVariant("COM-порт:");
    UI_ROW(comboBox_COM) << "QComboBox" << "formLayoutWidget_2" << inLayout << noText;
    UI_ROW(label_3) << "QLabel" << "formLayoutWidget_2" << inLayout << QVariant("Скорость (бит/с):");
    UI_ROW(comboBox_Baudrate) << "QComboBox" << "formLayoutWidget_2" << inLayout << noText;
    UI_ROW(label_4) << "QLabel" << "formLayoutWidget_2" << inLayout << QVariant("Адрес:");
    UI_ROW(spinBox_slave_address) << "QSpinBox" << "formLayoutWidget_2" << inLayout << noText;

    // Device information.
    UI_ROW(formLayoutWidget_3) << "QWidget" << "groupBox_device_info" << QRect(20, 23, 191, 72) << noText;
    UI_ROW(label_7) << "QLabel" << "formLayoutWidget_3" << inLayout << QVariant("Исполнение:");
    // An empty but valid QString, so unlike the noText rows this one does check that the label
    // starts with no text at all.
    UI_ROW(label_device_type) << "QLabel" << "formLayoutWidget_3" << inLayout << QVariant(QString());
    UI_ROW(label_9) << "QLabel" << "formLayoutWidget_3" << inLayout << QVariant("Версия платы:");
    // The placeholder values set in the form, such as "1", "123456" and "1.0.0", are part of the
    // expected initial text.
    UI_ROW(label_pcb_version) << "QLabel" << "formLayoutWidget_3" << inLayout << QVariant("1");
    UI_ROW(label_6) << "QLabel" << "formLayoutWidget_3" << inLayout << QVariant("S/N:");
    UI_ROW(label_serial) << "QLabel" << "formLayoutWidget_3" << inLayout << QVariant("123456");
    UI_ROW(label_12) << "QLabel" << "formLayoutWidget_3" << inLayout << QVariant("Версия ПО:");
    UI_ROW(label_firmware_version) << "QLabel" << "formLayoutWidget_3" << inLayout << QVariant("1.0.0");

    // State of the inputs.
    UI_ROW(formLayoutWidget) << "QWidget" << "groupBox_inputs_state" << QRect(20, 23, 191, 41) << noText;
    UI_ROW(label_10) << "QLabel" << "formLayoutWidget" << inLayout << QVariant("Сигнал на входе №1:");
    UI_ROW(label_11) << "QLabel" << "formLayoutWidget" << inLayout << QVariant("Сигнал на входе №2:");

    // Input 1.
    UI_ROW(verticalLayoutWidget_2) << "QWidget" << "groupBox_input_1" << QRect(10, 23, 196, 301) << noText;
    UI_ROW(label_5) << "QLabel" << "verticalLayoutWidget_2" << inLayout << QVariant("Режим:");
    UI_ROW(comboBox_mode_input1) << "QComboBox" << "verticalLayoutWidget_2" << inLayout << noText;
    UI_ROW(label_22) << "QLabel" << "verticalLayoutWidget_2" << inLayout << QVariant("Скорость:");
    UI_ROW(comboBox_speed_input1) << "QComboBox" << "verticalLayoutWidget_2" << inLayout << noText;
    UI_ROW(checkBox_signal_imitation_input1) << "QCheckBox" << "verticalLayoutWidget_2" << inLayout
                                             << QVariant("Имитация сигнала управления");
    UI_ROW(checkBox_allow_siren_input1) << "QCheckBox" << "verticalLayoutWidget_2" << inLayout
                                        << QVariant("Разрешить звуковое оповещение");
    UI_ROW(checkBox_priority_input1) << "QCheckBox" << "verticalLayoutWidget_2" << inLayout
                                     << QVariant("Приоритетный вход");
    UI_ROW(line) << "QFrame" << "verticalLayoutWidget_2" << inLayout << noText;
    UI_ROW(pushButton_open_image_input1) << "QPushButton" << "verticalLayoutWidget_2" << inLayout
                                         << QVariant("Открыть изображение");
    UI_ROW(label_image_path_input1) << "QLabel" << "verticalLayoutWidget_2" << inLayout
                                    << QVariant("Изображение не выбрано");
    // The scroll areas carry no text; their size limits are checked in sizes_data and their
    // content widgets in initialValues.
    UI_ROW(scrollArea_1) << "QScrollArea" << "verticalLayoutWidget_2" << inLayout << noText;
    UI_ROW(checkBox_allow_image_sending_input1) << "QCheckBox" << "verticalLayoutWidget_2" << inLayout
                                                << QVariant("Отправлять изображение");
    UI_ROW(pushButton_set_settings_input1) << "QPushButton" << "verticalLayoutWidget_2" << inLayout
                                           << QVariant("Отправить");

    // Input 2.
    UI_ROW(verticalLayoutWidget_3) << "QWidget" << "groupBox_input_2" << QRect(10, 23, 196, 301) << noText;
    UI_ROW(label_8) << "QLabel" << "verticalLayoutWidget_3" << inLayout << QVariant("Режим:");
    UI_ROW(comboBox_mode_input2) << "QComboBox" << "verticalLayoutWidget_3" << inLayout << noText;
    UI_ROW(label_23) << "QLabel" << "verticalLayoutWidget_3" << inLayout << QVariant("Скорость:");
    UI_ROW(comboBox_speed_input2) << "QComboBox" << "verticalLayoutWidget_3" << inLayout << noText;
    UI_ROW(checkBox_signal_imitation_input2) << "QCheckBox" << "verticalLayoutWidget_3" << inLayout
                                             << QVariant("Имитация сигнала управления");
    UI_ROW(checkBox_allow_siren_input2) << "QCheckBox" << "verticalLayoutWidget_3" << inLayout
                                        << QVariant("Разрешить звуковое оповещение");
    UI_ROW(checkBox_priority_input2) << "QCheckBox" << "verticalLayoutWidget_3" << inLayout
                                     << QVariant("Приоритетный вход");
    UI_ROW(line_2) << "QFrame" << "verticalLayoutWidget_3" << inLayout << noText;
    UI_ROW(pushButton_open_image_input2) << "QPushButton" << "verticalLayoutWidget_3" << inLayout
                                         << QVariant("Открыть изображение");
    UI_ROW(label_image_path_input2) << "QLabel" << "verticalLayoutWidget_3" << inLayout
                                    << QVariant("Изображение не выбрано");
    UI_ROW(scrollArea_2) << "QScrollArea" << "verticalLayoutWidget_3" << inLayout << noText;
    UI_ROW(checkBox_allow_image_sending_input2) << "QCheckBox" << "verticalLayoutWidget_3" << inLayout
                                                << QVariant("Отправлять изображение");
    UI_ROW(pushButton_set_settings_input2) << "QPushButton" << "verticalLayoutWidget_3" << inLayout
                                           << QVariant("Отправить");

    // Device settings tab.
    UI_ROW(groupBox_device_control) << "QGroupBox" << "tab" << QRect(230, 60, 221, 51)
                                    << QVariant("Управление устройством");
    UI_ROW(gridLayoutWidget_3) << "QWidget" << "groupBox_device_control" << QRect(10, 23, 201, 22) << noText;
    // Buttons placed by a grid layout have no fixed geometry to check, only their parent carrier
    // and text.
    UI_ROW(pushButton_reboot) << "QPushButton" << "gridLayoutWidget_3" << inLayout << QVariant("Перезагрузка");
    UI_ROW(pushButton_factory_reset) << "QPushButton" << "gridLayoutWidget_3" << inLayout
                                     << QVariant("Сброс настроек");
    UI_ROW(groupBox_set_address) << "QGroupBox" << "tab" << QRect(10, 0, 211, 111)
                                 << QVariant("Изменить адрес и скорость");
    UI_ROW(verticalLayoutWidget) << "QWidget" << "groupBox_set_address" << QRect(10, 23, 191, 79) << noText;
    UI_ROW(label_25) << "QLabel" << "verticalLayoutWidget" << inLayout << QVariant("Адрес:");
    UI_ROW(spinBox_new_address) << "QSpinBox" << "verticalLayoutWidget" << inLayout << noText;
    UI_ROW(label_26) << "QLabel" << "verticalLayoutWidget" << inLayout << QVariant("Скорость (бит/с):");
    UI_ROW(comboBox_new_baudrate) << "QComboBox" << "verticalLayoutWidget" << inLayout << noText;
    UI_ROW(pushButton_set_address_baudrate) << "QPushButton" << "verticalLayoutWidget" << inLayout
                                            << QVariant("Отправить");
    UI_ROW(groupBox_brightness) << "QGroupBox" << "tab" << QRect(230, 0, 221, 51)
                                << QVariant("Настройка яркости экрана");
    UI_ROW(gridLayoutWidget_4) << "QWidget" << "groupBox_brightness" << QRect(10, 23, 201, 22) << noText;
    UI_ROW(label_brightness) << "QLabel" << "gridLayoutWidget_4" << inLayout << QVariant("Яркость:");
    UI_ROW(comboBox_brightness) << "QComboBox" << "gridLayoutWidget_4" << inLayout << noText;
    UI_ROW(pushButton_set_brightness) << "QPushButton" << "gridLayoutWidget_4" << inLayout << QVariant("Отправить");

    // Clock tab.
    UI_ROW(groupBox) << "QGroupBox" << "tab_2" << QRect(240, 0, 211, 111) << QVariant("Цвет текста");
    UI_ROW(formLayoutWidget_6) << "QWidget" << "groupBox" << QRect(10, 30, 101, 71) << noText;
    UI_ROW(label_16) << "QLabel" << "formLayoutWidget_6" << inLayout << QVariant("Красный");
    UI_ROW(spinBox_digits_color_r) << "QSpinBox" << "formLayoutWidget_6" << inLayout << noText;
    UI_ROW(label_17) << "QLabel" << "formLayoutWidget_6" << inLayout << QVariant("Зеленый");
    UI_ROW(spinBox_digits_color_g) << "QSpinBox" << "formLayoutWidget_6" << inLayout << noText;
    UI_ROW(label_18) << "QLabel" << "formLayoutWidget_6" << inLayout << QVariant("Синий");
    UI_ROW(spinBox_digits_color_b) << "QSpinBox" << "formLayoutWidget_6" << inLayout << noText;
    UI_ROW(verticalLayoutWidget_4) << "QWidget" << "groupBox" << QRect(120, 30, 81, 51) << noText;
    UI_ROW(label_20) << "QLabel" << "verticalLayoutWidget_4" << inLayout << QVariant("Образец");
    UI_ROW(label_time_example) << "QLabel" << "verticalLayoutWidget_4" << inLayout << QVariant("12:00");
    UI_ROW(groupBox_2) << "QGroupBox" << "tab_2" << QRect(10, 0, 221, 111) << QVariant("Настройки часов");
    UI_ROW(verticalLayoutWidget_5) << "QWidget" << "groupBox_2" << QRect(10, 30, 201, 61) << noText;
    UI_ROW(checkBox_allow_time_on_display) << "QCheckBox" << "verticalLayoutWidget_5" << inLayout
                                           << QVariant("Разрешить отображение времени");
    UI_ROW(label_19) << "QLabel" << "verticalLayoutWidget_5" << inLayout << QVariant("Режим");
    UI_ROW(comboBox_time_mode) << "QComboBox" << "verticalLayoutWidget_5" << inLayout << noText;
    UI_ROW(pushButton_rtc_set_current_time) << "QPushButton" << "verticalLayoutWidget_5" << inLayout
                                            << QVariant("Отправить");

    // Engineering menu.
    UI_ROW(groupBox_9) << "QGroupBox" << "groupBox_dev_menu" << QRect(10, 190, 281, 151)
                       << QVariant("Данные о приборе");
    UI_ROW(groupBox_3) << "QGroupBox" << "groupBox_dev_menu" << QRect(10, 350, 281, 141) << QVariant("ПСИ");
    UI_ROW(tabWidget_2) << "QTabWidget" << "groupBox_dev_menu" << QRect(10, 30, 281, 141) << noText;

    // The button shares groupBox_9 with formLayoutWidget_4 and overlaps its rectangle;
    // deviceDataButtonLiesOverItsForm checks which of the two receives clicks there.
    UI_ROW(pushButton_set_device_data) << "QPushButton" << "groupBox_9" << QRect(189, 69, 81, 45)
                                       << QVariant("Отправить");
    UI_ROW(formLayoutWidget_4) << "QWidget" << "groupBox_9" << QRect(10, 22, 261, 121) << noText;
    UI_ROW(label_33) << "QLabel" << "formLayoutWidget_4" << inLayout << QVariant("Тип устройства:");
    UI_ROW(comboBox_new_device_type) << "QComboBox" << "formLayoutWidget_4" << inLayout << noText;
    UI_ROW(label_35) << "QLabel" << "formLayoutWidget_4" << inLayout << QVariant("Версия платы:");
    UI_ROW(comboBox_new_pcb_version) << "QComboBox" << "formLayoutWidget_4" << inLayout << noText;
    UI_ROW(label_32) << "QLabel" << "formLayoutWidget_4" << inLayout << QVariant("Серийный номер:");
    UI_ROW(spinBox_new_serial) << "QSpinBox" << "formLayoutWidget_4" << inLayout << noText;
    UI_ROW(label_34) << "QLabel" << "formLayoutWidget_4" << inLayout << QVariant("Версия ПО:");
    // Line edits have a text property, so their initial contents are compared like a label's;
    // "100" is the starting value.
    UI_ROW(lineEdit_new_firmware_version) << "QLineEdit" << "formLayoutWidget_4" << inLayout << QVariant("100");
    UI_ROW(label_36) << "QLabel" << "formLayoutWidget_4" << inLayout << QVariant("LM135:");
    UI_ROW(temp_sensor_value) << "QLabel" << "formLayoutWidget_4" << inLayout << QVariant("25.0");
    UI_ROW(label_15) << "QLabel" << "formLayoutWidget_4" << inLayout << QVariant("default_settings:");
    UI_ROW(label_default_setting) << "QLabel" << "formLayoutWidget_4" << inLayout << QVariant("0");

    UI_ROW(gridLayoutWidget_6) << "QWidget" << "groupBox_3" << QRect(10, 21, 261, 111) << noText;
    UI_ROW(label_14) << "QLabel" << "gridLayoutWidget_6" << inLayout << QVariant("ФИО оператора:");
    UI_ROW(comboBox_operator_name) << "QComboBox" << "gridLayoutWidget_6" << inLayout << noText;
    UI_ROW(label) << "QLabel" << "gridLayoutWidget_6" << inLayout << QVariant("Ток в реж. \"Дежурный\", мА:");
    UI_ROW(lineEdit_standby_mode_current) << "QLineEdit" << "gridLayoutWidget_6" << inLayout << QVariant("0");
    UI_ROW(label_13) << "QLabel" << "gridLayoutWidget_6" << inLayout << QVariant("Ток в реж. \"Пожар\", мА:");
    UI_ROW(lineEdit_fire_mode_current) << "QLineEdit" << "gridLayoutWidget_6" << inLayout << QVariant("0");
    // The text contains a literal newline, so the button shows two lines; the spaces on both sides
    // of the newline are part of the expected string.
    UI_ROW(pushButton_start_test_mode) << "QPushButton" << "gridLayoutWidget_6" << inLayout
                                       << QVariant("Запустить проверку \n функционирования");
    UI_ROW(pushButton_add_to_report) << "QPushButton" << "gridLayoutWidget_6" << inLayout
                                     << QVariant("Сохранить данные \n в отчет");

    // tab_3 is a page of tabWidget_2, as tabs_data lists, so this group box lives inside the
    // engineering menu's tabs.
    UI_ROW(groupBox_12) << "QGroupBox" << "tab_3" << QRect(10, 50, 261, 52) << QVariant("Установить цвет дисплея");
    UI_ROW(gridLayoutWidget_7) << "QWidget" << "groupBox_12" << QRect(10, 21, 241, 25) << noText;
    UI_ROW(pushButton_set_screen_color_white) << "QPushButton" << "gridLayoutWidget_7" << inLayout
                                              << QVariant("White");
    UI_ROW(pushButton_set_screen_color_red) << "QPushButton" << "gridLayoutWidget_7" << inLayout << QVariant("Red");
    UI_ROW(pushButton_set_screen_color_green) << "QPushButton" << "gridLayoutWidget_7" << inLayout
                                              << QVariant("Green");
    UI_ROW(pushButton_set_screen_color_blue) << "QPushButton" << "gridLayoutWidget_7" << inLayout
                                             << QVariant("Blue");
    UI_ROW(pushButton_set_screen_color_black) << "QPushButton" << "gridLayoutWidget_7" << inLayout
                                              << QVariant("Black");
    UI_ROW(formLayoutWidget_8) << "QWidget" << "tab_3" << QRect(10, 10, 160, 31) << noText;
    UI_ROW(spinBox_matrix_current) << "QSpinBox" << "formLayoutWidget_8" << inLayout << noText;
    UI_ROW(pushButton_apply_current) << "QPushButton" << "formLayoutWidget_8" << inLayout << QVariant("Уст.яркость");
    // Placed directly on the tab page at a fixed rectangle beside formLayoutWidget_8, not through
    // a layout.
    UI_ROW(pushButton_display_test_mode_enable) << "QPushButton" << "tab_3" << QRect(190, 10, 81, 31)
                                                << QVariant("Запустить \nтест дисплея");

    UI_ROW(formLayoutWidget_7) << "QWidget" << "tab_5" << QRect(10, 10, 191, 61) << noText;
    UI_ROW(spinBox_buzzer_set_frq) << "QSpinBox" << "formLayoutWidget_7" << inLayout << noText;
    UI_ROW(pushButton_buzzer_set_frq) << "QPushButton" << "formLayoutWidget_7" << inLayout
                                      << QVariant("Вкл. сирену, Гц");
    UI_ROW(pushButton_buzzer_enable) << "QPushButton" << "formLayoutWidget_7" << inLayout
                                     << QVariant("Вкл. сирену по умол.");

    UI_ROW(gridLayoutWidget_5) << "QWidget" << "tab_4" << QRect(50, 10, 160, 61) << noText;
    UI_ROW(pushButton_debug_enable) << "QPushButton" << "gridLayoutWidget_5" << inLayout << QVariant("Вкл. отладку");
    UI_ROW(pushButton_clear_flash) << "QPushButton" << "gridLayoutWidget_5" << inLayout
                                   << QVariant("Очистить flash-память");

    // A lone check box on tab_6 at fixed geometry; its text breaks onto two lines at the newline.
    UI_ROW(checkBox_allow_time_brightness_adjustment) << "QCheckBox" << "tab_6" << QRect(20, 10, 152, 30)
                                                      << QVariant("Разрешить регулировку\nяркости");
}

// Checks one row. Identity, class, parent and uniqueness of the name are always checked; geometry
// and text only when the row supplies them.
void TestLayout::widgets()
{
    QFETCH(QObject *, object);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(QVariant, text);

    QVERIFY(object);
    // The data tag is the name the row was built under, so a control renamed in the form fails
    // here.
    QCOMPARE(object->objectName(), QString::fromLatin1(QTest::currentDataTag()));
    // Exact class name again, so a promoted or subclassed control fails even where a qobject_cast
    // would succeed.
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    auto *widget = qobject_cast<QWidget *>(object);
    // Every listed object must have a parent widget; the window itself is not among the rows.
    QVERIFY(widget->parentWidget());
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    // A name must lead to exactly this widget: the logic finds controls by name.
    QCOMPARE(window.findChildren<QWidget *>(object->objectName()).size(), 1);
    // Only rows placed at absolute positions carry a rectangle. For layout-placed widgets the
    // geometry depends on a layout pass and is not compared.
    if (!geometry.isNull())
        QCOMPARE(widget->geometry(), geometry);
    // Compared as strings, so an invalid textOf result, from a class without a text property,
    // reads as an empty string.
    if (text.isValid())
        QCOMPARE(textOf(widget).toString(), text.toString());
}

// Lists, for selected parents, the names of their child widgets in the order expected: the central
// widget, group boxes, carriers and tab pages.
void TestLayout::creationOrder_data()
{
    QTest::addColumn<QObject *>("parent");
    QTest::addColumn<QStringList>("children");

    UI_ROW(centralwidget) << QStringList{"label_logo", "groupBox_connection", "groupBox_inputs_state",
                                         "progressBar", "groupBox_dev_menu", "groupBox_device_info",
                                         "pushButton_stop", "groupBox_input_1", "groupBox_input_2",
                                         "line_3", "tabWidget_device_settings", "pushButton_device_search"};
    UI_ROW(groupBox_connection) << QStringList{"pushButton_send_mb_request", "formLayoutWidget_2"};
    UI_ROW(groupBox_dev_menu) << QStringList{"groupBox_9", "groupBox_3", "tabWidget_2"};
    // The form's rows are made in the order 0, 2, 3, 1.
    UI_ROW(formLayoutWidget_3) << QStringList{"label_7", "label_device_type", "label_6", "label_serial",
                                              "label_12", "label_firmware_version", "label_9",
                                              "label_pcb_version"};
    UI_ROW(gridLayoutWidget_4) << QStringList{"comboBox_brightness", "label_brightness",
                                              "pushButton_set_brightness"};
    UI_ROW(gridLayoutWidget_6) << QStringList{"label_14", "comboBox_operator_name", "label",
                                              "lineEdit_standby_mode_current", "lineEdit_fire_mode_current",
                                              "label_13", "pushButton_add_to_report",
                                              "pushButton_start_test_mode"};
    UI_ROW(tab) << QStringList{"groupBox_device_control", "groupBox_set_address", "groupBox_brightness"};
    UI_ROW(tab_2) << QStringList{"groupBox", "groupBox_2"};
    UI_ROW(tab_3) << QStringList{"groupBox_12", "formLayoutWidget_8", "pushButton_display_test_mode_enable"};
    UI_ROW(verticalLayoutWidget_2) << QStringList{"label_5", "comboBox_mode_input1", "label_22",
                                                  "comboBox_speed_input1", "checkBox_signal_imitation_input1",
                                                  "checkBox_allow_siren_input1", "checkBox_priority_input1",
                                                  "line", "pushButton_open_image_input1",
                                                  "label_image_path_input1", "scrollArea_1",
                                                  "checkBox_allow_image_sending_input1",
                                                  "pushButton_set_settings_input1"};
}

void TestLayout::creationOrder()
{
    QFETCH(QObject *, parent);
    QFETCH(QStringList, children);
    // The parent column holds a QObject pointer, cast back to QWidget for the helper. Its list of
    // names must equal the expected list element by element, so both which children exist and
    // their order count.
    QCOMPARE(childWidgetNames(qobject_cast<QWidget *>(parent)), children);
}

void TestLayout::deviceDataButtonLiesOverItsForm()
{
    // Raised after its form's carrier: where the two overlap, the button takes the clicks.
    const QPoint overlap(200, 80);
    // The point (200, 80) in groupBox_9's coordinates lies inside the carrier's rectangle (x
    // 10..270, y 22..142) and the button's (x 189..269, y 69..113). These two checks guard against
    // a geometry change that would make the last check meaningless.
    QVERIFY(ui.formLayoutWidget_4->geometry().contains(overlap));
    QVERIFY(ui.pushButton_set_device_data->geometry().contains(overlap));
    // childAt returns the widget on top at that point. Getting the button rather than the carrier
    // or one of its controls proves the stacking order.
    QCOMPARE(ui.groupBox_9->childAt(overlap), ui.pushButton_set_device_data);
}

// One row per layout: its class, its owner, its two spacings and its number of items.
void TestLayout::layouts_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QObject *>("owner");  // carrier widget, or the layout it is nested in
    QTest::addColumn<int>("horizontalSpacing");  // -1: Qt's default, not checked
    QTest::addColumn<int>("verticalSpacing");
    QTest::addColumn<int>("items");

    // formLayout_2 uses horizontal spacing 20 and vertical spacing 2; its six items are three rows
    // of label and field.
    UI_ROW(formLayout_2) << "QFormLayout" << asObject(ui.formLayoutWidget_2) << 20 << 2 << 6;
    // formLayout holds only its two labels, because its field cells are left empty (see
    // layoutCells_data).
    UI_ROW(formLayout) << "QFormLayout" << asObject(ui.formLayoutWidget) << -1 << -1 << 2;
    UI_ROW(formLayout_3) << "QFormLayout" << asObject(ui.formLayoutWidget_3) << 5 << 6 << 8;
    // Sixteen items: the nested form, six spacers and nine widgets. This is exactly the list given
    // to boxItems in layoutCells_data.
    UI_ROW(verticalLayout_2) << "QVBoxLayout" << asObject(ui.verticalLayoutWidget_2) << 2 << 2 << 16;
    // A nested layout's owner is its outer layout, not a widget, so layouts() takes its second
    // branch and checks parentage and membership.
    UI_ROW(formLayout_4) << "QFormLayout" << asObject(ui.verticalLayout_2) << 30 << 10 << 4;
    UI_ROW(verticalLayout_3) << "QVBoxLayout" << asObject(ui.verticalLayoutWidget_3) << 2 << 2 << 16;
    UI_ROW(formLayout_7) << "QFormLayout" << asObject(ui.verticalLayout_3) << 30 << 10 << 4;
    UI_ROW(gridLayout_3) << "QGridLayout" << asObject(ui.gridLayoutWidget_3) << -1 << -1 << 2;
    UI_ROW(verticalLayout_4) << "QVBoxLayout" << asObject(ui.verticalLayoutWidget) << 6 << 6 << 1;
    // Five items: two full rows plus a lone field in row 2 whose label cell is empty.
    UI_ROW(formLayout_10) << "QFormLayout" << asObject(ui.verticalLayout_4) << 6 << 6 << 5;
    UI_ROW(gridLayout_4) << "QGridLayout" << asObject(ui.gridLayoutWidget_4) << -1 << -1 << 3;
    // -1 on the horizontal side only: the vertical spacing of 2 is checked, while the horizontal
    // one is left to Qt.
    UI_ROW(formLayout_11) << "QFormLayout" << asObject(ui.formLayoutWidget_6) << -1 << 2 << 6;
    UI_ROW(verticalLayout) << "QVBoxLayout" << asObject(ui.verticalLayoutWidget_4) << 3 << 3 << 2;
    UI_ROW(verticalLayout_6) << "QVBoxLayout" << asObject(ui.verticalLayoutWidget_5) << -1 << -1 << 2;
    UI_ROW(gridLayout) << "QGridLayout" << asObject(ui.verticalLayout_6) << -1 << -1 << 3;
    // Twelve items, six rows of label and field.
    UI_ROW(formLayout_5) << "QFormLayout" << asObject(ui.formLayoutWidget_4) << -1 << 2 << 12;
    UI_ROW(gridLayout_6) << "QGridLayout" << asObject(ui.gridLayoutWidget_6) << -1 << 1 << 8;
    // For the row of five colour buttons, only the horizontal spacing of 6 is checked.
    UI_ROW(gridLayout_7) << "QGridLayout" << asObject(ui.gridLayoutWidget_7) << 6 << -1 << 5;
    UI_ROW(formLayout_6) << "QFormLayout" << asObject(ui.formLayoutWidget_8) << -1 << -1 << 2;
    UI_ROW(formLayout_8) << "QFormLayout" << asObject(ui.formLayoutWidget_7) << -1 << -1 << 3;
    UI_ROW(gridLayout_5) << "QGridLayout" << asObject(ui.gridLayoutWidget_5) << -1 << -1 << 2;
}

// Verifies one layout. The type of the owner decides which relationship is checked: carrier widget
// or enclosing layout.
void TestLayout::layouts()
{
    QFETCH(QObject *, object);
    QFETCH(QString, className);
    QFETCH(QObject *, owner);
    QFETCH(int, horizontalSpacing);
    QFETCH(int, verticalSpacing);
    QFETCH(int, items);

    auto *layout = qobject_cast<QLayout *>(object);
    QVERIFY(layout);
    QCOMPARE(layout->objectName(), QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(QString::fromLatin1(layout->metaObject()->className()), className);
    // A widget owner must be the carrier whose layout() is this very layout.
    if (auto *carrier = qobject_cast<QWidget *>(owner)) {
        QCOMPARE(carrier->layout(), layout);
        // A carrier is a bare QWidget that exists only to hold its layout.
        QCOMPARE(carrier->metaObject()->className(), "QWidget");
    } else {
        auto *outer = qobject_cast<QLayout *>(owner);
        // A nested layout is a QObject child of its outer layout and also one of that layout's
        // items; indexOf gives -1 when it is not an item.
        QCOMPARE(layout->parent(), owner);
        QVERIFY(outer->indexOf(layout) >= 0);
    }
    // Every layout listed must have zero margins on all four sides.
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    // count() includes spacer items and nested layouts, not only widgets.
    QCOMPARE(layout->count(), items);

    int h = -1;
    int v = -1;
    // Form and grid layouts keep separate horizontal and vertical spacing. A box layout has a
    // single spacing that serves as both, so when both columns are checked for a box layout they
    // must agree.
    if (auto *form = qobject_cast<QFormLayout *>(layout)) {
        h = form->horizontalSpacing();
        v = form->verticalSpacing();
    } else if (auto *grid = qobject_cast<QGridLayout *>(layout)) {
        h = grid->horizontalSpacing();
        v = grid->verticalSpacing();
    } else {
        h = v = layout->spacing();
    }
    // A negative expected value skips the comparison, leaving Qt's default unchecked.
    if (horizontalSpacing >= 0)
        QCOMPARE(h, horizontalSpacing);
    if (verticalSpacing >= 0)
        QCOMPARE(v, verticalSpacing);
}

// Declares the cell table; the rows come from cell, formRow and boxItems.
void TestLayout::layoutCells_data()
{
    QTest::addColumn<QLayout *>("layout");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QObject *>("expected");

    formRow(ui.formLayout_2, 0, ui.label_2, ui.comboBox_COM);
    formRow(ui.formLayout_2, 1, ui.label_3, ui.comboBox_Baudrate);
    formRow(ui.formLayout_2, 2, ui.label_4, ui.spinBox_slave_address);

    formRow(ui.formLayout_3, 0, ui.label_7, ui.label_device_type);
    formRow(ui.formLayout_3, 1, ui.label_9, ui.label_pcb_version);
    formRow(ui.formLayout_3, 2, ui.label_6, ui.label_serial);
    formRow(ui.formLayout_3, 3, ui.label_12, ui.label_firmware_version);

    // The field cells wait for the LED lamps.
    formRow(ui.formLayout, 0, ui.label_10, &EMPTY);
    formRow(ui.formLayout, 1, ui.label_11, &EMPTY);

    formRow(ui.formLayout_4, 0, ui.label_5, ui.comboBox_mode_input1);
    formRow(ui.formLayout_4, 1, ui.label_22, ui.comboBox_speed_input1);
    // Spacers separate groups of controls in the input column; each one must be a vertically
    // expanding spacer item.
    boxItems(ui.verticalLayout_2, {ui.formLayout_4, &SPACER, ui.checkBox_signal_imitation_input1,
                                   ui.checkBox_allow_siren_input1, ui.checkBox_priority_input1, &SPACER,
                                   ui.line, &SPACER, ui.pushButton_open_image_input1, &SPACER,
                                   ui.label_image_path_input1, &SPACER, ui.scrollArea_1, &SPACER,
                                   ui.checkBox_allow_image_sending_input1, ui.pushButton_set_settings_input1});
    formRow(ui.formLayout_7, 0, ui.label_8, ui.comboBox_mode_input2);
    formRow(ui.formLayout_7, 1, ui.label_23, ui.comboBox_speed_input2);
    boxItems(ui.verticalLayout_3, {ui.formLayout_7, &SPACER, ui.checkBox_signal_imitation_input2,
                                   ui.checkBox_allow_siren_input2, ui.checkBox_priority_input2, &SPACER,
                                   ui.line_2, &SPACER, ui.pushButton_open_image_input2, &SPACER,
                                   ui.label_image_path_input2, &SPACER, ui.scrollArea_2, &SPACER,
                                   ui.checkBox_allow_image_sending_input2, ui.pushButton_set_settings_input2});

    cell(ui.gridLayout_3, 0, 0, ui.pushButton_reboot);
    cell(ui.gridLayout_3, 0, 1, ui.pushButton_factory_reset);
    // verticalLayout_4 holds only the nested form, as its single item.
    boxItems(ui.verticalLayout_4, {ui.formLayout_10});
    formRow(ui.formLayout_10, 0, ui.label_25, ui.spinBox_new_address);
    formRow(ui.formLayout_10, 1, ui.label_26, ui.comboBox_new_baudrate);
    // Row 2 has no label: the send button sits alone in the field column.
    formRow(ui.formLayout_10, 2, &EMPTY, ui.pushButton_set_address_baudrate);
    cell(ui.gridLayout_4, 0, 0, ui.label_brightness);
    cell(ui.gridLayout_4, 0, 1, ui.comboBox_brightness);
    cell(ui.gridLayout_4, 0, 2, ui.pushButton_set_brightness);

    formRow(ui.formLayout_11, 0, ui.label_16, ui.spinBox_digits_color_r);
    formRow(ui.formLayout_11, 1, ui.label_17, ui.spinBox_digits_color_g);
    formRow(ui.formLayout_11, 2, ui.label_18, ui.spinBox_digits_color_b);
    boxItems(ui.verticalLayout, {ui.label_20, ui.label_time_example});
    boxItems(ui.verticalLayout_6, {ui.checkBox_allow_time_on_display, ui.gridLayout});
    cell(ui.gridLayout, 0, 0, ui.label_19);
    cell(ui.gridLayout, 0, 1, ui.comboBox_time_mode);
    cell(ui.gridLayout, 0, 2, ui.pushButton_rtc_set_current_time);

    formRow(ui.formLayout_5, 0, ui.label_33, ui.comboBox_new_device_type);
    formRow(ui.formLayout_5, 1, ui.label_35, ui.comboBox_new_pcb_version);
    formRow(ui.formLayout_5, 2, ui.label_32, ui.spinBox_new_serial);
    formRow(ui.formLayout_5, 3, ui.label_34, ui.lineEdit_new_firmware_version);
    formRow(ui.formLayout_5, 4, ui.label_36, ui.temp_sensor_value);
    formRow(ui.formLayout_5, 5, ui.label_15, ui.label_default_setting);

    // A grid laid out as label/field pairs reuses formRow; in row 3 the two buttons fill both
    // columns.
    formRow(ui.gridLayout_6, 0, ui.label_14, ui.comboBox_operator_name);
    formRow(ui.gridLayout_6, 1, ui.label, ui.lineEdit_standby_mode_current);
    formRow(ui.gridLayout_6, 2, ui.label_13, ui.lineEdit_fire_mode_current);
    formRow(ui.gridLayout_6, 3, ui.pushButton_start_test_mode, ui.pushButton_add_to_report);

    cell(ui.gridLayout_7, 0, 0, ui.pushButton_set_screen_color_white);
    cell(ui.gridLayout_7, 0, 1, ui.pushButton_set_screen_color_red);
    cell(ui.gridLayout_7, 0, 2, ui.pushButton_set_screen_color_green);
    cell(ui.gridLayout_7, 0, 3, ui.pushButton_set_screen_color_blue);
    cell(ui.gridLayout_7, 0, 4, ui.pushButton_set_screen_color_black);
    // The spin boxes sit in the label column, their buttons in the field column.
    formRow(ui.formLayout_6, 0, ui.spinBox_matrix_current, ui.pushButton_apply_current);
    formRow(ui.formLayout_8, 0, ui.spinBox_buzzer_set_frq, ui.pushButton_buzzer_set_frq);
    // Row 1 has no label: the button sits alone in the field column, under the spin box's row.
    formRow(ui.formLayout_8, 1, &EMPTY, ui.pushButton_buzzer_enable);
    cell(ui.gridLayout_5, 0, 0, ui.pushButton_debug_enable);
    // The two buttons stack in column 0, at rows 0 and 1.
    cell(ui.gridLayout_5, 1, 0, ui.pushButton_clear_flash);
}

// Picks the check by what the row expects: EMPTY and SPACER by address, a nested layout by
// qobject_cast, and any other object as the widget in the cell.
void TestLayout::layoutCells()
{
    QFETCH(QLayout *, layout);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QObject *, expected);

    QLayoutItem *item = cellAt(layout, row, column);
    if (expected == &EMPTY) {
        // A null item is what an unoccupied cell yields in all three cellAt branches.
        QVERIFY(!item);
    } else if (expected == &SPACER) {
        QVERIFY(item && item->spacerItem());
        // Exactly Qt::Vertical, so a spacer that also expands horizontally, or not at all, fails.
        QCOMPARE(item->expandingDirections(), Qt::Vertical);
    } else if (auto *nested = qobject_cast<QLayout *>(expected)) {
        QVERIFY(item);
        QCOMPARE(item->layout(), nested);
    } else {
        QVERIFY(item);
        // Cast to QObject so the widget pointer compares with the QObject pointer from the table.
        QCOMPARE(static_cast<QObject *>(item->widget()), expected);
    }
}

// Alignment checks for the three form layouts whose alignments the form sets.
void TestLayout::formAlignments_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<int>("labelAlignment");
    QTest::addColumn<int>("formAlignment");

    // Labels are left-aligned and vertically centred within their row.
    const int leftCentred = Qt::AlignLeft | Qt::AlignVCenter;
    // formLayout_2 pushes its rows to the top right of its carrier; the two input forms push
    // theirs to the top left.
    UI_ROW(formLayout_2) << leftCentred << int(Qt::AlignRight | Qt::AlignTop);
    UI_ROW(formLayout_4) << leftCentred << int(Qt::AlignLeft | Qt::AlignTop);
    UI_ROW(formLayout_7) << leftCentred << int(Qt::AlignLeft | Qt::AlignTop);
}

void TestLayout::formAlignments()
{
    QFETCH(QObject *, object);
    QFETCH(int, labelAlignment);
    QFETCH(int, formAlignment);
    auto *form = qobject_cast<QFormLayout *>(object);
    QCOMPARE(int(form->labelAlignment()), labelAlignment);
    QCOMPARE(int(form->formAlignment()), formAlignment);
    // Each of these forms keeps the default size constraint.
    QCOMPARE(form->sizeConstraint(), QLayout::SetDefaultConstraint);
}

// Range, step and starting value of each spin box.
void TestLayout::spinBoxes_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("value");

    // The connection takes addresses up to 255, a new address stops at 247.
    UI_ROW(spinBox_slave_address) << 1 << 255 << 1 << 127;
    UI_ROW(spinBox_new_address) << 1 << 247 << 1 << 127;
    // Colour channels range over 0..255 in steps of 10 and start at 0; from 250 one step up is
    // capped at 255.
    UI_ROW(spinBox_digits_color_r) << 0 << 255 << 10 << 0;
    UI_ROW(spinBox_digits_color_g) << 0 << 255 << 10 << 0;
    UI_ROW(spinBox_digits_color_b) << 0 << 255 << 10 << 0;
    UI_ROW(spinBox_new_serial) << 1 << 65535 << 1 << 1;
    // For example, one step up from the starting value of 1500 gives 1550.
    UI_ROW(spinBox_matrix_current) << 1 << 10000 << 50 << 1500;
    // Range 0..10000 in steps of 5, starting at 1000.
    UI_ROW(spinBox_buzzer_set_frq) << 0 << 10000 << 5 << 1000;
}

void TestLayout::spinBoxes()
{
    QFETCH(QObject *, object);
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(int, step);
    QFETCH(int, value);
    auto *spin = qobject_cast<QSpinBox *>(object);
    QCOMPARE(spin->minimum(), minimum);
    QCOMPARE(spin->maximum(), maximum);
    QCOMPARE(spin->singleStep(), step);
    QCOMPARE(spin->value(), value);
}

// Minimum and maximum size of each listed widget, and for a few of them the size policy.
void TestLayout::sizes_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QSize>("maximum");
    QTest::addColumn<int>("horizontalPolicy");  // -1: the class's own policy, not checked
    QTest::addColumn<int>("verticalPolicy");
    // Both axes unlimited, which is the default maximum.
    const QSize open(NO_LIMIT, NO_LIMIT);

    UI_ROW(comboBox_COM) << QSize(70, 0) << open << -1 << -1;
    UI_ROW(comboBox_Baudrate) << QSize(70, 0) << open << -1 << -1;
    UI_ROW(spinBox_slave_address) << QSize(70, 0) << open << -1 << -1;
    // An invalid QSize stands for a minimum the form leaves unset, which sizes() maps to 0 x 0.
    // Only the width is capped here, at 120.
    UI_ROW(comboBox_mode_input1) << QSize() << QSize(120, NO_LIMIT) << -1 << -1;
    UI_ROW(comboBox_speed_input1) << QSize() << QSize(50, NO_LIMIT) << -1 << -1;
    UI_ROW(comboBox_mode_input2) << QSize() << QSize(120, NO_LIMIT) << -1 << -1;
    UI_ROW(comboBox_speed_input2) << QSize() << QSize(50, NO_LIMIT) << -1 << -1;
    // The width is fixed at 194 by equal limits. The height may range from 80 to 100, but the
    // vertical policy is Fixed, so a layout keeps the size hint within that range.
    UI_ROW(scrollArea_1) << QSize(194, 80) << QSize(194, 100) << int(QSizePolicy::Preferred)
                         << int(QSizePolicy::Fixed);
    UI_ROW(scrollArea_2) << QSize(194, 80) << QSize(194, 100) << int(QSizePolicy::Preferred)
                         << int(QSizePolicy::Fixed);
    UI_ROW(pushButton_set_settings_input1) << QSize(0, 30) << open << -1 << -1;
    UI_ROW(pushButton_set_settings_input2) << QSize(0, 30) << open << -1 << -1;
    UI_ROW(pushButton_reboot) << QSize(0, 20) << open << -1 << -1;
    UI_ROW(pushButton_factory_reset) << QSize(0, 20) << open << -1 << -1;
    UI_ROW(label_25) << QSize(40, 0) << open << -1 << -1;
    UI_ROW(label_26) << QSize(110, 0) << open << -1 << -1;
    UI_ROW(spinBox_new_address) << QSize(70, 0) << QSize(70, NO_LIMIT) << -1 << -1;
    UI_ROW(comboBox_new_baudrate) << QSize(70, 0) << QSize(70, NO_LIMIT) << -1 << -1;
    UI_ROW(pushButton_set_address_baudrate) << QSize(70, 0) << QSize(70, NO_LIMIT) << -1 << -1;
    UI_ROW(comboBox_brightness) << QSize(0, 20) << QSize(50, NO_LIMIT) << -1 << -1;
    UI_ROW(pushButton_set_brightness) << QSize(0, 20) << open << -1 << -1;
    // The height is fixed at 25 by equal limits; the width is at least 75 and otherwise unlimited.
    UI_ROW(label_time_example) << QSize(75, 25) << QSize(NO_LIMIT, 25) << -1 << -1;
    // Besides the width cap, this combo box sets a horizontal Minimum and a vertical Fixed policy.
    UI_ROW(comboBox_new_device_type) << QSize() << QSize(165, NO_LIMIT) << int(QSizePolicy::Minimum)
                                     << int(QSizePolicy::Fixed);
    UI_ROW(comboBox_new_pcb_version) << QSize() << QSize(165, NO_LIMIT) << -1 << -1;
    UI_ROW(spinBox_new_serial) << QSize() << QSize(70, NO_LIMIT) << -1 << -1;
    UI_ROW(lineEdit_new_firmware_version) << QSize() << QSize(70, NO_LIMIT) << -1 << -1;
    UI_ROW(comboBox_operator_name) << QSize() << QSize(110, NO_LIMIT) << int(QSizePolicy::Minimum)
                                   << int(QSizePolicy::Fixed);
    UI_ROW(lineEdit_standby_mode_current) << QSize() << QSize(110, NO_LIMIT) << -1 << -1;
    UI_ROW(lineEdit_fire_mode_current) << QSize() << QSize(110, NO_LIMIT) << -1 << -1;
    UI_ROW(pushButton_set_screen_color_white) << QSize() << QSize(40, NO_LIMIT) << -1 << -1;
    UI_ROW(pushButton_set_screen_color_red) << QSize() << QSize(40, NO_LIMIT) << -1 << -1;
    UI_ROW(pushButton_set_screen_color_green) << QSize() << QSize(40, NO_LIMIT) << -1 << -1;
    UI_ROW(pushButton_set_screen_color_blue) << QSize() << QSize(40, NO_LIMIT) << -1 << -1;
    UI_ROW(pushButton_set_screen_color_black) << QSize() << QSize(40, NO_LIMIT) << -1 << -1;
    // A row with both limits unset, so any size limit added in the form fails.
    UI_ROW(pushButton_clear_flash) << QSize() << open << -1 << -1;
}

void TestLayout::sizes()
{
    QFETCH(QObject *, object);
    QFETCH(QSize, minimum);
    QFETCH(QSize, maximum);
    QFETCH(int, horizontalPolicy);
    QFETCH(int, verticalPolicy);
    auto *widget = qobject_cast<QWidget *>(object);
    // An unset minimum is 0 x 0, an unset maximum Qt's no-limit value.
    QCOMPARE(widget->minimumSize(), minimum.isValid() ? minimum : QSize(0, 0));
    QCOMPARE(widget->maximumSize(), maximum);
    // The vertical policy is compared only together with the horizontal one, so a row passes -1
    // for both or for neither.
    if (horizontalPolicy >= 0) {
        QCOMPARE(int(widget->sizePolicy().horizontalPolicy()), horizontalPolicy);
        QCOMPARE(int(widget->sizePolicy().verticalPolicy()), verticalPolicy);
    }
}

// Font of each listed widget as size, boldness and family; -1 and an empty family mean the
// window's own value.
void TestLayout::fonts_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<int>("pointSize");  // -1: inherited from the window
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("family");  // empty: inherited

    UI_ROW(pushButton_send_mb_request) << 10 << true << QString();
    UI_ROW(pushButton_device_search) << 10 << true << QString();
    // The stop button and the two device-data combo boxes use a smaller 7-point font that is not
    // bold.
    UI_ROW(pushButton_stop) << 7 << false << QString();
    UI_ROW(comboBox_new_device_type) << 7 << false << QString();
    UI_ROW(comboBox_new_pcb_version) << 7 << false << QString();
    // The only row with its own family; the 20-point bold font matches the label's fixed 25-pixel
    // height.
    UI_ROW(label_time_example) << 20 << true << "Arial";
    // A size of -1 compares against the window's point size, while bold false still checks the
    // bold flag.
    UI_ROW(comboBox_operator_name) << -1 << false << QString();
    UI_ROW(pushButton_clear_flash) << -1 << false << QString();
}

void TestLayout::fonts()
{
    QFETCH(QObject *, object);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    QFETCH(QString, family);
    const QFont font = qobject_cast<QWidget *>(object)->font();
    // For a -1 row the widget must carry the same point size as the window.
    QCOMPARE(font.pointSize(), pointSize < 0 ? window.font().pointSize() : pointSize);
    QCOMPARE(font.bold(), bold);
    // 75 is QFont::Bold on Qt 5's weight scale, so a bold font must come from exactly that weight.
    if (bold)
        QCOMPARE(font.weight(), 75);
    QCOMPARE(font.family(), family.isEmpty() ? window.font().family() : family);
    // Italic and underline must be off for every row.
    QVERIFY(!font.italic());
    QVERIFY(!font.underline());
}

// Tab titles and page names, in tab order.
void TestLayout::tabs_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QStringList>("pages");

    UI_ROW(tabWidget_device_settings) << QStringList{"Настройки устройства", "Часы"} << QStringList{"tab", "tab_2"};
    // The page order differs from the numbers in the names: tab_5 comes before tab_4.
    UI_ROW(tabWidget_2) << QStringList{"Экран", "Сирена", "Спец. команды", "Часы"}
                        << QStringList{"tab_3", "tab_5", "tab_4", "tab_6"};
}

void TestLayout::tabs()
{
    QFETCH(QObject *, object);
    QFETCH(QStringList, titles);
    QFETCH(QStringList, pages);
    auto *tabs = qobject_cast<QTabWidget *>(object);
    // Matching the counts first keeps titles.at(i) and pages.at(i) in range for the loop.
    QCOMPARE(tabs->count(), titles.size());
    for (int i = 0; i < tabs->count(); ++i) {
        QCOMPARE(tabs->tabText(i), titles.at(i));
        QCOMPARE(tabs->widget(i)->objectName(), pages.at(i));
        // Each page is a bare QWidget, by exact class name.
        QCOMPARE(tabs->widget(i)->metaObject()->className(), "QWidget");
    }
    // Each tab widget starts on its first tab and does not let the user drag tabs.
    QCOMPARE(tabs->currentIndex(), 0);
    QVERIFY(!tabs->isMovable());
}

// Alignment and text format of the listed labels.
void TestLayout::labels_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<int>("alignment");
    QTest::addColumn<int>("format");

    const int centred = Qt::AlignCenter;
    // These two use PlainText, so any markup in them is shown literally; the others use AutoText,
    // which detects rich text.
    UI_ROW(label_device_type) << centred << int(Qt::PlainText);
    UI_ROW(label_pcb_version) << centred << int(Qt::PlainText);
    UI_ROW(label_serial) << centred << int(Qt::AutoText);
    UI_ROW(label_firmware_version) << centred << int(Qt::AutoText);
    UI_ROW(label_20) << centred << int(Qt::AutoText);
    UI_ROW(label_time_example) << centred << int(Qt::AutoText);
    // Only the first input's path label is listed, left-aligned and vertically centred.
    UI_ROW(label_image_path_input1) << int(Qt::AlignLeft | Qt::AlignVCenter) << int(Qt::AutoText);
}

void TestLayout::labels()
{
    QFETCH(QObject *, object);
    QFETCH(int, alignment);
    QFETCH(int, format);
    auto *label = qobject_cast<QLabel *>(object);
    QCOMPARE(int(label->alignment()), alignment);
    QCOMPARE(int(label->textFormat()), format);
}

void TestLayout::onlySpeedBoxesStartDisabled()
{
    // The form's own flag, not the effective state: start-up disables whole groups later.
    const QList<QWidget *> all = window.findChildren<QWidget *>();
    // Both boxes must be in the list; otherwise the loop below would never reach their
    // expected-true case.
    QVERIFY(all.contains(ui.comboBox_speed_input1) && all.contains(ui.comboBox_speed_input2));
    for (const QWidget *widget : all) {
        const bool speedBox = widget == ui.comboBox_speed_input1 || widget == ui.comboBox_speed_input2;
        // Checks both directions: the two speed boxes must carry the attribute and every other
        // widget must lack it. The message names the widget that failed.
        QVERIFY2(widget->testAttribute(Qt::WA_Disabled) == speedBox, qPrintable(widget->objectName()));
    }
}

// Initial values that setupUi leaves in the shared window.
void TestLayout::initialValues()
{
    QCOMPARE(ui.progressBar->value(), 24);
    QVERIFY(!ui.progressBar->isTextVisible());
    // The request button in the connection group is marked as the default button.
    QVERIFY(ui.pushButton_send_mb_request->isDefault());

    // Every check box in the window, found by type, starts unchecked; a failure names the box.
    for (const QCheckBox *box : window.findChildren<QCheckBox *>())
        QVERIFY2(!box->isChecked(), qPrintable(box->objectName()));

    // Every combo box starts empty except comboBox_COM, which is skipped here and checked for its
    // two items below.
    for (const QComboBox *combo : window.findChildren<QComboBox *>()) {
        if (combo == ui.comboBox_COM)
            continue;
        QVERIFY2(combo->count() == 0, qPrintable(combo->objectName()));
    }
    QCOMPARE(ui.comboBox_COM->count(), 2);
    QCOMPARE(ui.comboBox_COM->itemText(0), QStringLiteral("COM1"));
    QCOMPARE(ui.comboBox_COM->itemText(1), QStringLiteral("COM5"));

    QCOMPARE(ui.line->frameShape(), QFrame::HLine);
    QCOMPARE(ui.line_2->frameShape(), QFrame::HLine);
    QCOMPARE(ui.line_3->frameShape(), QFrame::VLine);
    // Each of the three lines has a sunken shadow.
    for (const QFrame *line : {ui.line, ui.line_2, ui.line_3})
        QCOMPARE(line->frameShadow(), QFrame::Sunken);

    // The style sheet is compared as one exact string, including the newline between its two
    // declarations.
    QCOMPARE(ui.label_time_example->styleSheet(),
             QStringLiteral("background-color: rgb(0, 0, 0);\ncolor: rgb(255, 0, 0);"));
    QCOMPARE(ui.label_time_example->layoutDirection(), Qt::LeftToRight);

    for (QScrollArea *area : {ui.scrollArea_1, ui.scrollArea_2}) {
        QVERIFY(area->widgetResizable());
        QCOMPARE(area->alignment(), Qt::AlignCenter);
    }
    // Each scroll area holds its own content widget.
    QCOMPARE(ui.scrollArea_1->widget(), ui.scrollAreaWidgetContents);
    QCOMPARE(ui.scrollArea_2->widget(), ui.scrollAreaWidgetContents_2);
    // Only the first content widget's class is checked.
    QCOMPARE(ui.scrollAreaWidgetContents->metaObject()->className(), "QWidget");
}

// Uses its own window and form because it overwrites texts that other slots compare.
void TestLayout::retranslateSetsTexts()
{
    QMainWindow frame;
    LUMTA_UI_design::Ui_MainWindow form;
    form.setupUi(&frame);
    // Each text is first replaced with "x", so the checks below pass only if retranslateUi writes
    // that text again.
    frame.setWindowTitle("x");
    form.tabWidget_2->setTabText(2, "x");
    form.comboBox_COM->setItemText(1, "x");
    form.lineEdit_new_firmware_version->setText("x");
    form.groupBox_3->setTitle("x");
    form.label_device_type->setText("x");

    // retranslateUi must restore the window title, a tab title, a combo item, a line edit's text,
    // a group title and a label.
    form.retranslateUi(&frame);

    QCOMPARE(frame.windowTitle(), QStringLiteral("LUMTA configurator v1.0.0"));
    QCOMPARE(form.tabWidget_2->tabText(2), QStringLiteral("Спец. команды"));
    QCOMPARE(form.comboBox_COM->itemText(1), QStringLiteral("COM5"));
    QCOMPARE(form.lineEdit_new_firmware_version->text(), QStringLiteral("100"));
    QCOMPARE(form.groupBox_3->title(), QStringLiteral("ПСИ"));
    // The label holding "x" must come back empty, which shows that retranslateUi writes this label
    // too even though its text in the form is empty.
    QCOMPARE(form.label_device_type->text(), QString());
}

// Supplies main(), which creates the application object that widgets need and runs the slots in
// declaration order.
QTEST_MAIN(TestLayout)
#include "test_layout.moc"
