// The configurator's working folder of the user's own: made on first start with
// the shipped files, the user's edits kept on later starts.

#include "core/file_errors.h"
#include "core/user_folder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace core;

namespace {

// Tests enter_user_folder. The checks expect it to create the given folder when it is missing,
// copy into it the files of the listed subfolders of the shipped tree that are not there yet, and
// make it the current directory. Files that are already there must be kept. If the folder cannot
// be made, it must throw FileError naming the folder and leave the current directory alone. init
// builds the shipped tree inside a QTemporaryDir, and cleanup restores the current directory and
// removes both trees, so each test starts from the same files. write and read create and check
// files by path.
void write(const QString& path, const QByteArray& bytes)
{
    // QVERIFY and QCOMPARE return only from this helper. A failure here is recorded, but the
    // calling test carries on.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray read(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened reads as the marker «<missing>», so a failed comparison prints
    // a readable value.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

}  // namespace

class TestUserFolder : public QObject {
    Q_OBJECT

    QTemporaryDir scratch;
    // The current directory before each test. enter_user_folder changes it, and cleanup sets it
    // back.
    QString start_folder;

    // The shipped tree that init fills and enter_user_folder copies from.
    QString shipped() const { return scratch.filePath(QStringLiteral("program")); }

private slots:
    void init()
    {
        start_folder = QDir::currentPath();
        // Three files in two subfolders. Each test chooses which of those subfolders to list.
        write(shipped() + QStringLiteral("/resources/device_types.txt"), "1\tLUMTA\n");
        write(shipped() + QStringLiteral("/resources/icon.ico"), "icon");
        write(shipped() + QStringLiteral("/test_pictures/000.bmp"), "picture");
    }

    void cleanup()
    {
        QDir::setCurrent(start_folder);
        // Both trees are removed after every test, so the next init and the next start find no
        // leftover files. scratch itself lasts as long as the test object.
        QDir(shipped()).removeRecursively();
        QDir(scratch.filePath(QStringLiteral("Documents"))).removeRecursively();
    }

    void first_start_makes_the_folder_and_enters_it()
    {
        const QString folder = scratch.filePath(QStringLiteral("Documents/LUMTA"));
        enter_user_folder(folder, shipped(), {QStringLiteral("resources"), QStringLiteral("test_pictures")});

        QCOMPARE(QDir::currentPath(), QDir(folder).absolutePath());
        // Relative paths resolve against the new current directory, so these reads prove both that
        // the folder was entered and that the files were copied.
        QCOMPARE(read(QStringLiteral("resources/device_types.txt")), QByteArray("1\tLUMTA\n"));
        QCOMPARE(read(QStringLiteral("resources/icon.ico")), QByteArray("icon"));
        QCOMPARE(read(QStringLiteral("test_pictures/000.bmp")), QByteArray("picture"));
    }

    void later_start_keeps_what_the_user_changed()
    {
        const QString folder = scratch.filePath(QStringLiteral("Documents/LUMTA"));
        // User edits made before the start: one shipped file changed, and one file the program
        // does not ship.
        write(folder + QStringLiteral("/resources/device_types.txt"), "1\tEdited\n");
        write(folder + QStringLiteral("/settings.ini"), "[Settings]\n");

        enter_user_folder(folder, shipped(), {QStringLiteral("resources"), QStringLiteral("test_pictures")});

        QCOMPARE(read(QStringLiteral("resources/device_types.txt")), QByteArray("1\tEdited\n"));
        // icon.ico and the picture were not in the user folder, so they must be copied in, while
        // the edited file keeps its content.
        QCOMPARE(read(QStringLiteral("resources/icon.ico")), QByteArray("icon"));
        QCOMPARE(read(QStringLiteral("test_pictures/000.bmp")), QByteArray("picture"));
        QCOMPARE(read(QStringLiteral("settings.ini")), QByteArray("[Settings]\n"));
    }

    void folder_that_cannot_be_made_is_named()
    {
        // A file where the folder should be.
        const QString folder = scratch.filePath(QStringLiteral("Documents/LUMTA"));
        // write() creates the Documents parent first, so only the last path component is a plain
        // file, and making the folder there must fail.
        write(folder, "not a folder");

        try {
            enter_user_folder(folder, shipped(), {QStringLiteral("resources")});
            // Reached only if no exception was thrown.
            QFAIL("no error");
        } catch (const FileError& error) {
            // The message shows the folder with native separators.
            QCOMPARE(QString::fromStdString(error.what()),
                     QStringLiteral("Невозможно создать рабочую папку %1").arg(QDir::toNativeSeparators(folder)));
        }
        // On failure the current directory must stay where it was, and the file that blocked the
        // folder must be untouched.
        QCOMPARE(QDir::currentPath(), start_folder);
        QCOMPARE(read(folder), QByteArray("not a folder"));
    }
};

QTEST_GUILESS_MAIN(TestUserFolder)
#include "test_user_folder.moc"
