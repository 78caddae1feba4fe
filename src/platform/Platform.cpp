#include "platform/Platform.h"

namespace harbrook {

// Splits a style number into its three parts by masking. For example, 292 (YesNo + Question +
// SecondButtonDefault) gives 4, 32 and 256: Yes/No buttons, a question icon and No as the default.
// Any button part other than YesNo yields Ok, and any unknown icon part yields None.
MessageBoxSpec MessageBoxSpec::fromStyle(const QString& text, int style, const QString& title)
{
    MessageBoxSpec box;
    box.text = text;
    box.title = title.isEmpty() ? applicationTitle() : title;
    box.buttons = (style & MessageStyle::ButtonsPart) == MessageStyle::YesNo ? Buttons::YesNo : Buttons::Ok;
    switch (style & MessageStyle::IconPart) {
        case MessageStyle::Error:
            box.icon = Icon::Error;
            break;
        case MessageStyle::Question:
            box.icon = Icon::Question;
            break;
        case MessageStyle::Warning:
            box.icon = Icon::Warning;
            break;
        case MessageStyle::Information:
            box.icon = Icon::Information;
            break;
        default:
            box.icon = Icon::None;
            break;
    }
    box.secondButtonDefault = (style & MessageStyle::DefaultButtonPart) == MessageStyle::SecondButtonDefault;
    return box;
}

void Platform::runBatch(const QString&, const std::vector<BatchItem>& items, const BatchWork& work)
{
    // The plain form shows nothing and never cancels: every item's progress is answered true, and
    // the title is unused.
    const BatchItemProgress goOn = [](std::int64_t) { return true; };
    for (std::size_t index = 0; index < items.size(); ++index) work(index, goOn);
}

}  // namespace harbrook
