// settings.ini: reading rules, defaults, the written format.

#include "core/console.h"
#include "core/serial_ports.h"
#include "core/settings.h"
#include "tests/support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace core;

using namespace testing_support;

// Every case runs in a temporary working folder with no settings.ini at the start. The relative
// name "settings.ini", used by Settings, write_file and file_content, therefore always names the
// same file there.
class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void reads_file_data();
    void reads_file();
    void missing_file_gives_first_port_and_115200();
    void write_ini_replaces_its_section_by_four_lines();
    void write_ini_failure_throws();
    void write_ini_keeps_the_other_sections();
    void remember_dialog_folder_data();
    void remember_dialog_folder();
    void damaged_file_is_not_rewritten_for_a_folder();
    void write_section_data();
    void write_section();
    void damaged_file_is_not_rewritten_for_a_section();

private:
    void write_file(const QByteArray& content) const;

    // One temporary folder serves every case. init deletes settings.ini from it, so each case
    // starts without the file.
    QTemporaryDir temp_dir_;
    // The working folder as it was before init. cleanup restores it, so later code is not left
    // inside the temporary folder.
    QString saved_directory_;
};

void SettingsTest::init()
{
    QVERIFY(temp_dir_.isValid());
    saved_directory_ = QDir::currentPath();
    QVERIFY(QDir::setCurrent(temp_dir_.path()));
    // A missing file makes remove return false. The result is ignored because, either way, no file
    // is left.
    QFile::remove(QStringLiteral("settings.ini"));
}

void SettingsTest::cleanup()
{
    QDir::setCurrent(saved_directory_);
}

void SettingsTest::write_file(const QByteArray& content) const
{
    QFile file(QStringLiteral("settings.ini"));
    // QVERIFY and QCOMPARE here return only from this helper. A failure marks the case as failed,
    // but the calling test goes on.
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Checking the count written catches a short write, which would otherwise leave a truncated
    // file for the case to read.
    QCOMPARE(file.write(content), qint64(content.size()));
}

