#pragma once
// A main window in a working folder of its own, talking to a simulated display,
// with the desktop (boxes, dialogs, default application, ports) replaced.

#include "core/settings.h"
#include "protocol/modbus.h"
#include "tests/support/sim_bus.h"
#include "ui/main/LUMTA_App.h"

#include <QDir>
#include <QImage>
#include <QStatusBar>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <vector>

using namespace services;
using namespace widgets;

namespace testing_support {

// What the window asked of the desktop.
struct FakeDesktop {
    QStringList critical_boxes;   // "title|text"
    QStringList warning_boxes;    // "title|text"
    QStringList files_to_choose;  // answers of the file dialog, in order; "" when exhausted
    QStringList files_to_save;    // answers of the save dialog, in order; "" when exhausted
    QStringList dialog_folders;   // the folder each file or save dialog opened in
    QStringList about_boxes;      // "title|text"
    QList<QUrl> opened_urls;
    QStringList ports;
    int exit_status = -1;

    // Saves `image` at `path` and makes it the next answer of the file dialog.
    QString offer_picture(const QString& path, const QImage& image)
    {
        if (!image.save(path))
            qFatal("cannot save %s", qPrintable(path));
        files_to_choose << path;
        return path;
    }

    LUMTA_App::Services services()
    {
        LUMTA_App::Services services;
        services.critical_box = [this](QWidget*, const QString& title, const QString& text) {
            critical_boxes << title + '|' + text;
        };
        services.warning_box = [this](QWidget*, const QString& title, const QString& text) {
            warning_boxes << title + '|' + text;
        };
        services.open_file_name = [this](QWidget*, const QString&, const QString& folder, const QString&) {
            dialog_folders << folder;
            return files_to_choose.isEmpty() ? QString() : files_to_choose.takeFirst();
        };
        services.save_file_name = [this](QWidget*, const QString&, const QString& folder, const QString&) {
            dialog_folders << folder;
            return files_to_save.isEmpty() ? QString() : files_to_save.takeFirst();
        };
        services.about_box = [this](QWidget*, const QString& title, const QString& text) {
            about_boxes << title + '|' + text;
        };
        services.open_url = [this](const QUrl& url) {
            opened_urls << url;
            return true;
        };
        services.serial_ports = [this] { return ports; };
        services.exit_program = [this](int status) { exit_status = status; };
        return services;
    }
};

// Runs in a temporary working folder holding the shipped resources and test
// pictures; restores the previous folder and the process-wide state afterwards.
class WorkingFolder {
public:
    WorkingFolder()
        : previous_(QDir::currentPath())
    {
        const QDir source(qEnvironmentVariable("LUMTA_SOURCE_DIR"));
        QFile::link(source.filePath("resources"), folder_.filePath("resources"));
        QFile::link(source.filePath("test_pictures"), folder_.filePath("test_pictures"));
        QDir::setCurrent(folder_.path());
        DEVICE_SETTINGS = DeviceSettings{};
        SETTINGS = Settings(SETTINGS_PATH);
    }
    ~WorkingFolder()
    {
        QDir::setCurrent(previous_);
        MB_INSTRUMENT.set(nullptr);
    }
    QString path(const QString& name) const { return folder_.filePath(name); }
    // Replaces the shipped resources by a folder of its own.
    QDir own_resources()
    {
        QFile::remove(folder_.filePath("resources"));
        QDir(folder_.path()).mkdir("resources");
        return QDir(folder_.filePath("resources"));
    }

private:
    QString previous_;
    QTemporaryDir folder_;
};

// A window whose port list is the simulated bus's port, in a working folder of its own.
struct WindowOnBus {
    explicit WindowOnBus(const std::vector<sim::DisplayOptions>& displays = {display_at(127)})
        : bus(displays)
    {
        desktop.ports = QStringList{bus.port()};
        window = std::make_unique<LUMTA_App>(desktop.services());
    }
    WorkingFolder folder;
    SimBus bus;
    FakeDesktop desktop;
    std::unique_ptr<LUMTA_App> window;
};

inline void write_text(const QString& path, const QByteArray& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
}

inline bool has_command(const std::vector<int>& commands, int code)
{
    return std::find(commands.begin(), commands.end(), code) != commands.end();
}

inline QString status_text(LUMTA_App& window)
{
    return window.statusBar()->currentMessage();
}

}  // namespace testing_support
