// The resource readers, the icon and logo check, and the files the project ships.

#include "core/console.h"
#include "core/globals.h"
#include "core/resource_files.h"
#include "core/utils.h"
#include "tests/support/file_bytes.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QtEndian>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstring>

using namespace core;

using namespace testing_support;

namespace {

using Entries = QList<QPair<QString, int>>;  // name and number, in list order

Entries names_and_numbers(const ResourceList& list)
{
    Entries entries;
    for (const auto& [name, entry] : list)
        entries.append({name, entry.number});
    return entries;
}

// Delivers its data, then fails like a disk that stops answering.
class FailingDevice : public QIODevice {
public:
    explicit FailingDevice(const QByteArray& data)
        : data_(data)
    {
        open(QIODevice::ReadOnly);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* target, qint64 size) override
    {
        if (position_ >= data_.size()) {
            setErrorString(QStringLiteral("Input/output error"));
            return -1;
        }
        const qint64 count = std::min<qint64>(size, data_.size() - position_);
        std::memcpy(target, data_.constData() + position_, static_cast<size_t>(count));
        position_ += static_cast<int>(count);
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    int position_ = 0;
};

}  // namespace

class ResourceFilesTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void pcb_versions_data();
    void pcb_versions();
    void pcb_versions_description_keeps_line_end();
    void operators_data();
    void operators();
    void missing_file_is_absent_not_empty();
    void read_failure_keeps_complete_lines();
    void required_files_check_data();
    void required_files_check();
    void shipped_resources();

private:
    QString write_file(const QString& name, const QByteArray& content) const;

    QTemporaryDir temp_dir_;
};

void ResourceFilesTest::init()
{
    QVERIFY(temp_dir_.isValid());
}

void ResourceFilesTest::cleanup()
{
    QDir(temp_dir_.path()).removeRecursively();
    QDir().mkpath(temp_dir_.path());
}

