#pragma once
// Fields narrower than their entries (serial port names such as
// /dev/serial/by-id/..., speeds at a large font) still show every entry whole:
// the current entry as the field's tooltip, all of them in a popup wide enough
// for the longest.

#include "widgets/layer_names.h"

class QComboBox;

namespace widgets {

// Keeps the tooltip and the popup's width up to date as the entries change.
void show_entries_whole(QComboBox* field);

}  // namespace widgets
