#pragma once

#include "platform/Platform.h"

#include <chrono>

class QWidget;

namespace harbrook {

// Runs a batch of file operations on a worker thread while the window keeps being drawn and
// answering. User input to the program's other windows is held back meanwhile, so no other command
// can start. A progress window (files and bytes done, the current name, throughput and time left,
// refreshed every 50 ms) is shown and drawn before the work starts. Its Cancel button,
// Escape and its close box stop the batch: the item in hand is abandoned, or finished when it is
// nearly done, and no further item starts. Closing `parent`'s window during the batch cancels it
// the same way and closes that window once the batch and the caller's work after it are over.
void runBatchWithProgress(QWidget* parent, const QString& title, const std::vector<BatchItem>& items,
                          const BatchWork& work);

// Whether an item the user cancelled is better finished: what is left of it takes less than half
// a second at the pace it has gone so far.
[[nodiscard]] bool nearlyDone(std::int64_t bytesDone, std::int64_t bytesTotal, std::chrono::nanoseconds elapsed);

// "about 2 min 5 s left", the way the progress window tells the time left.
[[nodiscard]] QString timeLeftText(std::chrono::seconds left);

}  // namespace harbrook
