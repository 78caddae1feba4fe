#include "platform/Platform.h"

namespace harbrook {

MessageBoxSpec MessageBoxSpec::fromStyle(const QString& text, int style, const QString& title)
{
    MessageBoxSpec box;
    box.text = text;
    box.title = title.isEmpty() ? applicationTitle() : title;
    box.buttons = (style & 0x7) == 4 ? Buttons::YesNo : Buttons::Ok;
    switch (style & 0x70) {
        case 16:
            box.icon = Icon::Error;
            break;
        case 32:
            box.icon = Icon::Question;
            break;
        case 48:
            box.icon = Icon::Warning;
            break;
        case 64:
            box.icon = Icon::Information;
            break;
        default:
            box.icon = Icon::None;
            break;
    }
    box.secondButtonDefault = (style & 0x300) == 256;
    return box;
}

void Platform::runBatch(const QString&, const std::vector<BatchItem>& items, const BatchWork& work)
{
    const BatchItemProgress goOn = [](std::int64_t) { return true; };
    for (std::size_t index = 0; index < items.size(); ++index) work(index, goOn);
}

}  // namespace harbrook
