#pragma once
// The process-wide receiver of failures that no handler took: event handlers,
// worker threads and code outside the event loop hand them here, and the
// program installs its crash handler as the receiver.

#include <exception>
#include <functional>

namespace core {

using UncaughtExceptionHandler = std::function<void(std::exception_ptr)>;

// Installs the receiver; an empty function restores the default (print to stderr).
void set_uncaught_exception_handler(UncaughtExceptionHandler handler);

// Hands a failure to the receiver. Safe on any thread; never throws.
void report_uncaught_exception(std::exception_ptr failure) noexcept;

// Wraps a slot so that a failure it lets escape goes to the receiver above
// instead of unwinding through Qt's event code.
template <class Slot>
auto reporting_failures(Slot slot)
{
    return [slot = std::move(slot)]() {
        try {
            slot();
        } catch (...) {
            report_uncaught_exception(std::current_exception());
        }
    };
}

}  // namespace core
