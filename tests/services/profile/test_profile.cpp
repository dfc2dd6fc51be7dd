// Display profiles: the JSON format and its checks, and applying a profile to
// the simulated display with its read-back and its stop.

#include "core/save_file.h"
#include "core/utils.h"
#include "protocol/modbus.h"
#include "services/profile/profile.h"
#include "tests/support/sim_bus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <algorithm>
#include <functional>

#include <sys/stat.h>

using namespace services;

using testing_support::SimBus;
using testing_support::display_at;

namespace {

constexpr double ANSWER_TIMEOUT = 0.25;

// Builds a 16-row RGB888 test image where each pixel's colour depends on its x and y, so a shifted
// or reordered column shows up as a mismatch. Red repeats every 64 columns and blue wraps at 256;
// for example, pixel (10, 3) gets red 40, green 48 and blue 13.
QImage gradient(int width)
{
    QImage image(width, 16, QImage::Format_RGB888);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < 16; ++y)
            image.setPixel(x, y, qRgb(x * 4 % 256, y * 16, (x + y) % 256));
    }
    return image;
}

// A valid profile whose two inputs differ in every setting, used by most tests here. Input 1 runs
// at speed 3 and carries a 60-column picture; input 2 runs at speed 6 and has no picture. Its
// threshold, clock and colour values are the ones the apply test later finds in the display's
// registers.
Profile sample_profile()
{
    Profile profile;
    profile.inputs[0] = {1, 3, true, false, gradient(60)};
    profile.inputs[1] = {2, 6, false, true, std::nullopt};
    profile.priority_input = 2;
    profile.power_threshold = 1825;
    profile.time_on_display = true;
    profile.time_mode = 2;
    profile.time_brightness_adjustment = true;
    profile.digits_color = {0, 128, 255};
    return profile;
}

// Serialises the sample profile, parses it back into an object, hands it to the caller to edit,
// then serialises the result. Each damaged case therefore starts from a document the reader
// accepts and differs only by the caller's edit.
QByteArray changed(const std::function<void(QJsonObject&)>& change)
{
    QJsonObject document = QJsonDocument::fromJson(profile_json(sample_profile())).object();
    change(document);
    return QJsonDocument(document).toJson();
}

// Changes the value at a path of object keys and array positions.
void set_at(QJsonObject& document, const QStringList& path, const QJsonValue& value)
{
    // A QJsonValue holds its value, not a reference into the document, so a nested change must
    // copy each level out, change it and store it back on the way up. Each recursion step returns
    // the rebuilt value for its depth. For the path {"inputs", "0", "speed"}, depth 0 rebuilds the
    // "inputs" key, depth 1 rebuilds array slot 0, and depth 2 returns the new value.
    std::function<QJsonValue(const QJsonValue&, int)> rebuild = [&](const QJsonValue& node, int depth) -> QJsonValue {
        if (depth == path.size())
            return value;
        bool is_index = false;
        // A segment that parses as an integer is taken as an array position, so a key made only of
        // digits cannot be addressed as an object key.
        const int index = path[depth].toInt(&is_index);
        if (is_index) {
            QJsonArray array = node.toArray();
            array[index] = rebuild(array.at(index), depth + 1);
            return array;
        }
        QJsonObject object = node.toObject();
        object[path[depth]] = rebuild(object.value(path[depth]), depth + 1);
        return object;
    };
    // The top level is always an object, so the rebuilt root converts back without loss.
    document = rebuild(document, 0).toObject();
}

