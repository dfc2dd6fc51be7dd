#include "tests/support/text_fit.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QStyle>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QtMath>
#include <QToolButton>

#include <algorithm>

namespace testing_support {

namespace {

QString name_of(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                          : widget->objectName();
}

QString too_narrow(int needed, int room)
{
    return QStringLiteral("needs %1 px, has %2 px").arg(needed).arg(room);
}

// Width of a text as the styles draw it: one or more lines, '&' marking a shortcut.
int text_width(const QFontMetrics &metrics, const QString &text)
{
    return metrics.size(Qt::TextShowMnemonic, text).width();
}

class Walk {
public:
    Walk(QWidget *window, const TextFitOptions &options) : window_(window), options_(options) {}

    void check_all()
    {
        for (QWidget *widget : window_->findChildren<QWidget *>()) {
            if (widget->window() != window_ || !widget->isVisibleTo(window_))
                continue;
            if (auto *label = qobject_cast<QLabel *>(widget))
                check_label(label);
            else if (auto *button = qobject_cast<QPushButton *>(widget))
                check_push_button(button);
            else if (auto *box = qobject_cast<QCheckBox *>(widget))
                check_indicator_button(box, QStyle::SE_CheckBoxContents);
            else if (auto *radio = qobject_cast<QRadioButton *>(widget))
                check_indicator_button(radio, QStyle::SE_RadioButtonContents);
            else if (auto *group = qobject_cast<QGroupBox *>(widget))
                check_group_title(group);
            else if (auto *bar = qobject_cast<QTabBar *>(widget))
                check_tabs(bar);
            else if (auto *combo = qobject_cast<QComboBox *>(widget))
                check_combo(combo);
        }
    }

    QList<CutText> result() const { return cut_; }

private:
    void add(const QWidget *widget, const QString &text, const QString &problem)
    {
        const QString key = name_of(widget) + '\n' + text + '\n' + problem;
        if (seen_.contains(key))
            return;
        seen_.insert(key);
        cut_.append(CutText{name_of(widget), text, problem});
    }

    void compare(const QWidget *widget, const QString &text, int needed, int room)
    {
        if (needed > room)
            add(widget, text, too_narrow(needed, room));
    }

    // As QLabel paints: the contents rectangle less the margin and the indent.
    void check_label(const QLabel *label)
    {
        if (label->text().isEmpty() || label->wordWrap())
            return;
        QRect room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                                    -label->margin());
        int indent = label->indent();
        if (indent < 0 && label->frameWidth() > 0)
            indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
        if (indent > 0 && (label->alignment() & (Qt::AlignLeft | Qt::AlignRight)))
            room.setWidth(room.width() - indent);
        int needed = 0;
        const bool rich = label->textFormat() == Qt::RichText
                          || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
        if (rich) {
            QTextDocument document;
            document.setDefaultFont(label->font());
            document.setDocumentMargin(0);
            document.setHtml(label->text());
            needed = qCeil(document.idealWidth());
        } else {
            needed = text_width(label->fontMetrics(), label->text());
        }
        compare(label, label->text(), needed, room.width());
    }

    static QStyleOptionButton button_option(const QAbstractButton *button)
    {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.icon = button->icon();
        option.iconSize = button->iconSize();
        return option;
    }

    // The text (and icon) against the style's contents rectangle of the button.
    void compare_button_text(const QAbstractButton *button, QStyle::SubElement contents, const QStyleOptionButton& option)
    {
        const QRect room = button->style()->subElementRect(contents, &option, button);
        int needed = text_width(button->fontMetrics(), button->text());
        if (!button->icon().isNull())
            needed += button->iconSize().width() + 4;
        compare(button, button->text(), needed, room.width());
    }

