// Qt's own texts in Russian: the buttons of message boxes and the file dialog.

#include "app/qt_translation.h"

#include <QCoreApplication>
#include <QtTest>

class TestQtTranslation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
        QVERIFY(install_qt_translation());
    }

    void standard_texts_are_russian_data()
    {
        QTest::addColumn<QString>("context");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("russian");
        // Buttons of message boxes and dialogs.
        QTest::newRow("Cancel") << "QPlatformTheme" << "Cancel" << "Отмена";
        // The file dialog's own buttons.
        QTest::newRow("Open") << "QFileDialog" << "&Open" << "&Открыть";
    }
    void standard_texts_are_russian()
    {
        QFETCH(QString, context);
        QFETCH(QString, source);
        QFETCH(QString, russian);
        QCOMPARE(QCoreApplication::translate(qPrintable(context), qPrintable(source)), russian);
    }
};

QTEST_GUILESS_MAIN(TestQtTranslation)
#include "test_qt_translation.moc"