void SettingsTest::reads_file_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baudrate");
    QTest::addColumn<QStringList>("console");

    // An empty port means: the default port, the first one of the listing.
    const QString read_port = QStringLiteral("section: SETTINGS\tkey: port\tvalue: %1");
    // reads_file only checks that each expected console line appears somewhere. Order and extra
    // lines are not checked, except that the first line must be the opening message.
    const QString read_speed = QStringLiteral("section: SETTINGS\tkey: baudrate\tvalue: %1");
    // When the whole [SETTINGS] section is missing, this message names SETTINGS, once for the port
    // and once for the speed. That is why such rows list it twice.
    const QString missing = QStringLiteral("Ошибка чтения настройки: '%1'. Значение равно 0");
    const QString defaults = QStringLiteral("Применены настройки по умолчанию");

    QTest::newRow("as written") << QByteArray("[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n") << "COM3" << 9600
                                << QStringList{QStringLiteral("Чтение настроек..."), read_port.arg("COM3"),
                                               read_speed.arg("9600")};
    // Key names match in any case, so PORT is read as port. A missing speed gives 0, not 115200;
    // only a present value that is empty or not a number falls back to 115200.
    QTest::newRow("key in capitals, speed missing")
        << QByteArray("[SETTINGS]\nPORT = COM4\n") << "COM4" << 0
        << QStringList{read_port.arg("COM4"), missing.arg("baudrate")};
    // Section names must match exactly: [settings] is not [SETTINGS]. Both values count as
    // missing, so the port is the text "0" and the speed is 0.
    QTest::newRow("section in small letters")
        << QByteArray("[settings]\nport = COM4\nbaudrate = 9600\n") << "0" << 0
        << QStringList{missing.arg("SETTINGS"), missing.arg("SETTINGS")};
    // An empty file reads like a file without the section (both values 0). This differs from a
    // missing file, which gets the defaults.
    QTest::newRow("empty file") << QByteArray() << "0" << 0
                                << QStringList{missing.arg("SETTINGS"), missing.arg("SETTINGS")};
    // Lines starting with '#' or ';' are skipped. Keys of other sections are ignored (COM9 is not
    // taken). ':' separates like '=', blanks and tabs around keys and values are trimmed, and an
    // unknown key such as extra is ignored.
    QTest::newRow("colons, blanks, comments, other sections")
        << QByteArray("# written by hand\n; another comment\n[OTHER]\nport = COM9\n\n"
                      "[SETTINGS]\n  Port :  /dev/ttyUSB0  \n\tBaudRate:19200\nextra = 1\n")
        << "/dev/ttyUSB0" << 19200 << QStringList{read_port.arg("/dev/ttyUSB0"), read_speed.arg("19200")};
    // A UTF-8 byte-order mark before the first header and CR LF line ends are both expected to
    // read like a plain file.
    QTest::newRow("CR LF and a byte-order mark")
        << QByteArray("\xEF\xBB\xBF[SETTINGS]\r\nport = COM1\r\nbaudrate = 38400\r\n\r\n") << "COM1" << 38400
        << QStringList{read_port.arg("COM1"), read_speed.arg("38400")};
    // A speed that is not a whole number gives 115200 and an extra console line saying so. An
    // empty speed, in the next row, also gives 115200 without that line being required.
    QTest::newRow("speed no whole number")
        << QByteArray("[SETTINGS]\nport = COM5\nbaudrate = fast\n") << "COM5" << 115200
        << QStringList{read_speed.arg("fast"),
                       QStringLiteral("Ошибка чтения настройки: 'baudrate'. Значение 'fast' не является целым "
                                      "числом, применено значение по умолчанию 115200")};
    QTest::newRow("speed empty") << QByteArray("[SETTINGS]\nport = COM5\nbaudrate =\n") << "COM5" << 115200
                                 << QStringList{read_speed.arg(QString())};
    // A key before any section header rejects the whole file, and line numbers count from 1. A
    // null port marks rows that end with the defaults: the first available port and 115200, as
    // with no file.
    QTest::newRow("key outside any section")
        << QByteArray("port = COM3\n[SETTINGS]\nbaudrate = 9600\n") << QString() << 115200
        << QStringList{QStringLiteral("Ошибка разбора файла настроек settings.ini, строка 1: port = COM3"),
                       defaults};
    QTest::newRow("line without separator")
        << QByteArray("[SETTINGS]\nport = COM3\nthis is no setting\n") << QString() << 115200
        << QStringList{QStringLiteral("Ошибка разбора файла настроек settings.ini, строка 3: this is no setting"),
                       defaults};
    // An unclosed header also rejects the file, but this row only requires the defaults message.
    QTest::newRow("broken section header") << QByteArray("[SETTINGS\nport = COM3\n") << QString() << 115200
                                           << QStringList{defaults};
    // A NUL byte used to end the text there: the section was lost and both values read 0.
    QTest::newRow("NUL in a comment line")
        << raw("# saved\0\n[SETTINGS]\nport = COM3\nbaudrate = 9600\n") << QString() << 115200
        << QStringList{QStringLiteral("Ошибка разбора файла настроек settings.ini, строка 1: нулевой байт в строке"),
                       defaults};
    QTest::newRow("NUL in a value")
        << raw("[SETTINGS]\nport = COM3\nbaudrate = 96\0\x30\x30\n") << QString() << 115200
        << QStringList{QStringLiteral("Ошибка разбора файла настроек settings.ini, строка 3: нулевой байт в строке"),
                       defaults};
    // The same settings stored as UTF-16 are expected to read exactly like the UTF-8 rows.
    QTest::newRow("UTF-16 (Notepad's Unicode)")
        << utf16_file(QStringLiteral("[SETTINGS]\r\nport = COM7\r\nbaudrate = 57600\r\n"), true) << "COM7" << 57600
        << QStringList{read_port.arg("COM7"), read_speed.arg("57600")};
}

void SettingsTest::reads_file()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, port);
    QFETCH(int, baudrate);
    QFETCH(QStringList, console);
    write_file(content);

    // The capture is made before the Settings object, so the messages its constructor prints are
    // caught.
    const ConsoleCapture capture;
    const Settings settings(QStringLiteral("settings.ini"));

    // A null expected port, which is not the same as an empty one, means "the default port". That
    // depends on the machine, so it is worked out here and not in the data; value(0) gives an
    // empty string when no port is listed.
    if (port.isNull()) {
        port = available_serial_ports().value(0);
        if (port.isEmpty())
            baudrate = 0;  // a machine without serial ports (a Wine prefix): no port, and no speed to read
    }
    QCOMPARE(settings.settings_path, QStringLiteral("settings.ini"));
    QCOMPARE(settings.port, port);
    QCOMPARE(settings.baudrate, baudrate);
    QCOMPARE(capture.lines().value(0), QStringLiteral("Чтение настроек..."));
    for (const QString& line : console)
        QVERIFY2(capture.contains(line), qPrintable(capture.lines().join('|')));
}

