#pragma once
// Helpers of the form tests: rows of QObject pointers and the children a form creates.

#include <QObject>
#include <QStringList>
#include <QTest>
#include <QWidget>

namespace testing_support {

// Table cells of type QObject * take only that exact type.
inline QObject *asObject(QObject *object)
{
    return object;
}

// Object names of a widget's child widgets, in the order they were created.
inline QStringList childWidgetNames(const QWidget *parent)
{
    QStringList names;
    for (const QObject *child : parent->children()) {
        if (child->isWidgetType())
            names << child->objectName();
    }
    return names;
}

}  // namespace testing_support

// One row per member of `ui`, tagged with the member's name, so that a member whose
// object name differs (or a missing member) fails.
#define UI_ROW(member) QTest::newRow(#member) << static_cast<QObject *>(ui.member)
