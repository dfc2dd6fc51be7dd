#include "app/throw_trace.h"

#if defined(__linux__) && defined(__GLIBCXX__)

#include <dlfcn.h>

#include <array>
#include <cstddef>

namespace {

struct ThrownTrace {
    const void* object = nullptr;
    const std::type_info* type = nullptr;
    boost::stacktrace::stacktrace trace{0, 0};
};

// The last throws of one thread, newest at `next - 1`. A handful is enough: a
// failure is reported while it is being handled, before many others are thrown.
struct ThreadTraces {
    ThreadTraces() { state = State::alive; }
    ~ThreadTraces() { state = State::gone; }

    enum class State { unused, alive, gone };
    static thread_local State state;  // trivially destroyed, so readable to the end of the thread

    std::array<ThrownTrace, 8> entries;
    std::size_t next = 0;
};
thread_local ThreadTraces::State ThreadTraces::state = ThreadTraces::State::unused;

thread_local ThreadTraces traces;
thread_local bool recording = false;

[[gnu::noinline]] void record(void* object, const std::type_info* type)
{
    // Throws during recording (bad_alloc) and throws while the thread's storage
    // is being torn down pass unrecorded.
    if (recording || ThreadTraces::state == ThreadTraces::State::gone)
        return;
    recording = true;
    try {
        ThrownTrace& entry = traces.entries[traces.next % traces.entries.size()];
        entry.trace = boost::stacktrace::stacktrace(2, static_cast<std::size_t>(-1));  // without record and the hook
        entry.object = object;
        entry.type = type;
        ++traces.next;
    } catch (...) {
    }
    recording = false;
}

using CxaThrow = void (*)(void*, void*, void (*)(void*));

}  // namespace

// Every throw passes here first; the throw itself is left to the C++ runtime.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destructor)(void*))
{
    static const auto runtime_throw = reinterpret_cast<CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    record(object, static_cast<const std::type_info*>(type));
    runtime_throw(object, type, destructor);
    __builtin_unreachable();
}

std::optional<boost::stacktrace::stacktrace> thrown_trace(const void* object, const std::type_info& type)
{
    if (ThreadTraces::state == ThreadTraces::State::gone)
        return std::nullopt;
    const std::size_t size = traces.entries.size();
    for (std::size_t age = 1; age <= size && age <= traces.next; ++age) {
        const ThrownTrace& entry = traces.entries[(traces.next - age) % size];
        if (entry.object == object && entry.type && *entry.type == type)
            return entry.trace;
    }
    return std::nullopt;
}

#else

std::optional<boost::stacktrace::stacktrace> thrown_trace(const void*, const std::type_info&)
{
    return std::nullopt;
}

#endif
