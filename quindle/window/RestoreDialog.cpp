/*
 * Shows a modal dialog for restoring quarantined files. It has one checkable line per offer, all
 * ticked, and row i always stands for offers[i]. The describe lambda rewrites every line from
 * either the offer's undo text or its keepBoth text, depending on the "Keep the repaired files
 * too" box, and it re-runs whenever that box toggles. On Restore the ticked row indexes and the
 * box's state come back in a RestoreChoice; Cancel returns an empty choice.
 */
#include "window/RestoreDialog.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace quindle::window {

RestoreChoice chooseFilesToRestore(QWidget* parent, const std::vector<RestoreOffer>& offers)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Restore from Quarantine"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QObject::tr("These files go back to where they were:"), &dialog));
    auto* list = new QListWidget(&dialog);
    // Items are created without text, in offer order; describe and the returned rows both rely on
    // row index equalling offer index.
    for (std::size_t row = 0; row < offers.size(); ++row) {
        auto* item = new QListWidgetItem(list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    layout->addWidget(list);
    auto* keepBoth =
        new QCheckBox(QObject::tr("&Keep the repaired files too (the originals go back beside them)"), &dialog);
    // Each line says what happens, the way the box is set.
    const auto describe = [&offers, list, keepBoth] {
        for (int row = 0; row < list->count(); ++row) {
            const RestoreOffer& offer = offers[std::size_t(row)];
            list->item(row)->setText(offer.name + u": " + (keepBoth->isChecked() ? offer.keepBoth : offer.undo));
        }
    };
    // Fills in the text before the dialog is first shown; the connect below keeps it in step with
    // every toggle.
    describe();
    QObject::connect(keepBoth, &QCheckBox::toggled, &dialog, describe);
    // The box is hidden when every offer says the same either way, because ticking it would change
    // nothing; hidden, it stays unticked.
    keepBoth->setVisible(std::any_of(offers.begin(), offers.end(), [](const auto& o) { return o.undo != o.keepBoth; }));
    layout->addWidget(keepBoth);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QObject::tr("&Restore"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(640, 360);
    // Cancel or closing the window returns a default RestoreChoice, so the caller restores
    // nothing.
    if (dialog.exec() != QDialog::Accepted) return {};
    RestoreChoice choice;
    choice.keepBoth = keepBoth->isChecked();
    for (int row = 0; row < list->count(); ++row) {
        // The indexes put into files are offer indexes.
        if (list->item(row)->checkState() == Qt::Checked) choice.files.push_back(row);
    }
    return choice;
}

}  // namespace quindle::window
