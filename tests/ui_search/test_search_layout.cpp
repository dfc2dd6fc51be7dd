// The search window's form: names, texts, ranges and the result table's setup.
#include "tests/support/form_checks.h"
#include "ui_gui_device_search.h"
// The main window's form is used beside this one; both classes are called Ui_MainWindow.
#include "ui_LUMTA_UI_design.h"

#include <QtTest>

#include <type_traits>

// Both generated forms declare a class named Ui_MainWindow; their namespaces keep them apart, and
// this check stops the build if both ever name the same type.
static_assert(!std::is_same_v<gui_device_search::Ui_MainWindow, LUMTA_UI_design::Ui_MainWindow>);

using testing_support::asObject;
using testing_support::childWidgetNames;

class TestSearchLayout : public QObject
{
    Q_OBJECT

private:
    // One window serves every test function: initTestCase builds the form into it once, and the
    // tests only read it.
    QMainWindow window;
    gui_device_search::Ui_MainWindow ui;

private slots:
    void initTestCase();
    void windowFrame();
    // Qt runs each slot that has a matching _data slot once per data row, and QFETCH reads that
    // row's values.
    void widgets_data();
    void widgets();
    void parameters();
    void layouts_data();
    void layouts();
    void gridCells_data();
    void gridCells();
    void spinBoxes_data();
    void spinBoxes();
    void buttons_data();
    void buttons();
    void resultTable();
};

void TestSearchLayout::initTestCase()
{
    ui.setupUi(&window);
}

void TestSearchLayout::windowFrame()
{
    // setupUi gives the QMainWindow the form's object name.
    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(350, 400));
    QCOMPARE(window.minimumSize(), QSize(350, 400));
    QCOMPARE(window.windowTitle(), QStringLiteral("Поиск устройств"));
    QCOMPARE(window.centralWidget(), ui.centralwidget);
    QCOMPARE(window.menuBar(), ui.menubar);
    // The menu bar exists but carries no actions.
    QVERIFY(ui.menubar->actions().isEmpty());
    QCOMPARE(window.statusBar(), ui.statusbar);

    // The parameters on top, the table below, both managed by the central layout.
    QCOMPARE(ui.centralwidget->layout(), ui.verticalLayout_2);
    // Exactly two items, so nothing else sits in the central layout.
    QCOMPARE(ui.verticalLayout_2->count(), 2);
    QCOMPARE(ui.verticalLayout_2->itemAt(0)->widget(), ui.groupBox_parameters);
    QCOMPARE(ui.verticalLayout_2->itemAt(1)->widget(), ui.result_table);
}

void TestSearchLayout::widgets_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QVariant>("text");
    // An invalid QVariant means the text is not checked. The group box instead gets a valid empty
    // string, so its title must be empty.
    const QVariant noText;

    // widgets() compares each row's data tag with the object's name, so every row must be tagged
    // with the widget's own name.
    UI_ROW(groupBox_parameters) << "QGroupBox" << "centralwidget" << QVariant(QString());
    UI_ROW(horizontalLayoutWidget) << "QWidget" << "groupBox_parameters" << noText;
    UI_ROW(label_2) << "QLabel" << "horizontalLayoutWidget" << QVariant("COM-порт:");
    UI_ROW(comboBox_COM) << "QComboBox" << "horizontalLayoutWidget" << noText;
    UI_ROW(label) << "QLabel" << "horizontalLayoutWidget" << QVariant("Начальный адрес:");
    UI_ROW(spinBox_slave_adr_start) << "QSpinBox" << "horizontalLayoutWidget" << noText;
    UI_ROW(label_5) << "QLabel" << "horizontalLayoutWidget" << QVariant("Конечный адрес:");
    UI_ROW(spinBox_slave_adr_stop) << "QSpinBox" << "horizontalLayoutWidget" << noText;
    UI_ROW(label_6) << "QLabel" << "horizontalLayoutWidget" << QVariant("Интервал опроса (мс):");
    UI_ROW(spinBox_timeout) << "QSpinBox" << "horizontalLayoutWidget" << noText;
    UI_ROW(pushButton_search_start) << "QPushButton" << "horizontalLayoutWidget" << QVariant("СТАРТ");
    UI_ROW(pushButton_search_stop) << "QPushButton" << "horizontalLayoutWidget" << QVariant("СТОП");
    UI_ROW(result_table) << "QTableWidget" << "centralwidget" << noText;
}

