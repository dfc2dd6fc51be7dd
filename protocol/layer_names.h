#pragma once
// Inside namespace protocol the names of the layer below (core) are used as they
// are: FileError rather than core::FileError. Outside, a name says its layer.

namespace core {
}

namespace protocol {
using namespace core;
}  // namespace protocol
