#pragma once
// Inside namespace services the names of the layer below (protocol) are used as they
// are: FileError rather than core::FileError. Outside, a name says its layer.
#include "protocol/layer_names.h"

namespace protocol {
}

namespace services {
using namespace protocol;
}  // namespace services