void TestSearchLayout::widgets()
{
    QFETCH(QObject *, object);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QVariant, text);

    QVERIFY(object);
    QCOMPARE(object->objectName(), QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
    auto *widget = qobject_cast<QWidget *>(object);
    // The labels, fields and buttons sit on horizontalLayoutWidget inside the group box, not
    // directly on the central widget.
    QCOMPARE(widget->parentWidget()->objectName(), parentName);
    // Exactly one widget in the window has this name, so a lookup by name finds this one.
    QCOMPARE(window.findChildren<QWidget *>(object->objectName()).size(), 1);
    QVERIFY(widget->isEnabled());
    if (text.isValid()) {
        const auto *group = qobject_cast<QGroupBox *>(widget);
        // A group box shows its text as a title; other widgets show it through their text
        // property.
        QCOMPARE(group ? group->title() : widget->property("text").toString(), text.toString());
    }
}

void TestSearchLayout::parameters()
{
    // The grid's widgets are made in this order (it is also the focus order), then the buttons.
    QCOMPARE(childWidgetNames(ui.horizontalLayoutWidget),
             (QStringList{"comboBox_COM", "spinBox_timeout", "label_6", "label", "label_5",
                          "spinBox_slave_adr_start", "spinBox_slave_adr_stop", "label_2",
                          "pushButton_search_start", "pushButton_search_stop"}));
    // The carrier widget starts at y 8 and is 84 high, so it ends at 92, inside the group box's
    // 100-pixel minimum height.
    QCOMPARE(ui.groupBox_parameters->minimumSize(), QSize(210, 100));
    // This carrier widget has a fixed geometry in the group box and is not placed by a layout of
    // the box.
    QCOMPARE(ui.horizontalLayoutWidget->geometry(), QRect(10, 8, 311, 84));
    // The grid on the left, the two buttons stacked on the right.
    QCOMPARE(ui.horizontalLayout->itemAt(0)->layout(), ui.gridLayout_3);
    QCOMPARE(ui.horizontalLayout->itemAt(1)->layout(), ui.verticalLayout);
    QCOMPARE(ui.verticalLayout->itemAt(0)->widget(), ui.pushButton_search_start);
    QCOMPARE(ui.verticalLayout->itemAt(1)->widget(), ui.pushButton_search_stop);
    // The window fills the port list when it is made.
    QCOMPARE(ui.comboBox_COM->minimumWidth(), 60);
    // The form itself leaves the combo box empty.
    QCOMPARE(ui.comboBox_COM->count(), 0);
}

void TestSearchLayout::layouts_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QObject *>("owner");
    QTest::addColumn<int>("verticalSpacing");  // -1: Qt's default, not checked
    QTest::addColumn<int>("items");

    // The carrier's box layout holds two items, the grid and the button column; its spacing is
    // left to Qt.
    UI_ROW(horizontalLayout) << "QHBoxLayout" << asObject(ui.horizontalLayoutWidget) << -1 << 2;
    // Eight items: four labels and four fields, one pair per grid row, as gridCells checks.
    UI_ROW(gridLayout_3) << "QGridLayout" << asObject(ui.horizontalLayout) << 0 << 8;
    UI_ROW(verticalLayout) << "QVBoxLayout" << asObject(ui.horizontalLayout) << 0 << 2;
}

void TestSearchLayout::layouts()
{
    QFETCH(QObject *, object);
    QFETCH(QString, className);
    QFETCH(QObject *, owner);
    QFETCH(int, verticalSpacing);
    QFETCH(int, items);

    auto *layout = qobject_cast<QLayout *>(object);
    QVERIFY(layout);
    QCOMPARE(layout->objectName(), QString::fromLatin1(QTest::currentDataTag()));
    QCOMPARE(QString::fromLatin1(layout->metaObject()->className()), className);
    // A widget owner must carry the layout directly; a layout owner must hold it as one of its
    // items.
    if (auto *carrier = qobject_cast<QWidget *>(owner))
        QCOMPARE(carrier->layout(), layout);
    else
        QVERIFY(qobject_cast<QLayout *>(owner)->indexOf(layout) >= 0);
    // Nested layouts keep Qt's default margins, which are 0 inside another layout.
    QCOMPARE(layout->contentsMargins(), QMargins(0, 0, 0, 0));
    QCOMPARE(layout->count(), items);
    if (verticalSpacing >= 0) {
        // A QGridLayout's spacing() returns -1 when its horizontal and vertical spacing differ, so
        // grids are checked through verticalSpacing().
        auto *grid = qobject_cast<QGridLayout *>(layout);
        QCOMPARE(grid ? grid->verticalSpacing() : layout->spacing(), verticalSpacing);
    }
}

