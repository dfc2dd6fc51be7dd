#pragma once
// Inside namespace widgets the names of the layer below (core) are used as they
// are: FileError rather than core::FileError. Outside, a name says its layer.

namespace core {
}

namespace widgets {
using namespace core;
}  // namespace widgets
