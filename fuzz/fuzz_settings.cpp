// settings.ini as the program reads it: any bytes give values or a
// SettingsFileError, never a crash.

#include "core/settings.h"
#include "fuzz/input_file.h"

#include <cstdint>
#include <cstdlib>

using namespace core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Settings settings;
    settings.settings_path = write_input_file(QStringLiteral("settings.ini"), data, size);
    try {
        for (const char* key : {"port", "baudrate"}) {
            const std::optional<QString> value = settings.read_ini(QStringLiteral("SETTINGS"), QString::fromLatin1(key));
            // A value is one trimmed line without NUL.
            if (!value || value->contains(QChar(0)) || value->contains('\n') || value->contains('\r') ||
                *value != value->trimmed())
                std::abort();
        }
    } catch (const SettingsFileError&) {
    }
    return 0;
}
