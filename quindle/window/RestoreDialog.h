#pragma once

#include <vector>

#include "window/WindowPrompts.h"

class QWidget;

namespace quindle::window {

// Lists the quarantined files with a check box each, all ticked, and what restoring each does. Where a repaired
// file holds an original's place, a box "Keep the repaired files too" switches each line between the repaired
// file going to the Trash and it staying, the original beside it. Returns the rows still ticked when the user
// presses Restore, none when the user cancels.
RestoreChoice chooseFilesToRestore(QWidget* parent, const std::vector<RestoreOffer>& offers);

}  // namespace quindle::window