QString ResourceFilesTest::write_file(const QString& name, const QByteArray& content) const
{
    const QString path = temp_dir_.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

void ResourceFilesTest::pcb_versions_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("errors");

    const Entries two{{"LUMTA-C", 1}, {"LUMTA-R", 3}};
    QTest::newRow("plain") << QByteArray("1\tLUMTA-C\tЦветное\n3\tLUMTA-R\tКрасное\n") << two << QStringList();
    QTest::newRow("empty fields dropped")
        << QByteArray("\t1\t\tLUMTA-C\tЦветное\n3\t\tLUMTA-R\t\tКрасное\tлишнее\n") << two << QStringList();
    QTest::newRow("CR LF") << QByteArray("1\tLUMTA-C\tЦветное\r\n3\tLUMTA-R\tКрасное\r\n") << two << QStringList();
    QTest::newRow("CR") << QByteArray("1\tLUMTA-C\tЦветное\r3\tLUMTA-R\tКрасное\r") << two << QStringList();
    QTest::newRow("no line end at the end") << QByteArray("1\tLUMTA-C\tЦветное\n3\tLUMTA-R\tКрасное") << two
                                            << QStringList();
    QTest::newRow("blanks around the number") << QByteArray(" 1 \tLUMTA-C\tЦветное\n  3\tLUMTA-R\tКрасное\n")
                                              << two << QStringList();
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF" "1\tLUMTA-C\tЦветное\n3\tLUMTA-R\tКрасное\n")
                                     << two << QStringList();
    QTest::newRow("names with spaces") << QByteArray("7\tLUMTA-C IP65\tКорпус IP65\n")
                                       << Entries{{"LUMTA-C IP65", 7}} << QStringList();
    QTest::newRow("bad lines skipped, reading goes on")
        << QByteArray("Номер\tИмя\tОписание\n1\tLUMTA-C\tЦветное\n\n2\tLUMTA-M\n3\tLUMTA-R\tКрасное\n") << two
        << QStringList{QStringLiteral("Ошибка в значенииях ['Номер', 'Имя', 'Описание\\n']"),
                       QStringLiteral("Ошибка в значенииях ['\\n']"),
                       QStringLiteral("Ошибка в значенииях ['2', 'LUMTA-M\\n']")};
    QTest::newRow("repeated name keeps its place, takes the later number")
        << QByteArray("1\tLUMTA-C\tЦветное\n3\tLUMTA-R\tКрасное\n5\tLUMTA-C\tНовое\n")
        << Entries{{"LUMTA-C", 5}, {"LUMTA-R", 3}} << QStringList();
    QTest::newRow("invalid UTF-8 replaced") << QByteArray("4\tLUMTA-\xff\tБитый байт\n")
                                            << Entries{{QStringLiteral("LUMTA-\uFFFD"), 4}} << QStringList();
    QTest::newRow("no valid line") << QByteArray("x\ty\tz\n") << Entries()
                                   << QStringList{QStringLiteral("Ошибка в значенииях ['x', 'y', 'z\\n']")};
    QTest::newRow("empty file") << QByteArray() << Entries() << QStringList();
    QTest::newRow("NUL in a name: that line skipped, reading goes on")
        << raw("1\tLUM\0TA-C\tЦветное\n3\tLUMTA-R\tКрасное\n") << Entries{{"LUMTA-R", 3}}
        << QStringList{QStringLiteral("Ошибка в значенииях ['1', 'LUM\\0TA-C', 'Цветное\\n']")};
    QTest::newRow("NUL in a piece after the third")
        << raw("1\tLUMTA-C\tЦветное\n3\tLUMTA-R\tКрасное\t\0\n") << Entries{{"LUMTA-C", 1}}
        << QStringList{QStringLiteral("Ошибка в значенииях ['3', 'LUMTA-R', 'Красное', '\\0\\n']")};
    QTest::newRow("UTF-16 little endian (Notepad's Unicode)")
        << utf16_file(QStringLiteral("1\tLUMTA-C\tЦветное\r\n3\tLUMTA-R\tКрасное\r\n"), true) << two
        << QStringList();
    QTest::newRow("UTF-16 big endian") << utf16_file(QStringLiteral("1\tLUMTA-C\tЦветное\n3\tLUMTA-R\tКрасное"), false)
                                       << two << QStringList();
}

void ResourceFilesTest::pcb_versions()
{
    QFETCH(QByteArray, content);
    QFETCH(Entries, entries);
    QFETCH(QStringList, errors);
    const QString path = write_file(QStringLiteral("pcb_versions.txt"), content);

    const ConsoleCapture capture;
    const std::optional<ResourceList> list = read_pcb_versions(path);

    QVERIFY(list.has_value());
    QCOMPARE(names_and_numbers(*list), entries);
    QCOMPARE(capture.lines(), errors);
}

void ResourceFilesTest::pcb_versions_description_keeps_line_end()
{
    const QString path = write_file(QStringLiteral("device_types.txt"),
                                    "1\tLUMTA-C\tТабло цветное\r\n2\tLUMTA-R\tТабло красное\tлишнее\n3\tLUMTA-M\tПоследнее");
    const std::optional<ResourceList> list = read_pcb_versions(path);
    QVERIFY(list.has_value());
    QCOMPARE(list->size(), size_t(3));
    QCOMPARE(list->at(0).second.description, QStringLiteral("Табло цветное\n"));
    QCOMPARE(list->at(1).second.description, QStringLiteral("Табло красное"));
    QCOMPARE(list->at(2).second.description, QStringLiteral("Последнее"));
}

