// Display profiles: the JSON format and its checks, and applying a profile to
// the simulated display with its read-back and its stop.

#include "app/utils.h"
#include "protocol/modbus.h"
#include "protocol/profile.h"
#include "tests/support/sim_bus.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using testing_support::SimBus;
using testing_support::display_at;

namespace {

constexpr double ANSWER_TIMEOUT = 0.25;

QImage gradient(int width)
{
    QImage image(width, 16, QImage::Format_RGB888);
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < 16; ++y)
            image.setPixel(x, y, qRgb(x * 4 % 256, y * 16, (x + y) % 256));
    }
    return image;
}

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

QByteArray changed(const std::function<void(QJsonObject&)>& change)
{
    QJsonObject document = QJsonDocument::fromJson(profile_json(sample_profile())).object();
    change(document);
    return QJsonDocument(document).toJson();
}

// Changes the value at a path of object keys and array positions.
void set_at(QJsonObject& document, const QStringList& path, const QJsonValue& value)
{
    std::function<QJsonValue(const QJsonValue&, int)> rebuild = [&](const QJsonValue& node, int depth) -> QJsonValue {
        if (depth == path.size())
            return value;
        bool is_index = false;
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
    document = rebuild(document, 0).toObject();
}

QString png_base64(const QImage& image)
{
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(png.toBase64());
}

QImage picture_image(const sim::Picture& picture)
{
    return QImage(reinterpret_cast<const uchar*>(picture.bitmap.constData()), picture.width, 16, picture.width * 3,
                  QImage::Format_RGB888)
        .copy();
}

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
        set_protocol_timings({std::chrono::milliseconds(1), std::chrono::milliseconds(300)});
    }

    void cleanup() { MB_INSTRUMENT.set(nullptr); }

    void json_round_trip_keeps_every_field_and_pixel()
    {
        const Profile profile = sample_profile();
        const QByteArray json = profile_json(profile);
        const QJsonObject document = QJsonDocument::fromJson(json).object();
        QCOMPARE(document.value("format").toString(), QStringLiteral("lumta-display-profile"));
        QCOMPARE(document.value("version").toInt(), 1);

        const Profile read = profile_from_json(json, "sample");
        for (size_t i = 0; i < 2; ++i) {
            QCOMPARE(read.inputs[i].mode, profile.inputs[i].mode);
            QCOMPARE(read.inputs[i].speed, profile.inputs[i].speed);
            QCOMPARE(read.inputs[i].imitation, profile.inputs[i].imitation);
            QCOMPARE(read.inputs[i].siren, profile.inputs[i].siren);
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
        const auto at = [](const QStringList& path, const QJsonValue& value) {
            return changed([&](QJsonObject& document) { set_at(document, path, value); });
        };
        QTest::newRow("not json") << QByteArray("{\"format\": ") << "не JSON";
        QTest::newRow("not an object") << QByteArray("[1, 2]") << "ожидается объект JSON";
        QTest::newRow("another format") << at({"format"}, "something") << "не профиль дисплея";
        QTest::newRow("no format") << changed([](QJsonObject& d) { d.remove("format"); }) << "не профиль дисплея";
        QTest::newRow("newer version") << at({"version"}, 2) << "версии 2 не поддерживается";
        QTest::newRow("version as text") << at({"version"}, "1") << "не поддерживается";
        QTest::newRow("no clock") << changed([](QJsonObject& d) { d.remove("clock"); }) << "нет поля «clock»";
        QTest::newRow("unknown field") << at({"colour"}, 1) << "поле colour: неизвестное поле";
        QTest::newRow("one input") << at({"inputs"}, QJsonArray{QJsonObject{}}) << "поле inputs";
        QTest::newRow("unknown mode") << at({"inputs", "1", "mode"}, "blinking") << "inputs[1].mode";
        QTest::newRow("speed too high") << at({"inputs", "0", "speed"}, 11) << "inputs[0].speed";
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
        QTest::newRow("picture not png") << at({"inputs", "0", "picture", "png"}, QString::fromLatin1(QByteArray("GIF89a").toBase64()))
                                         << "не читается";
        QTest::newRow("picture of 8 rows") << at({"inputs", "0", "picture", "png"}, png_base64(gradient(60).copy(0, 0, 60, 8)))
                                           << "изображение 60×8";
        QTest::newRow("picture wider than said") << at({"inputs", "0", "picture", "width"}, 48) << "ожидается 48×16";
        QTest::newRow("picture too narrow") << at({"inputs", "0", "picture", "width"}, 20) << "inputs[0].picture.width";
        QTest::newRow("priority 3") << at({"priority_input"}, 3) << "priority_input";
        QTest::newRow("threshold 0") << at({"power_threshold"}, 0) << "power_threshold";
        QTest::newRow("clock mode 3") << at({"clock", "mode"}, 3) << "clock.mode";
        QTest::newRow("colour of two") << at({"clock", "digits_color"}, QJsonArray{1, 2}) << "clock.digits_color";
        QTest::newRow("colour too bright") << at({"clock", "digits_color"}, QJsonArray{1, 2, 256}) << "clock.digits_color";
    }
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

    void files_that_cannot_be_read_or_written_are_refused()
    {
        QTemporaryDir folder;
        QVERIFY_EXCEPTION_THROWN(read_profile_file(folder.filePath("missing.json")), ProfileError);
        QVERIFY_EXCEPTION_THROWN(write_profile_file(sample_profile(), folder.filePath("no/such/folder.json")),
                                 ProfileError);
        QVERIFY(!QFileInfo::exists(folder.filePath("no")));

        const QString path = folder.filePath("bench.json");
        write_profile_file(sample_profile(), path);
        QCOMPARE(*read_profile_file(path).inputs[0].picture, *sample_profile().inputs[0].picture);
    }

    void applying_writes_as_the_window_and_checks_the_display()
    {
        SimBus bus({display_at(4)});
        modbus_init(bus.port(), 4, 115200, ANSWER_TIMEOUT);
        const std::atomic<bool> never{false};
        QStringList steps;
        QCOMPARE(apply_profile(sample_profile(), never,
                               [&steps](const QString& step, int) {
                                   if (steps.isEmpty() || steps.last() != step)
                                       steps << step;
                               }),
                 ProfileApplyEnd::done);
        QCOMPARE(steps, (QStringList{"Опрос", "Настройки входа 1", "Изображение входа 1", "Настройки входа 2", "Яркость",
                                     "Часы", "Проверка"}));

        const sim::DisplayState state = bus.display().state();
        // Input 1 flashes at speed 3 (1333); input 2 runs as a line at speed 6 (45, shift 2); input 2 has priority.
        QCOMPARE(state.settings[1], uint16_t(1));
        QCOMPARE((std::vector<uint16_t>(state.settings.begin() + 2, state.settings.begin() + 8)),
                 (std::vector<uint16_t>{1, 0, 2, 0, 1, 1333}));
        QCOMPARE((std::vector<uint16_t>(state.settings.begin() + 8, state.settings.begin() + 14)),
                 (std::vector<uint16_t>{0, 1, 2, 45, 2, 0}));
        QCOMPARE(state.power_threshold, uint16_t(1825));
        QCOMPARE(state.clock_settings, (std::array<uint16_t, 6>{1, 2, 1, 0, 128, 255}));
        QCOMPARE(picture_image(state.picture_input1), gradient(60));
        // No picture in the profile: the display's own stays.
        QCOMPARE(state.picture_input2.bitmap, sim::default_display_state().picture_input2.bitmap);
        const std::vector<int> commands = bus.display().commands();
        QCOMPARE(commands.front(), COMMAND_SEND_SETTINGS_INPUT1);
        QCOMPARE(commands[1], COMMAND_SEND_PICTURE_WIDTH1);
        QCOMPARE(std::vector<int>(commands.end() - 4, commands.end()),
                 (std::vector<int>{COMMAND_FINISH_SENDING_PICTURE1, COMMAND_SEND_SETTINGS_INPUT2,
                                   COMMAND_SET_POWER_THRESHOLD_GLOBAL, COMMAND_SET_RTC_VALUE}));
    }

    void every_field_the_display_did_not_take_is_reported()
    {
        SimBus bus({display_at(4)});
        modbus_init(bus.port(), 4, 115200, ANSWER_TIMEOUT);
        sim::Display& display = bus.display();
        // Before the read-back (the second read of all settings) the display loses two settings.
        int settings_reads = 0;
        display.set_request_hook([&](const sim::Request& request) {
            if (request.function == 4 && request.count == 36 && ++settings_reads == 2) {
                sim::DisplayState state = display.state();
                state.settings[2] = 0;                 // input 1's imitation
                state.clock_settings[3] = 7;           // red of the digits
                display.set_state(state);
            }
        });
        const std::atomic<bool> never{false};
        try {
            apply_profile(sample_profile(), never);
            QFAIL("the mismatch was not reported");
        } catch (const ProfileMismatchError& mismatch) {
            QStringList fields;
            for (const ProfileDifference& difference : mismatch.differences())
                fields << QStringLiteral("%1 %2 %3").arg(difference.field, difference.expected, difference.found);
            QCOMPARE(fields, (QStringList{"input1.imitation 1 0", "clock.digits_color 0,128,255 7,128,255"}));
        }
        display.set_request_hook({});
    }

    void a_stop_during_a_picture_reboots_the_display_and_ends_the_apply()
    {
        SimBus bus({display_at(4)}, true);  // with the line's time, so that the stop meets the upload
        modbus_init(bus.port(), 4, 115200, ANSWER_TIMEOUT);
        std::atomic<bool> stop{false};
        bus.display().set_request_hook([&stop](const sim::Request& request) {
            if (request.function == 6 && request.address == COMMAND_REGISTER &&
                !request.values.empty() && request.values[0] == COMMAND_SEND_PICTURE_PART1)
                stop = true;
        });
        Profile profile = sample_profile();
        profile.inputs[0].picture = gradient(512);
        QCOMPARE(apply_profile(profile, stop), ProfileApplyEnd::stopped);
        bus.display().set_request_hook({});

        const std::vector<int> commands = bus.display().commands();
        QCOMPARE(commands.back(), COMMAND_REBOOT);
        QVERIFY(std::find(commands.begin(), commands.end(), COMMAND_FINISH_SENDING_PICTURE1) == commands.end());
        QVERIFY(std::find(commands.begin(), commands.end(), COMMAND_SEND_SETTINGS_INPUT2) == commands.end());
        QCOMPARE(bus.display().state().picture_input1.bitmap, sim::default_display_state().picture_input1.bitmap);
        QCOMPARE(reads_of_all_settings(bus.display().requests()), 1);  // no read-back after a stop
    }

    void a_display_clock_mode_outside_the_list_makes_no_profile()
    {
        QVariantMap settings{{"time_mode", 7}};
        QVERIFY_EXCEPTION_THROWN(profile_from_device(settings), ProfileError);
    }
};

QTEST_GUILESS_MAIN(TestProfile)
#include "test_profile.moc"
