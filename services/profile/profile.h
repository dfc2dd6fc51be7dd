#pragma once
// Display profiles: everything an operator sets on a display from the main
// window except its address, speed and identity, in one self-contained JSON
// file (pictures embedded as PNG) that can be copied between bench PCs.
// Reading, writing and checking a profile; taking one from a display; applying
// one to a display through the device operations, the way the window sends
// its form, and reading the display back.

#include "core/file_errors.h"
#include "services/layer_names.h"
#include "services/settings_form.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace protocol {
class ModbusInstrument;
}  // namespace protocol

namespace services {

inline const QString PROFILE_FORMAT = QStringLiteral("lumta-display-profile");
constexpr int PROFILE_VERSION = 1;

// A profile that cannot be read (missing, damaged, another format or version),
// written, or made from what a display holds. Nothing is sent to a display
// because of such a profile.
class ProfileError : public FileError {
public:
    using FileError::FileError;
};

// One setting that a display holds otherwise than the profile applied to it
// says: for scripts by the profile file's key and values, for people in the
// form's words.
struct ProfileDifference {
    QString field;     // "input1.mode", "power_threshold", "clock.digits_color", ...
    QString expected;  // as the profile has it: "ticker", "1", "0,128,255"
    QString found;     // as the display reported it
    // Given where the form has words for the setting (a difference of another
    // origin, such as the identity, may leave them empty).
    QString name{};           // the form's name of the setting: "Вход 1, режим"
    QString expected_text{};  // as the form shows it: "Бегущая строка", "включена"
    QString found_text{};
};

// "Вход 1, режим: записано «Бегущая строка», на дисплее «Мигание»"; the key and
// the values themselves where the form's words are not given.
QString difference_text(const ProfileDifference& difference);

// The display did not take the profile: every field that differs is listed.
class ProfileMismatchError : public std::runtime_error {
public:
    explicit ProfileMismatchError(std::vector<ProfileDifference> differences);
    const std::vector<ProfileDifference>& differences() const { return differences_; }

private:
    std::vector<ProfileDifference> differences_;
};

struct ProfileInput {
    int mode = 0;   // position in DEVICE_MODE: 0 static, 1 flashing, 2 running line
    int speed = 1;  // 1..10, the key of the speed list; without effect in the static mode
    bool imitation = false;
    bool siren = false;
    // Fitted to the display (16 rows, 48..512 columns, RGB). None: applying
    // leaves the display's picture as it is.
    std::optional<QImage> picture;
};

struct Profile {
    std::array<ProfileInput, 2> inputs;
    int priority_input = 1;        // 1 or 2
    int power_threshold = 2000;    // the brightness as the display takes it, 1..10000
    bool time_on_display = false;
    int time_mode = 1;             // a key of TIME_ON_DISPLAY_MODES: 1 or 2
    bool time_brightness_adjustment = false;
    std::array<int, 3> digits_color{255, 0, 0};  // red, green, blue, 0..255
};

// The profile as a JSON document (format name and version first).
QByteArray profile_json(const Profile& profile);
// Far above two 512-column pictures; a larger file or input is not a profile.
constexpr qint64 PROFILE_MAX_BYTES = 4 * 1024 * 1024;

// Reads and checks a JSON document; `source` names it in messages. Throws ProfileError.
Profile profile_from_json(const QByteArray& json, const QString& source);

// Reads a regular file of at most a few megabytes; throws ProfileError naming the file.
Profile read_profile_file(const QString& path);
// Replaces the file whole or leaves it as it was (never a device or a pipe);
// throws FileWriteError naming the file, or ProfileError.
void write_profile_file(const Profile& profile, const QString& path);

// The settings the main window's form shows after a poll (its settings read),
// without pictures. Throws ProfileError for a clock mode the form cannot show.
Profile profile_from_device(const QVariantMap& settings);
// The profile's values put into the form's controls.
void put_profile_into_form(const Profile& profile, SettingsForm& form);
// The profile of the form's controls as they stand, without pictures. The
// brightness is the engineering menu's current, unless the brightness list
// shows another level than that current gives (a level chosen and not sent
// yet): then the level's value. Throws ProfileError naming a field with no value.
Profile profile_from_form(const SettingsForm& form);

// Every field that the display's settings read (read_settings_from_device)
// hold otherwise than `profile`; pictures by their width.
std::vector<ProfileDifference> profile_differences(const Profile& profile, const QVariantMap& settings);

enum class ProfileApplyEnd { done, stopped };

// What an apply wrote to the display, known however it ended: the steps done
// ("настройки входа 1", "изображение входа 1", "яркость", "часы") and, when a
// picture was cut off, what became of it.
struct ProfileApplyReport {
    QStringList written;
    QString cut_picture;  // "изображение входа 2: отправлено 5 из 12 частей изображения; ..."
};
// "Записано на дисплей: настройки входа 1, изображение входа 1; изображение
// входа 2: ..." or "На дисплей ничего не записано".
QString profile_apply_report_text(const ProfileApplyReport& report);

// A step of applying a profile and its per cent done (0..100), as it goes.
using ProfileProgress = std::function<void(const QString& step, int percent)>;
// The whole apply's per cent done (0..100), each step weighted by its exchanges.
using ProfileTotalProgress = std::function<void(int percent)>;

// Writes the profile to the display of `link` (the form without one: of the
// current link) as an operator does it in the main window: the poll; input
// 1's settings and its picture; input 2's settings and its picture; the
// brightness; the clock with the computer's time. Then reads the settings back and throws ProfileMismatchError when the
// display holds anything else. `stop` is read between the steps and during the
// uploads (a picture cut off is dropped by a reboot, upload_picture); a stopped
// apply is not checked. Link failures pass on as the link threw them. `report`,
// when given, tells what was written however the apply ends.
ProfileApplyEnd apply_profile(ModbusInstrument& link, const Profile& profile, const std::atomic<bool>& stop,
                              const ProfileProgress& progress = {}, const ProfileTotalProgress& total_progress = {},
                              ProfileApplyReport* report = nullptr);
ProfileApplyEnd apply_profile(const Profile& profile, const std::atomic<bool>& stop,
                              const ProfileProgress& progress = {}, const ProfileTotalProgress& total_progress = {},
                              ProfileApplyReport* report = nullptr);

}  // namespace services