// Each row pairs a grid row with the label expected in column 0 and the field expected in column
// 1.
void TestSearchLayout::gridCells_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QObject *>("label");
    QTest::addColumn<QObject *>("field");

    QTest::newRow("port") << 0 << asObject(ui.label_2) << asObject(ui.comboBox_COM);
    QTest::newRow("start") << 1 << asObject(ui.label) << asObject(ui.spinBox_slave_adr_start);
    QTest::newRow("stop") << 2 << asObject(ui.label_5) << asObject(ui.spinBox_slave_adr_stop);
    QTest::newRow("timeout") << 3 << asObject(ui.label_6) << asObject(ui.spinBox_timeout);
}

void TestSearchLayout::gridCells()
{
    QFETCH(int, row);
    QFETCH(QObject *, label);
    QFETCH(QObject *, field);
    // Both sides are cast to QObject pointers, so QCOMPARE compares two values of the same type.
    QCOMPARE(static_cast<QObject *>(ui.gridLayout_3->itemAtPosition(row, 0)->widget()), label);
    QCOMPARE(static_cast<QObject *>(ui.gridLayout_3->itemAtPosition(row, 1)->widget()), field);
}

void TestSearchLayout::spinBoxes_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("value");

    // The start stops at 127, the end at 254.
    UI_ROW(spinBox_slave_adr_start) << 1 << 127 << 1 << 1;
    UI_ROW(spinBox_slave_adr_stop) << 1 << 254 << 1 << 127;
    // The interval runs from 10 to 60000 ms in steps of 10 and starts at 100.
    UI_ROW(spinBox_timeout) << 10 << 60000 << 10 << 100;
}

void TestSearchLayout::spinBoxes()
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
    // Width held at 70.
    QCOMPARE(spin->minimumWidth(), 70);
    QCOMPARE(spin->maximumWidth(), 70);
}

void TestSearchLayout::buttons_data()
{
    QTest::addColumn<QObject *>("object");
    QTest::addColumn<int>("verticalPolicy");
    UI_ROW(pushButton_search_start) << int(QSizePolicy::Fixed);
    // The stop button keeps the vertical policy that a fresh QPushButton gets. It is read at run
    // time instead of written as a constant, while the start button is Fixed.
    UI_ROW(pushButton_search_stop) << int(QPushButton().sizePolicy().verticalPolicy());
}

void TestSearchLayout::buttons()
{
    QFETCH(QObject *, object);
    QFETCH(int, verticalPolicy);
    auto *button = qobject_cast<QPushButton *>(object);
    QCOMPARE(button->minimumSize(), QSize(50, 40));
    // Both buttons use a bold font.
    QVERIFY(button->font().bold());
    QCOMPARE(button->font().weight(), 75);
    QCOMPARE(int(button->sizePolicy().verticalPolicy()), verticalPolicy);
}

void TestSearchLayout::resultTable()
{
    QTableWidget *table = ui.result_table;
    QCOMPARE(table->font().pointSize(), 8);
    QCOMPARE(table->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(table->sizeAdjustPolicy(), QAbstractScrollArea::AdjustToContents);
    // Results cannot be edited in place.
    QCOMPARE(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    // The table starts empty, with the four columns titled in order below.
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(table->columnCount(), 4);

    const QStringList titles{"Скорость", "Адрес", "Рег.состояния", "Рег.управления"};
    for (int column = 0; column < titles.size(); ++column) {
        const QTableWidgetItem *item = table->horizontalHeaderItem(column);
        QVERIFY(item);
        QCOMPARE(item->text(), titles.at(column));
        // textAlignment() returns an int, so the expected flag is converted as well.
        QCOMPARE(item->textAlignment(), int(Qt::AlignCenter));
    }

    const QHeaderView *columns = table->horizontalHeader();
    QVERIFY(!columns->cascadingSectionResizes());
    // Columns default to 50 pixels, and the last one stretches to fill the table's width.
    QCOMPARE(columns->defaultSectionSize(), 50);
    QVERIFY(columns->stretchLastSection());
    // Qt raises a row height below the header's font-based minimum to that minimum.
    const QHeaderView *rows = table->verticalHeader();
    // With a header minimum of 19, for example, the expected height is 19; with a minimum of 12 it
    // stays 15.
    QCOMPARE(rows->defaultSectionSize(), qMax(15, rows->minimumSectionSize()));
}

QTEST_MAIN(TestSearchLayout)
#include "test_search_layout.moc"