// Encodes an image as PNG in memory and returns it as base64, the form the profile's "picture" →
// "png" field holds.
QString png_base64(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

// A 1 x 1 PNG whose header claims another size: decoding it would allocate
// the claimed size before finding the data short.
QString png_claiming(quint32 width, quint32 height)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Saves a real PNG first, so that only the header's size fields are false and the rest of the
    // file stays well formed.
    QImage(1, 1, QImage::Format_RGB888).save(&buffer, "PNG");
    // IHDR: length at 8, type at 12, width and height at 16, CRC-32 of type and data at 29.
    for (int byte = 0; byte < 4; ++byte) {
        // PNG stores integers big-endian, so the most significant byte goes first at offsets 16
        // and 20.
        png[16 + byte] = static_cast<char>(width >> (24 - 8 * byte));
        png[20 + byte] = static_cast<char>(height >> (24 - 8 * byte));
    }
    // Recomputes the chunk checksum after the size change. Without this, a decoder could reject
    // the file for a bad CRC before it ever read the claimed size.
    quint32 crc = 0xFFFFFFFF;
    // Bytes 12 to 28 are the 4-byte chunk type followed by the 13 bytes of header data. Together
    // they are the span the checksum covers.
    for (int at = 12; at < 29; ++at) {
        crc ^= static_cast<quint8>(png[at]);
        for (int bit = 0; bit < 8; ++bit)
            crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    // The final complement of the standard CRC-32. The result is then stored big-endian at offset
    // 29.
    crc = ~crc;
    for (int byte = 0; byte < 4; ++byte)
        png[29 + byte] = static_cast<char>(crc >> (24 - 8 * byte));
    return QString::fromLatin1(png.toBase64());
}

// Wraps the simulated picture's bytes as a 16-row RGB888 image with a stride of width × 3. The
// copy() gives the image its own pixels, because a QImage built on external data does not own that
// buffer.
QImage picture_image(const sim::Picture& picture)
{
    return QImage(reinterpret_cast<const uchar*>(picture.bitmap.constData()), picture.width, 16, picture.width * 3,
                  QImage::Format_RGB888)
        .copy();
}

// Counts the requests that read the full block of 36 registers from address 1 with Modbus function
// 4 (read input registers). The stop test uses this count to tell a plain poll apart from a poll
// followed by a read-back.
int reads_of_all_settings(const std::vector<sim::Request>& requests)
{
    return static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const sim::Request& request) {
        return request.function == 4 && request.address == 1 && request.count == 36;
    }));
}

}  // namespace

