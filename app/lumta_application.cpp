#include "app/lumta_application.h"

#include "core/uncaught.h"

using namespace core;

LumtaApplication::LumtaApplication(int& argc, char** argv)
    : QApplication(argc, argv)
{
}

bool LumtaApplication::notify(QObject* receiver, QEvent* event)
{
    std::exception_ptr failure;
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        failure = std::current_exception();
    }
    report_uncaught_exception(failure);
    return false;
}
