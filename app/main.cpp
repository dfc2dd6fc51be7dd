// The configurator's entry: shared state, crash handler, Qt, the main window.

#include "app/crash_handler.h"
#include "app/globals.h"
#include "app/lumta_application.h"
#include "app/settings.h"
#include "ui/main/LUMTA_App.h"

int main(int argc, char* argv[])
{
    // The constants and DEVICE_SETTINGS (with its defaults) are ready as
    // globals. The settings are read before the crash handler is installed:
    // a failure here ends the program before any window is shown.
    SETTINGS = Settings(SETTINGS_PATH);

    install_crash_handler();

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    qputenv("QT_SCALE_FACTOR", "1");

    // Qt takes the high-DPI attributes only before the application exists.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    LumtaApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));

    LUMTA_App window;
    window.show();
    return app.exec();
}