void ResourceFilesTest::operators_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("errors");

    const QStringList two{QStringLiteral("Иванов И.И."), QStringLiteral("Петров П.С.")};
    const QStringList none;
    QTest::newRow("LF") << QByteArray("Иванов И.И.\nПетров П.С.\n") << two << none;
    QTest::newRow("CR LF") << QByteArray("Иванов И.И.\r\nПетров П.С.\r\n") << two << none;
    QTest::newRow("CR") << QByteArray("Иванов И.И.\rПетров П.С.\r") << two << none;
    QTest::newRow("no line end at the end") << QByteArray("Иванов И.И.\nПетров П.С.") << two << none;
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFИванов И.И.\nПетров П.С.\n") << two << none;
    QTest::newRow("empty middle line")
        << QByteArray("Иванов И.И.\n\nПетров П.С.\n")
        << QStringList{QStringLiteral("Иванов И.И."), QString(), QStringLiteral("Петров П.С.")} << none;
    QTest::newRow("spaces kept") << QByteArray("  Сидорова А.В. \n") << QStringList{QStringLiteral("  Сидорова А.В. ")}
                                 << none;
    QTest::newRow("invalid UTF-8 replaced") << QByteArray("Кузнецов\xff\n")
                                            << QStringList{QStringLiteral("Кузнецов\uFFFD")} << none;
    QTest::newRow("one empty line") << QByteArray("\n") << QStringList{QString()} << none;
    QTest::newRow("empty file") << QByteArray() << QStringList() << none;
    QTest::newRow("NUL in the first name: that line skipped, reading goes on")
        << raw("Сидо\0рова\nИванов И.И.\nПетров П.С.\n") << two
        << QStringList{QStringLiteral("Ошибка в строке 1: нулевой байт, имя пропущено ['Сидо\\0рова']")};
    QTest::newRow("NUL alone on the last line") << raw("Иванов И.И.\nПетров П.С.\n\0") << two
                                                << QStringList{QStringLiteral("Ошибка в строке 3: нулевой байт, имя пропущено ['\\0']")};
    QTest::newRow("UTF-16 little endian (Notepad's Unicode)")
        << utf16_file(QStringLiteral("Иванов И.И.\r\nПетров П.С.\r\n"), true) << two << none;
    QTest::newRow("UTF-16 big endian") << utf16_file(QStringLiteral("Иванов И.И.\nПетров П.С."), false) << two
                                       << none;
    QTest::newRow("UTF-16 with a lone surrogate and an odd last byte")
        << utf16_file(QStringLiteral("Иванов\xD800\nПетров"), true) + 'x'
        << QStringList{QStringLiteral("Иванов\uFFFD"), QStringLiteral("Петров\uFFFD")} << none;
}

void ResourceFilesTest::operators()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, names);
    QFETCH(QStringList, errors);
    const QString path = write_file(QStringLiteral("list_of_operators.txt"), content);

    const ConsoleCapture capture;
    const std::optional<QStringList> list = read_list_of_operators(path);

    QVERIFY(list.has_value());
    QCOMPARE(*list, names);
    QCOMPARE(capture.lines(), errors);
}

void ResourceFilesTest::missing_file_is_absent_not_empty()
{
    const QString path = temp_dir_.filePath(QStringLiteral("device_types.txt"));
    const ConsoleCapture capture;

    QVERIFY(!read_pcb_versions(path).has_value());
    QVERIFY(!read_list_of_operators(path).has_value());
    const QString line = QStringLiteral("Файл %1 не найден!").arg(path);
    QCOMPARE(capture.lines(), (QStringList{line, line}));

    write_file(QStringLiteral("device_types.txt"), QByteArray());
    QVERIFY(read_pcb_versions(path).has_value());
    QVERIFY(read_list_of_operators(path).has_value());
}

void ResourceFilesTest::read_failure_keeps_complete_lines()
{
    const ConsoleCapture capture;
    FailingDevice types("1\tLUMTA-C\tЦветное\n3\tLUMTA-R\tКрасн");
    QCOMPARE(names_and_numbers(read_pcb_versions(types)), (Entries{{"LUMTA-C", 1}}));

    FailingDevice names("Иванов И.И.\r\nПетров П.");
    QCOMPARE(read_list_of_operators(names), QStringList{QStringLiteral("Иванов И.И.")});

    // The system's English text, told in Russian.
    const QString line = QStringLiteral("Ошибка сбой ввода-вывода");
    QCOMPARE(capture.lines(), (QStringList{line, line}));
}

