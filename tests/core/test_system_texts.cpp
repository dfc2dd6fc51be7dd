// The system's error texts told in Russian: those of errno and those that Qt's
// file classes give where Qt's translation is not installed.

#include "core/system_texts.h"

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace core;

// Checks how core turns system error reports into Russian text, using QTest data rows run one at a
// time through the matching slot. errno_text maps an errno value to a fixed phrase; a value it has
// no phrase for gets a numbered template that holds strerror's own text. system_error_text takes
// the wording strerror gives and returns the same phrase, and hands back any text it does not
// recognise as it was given. file_error_text reads the error left on a QFile or QSaveFile after a
// failed open.
class TestSystemTexts : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs an errno constant from <cerrno> with the phrase expected for it. The last row
    // checks the fallback: strerror's text for the platform's ECHILD, with the value itself shown
    // in front of it.
    void errno_values_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("ENOENT") << ENOENT << "нет такого файла или папки";
        QTest::newRow("EACCES") << EACCES << "доступ запрещён";
        QTest::newRow("ENOSPC") << ENOSPC << "на устройстве не осталось места";
        QTest::newRow("EROFS") << EROFS << "файловая система только для чтения";
        QTest::newRow("EBUSY") << EBUSY << "устройство или ресурс занято";
        QTest::newRow("ENOTTY") << ENOTTY << "устройство не является последовательным портом";
        // One the table does not hold keeps the system's text, with its number.
        QTest::newRow("ECHILD") << ECHILD << QStringLiteral("системная ошибка %1 (%2)")
                                                 .arg(ECHILD)
                                                 .arg(QString::fromLocal8Bit(std::strerror(ECHILD)));
    }
    void errno_values()
    {
        QFETCH(int, value);
        QFETCH(QString, text);
        // Every row checks errno_text. The check on strerror's wording that follows runs only for
        // rows the table holds, which are the rows whose text does not start with the fallback's
        // first word.
        QCOMPARE(errno_text(value), text);
        // The same failure as strerror and QFile tell it.
        if (!text.startsWith(QStringLiteral("системная")))
            QCOMPARE(system_error_text(QString::fromLocal8Bit(std::strerror(value))), text);
    }

    // The enum is local to this function, so rows store plain ints 0..3 and the test slot compares
    // against those literals. A missing file and a save into a missing folder are expected to give
    // the same phrase.
    void texts_of_file_failures_data()
    {
        QTest::addColumn<int>("failure");
        QTest::addColumn<QString>("text");
        enum { MISSING, FOLDER_READ, FOLDER_SAVED, IN_MISSING_FOLDER };
        QTest::newRow("missing file") << int(MISSING) << "нет такого файла или папки";
        QTest::newRow("a folder opened as a file") << int(FOLDER_READ) << "открываемый файл является папкой";
        QTest::newRow("a folder saved as a file") << int(FOLDER_SAVED) << "имя файла указывает на папку";
        QTest::newRow("saved into a missing folder") << int(IN_MISSING_FOLDER) << "нет такого файла или папки";
    }
    void texts_of_file_failures()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows tells these failures in its own words, in the system's language (FormatMessage)");
#endif
        QFETCH(int, failure);
        QFETCH(QString, text);
        // Each row gets a fresh temporary folder. Opening its own path gives the folder cases, and
        // names inside it that were never created give the missing cases.
        QTemporaryDir folder;
        QString told;
        // Codes 0 and 1 try to read with QFile, and codes 2 and 3 try to save with QSaveFile. Both
        // opens must fail, so file_error_text sees the error string the failing class left.
        if (failure == 0 || failure == 1) {
            QFile file(failure == 0 ? folder.filePath("missing.json") : folder.path());
            QVERIFY(!file.open(QIODevice::ReadOnly));
            told = file_error_text(file);
        } else {
            QSaveFile file(failure == 2 ? folder.path() : folder.filePath("missing/profile.json"));
            QVERIFY(!file.open(QIODevice::WriteOnly));
            told = file_error_text(file);
        }
        QCOMPARE(told, text);
    }

    void other_texts_pass_unchanged()
    {
        // A text that names no known failure must come back unchanged, and so must a null QString.
        QCOMPARE(system_error_text(QStringLiteral("файл повреждён")), QStringLiteral("файл повреждён"));
        QCOMPARE(system_error_text(QString()), QString());
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSystemTexts)
#include "test_system_texts.moc"
