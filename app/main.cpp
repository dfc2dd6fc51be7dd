// The configurator's entry: command line, shared state, crash handler, Qt, the main window.

#include "app/application_font.h"
#include "app/command_line.h"
#include "app/crash_handler.h"
#include "core/file_errors.h"
#include "core/globals.h"
#include "app/lumta_application.h"
#include "app/qt_translation.h"
#include "core/serial_ports.h"
#include "core/settings.h"
#include "core/startup_probe.h"
#include "core/user_folder.h"
#include "services/failure_kinds.h"
#include "services/traffic_log.h"
#include "ui/main/LUMTA_App.h"

#include <cstdio>
#include <memory>
#include <string>

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // Qt defines it already
#define NOMINMAX
#endif
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <windows.h>
#endif

using namespace services;
using namespace widgets;

namespace {

#ifdef Q_OS_WIN
// The folder of the program's own file (argv[0] may lack it).
QString program_folder()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return QFileInfo(QString::fromWCharArray(path.data(), static_cast<int>(length))).absolutePath();
}
#endif

}  // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const auto status = early_command_line(arguments).exit_status)
        return *status;

#ifdef Q_OS_WIN
    // Installed in Program Files, which users may not write: the program works
    // in Documents\LUMTA, with the shipped resources and test pictures copied
    // there on first start.
    try {
        core::enter_user_folder(QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
                              .filePath(QStringLiteral("LUMTA")),
                          program_folder(),
                          {QStringLiteral("resources"), QStringLiteral("test_pictures")});
    } catch (const FileError& error) {
        // No window exists yet and a Windows program has no console to print on.
        const QString text = QString::fromStdString(error.what());
        MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(text.utf16()), L"lumta-configurator", MB_ICONERROR);
        return exit_status(FailureKind::file);
    }
#endif

    // The constants and DEVICE_SETTINGS (with its defaults) are ready as
    // globals. The settings are read before the crash handler is installed:
    // a failure here ends the program before any window is shown.
    SETTINGS = Settings(SETTINGS_PATH);

    install_crash_handler();

    qputenv("QT_ENABLE_HIGHDPI_SCALING", "1");
    qputenv("QT_AUTO_SCREEN_SCALE_FACTOR", "1");
    qputenv("QT_SCALE_FACTOR", "1");
    // Nothing in the windows draws with OpenGL; without this Qt's X11 platform
    // loads a GL integration (with Mesa's software rasteriser, over 50 MB resident).
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    // Qt takes the high-DPI attributes only before the application exists.
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    LumtaApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));
    choose_application_font();

    // Read before Qt's own texts turn Russian: the parser's faults are matched
    // in English and told in the program's words.
    const CommandLine command_line = configurator_command_line(QCoreApplication::arguments());
    if (command_line.exit_status)
        return *command_line.exit_status;
    install_qt_translation();
    set_command_line_serial_ports(command_line.options.ports);
    std::unique_ptr<TrafficLogFile> traffic_log;
    if (!command_line.options.traffic_log.isEmpty()) {
        try {
            traffic_log = std::make_unique<TrafficLogFile>(
                command_line.options.traffic_log, command_line.options.traffic_log_form,
                [](const QString& line) { std::fprintf(stderr, "lumta-configurator: %s\n", line.toUtf8().constData()); });
        } catch (const FileError& error) {
            // As lumta-ctl ends on a file it cannot use.
            std::fprintf(stderr, "lumta-configurator: %s\n", error.what());
            return exit_status(FailureKind::file);
        }
    }

    LUMTA_App window;
    window.show();
    core::arm_startup_probe(app);
    return app.exec();
}