    // The label of a push button is drawn in its contents rectangle (inside the bevel).
    void check_push_button(const QPushButton *button)
    {
        if (button->text().isEmpty())
            return;
        QStyleOptionButton option = button_option(button);
        if (button->isFlat())
            option.features |= QStyleOptionButton::Flat;
        if (button->menu())
            option.features |= QStyleOptionButton::HasMenu;
        if (button->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        compare_button_text(button, QStyle::SE_PushButtonContents, option);
    }

    // Check boxes and radio buttons: the text beside the indicator.
    void check_indicator_button(const QAbstractButton *button, QStyle::SubElement contents)
    {
        if (button->text().isEmpty())
            return;
        compare_button_text(button, contents, button_option(button));
    }

    // The title runs from where the style puts it to the group's right edge.
    void check_group_title(const QGroupBox *group)
    {
        if (group->title().isEmpty())
            return;
        QStyleOptionGroupBox option;
        option.initFrom(group);
        option.text = group->title();
        option.lineWidth = 1;
        option.midLineWidth = 0;
        option.textAlignment = group->alignment();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        if (group->isCheckable())
            option.subControls |= QStyle::SC_GroupBoxCheckBox;
        if (group->isFlat())
            option.features |= QStyleOptionFrame::Flat;
        const QRect label = group->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
        compare(group, group->title(), text_width(group->fontMetrics(), group->title()), group->width() - label.left());
    }

    // Every tab wholly in the bar and clear of its scroll buttons. Tabs are sized
    // to their texts (the styles used here do not elide them).
    void check_tabs(const QTabBar *bar)
    {
        int limit = bar->width();
        for (const QToolButton *scroll : bar->findChildren<QToolButton *>()) {
            if (scroll->isVisibleTo(bar))
                limit = std::min(limit, scroll->x());
        }
        const QWidget *owner = qobject_cast<QTabWidget *>(bar->parentWidget()) ? bar->parentWidget() : bar;
        for (int index = 0; index < bar->count(); ++index) {
            const QRect tab = bar->tabRect(index);
            if (tab.left() < 0 || tab.right() >= limit) {
                const int shown = std::max(0, std::min(tab.right() + 1, limit) - std::max(tab.left(), 0));
                add(owner, bar->tabText(index), QStringLiteral("tab: ") + too_narrow(tab.width(), shown));
            }
        }
    }

    void check_combo(QComboBox *combo)
    {
        if (options_.whole_in_popup.contains(combo))
            check_whole_in_popup(combo);
        if (options_.longer_than_field.contains(combo))
            return;
        QStyleOptionComboBox option;
        option.initFrom(combo);
        option.editable = combo->isEditable();
        option.frame = combo->hasFrame();
        option.currentText = combo->currentText();
        option.subControls = QStyle::SC_All;
        const QRect field =
            combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
        // The styles draw the current entry one pixel in from each side of the field.
        const int room = field.width() - 2;
        for (int index = 0; index < combo->count(); ++index) {
            const QString entry = combo->itemText(index);
            compare(combo, entry, combo->fontMetrics().horizontalAdvance(entry), room);
        }
    }

    void check_whole_in_popup(QComboBox *combo)
    {
        if (combo->count() == 0)
            return;
        if (combo->toolTip() != combo->currentText())
            add(combo, combo->currentText(), QStringLiteral("tooltip is \"%1\"").arg(combo->toolTip()));
        combo->showPopup();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const QAbstractItemView *view = combo->view();
        const int room = view->viewport()->width();
        for (int row = 0; row < combo->count(); ++row) {
            const int needed = view->sizeHintForIndex(combo->model()->index(row, combo->modelColumn())).width();
            if (needed > room)
                add(combo, combo->itemText(row), QStringLiteral("popup: ") + too_narrow(needed, room));
        }
        combo->hidePopup();
    }

    QWidget *window_;
    const TextFitOptions &options_;
    QList<CutText> cut_;
    QSet<QString> seen_;
};

void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
}

}  // namespace

QList<CutText> cut_texts(QWidget *window, const TextFitOptions &options)
{
    Walk walk(window, options);
    settle();
    walk.check_all();
    for (QTabWidget *tabs : window->findChildren<QTabWidget *>()) {
        if (!tabs->isVisibleTo(window))
            continue;
        const int current = tabs->currentIndex();
        for (int index = 0; index < tabs->count(); ++index) {
            tabs->setCurrentIndex(index);
            settle();
            walk.check_all();
        }
        tabs->setCurrentIndex(current);
        settle();
    }
    return walk.result();
}

QString describe(const QList<CutText> &cut)
{
    QStringList lines;
    for (const CutText &text : cut)
        lines << QStringLiteral("%1 \"%2\": %3").arg(text.widget, text.text, text.problem);
    return lines.join('\n');
}

}  // namespace testing_support