void SettingsTest::missing_file_gives_first_port_and_115200()
{
    // The variable adds a port, so the listing cannot be empty and the constructor always has a
    // first port to choose.
    qputenv(SERIAL_PORTS_ENVIRONMENT_VARIABLE, "/tmp/lumta-virtual-port");
    const ConsoleCapture capture;
    const Settings settings(QStringLiteral("settings.ini"));
    // The variable is unset right after construction. The virtual port is then appended by hand
    // below, so the expected first port is the machine's first one if it has any, and the virtual
    // port otherwise.
    qunsetenv(SERIAL_PORTS_ENVIRONMENT_VARIABLE);

    const QStringList ports = available_serial_ports() << QStringLiteral("/tmp/lumta-virtual-port");
    QCOMPARE(settings.port, ports.first());
    QCOMPARE(settings.baudrate, 115200);
    // The exact list: with no file, the opening reading message seen in reads_file is not printed.
    QCOMPARE(capture.lines(), (QStringList{QStringLiteral("Файла настроек не существует"),
                                           QStringLiteral("Применены настройки по умолчанию")}));
    // With no file, read_ini gives no value at all, rather than an empty one.
    QVERIFY(!settings.read_ini(QStringLiteral("SETTINGS"), QStringLiteral("port")).has_value());
    QVERIFY2(!QFile::exists(QStringLiteral("settings.ini")), "the first poll creates the file, not the start");
}

namespace {

// The file as written: the platform's line ends.
QByteArray written(QByteArray text)
{
#ifdef Q_OS_WIN
    // The files are read back in binary mode, so the expected bytes need the line end the platform
    // writes: on Windows each \n becomes \r\n.
    text.replace("\n", "\r\n");
#endif
    return text;
}

}  // namespace

