// lumta-bare-window: a Qt Widgets window and nothing of ours, the floor the
// configurator's start-up and memory are measured against (on Linux by
// lumta-bench, under Wine by tools/windows/check.sh). It takes the same platform
// choices as the configurator (no GL integration, the Fusion style), so the
// difference is the program's own.

#include "core/startup_probe.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>

int main(int argc, char* argv[])
{
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("lumta-bare-window"));
    window.menuBar()->addMenu(QStringLiteral("Файл"));
    window.setCentralWidget(new QLabel(QStringLiteral("Окно Qt без программы"), &window));
    window.resize(640, 480);
    window.show();
    core::arm_startup_probe(app);
    return app.exec();
}
