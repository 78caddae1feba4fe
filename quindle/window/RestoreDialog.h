#pragma once

#include <QStringList>

#include <vector>

class QWidget;

namespace quindle::window {

// Lists the quarantined files with a check box each, all ticked; returns the indexes of those
// still ticked when the user presses Restore, none when the user cancels.
std::vector<int> chooseFilesToRestore(QWidget* parent, const QStringList& names);

}  // namespace quindle::window
