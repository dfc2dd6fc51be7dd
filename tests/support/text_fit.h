#pragma once
// Whether the texts of a window fit: every visible label, button, check box,
// group title, tab and combo-box entry is measured at its own font and compared
// with the room its widget gives it, as the style lays it out. Tab pages are
// walked one by one.

#include <QList>
#include <QString>

class QComboBox;
class QWidget;

namespace testing_support {

// A text that is not shown whole.
struct CutText {
    QString widget;   // object name (else class name) of the widget
    QString text;
    QString problem;  // e.g. "needs 96 px, has 80 px"
};

struct TextFitOptions {
    // Fields whose tooltip must hold the whole current entry and whose popup must
    // be wide enough for the longest entry.
    QList<const QComboBox *> whole_in_popup;
    // Fields whose entries may be longer than the field itself (port names); they
    // are shown whole in the tooltip and the popup instead.
    QList<const QComboBox *> longer_than_field;
};

// The cut texts of the shown `window`, each once. The current page of every tab
// widget is restored afterwards. Opens and closes the popups of `whole_in_popup`.
QList<CutText> cut_texts(QWidget *window, const TextFitOptions &options = {});

// One line per cut text, for a failure message.
QString describe(const QList<CutText> &cut);

}  // namespace testing_support
