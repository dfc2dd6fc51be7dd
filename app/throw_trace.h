#pragma once
// Where a failure was thrown. On Linux with libstdc++ every throw records its
// call trace (the unwinding that follows loses it); elsewhere nothing is recorded
// and the crash handler falls back to the trace of the place it was called from.

#include <boost/stacktrace/stacktrace.hpp>

#include <optional>
#include <typeinfo>

// The trace recorded when this thread threw the exception object at `object`
// (its complete object) of type `type`, if it is one of the last few thrown.
std::optional<boost::stacktrace::stacktrace> thrown_trace(const void* object, const std::type_info& type);
