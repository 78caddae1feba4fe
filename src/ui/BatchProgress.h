#pragma once

#include "platform/Platform.h"

class QWidget;

namespace harbrook {

// Runs a batch of file operations on a worker thread while the window keeps being drawn. User
// input to the program's windows is held back meanwhile, so no other command can start. A batch
// that runs longer than about a second shows a modal progress dialog (files and bytes done, the
// current name) whose Cancel stops the batch after the file in hand.
void runBatchWithProgress(QWidget* parent, const QString& title, const std::vector<BatchItem>& items,
                          const std::function<void(std::size_t index)>& work);

}  // namespace harbrook
