#pragma once

#include "listgen/ListDate.h"
#include "listgen/ListFormats.h"
#include "listgen/ListSorting.h"
#include "model/FolderModel.h"
#include "platform/Platform.h"

#include <QLocale>

namespace harbrook {

// The choices of the "File List Generator" frame when "Create &List!" is pressed.
struct GenerateOptions {
    ListFormat format = ListFormat::Text;
    ListSorting sorting = ListSorting::Alphabetical;
    bool openAfter = true;  // " Open List After Creation "
};

// Lists the loaded folder's files in a document the user saves through the save dialog, then opens
// it with the default application if asked. Cancelling the dialog does nothing at all. A file that
// cannot be written leaves any existing one untouched, and the user sees an error box naming the
// file and the reason. The folder is not scanned again; the model only learns where the list was
// saved, so the next save dialog opens there.
void runGenerate(Platform& platform, FolderModel& model, const GenerateOptions& options,
                 const DateSource& today = currentDate, const QLocale& locale = QLocale());

}  // namespace harbrook