class TestProfile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Short protocol timings are set once for the whole test case, before any bus is opened.
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    // Clears the global link after each test. The SimBus whose port modbus_init was given is
    // destroyed when the test ends, so the link must not carry over.
    void cleanup() { MB_INSTRUMENT.set(nullptr); }

    void json_round_trip_keeps_every_field_and_pixel()
    {
        const Profile profile = sample_profile();
        const QByteArray json = profile_json(profile);
        const QJsonObject document = QJsonDocument::fromJson(json).object();
        // These are the format tag and version that the damaged-profile cases later change or
        // remove.
        QCOMPARE(document.value("format").toString(), QStringLiteral("lumta-display-profile"));
        QCOMPARE(document.value("version").toInt(), 1);

        const Profile read = profile_from_json(json, "sample");
        for (size_t i = 0; i < 2; ++i) {
            QCOMPARE(read.inputs[i].mode, profile.inputs[i].mode);
            QCOMPARE(read.inputs[i].speed, profile.inputs[i].speed);
            QCOMPARE(read.inputs[i].imitation, profile.inputs[i].imitation);
            QCOMPARE(read.inputs[i].siren, profile.inputs[i].siren);
            // For both inputs only the presence of a picture is compared, because input 2 has
            // none. The pixels of input 1's picture are compared on their own below.
            QCOMPARE(read.inputs[i].picture.has_value(), profile.inputs[i].picture.has_value());
        }
        QCOMPARE(*read.inputs[0].picture, *profile.inputs[0].picture);
        QCOMPARE(read.priority_input, 2);
        QCOMPARE(read.power_threshold, 1825);
        QCOMPARE(read.time_on_display, true);
        QCOMPARE(read.time_mode, 2);
        QCOMPARE(read.time_brightness_adjustment, true);
        QCOMPARE(read.digits_color, (std::array<int, 3>{0, 128, 255}));
    }

    void damaged_profiles_are_refused_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        // Builds the sample document with exactly one value replaced at the given path.
        const auto at = [](const QStringList& path, const QJsonValue& value) {
            return changed([&](QJsonObject& document) { set_at(document, path, value); });
        };
        // The first two rows are raw bytes rather than an edited sample, because they must fail
        // before any field is looked at.
        QTest::newRow("not json") << QByteArray("{\"format\": ") << "не JSON";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "ожидается объект JSON";
        QTest::newRow("another format") << at({"format"}, "something") << "не профиль дисплея";
        QTest::newRow("no format") << changed([](QJsonObject& d) { d.remove("format"); }) << "не профиль дисплея";
        QTest::newRow("newer version") << at({"version"}, 2) << "версии 2 не поддерживается";
        // The correct value in the wrong JSON type is still refused, so the reader checks types
        // and does not convert them.
        QTest::newRow("version as text") << at({"version"}, "1") << "не поддерживается";
        QTest::newRow("no clock") << changed([](QJsonObject& d) { d.remove("clock"); }) << "нет поля «clock»";
        QTest::newRow("unknown field") << at({"colour"}, 1) << "поле colour: неизвестное поле";
        QTest::newRow("one input") << at({"inputs"}, QJsonArray{QJsonObject{}}) << "поле inputs";
        QTest::newRow("unknown mode") << at({"inputs", "1", "mode"}, "blinking") << "inputs[1].mode";
        QTest::newRow("speed too high") << at({"inputs", "0", "speed"}, 11) << "inputs[0].speed";
        // A fractional speed is refused even though it lies within the allowed range.
        QTest::newRow("speed not whole") << at({"inputs", "0", "speed"}, 2.5) << "inputs[0].speed";
        QTest::newRow("siren as number") << at({"inputs", "1", "siren"}, 1) << "inputs[1].siren";
        QTest::newRow("no picture field") << changed([](QJsonObject& d) {
            QJsonArray inputs = d["inputs"].toArray();
            QJsonObject input = inputs[1].toObject();
            input.remove("picture");
            inputs[1] = input;
            d["inputs"] = inputs;
        }) << "нет поля «picture»";
        QTest::newRow("picture not base64") << at({"inputs", "0", "picture", "png"}, "***") << "inputs[0].picture.png";
        // Valid base64 whose bytes are not a PNG must be refused as unreadable, not as bad base64.
        QTest::newRow("picture not png") << at({"inputs", "0", "picture", "png"}, QString::fromLatin1(QByteArray("GIF89a").toBase64()))
                                         << "не читается";
        QTest::newRow("picture of 8 rows") << at({"inputs", "0", "picture", "png"}, png_base64(gradient(60).copy(0, 0, 60, 8)))
                                           << "изображение 60×8";
        // The expected text quotes the size taken from the forged header next to the declared
        // 60×16. The reader must therefore report the header's size rather than decode the image
        // data.
        QTest::newRow("picture header 16000×16000") << at({"inputs", "0", "picture", "png"}, png_claiming(16000, 16000))
                                                    << "изображение 16000×16000, ожидается 60×16";
        // The declared width of 48 disagrees with the 60-column PNG, and the message gives the
        // size the width field led the reader to expect.
        QTest::newRow("picture wider than said") << at({"inputs", "0", "picture", "width"}, 48) << "ожидается 48×16";
        // A width of 20 is reported under the width field itself, not as a mismatch with the
        // picture.
        QTest::newRow("picture too narrow") << at({"inputs", "0", "picture", "width"}, 20) << "inputs[0].picture.width";
        QTest::newRow("priority 3") << at({"priority_input"}, 3) << "priority_input";
        QTest::newRow("threshold 0") << at({"power_threshold"}, 0) << "power_threshold";
        QTest::newRow("clock mode 3") << at({"clock", "mode"}, 3) << "clock.mode";
        QTest::newRow("colour of two") << at({"clock", "digits_color"}, QJsonArray{1, 2}) << "clock.digits_color";
        // Three components are present but one is 256, so the range of each component is checked
        // as well as the count.
        QTest::newRow("colour too bright") << at({"clock", "digits_color"}, QJsonArray{1, 2, 256}) << "clock.digits_color";
    }
    // Each refusal must contain both the row's expected phrase and the file name passed as the
    // second argument, so every error tells the user which file was at fault.
    void damaged_profiles_are_refused()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            profile_from_json(json, "bench.json");
            QFAIL("a damaged profile was read");
        } catch (const ProfileError& error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.contains(message), qPrintable(text));
            QVERIFY2(text.contains("bench.json"), qPrintable(text));
        }
    }

    void a_profile_file_is_written_and_read_back()
    {
        // QTemporaryDir removes the folder and everything in it when the test ends.
        QTemporaryDir folder;
        const QString path = folder.filePath("bench.json");
        write_profile_file(sample_profile(), path);
        QCOMPARE(*read_profile_file(path).inputs[0].picture, *sample_profile().inputs[0].picture);
        // Writing into a folder that does not exist must throw FileWriteError. The next check
        // shows the writer does not create the missing parent folders.
        QVERIFY_EXCEPTION_THROWN(write_profile_file(sample_profile(), folder.filePath("no/such/folder.json")),
                                 FileWriteError);
        QVERIFY(!QFileInfo::exists(folder.filePath("no")));
    }

    // Only a regular file is read, and no more of it than a profile can be: a
    // device gives bytes without end, a pipe blocks the open for ever.
    void files_that_are_no_profile_are_refused_data()
    {
        QTest::addColumn<QString>("name");  // in the test's folder, or an absolute path
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing.json"
                                 << "Невозможно открыть профиль";
        QTest::newRow("endless device") << "/dev/zero"
                                        << "это не обычный файл";
        QTest::newRow("empty device") << "/dev/null"
                                      << "это не обычный файл";
        QTest::newRow("pipe") << "pipe.json"
                              << "это не обычный файл";
        QTest::newRow("folder") << "folder.json"
                                << "это не обычный файл";
        QTest::newRow("over 4 MiB") << "big.json"
                                    << "больше 4194304 байт";
    }
    void files_that_are_no_profile_are_refused()
    {
        QFETCH(QString, name);
        QFETCH(QString, message);
        QTemporaryDir folder;
        // Rows with absolute paths use the device files as they are; every other row is placed
        // inside the temporary folder.
        const QString path = QDir::isAbsolutePath(name) ? name : folder.filePath(name);
        // Creates a named pipe at the path. Opening it for reading would wait for a writer, so the
        // reader has to reject it before opening.
        if (name == "pipe.json")
            QVERIFY(mkfifo(QFile::encodeName(path).constData(), 0644) == 0);
        if (name == "folder.json")
            QVERIFY(QDir().mkpath(path));
        if (name == "big.json") {
            QFile big(path);
            QVERIFY(big.open(QIODevice::WriteOnly));
            // A valid profile followed by 4 × 1024 × 1024 = 4194304 spaces. The JSON alone would
            // still parse because trailing whitespace is allowed, so only the size limit can
            // refuse the file.
            QVERIFY(big.write(profile_json(sample_profile()) + QByteArray(4 * 1024 * 1024, ' ')) > 0);
        }
        try {
            read_profile_file(path);
            QFAIL("a file that is no profile was read");
        } catch (const ProfileError& error) {
            const QString text = QString::fromUtf8(error.what());
            // The message must name the offending path as well as the reason.
            QVERIFY2(text.contains(message) && text.contains(path), qPrintable(text));
        }
    }

    void applying_writes_as_the_window_and_checks_the_display()
    {
        SimBus bus({display_at(4)});
        modbus_init(bus.port(), 4, 115200, ANSWER_TIMEOUT);
        // A stop flag that is never set, so the apply runs to its end.
        const std::atomic<bool> never{false};
        QStringList steps;
        QList<int> totals;
        QCOMPARE(apply_profile(
                     sample_profile(), never,
                     [&steps](const QString& step, int) {
                         // The step callback can report the same step many times, for example once
                         // per picture part, so only changes of step are kept to record the order
                         // of distinct steps.
                         if (steps.isEmpty() || steps.last() != step)
                             steps << step;
                     },
                     [&totals](int percent) { totals << percent; }),
                 ProfileApplyEnd::done);
        // Input 2 has no picture step because the profile carries no picture for it.
        QCOMPARE(steps, (QStringList{"Опрос", "Настройки входа 1", "Изображение входа 1", "Настройки входа 2", "Яркость",
                                     "Часы", "Проверка"}));
        // One bar for the whole apply: it never goes back, the picture takes most of it, it ends full.
        QCOMPARE(totals.first(), 0);
        QCOMPARE(totals.last(), 100);
        QVERIFY(std::is_sorted(totals.begin(), totals.end()));
        // More than five values strictly between 0 and 100 show that progress moves in many small
        // steps rather than jumping straight to the end.
        QVERIFY(std::count_if(totals.begin(), totals.end(), [](int percent) { return percent > 0 && percent < 100; }) > 5);

        const sim::DisplayState state = bus.display().state();
        // Input 1 flashes at speed 3 (1333); input 2 runs as a line at speed 6 (45, shift 2); input 2 has priority.
        QCOMPARE(state.settings[1], uint16_t(1));
        // Registers 2 to 7 hold input 1's settings and registers 8 to 13 hold input 2's.
        QCOMPARE((std::vector<uint16_t>(state.settings.begin() + 2, state.settings.begin() + 8)),
                 (std::vector<uint16_t>{1, 0, 2, 0, 1, 1333}));
        QCOMPARE((std::vector<uint16_t>(state.settings.begin() + 8, state.settings.begin() + 14)),
                 (std::vector<uint16_t>{0, 1, 2, 45, 2, 0}));
        QCOMPARE(state.power_threshold, uint16_t(1825));
        // The first three values are the clock's show, mode and brightness-adjustment settings,
        // followed by the red, green and blue of the digit colour. The mismatch test's cases 7 to
        // 10 rely on this same order.
        QCOMPARE(state.clock_settings, (std::array<uint16_t, 6>{1, 2, 1, 0, 128, 255}));
        QCOMPARE(picture_image(state.picture_input1), gradient(60));
        // No picture in the profile: the display's own stays.
        QCOMPARE(state.picture_input2.bitmap, sim::default_display_state().picture_input2.bitmap);
        const std::vector<int> commands = bus.display().commands();
        // The apply starts with input 1's settings and then the picture width. It ends by
        // finishing the picture and then writing input 2, the power threshold and the clock, in
        // that order.
        QCOMPARE(commands.front(), COMMAND_SEND_SETTINGS_INPUT1);
        QCOMPARE(commands[1], COMMAND_SEND_PICTURE_WIDTH1);
        QCOMPARE(std::vector<int>(commands.end() - 4, commands.end()),
                 (std::vector<int>{COMMAND_FINISH_SENDING_PICTURE1, COMMAND_SEND_SETTINGS_INPUT2,
                                   COMMAND_SET_POWER_THRESHOLD_GLOBAL, COMMAND_SET_RTC_VALUE}));
    }

    // The display loses one setting before the read-back: the difference by
    // the profile's key and values, and in the form's words.
    void every_field_the_display_did_not_take_is_reported_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("text");
        // Each row gives the case index used by the hook, the difference as "field expected
        // found", and the sentence the user is shown.
        QTest::newRow("mode") << 0 << "input1.mode flashing ticker"
                              << "Вход 1, режим: записано «Мигание», на дисплее «Бегущая строка»";
        QTest::newRow("speed") << 1 << "input2.speed 6 2"
                               << "Вход 2, скорость: записано «6», на дисплее «2»";
        QTest::newRow("imitation") << 2 << "input1.imitation 1 0"
                                   << "Вход 1, имитация сигнала управления: записано «включена», на дисплее «выключена»";
        QTest::newRow("siren") << 3 << "input2.siren 1 0"
                               << "Вход 2, звуковое оповещение: записано «разрешено», на дисплее «запрещено»";
        QTest::newRow("picture") << 4 << "input1.picture.width 60 48"
                                 << "Вход 1, ширина изображения: записано «60», на дисплее «48»";
        QTest::newRow("priority") << 5 << "priority_input 2 1"
                                  << "Приоритетный вход: записано «вход 2», на дисплее «вход 1»";
        QTest::newRow("brightness") << 6 << "power_threshold 1825 2000"
                                    << "Яркость (ток матрицы): записано «1825», на дисплее «2000»";
        QTest::newRow("clock shown") << 7 << "clock.show 1 0"
                                     << "Часы, отображение времени: записано «разрешено», на дисплее «запрещено»";
        QTest::newRow("clock mode") << 8 << "clock.mode 2 1" << "Часы, режим: записано «2», на дисплее «1»";
        QTest::newRow("clock brightness") << 9 << "clock.brightness_adjustment 1 0"
                                          << "Часы, регулировка яркости: записано «разрешена», на дисплее «запрещена»";
        QTest::newRow("digits colour") << 10 << "clock.digits_color 0,128,255 7,128,255"
                                       << "Часы, цвет текста: записано «красный 0, зеленый 128, синий 255», "
                                          "на дисплее «красный 7, зеленый 128, синий 255»";
    }
    void every_field_the_display_did_not_take_is_reported()
    {
        QFETCH(int, change);
        QFETCH(QString, machine);
        QFETCH(QString, text);
        SimBus bus({display_at(4)});
        modbus_init(bus.port(), 4, 115200, ANSWER_TIMEOUT);
        sim::Display& display = bus.display();
        int settings_reads = 0;
        // The hook runs on each request before the display answers. It reacts only to the full
        // 36-register read, and only to the second one: the first is the initial poll, the second
        // is the read-back after writing. The counter increments only for matching reads because
        // of short-circuit evaluation.
        display.set_request_hook([&](const sim::Request& request) {
            if (request.function != 4 || request.count != 36 || ++settings_reads != 2)
                return;
            display.update_state([change](sim::DisplayState& state) {
                switch (change) {
                case 0:  // input 1 runs as a line (speed 6)
                    state.settings[5] = 45;
                    state.settings[6] = 2;
                    state.settings[7] = 0;
                    break;
                case 1:  // input 2's line at speed 2
                    state.settings[11] = 45;
                    state.settings[12] = 1;
                    break;
                case 2:
                    state.settings[2] = 0;
                    break;
                case 3:
                    state.settings[9] = 0;
                    break;
                case 4:  // a picture 48 wide in place of input 1's
                    // A picture 48 columns wide; its 48 × 48 = 2304 bytes are 48 columns × 16 rows
                    // × 3 bytes.
                    state.picture_input1 = {48, QByteArray(48 * 48, '\0')};
                    break;
                case 5:
                    state.settings[1] = 0;
                    break;
                case 6:
                    state.settings[14] = 2000;
                    break;
                default:  // the clock's settings, input registers 31..36
                    // Cases 7 to 10 map to clock registers 0 to 3. Mode gets 1, red gets 7 and the
                    // others get 0. For example, case 10 sets register 3 to 7, so the colour reads
                    // back as "7,128,255".
                    state.clock_settings[static_cast<size_t>(change - 7)] =
                        change == 8 ? 1 : change == 10 ? 7 : 0;
                    break;
                }
            });
        });
        Profile profile = sample_profile();
        // Both flags are set to true so that clearing their registers to 0 in cases 3 and 9 really
        // differs from the profile. The sample profile leaves input 2's siren off.
        profile.inputs[1].siren = true;
        profile.time_brightness_adjustment = true;
        const std::atomic<bool> never{false};
        try {
            apply_profile(profile, never);
            // The hook is cleared in both branches because it captures this test's locals by
            // reference.
            display.set_request_hook({});
            QFAIL("the mismatch was not reported");
        } catch (const ProfileMismatchError& mismatch) {
            display.set_request_hook({});
            // Exactly one difference is expected, which shows that every other field was read back
            // as written.
            QCOMPARE(mismatch.differences().size(), size_t(1));
            const ProfileDifference& difference = mismatch.differences().front();
            QCOMPARE(QStringLiteral("%1 %2 %3").arg(difference.field, difference.expected, difference.found), machine);
            QCOMPARE(difference_text(difference), text);
        }
    }

    // A display that fails midway: the link's failure passes on, and the report
    // tells what the display took before it.
    void an_apply_cut_off_tells_what_was_written_data()
    {
        QTest::addColumn<int>("cut");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("reboots");
        QTest::newRow("silent after input 1") << 0 << QStringList{"настройки входа 1", "изображение входа 1"}
                                              << "Записано на дисплей: настройки входа 1, изображение входа 1" << 0;
        // Three of 15 parts matches a 60-column picture split into 192-byte parts, since 60 × 16 ×
        // 3 = 2880 = 15 × 192.
        QTest::newRow("bad CRCs in input 1's picture")
            << 1 << QStringList{"настройки входа 1"}
            << "Записано на дисплей: настройки входа 1; изображение входа 1: отправлено 3 из 15 частей изображения; "
               "дисплей перезагружен и отбросил недосланное изображение"
            << 1;
    }
    void an_apply_cut_off_tells_what_was_written()
    {
        QFETCH(int, cut);
        QFETCH(QStringList, written);
        QFETCH(QString, text);
        QFETCH(int, reboots);
        SimBus bus({display_at(4)});
        modbus_init(bus.port(), 4, 115200, ANSWER_TIMEOUT);
        sim::Display& display = bus.display();
        int chunk_commands = 0;
        display.set_request_hook([&](const sim::Request& request) {
            // Only register writes of a command (Modbus function 6) are watched. The fault is
            // armed when the chosen command arrives.
            if (request.function != 6 || request.address != COMMAND_REGISTER)
                return;
            // The fault holds from the request after this one.
            sim::DisplayOptions faults;
            // In cut 0, the display goes silent right after accepting the end of picture 1, so
            // input 1's picture counts as written and input 2's settings get no answer.
            if (cut == 0 && request.values[0] == COMMAND_FINISH_SENDING_PICTURE1)
                faults.silent_after = 1;
            else if (cut == 1 && request.values[0] == COMMAND_SEND_PICTURE_PART1 && ++chunk_commands == 3)
                faults.bad_crc_after = 1;
            else
                return;
            // The options hold only the chosen fault; nothing else from the display's setup is
            // carried over.
            display.set_options(faults);
        });
        const std::atomic<bool> never{false};
        ProfileApplyReport report;
        // The link's ModbusError passes out of apply_profile, and the report filled through the
        // pointer still holds what was written before the failure.
        QVERIFY_EXCEPTION_THROWN(apply_profile(sample_profile(), never, {}, {}, &report), ModbusError);
        display.set_request_hook({});
        QCOMPARE(report.written, written);
        QCOMPARE(profile_apply_report_text(report), text);
        const sim::DisplayState state = display.state();
        // Input 1's speed register holds 1333 in both cases, because its settings were
        // acknowledged before either fault.
        QCOMPARE(state.settings[7], uint16_t(1333));  // input 1's settings were taken
        QCOMPARE(state.reboots, reboots);
        // Input 1's picture matches in full only when the cut came after it was finished.
        QCOMPARE(picture_image(state.picture_input1) == gradient(60), cut == 0);
    }

    void a_stop_during_a_picture_reboots_the_display_and_ends_the_apply()
    {
        SimBus bus({display_at(4)});
        modbus_init(bus.port(), 4, 115200, ANSWER_TIMEOUT);
        std::atomic<bool> stop{false};
        // The stop is raised as soon as the first picture part is sent, so the apply sees it in
        // the middle of the picture.
        bus.display().set_request_hook([&stop](const sim::Request& request) {
            if (request.function == 6 && request.address == COMMAND_REGISTER &&
                !request.values.empty() && request.values[0] == COMMAND_SEND_PICTURE_PART1)
                stop = true;
        });
        Profile profile = sample_profile();
        // A 512-column picture gives 128 parts, which keeps the apply inside the picture when the
        // stop arrives.
        profile.inputs[0].picture = gradient(512);
        ProfileApplyReport report;
        // A stop ends the apply with a result value instead of an exception.
        QCOMPARE(apply_profile(profile, stop, {}, {}, &report), ProfileApplyEnd::stopped);
        bus.display().set_request_hook({});
        QCOMPARE(profile_apply_report_text(report),
                 QStringLiteral("Записано на дисплей: настройки входа 1; изображение входа 1: отправлено 1 из 128 "
                                "частей изображения; дисплей перезагружен и отбросил недосланное изображение"));

        const std::vector<int> commands = bus.display().commands();
        QCOMPARE(commands.back(), COMMAND_REBOOT);
        // Neither the end of the picture nor input 2's settings were sent after the stop.
        QVERIFY(std::find(commands.begin(), commands.end(), COMMAND_FINISH_SENDING_PICTURE1) == commands.end());
        QVERIFY(std::find(commands.begin(), commands.end(), COMMAND_SEND_SETTINGS_INPUT2) == commands.end());
        // Because of the reboot, the display drops the partial picture and keeps its original one.
        QCOMPARE(bus.display().state().picture_input1.bitmap, sim::default_display_state().picture_input1.bitmap);
        QCOMPARE(reads_of_all_settings(bus.display().requests()), 1);  // no read-back after a stop
    }

    void a_display_clock_mode_outside_the_list_makes_no_profile()
    {
        // A clock mode that the display reports but the profile format cannot hold must refuse to
        // make a profile rather than carry the value over.
        QVariantMap settings{{"time_mode", 7}};
        QVERIFY_EXCEPTION_THROWN(profile_from_device(settings), ProfileError);
    }
};

QTEST_GUILESS_MAIN(TestProfile)
#include "test_profile.moc"
