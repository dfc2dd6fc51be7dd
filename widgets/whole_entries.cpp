/*
 * Gives a combo box a tooltip that follows its current text, and a popup at least as wide as its
 * widest entry, refitting the popup whenever the model's rows are inserted, removed or reset or
 * its data changes.
 */
#include "widgets/whole_entries.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QScrollBar>

#include <algorithm>

namespace widgets {

namespace {

// As wide as the style asks for the widest entry, with the frame and, when
// the list scrolls, the scroll bar.
void fit_popup(QComboBox* field)
{
    QAbstractItemView* const view = field->view();
    int widest = 0;
    for (int row = 0; row < field->count(); ++row)
        widest = std::max(widest, view->sizeHintForIndex(field->model()->index(row, field->modelColumn())).width());
    // The frame lies on both sides.
    int width = widest + 2 * view->frameWidth();
    // With 12 entries and 10 visible, the list scrolls, so the bar's width is added.
    if (field->count() > field->maxVisibleItems())
        width += view->verticalScrollBar()->sizeHint().width();
    view->setMinimumWidth(width);
}

}  // namespace

void show_entries_whole(QComboBox* field)
{
    // The connection only reacts to later changes, so the current text is set now.
    field->setToolTip(field->currentText());
    QObject::connect(field, &QComboBox::currentTextChanged, field, &QComboBox::setToolTip);
    const auto refit = [field] { fit_popup(field); };
    QAbstractItemModel* const model = field->model();
    QObject::connect(model, &QAbstractItemModel::rowsInserted, field, refit);
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, field, refit);
    QObject::connect(model, &QAbstractItemModel::modelReset, field, refit);
    QObject::connect(model, &QAbstractItemModel::dataChanged, field, refit);
    // Fits the entries already present, since the signals only fire on later changes.
    fit_popup(field);
}

}  // namespace widgets