void SettingsTest::write_ini_replaces_its_section_by_four_lines()
{
    // The "; other" comment sits inside the old [SETTINGS] section, yet it is kept. Only that
    // section's setting lines are dropped, the extra timeout key among them.
    write_file("; operator's notes\n[SETTINGS]\nport = COM1\nbaudrate = 2400\ntimeout = 3\n; other\n[OTHER]\nkey = value\n");
    const Settings settings(QStringLiteral("settings.ini"));

    const ConsoleCapture capture;
    // write_ini puts the new [SETTINGS] section at the top: header, port, baudrate and a blank
    // line. After it come all other lines in their old order, so the opening comment moves below
    // the section.
    settings.write_ini(QStringLiteral("COM7"), QStringLiteral("9600"));

    // Exactly one console line is printed.
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("Создан файл настроек")});
    QFile file(QStringLiteral("settings.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The section's extra key is gone; the other section and the comments stay.
    QCOMPARE(file.readAll(), written("[SETTINGS]\nport = COM7\nbaudrate = 9600\n\n"
                                     "; operator's notes\n; other\n[OTHER]\nkey = value\n"));
    // The values take effect at the next start only.
    QCOMPARE(settings.port, QStringLiteral("COM1"));
    // The values are not taken over by the object that wrote them; a new Settings read from the
    // file sees them.
    QCOMPARE(settings.baudrate, 2400);
    const Settings next_start(QStringLiteral("settings.ini"));
    QCOMPARE(next_start.port, QStringLiteral("COM7"));
    QCOMPARE(next_start.baudrate, 9600);
}

void SettingsTest::write_ini_failure_throws()
{
    // Construction does not throw for the missing folder, because a missing file only gives the
    // defaults. Writing into that folder does throw.
    const Settings settings(QStringLiteral("no-such-folder/settings.ini"));
    QVERIFY_EXCEPTION_THROWN(settings.write_ini(QStringLiteral("COM7"), QStringLiteral("9600")), SettingsFileError);
}

namespace {

QByteArray file_content()
{
    QFile file(QStringLiteral("settings.ini"));
    // A missing file and an empty one both give empty bytes here.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

void SettingsTest::write_ini_keeps_the_other_sections()
{
    // The backslashes and Cyrillic text in the [FOLDERS] value must survive the rewrite byte for
    // byte and read back through dialog_folder.
    write_file("; notes\n[PRODUCTION]\naddress = 5\n[SETTINGS]\nport = COM1\nbaudrate = 2400\n[FOLDERS]\n"
               "profile = C:\\Профили\\цех 2\n[OTHER]\nkey = value\n");
    const Settings settings(QStringLiteral("settings.ini"));
    settings.write_ini(QStringLiteral("COM7"), QStringLiteral("9600"));
    // The four lines of [SETTINGS] first, then the rest as it was.
    QCOMPARE(file_content(), written("[SETTINGS]\nport = COM7\nbaudrate = 9600\n\n; notes\n[PRODUCTION]\naddress = 5\n"
                                     "[FOLDERS]\nprofile = C:\\Профили\\цех 2\n[OTHER]\nkey = value\n"));
    const Settings next_start(QStringLiteral("settings.ini"));
    QCOMPARE(next_start.port, QStringLiteral("COM7"));
    QCOMPARE(next_start.baudrate, 9600);
    QCOMPARE(next_start.dialog_folder(QStringLiteral("profile")), QStringLiteral("C:\\Профили\\цех 2"));
}

void SettingsTest::remember_dialog_folder_data()
{
    QTest::addColumn<QByteArray>("before");  // empty: no file
    QTest::addColumn<QByteArray>("after");
    QTest::addColumn<QString>("next_port");  // preselected at the next start

    // The [FOLDERS] section goes after [SETTINGS], with a blank line after it. The [SETTINGS]
    // lines stay exactly as written, including "port: COM3" and "Baudrate=9600".
    QTest::newRow("after a poll") << QByteArray("[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n")
                                  << QByteArray("[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n"
                                                "[FOLDERS]\nprofile = /home/оператор/профили\n\n")
                                  << "COM3";
    // Only the profile key is replaced. The other keys of [FOLDERS] keep their values and order.
    QTest::newRow("folder replaced, others kept")
        << QByteArray("[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n[FOLDERS]\nprofile = /old\n"
                      "traffic_log = /logs\n\n")
        << QByteArray("[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n"
                      "[FOLDERS]\nprofile = /home/оператор/профили\ntraffic_log = /logs\n\n")
        << "COM3";
    // The old [FOLDERS] section is taken out and written again at the end, while the comment and
    // [SETTINGS] keep their place and form.
    QTest::newRow("the rest of the file as it was")
        << QByteArray("; notes\n[FOLDERS]\nprofile = /old\n[SETTINGS]\nport: COM3\nBaudrate=9600\n")
        << QByteArray("; notes\n[SETTINGS]\nport: COM3\nBaudrate=9600\n"
                      "[FOLDERS]\nprofile = /home/оператор/профили\n\n")
        << "COM3";
    // The next start preselects what it would have without the file.
    QTest::newRow("no file yet") << QByteArray()
                                 << QByteArray("[SETTINGS]\nport = COM1\nbaudrate = 115200\n\n"
                                               "[FOLDERS]\nprofile = /home/оператор/профили\n\n")
                                 << "COM1";
}

void SettingsTest::remember_dialog_folder()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QString, next_port);
    if (!before.isEmpty())
        write_file(before);
    Settings settings(QStringLiteral("settings.ini"));
    // With no file, [SETTINGS] is written from these values in memory. So the next start reads
    // COM1 and 115200 back.
    settings.port = QStringLiteral("COM1");  // the defaults of a machine whose first port is COM1
    settings.baudrate = 115200;

    settings.remember_dialog_folder(QStringLiteral("profile"), QStringLiteral("/home/оператор/профили"));

    QCOMPARE(file_content(), written(after));
    QCOMPARE(settings.dialog_folder(QStringLiteral("profile")), QStringLiteral("/home/оператор/профили"));
    // An unknown key gives an empty string.
    QCOMPARE(settings.dialog_folder(QStringLiteral("elsewhere")), QString());
    const Settings next_start(QStringLiteral("settings.ini"));
    QCOMPARE(next_start.port, next_port);
}

// A file the reader rejected gives no folder. remember_dialog_folder throws instead of writing,
// and the damaged bytes must stay as they were.
void SettingsTest::damaged_file_is_not_rewritten_for_a_folder()
{
    const QByteArray damaged("[SETTINGS\nport = COM3\n");
    write_file(damaged);
    const Settings settings(QStringLiteral("settings.ini"));
    QCOMPARE(settings.dialog_folder(QStringLiteral("profile")), QString());
    QVERIFY_EXCEPTION_THROWN(settings.remember_dialog_folder(QStringLiteral("profile"), QStringLiteral("/x")),
                             SettingsFileError);
    QCOMPARE(file_content(), damaged);
}

void SettingsTest::write_section_data()
{
    QTest::addColumn<QByteArray>("before");  // empty: no file
    QTest::addColumn<QByteArray>("after");

    const std::map<QString, QString> values{{"operator", "Иванов И. И."}, {"profile", "/профили/цех 2.json"}};
    QTest::newRow("after a poll") << QByteArray("[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n")
                                  << QByteArray("[SETTINGS]\nport = COM3\nbaudrate = 9600\n\n[PRODUCTION]\n"
                                                "operator = Иванов И. И.\nprofile = /профили/цех 2.json\n\n");
    // The old [PRODUCTION] section is replaced as a whole: its address key is gone, and the new
    // section goes to the end of the file.
    QTest::newRow("section replaced, the rest as it was")
        << QByteArray("; notes\n[PRODUCTION]\noperator = Петров\naddress = 5\n[SETTINGS]\nport: COM3\nBaudrate=9600\n")
        << QByteArray("; notes\n[SETTINGS]\nport: COM3\nBaudrate=9600\n[PRODUCTION]\n"
                      "operator = Иванов И. И.\nprofile = /профили/цех 2.json\n\n");
    // The next start preselects what it would have without the file.
    QTest::newRow("no file yet") << QByteArray()
                                 << QByteArray("[SETTINGS]\nport = COM1\nbaudrate = 115200\n\n[PRODUCTION]\n"
                                               "operator = Иванов И. И.\nprofile = /профили/цех 2.json\n\n");
}

void SettingsTest::write_section()
{
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    if (!before.isEmpty())
        write_file(before);
    Settings settings(QStringLiteral("settings.ini"));
    settings.port = QStringLiteral("COM1");  // the defaults of a machine whose first port is COM1
    settings.baudrate = 115200;

    // A value that would break the file's lines is left out.
    settings.write_section(QStringLiteral("PRODUCTION"), {{"operator", "Иванов И. И."},
                                                          {"profile", "/профили/цех 2.json"},
                                                          {"broken", "two\nlines"}});

    QFile file(QStringLiteral("settings.ini"));
    // Opened in text mode, CR LF reads as \n, so the expected bytes need no written() here.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Text));
    QCOMPARE(file.readAll(), after);
    const std::map<QString, QString> read = settings.read_section(QStringLiteral("PRODUCTION"));
    // Two keys and not three: the value with a line break was not written.
    QCOMPARE(read.size(), size_t(2));
    QCOMPARE(read.at(QStringLiteral("profile")), QStringLiteral("/профили/цех 2.json"));
    // A section that is not in the file gives an empty map; only a damaged file throws.
    QVERIFY(settings.read_section(QStringLiteral("ELSEWHERE")).empty());
    // An existing file keeps its own [SETTINGS], so the next start reads COM3. Without a file, the
    // values in memory were written, so it reads COM1.
    QCOMPARE(Settings(QStringLiteral("settings.ini")).port, before.isEmpty() ? QStringLiteral("COM1") : QStringLiteral("COM3"));
}

void SettingsTest::damaged_file_is_not_rewritten_for_a_section()
{
    const QByteArray damaged("[SETTINGS\nport = COM3\n");
    write_file(damaged);
    const Settings settings(QStringLiteral("settings.ini"));
    // Unlike dialog_folder, which gave an empty string for the damaged file, read_section throws.
    QVERIFY_EXCEPTION_THROWN(settings.read_section(QStringLiteral("PRODUCTION")), SettingsFileError);
    QVERIFY_EXCEPTION_THROWN(settings.write_section(QStringLiteral("PRODUCTION"), {{"address", "5"}}),
                             SettingsFileError);
    QFile file(QStringLiteral("settings.ini"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), damaged);
}

QTEST_GUILESS_MAIN(SettingsTest)
#include "test_settings.moc"
