// A display profile as an operator opens one: any bytes give a profile whose
// every value the display takes, or a ProfileError, never a crash. A profile
// read is written and read again unchanged.

#include "core/globals.h"
#include "services/profile/profile.h"

#include <cstdint>
#include <cstdlib>

using namespace services;

namespace {

bool in(int value, int low, int high)
{
    return value >= low && value <= high;
}

bool valid(const Profile& profile)
{
    for (const ProfileInput& input : profile.inputs) {
        if (!in(input.mode, 0, 2) || !in(input.speed, 1, static_cast<int>(FLASHING_MODE_SPEED.size())))
            return false;
        if (input.picture && (input.picture->height() != IMAGE_MAX_HEIGHT_IN_PIXELS ||
                              !in(input.picture->width(), DISPLAY_SIZE_OX, IMAGE_MAX_WIDTH_IN_PIXELS) ||
                              input.picture->format() != QImage::Format_RGB888))
            return false;
    }
    // Holds a profile to the ranges the display takes: mode 0 to 2, speed from 1 to the number of
    // flashing speeds, and a picture, when present, of full height, display-fitting width and
    // RGB888 pixels.
    bool colour = true;
    // Each colour part must lie in 0..255; an empty colour list passes.
    for (const int part : profile.digits_color)
        colour = colour && in(part, 0, 255);
    return colour && in(profile.priority_input, 1, 2) && in(profile.power_threshold, 1, 10000) &&
           in(profile.time_mode, 1, static_cast<int>(TIME_ON_DISPLAY_MODES.size()));
}

bool same(const Profile& a, const Profile& b)
{
    // Only inputs 0 and 1 are compared, field by field; pictures count as equal only when both are
    // absent or both match pixel for pixel.
    for (size_t index = 0; index < 2; ++index) {
        const ProfileInput& x = a.inputs[index];
        const ProfileInput& y = b.inputs[index];
        if (x.mode != y.mode || x.speed != y.speed || x.imitation != y.imitation || x.siren != y.siren ||
            x.picture.has_value() != y.picture.has_value() || (x.picture && *x.picture != *y.picture))
            return false;
    }
    return a.priority_input == b.priority_input && a.power_threshold == b.power_threshold &&
           a.time_on_display == b.time_on_display && a.time_mode == b.time_mode &&
           a.time_brightness_adjustment == b.time_brightness_adjustment && a.digits_color == b.digits_color;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // No copy of the bytes is made, which holds because `json` is used only within this call.
    const QByteArray json = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<int>(size));
    Profile profile;
    try {
        // A ProfileError is the expected refusal; any other exception leaves this function and
        // ends the run.
        profile = profile_from_json(json, QStringLiteral("fuzz.json"));
    } catch (const ProfileError&) {
        return 0;
    }
    // Writing the profile and reading it again must give equal settings; a ProfileError on that
    // second read is not caught here.
    if (!valid(profile) || !same(profile_from_json(profile_json(profile), QStringLiteral("again.json")), profile))
        std::abort();
    return 0;
}