void ResourceFilesTest::required_files_check_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<bool>("passes");

    const QStringList both{QStringLiteral("icon.ico"), QStringLiteral("logo.png")};
    QTest::newRow("sizes add up") << both << qint64(30) << true;
    QTest::newRow("sizes differ") << both << qint64(31) << false;
    QTest::newRow("one missing") << QStringList{QStringLiteral("icon.ico"), QStringLiteral("absent.png")}
                                 << qint64(10) << false;
}

void ResourceFilesTest::required_files_check()
{
    QFETCH(QStringList, files);
    QFETCH(qint64, total);
    QFETCH(bool, passes);
    write_file(QStringLiteral("icon.ico"), QByteArray(10, 'i'));
    write_file(QStringLiteral("logo.png"), QByteArray(20, 'l'));

    QStringList paths;
    for (const QString& file : files)
        paths.append(temp_dir_.filePath(file));
    QCOMPARE(check_required_files(paths, total), passes);
}

// What the program finds beside it when started from the repository.
void ResourceFilesTest::shipped_resources()
{
    const QString source_dir = qEnvironmentVariable("LUMTA_SOURCE_DIR");
    if (source_dir.isEmpty())
        QSKIP("LUMTA_SOURCE_DIR is not set");
    const QString saved_directory = QDir::currentPath();
    QVERIFY(QDir::setCurrent(source_dir));
    const auto restore = qScopeGuard([&] { QDir::setCurrent(saved_directory); });

    QVERIFY(check_required_files(REQUIRED_FILES_PATH_LIST, REQUIRED_FILES_TOTAL_SIZE));
    const QImage icon(RESOURCES_FOLDER + '/' + ICON_FILENAME);
    QVERIFY(!icon.isNull());
    const QImage logo(RESOURCES_FOLDER + '/' + LOGO_FILENAME);
    QVERIFY(!logo.isNull());
    QVERIFY(logo.width() <= 251 && logo.height() <= 61 && logo.width() > logo.height());

    const ConsoleCapture capture;
    for (const QString& name : {DEVICE_TYPES_FILENAME, PCB_VERSIONS_FILENAME}) {
        const std::optional<ResourceList> list = read_pcb_versions(RESOURCES_FOLDER + '/' + name);
        QVERIFY(list.has_value());
        QVERIFY(list->size() >= 3);
    }
    const std::optional<QStringList> operators =
        read_list_of_operators(RESOURCES_FOLDER + '/' + LIST_OF_OPERATORS_FILENAME);
    QVERIFY(operators.has_value());
    QVERIFY(operators->size() >= 3 && !operators->contains(QString()));
    QVERIFY2(capture.lines().isEmpty(), qPrintable(capture.lines().join('|')));

    QSet<QByteArray> different;
    for (int number = 0; number < 10; ++number) {
        const QString path = QStringLiteral("%1/%2.bmp").arg(TEST_PICTURES_FOLDER).arg(number, 3, 10, QChar('0'));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        QVERIFY(data.startsWith("BM"));
        QCOMPARE(qFromLittleEndian<quint16>(data.constData() + 28), quint16(24));  // bits per pixel
        const QImage picture = QImage::fromData(data, "BMP");
        QCOMPARE(picture.size(), QSize(DISPLAY_SIZE_OX, IMAGE_MAX_HEIGHT_IN_PIXELS));
        different.insert(rgb_bitmap(picture));
    }
    QCOMPARE(different.size(), 10);
}

QTEST_MAIN(ResourceFilesTest)
#include "test_resource_files.moc"
