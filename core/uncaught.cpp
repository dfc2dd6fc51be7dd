/*
 * Keeps one process-wide failure receiver behind a mutex: set_uncaught_exception_handler replaces
 * it and report_uncaught_exception calls it, printing to standard error when none is installed or
 * when the receiver itself throws.
 */
#include "core/uncaught.h"

#include <cstdio>
#include <mutex>

namespace core {

namespace {
std::mutex handler_mutex;
UncaughtExceptionHandler installed_handler;

void print_to_stderr(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Uncaught exception: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "Uncaught exception of unknown kind\n");
    }
}
}  // namespace

void set_uncaught_exception_handler(UncaughtExceptionHandler handler)
{
    const std::lock_guard<std::mutex> lock(handler_mutex);
    installed_handler = std::move(handler);
}

void report_uncaught_exception(std::exception_ptr failure) noexcept
{
    UncaughtExceptionHandler handler;
    {
        const std::lock_guard<std::mutex> lock(handler_mutex);
        // The receiver is copied under the lock and called after the lock is released, so a
        // receiver that installs another one does not wait on the mutex held for it.
        handler = installed_handler;
    }
    try {
        if (handler)
            handler(failure);
        else
            print_to_stderr(failure);
    } catch (...) {
        print_to_stderr(failure);
    }
}

}  // namespace core
