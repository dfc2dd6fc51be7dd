#pragma once
// The program's Qt application: a failure that escapes an event handler goes
// to the crash handler and the event loop goes on with the next event.

#include <QApplication>

class LumtaApplication : public QApplication {
public:
    LumtaApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};
