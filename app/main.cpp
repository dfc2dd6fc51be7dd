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
#include "core/user_folder.h"
#include "services/failure_kinds.h"
#include "services/traffic_log.h"
#include "ui/main/LUMTA_App.h"

#include <QFile>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <string>

#ifdef Q_OS_LINUX
#include <ctime>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX  // Qt defines it already
#define NOMINMAX
#endif
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <windows.h>
#include <psapi.h>
#endif

using namespace services;
using namespace widgets;

namespace {

// Diagnostics for the benchmark (bench/): with LUMTA_STARTUP_PROBE=1 the program
// prints "startup_ms=<ms> rss_kb=<kB>" on standard error once its window is shown,
// then quits. Without the variable nothing changes.
constexpr char STARTUP_PROBE_VARIABLE[] = "LUMTA_STARTUP_PROBE";

// Milliseconds since the kernel started this process, to one clock tick; -1 where
// the system does not tell.
double milliseconds_since_process_start()
{
#ifdef Q_OS_LINUX
    QFile stat_file(QStringLiteral("/proc/self/stat"));
    if (!stat_file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = stat_file.readAll();
    // The fields after the command name (which may hold blanks), from the third on;
    // the start time is the 22nd, in clock ticks since boot.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    const double start_ticks = fields.value(19).toDouble();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return (now.tv_sec + now.tv_nsec / 1e9) * 1000.0 - start_ticks * 1000.0 / sysconf(_SC_CLK_TCK);
#elif defined(Q_OS_WIN)
    FILETIME created{}, exited{}, kernel{}, user{}, now{};
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    GetSystemTimeAsFileTime(&now);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(now) - ticks(created)) / 10000.0;  // in 100 ns
#else
    return -1;
#endif
}

// Resident memory in kB, or -1.
long long resident_kilobytes()
{
#ifdef Q_OS_WIN
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters))
        return -1;
    return static_cast<long long>(counters.WorkingSetSize / 1024);
#endif
    QFile status_file(QStringLiteral("/proc/self/status"));
    if (!status_file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status_file.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

#ifdef Q_OS_WIN
// The folder of the program's own file (argv[0] may lack it).
QString program_folder()
{
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    return QFileInfo(QString::fromWCharArray(path.data(), static_cast<int>(length))).absolutePath();
}
#endif

void report_startup_and_quit()
{
    std::fprintf(stderr, "startup_ms=%.1f rss_kb=%lld\n", milliseconds_since_process_start(), resident_kilobytes());
    std::fflush(stderr);
    QCoreApplication::exit(0);
}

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
    // Queued behind the events of showing the window, so it runs once they are handled.
    if (qEnvironmentVariableIntValue(STARTUP_PROBE_VARIABLE) == 1)
        QTimer::singleShot(0, &app, report_startup_and_quit);
    return app.exec();
}
