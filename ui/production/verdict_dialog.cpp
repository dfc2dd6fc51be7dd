#include "ui/production/verdict_dialog.h"

#include <QRegularExpressionValidator>
#include <QStringList>

#include <utility>

Verdict_Dialog::Verdict_Dialog(QWidget* parent, int serial_number)
    : QDialog(parent)
{
    setupUi(this);
    setWindowTitle(QStringLiteral("Оценка прибора № %1").arg(serial_number));
    label_question->setText(QStringLiteral("Прибор № %1: проверка функционирования завершена. "
                                           "Измерьте токи и оцените прибор.")
                                .arg(serial_number));
    // The same one to five digits as the currents of the ПСИ group.
    const QRegularExpression five_digits(QStringLiteral("[0-9]{1,5}"));
    for (QLineEdit* field : {lineEdit_standby_current, lineEdit_fire_current})
        field->setValidator(new QRegularExpressionValidator(five_digits, field));

    connect(lineEdit_standby_current, &QLineEdit::textChanged, this, &Verdict_Dialog::update_buttons);
    connect(lineEdit_fire_current, &QLineEdit::textChanged, this, &Verdict_Dialog::update_buttons);
    connect(pushButton_passed, &QPushButton::clicked, this, [this] { decide(true); });
    connect(pushButton_rejected, &QPushButton::clicked, this, [this] { decide(false); });
    update_buttons();
    lineEdit_standby_current->setFocus();
}

void Verdict_Dialog::update_buttons()
{
    // A display is passed only with both currents measured; the operator sees which is missing.
    QStringList wrong;
    for (const auto& [field, name] : {std::pair{lineEdit_standby_current, QStringLiteral("«Дежурный»")},
                                      std::pair{lineEdit_fire_current, QStringLiteral("«Пожар»")}}) {
        if (field->text().isEmpty())
            wrong << QStringLiteral("не введён ток в режиме %1").arg(name);
        else if (!field->hasAcceptableInput())
            wrong << QStringLiteral("ток в режиме %1 — не целое число от 0 до 99999 мА").arg(name);
    }
    pushButton_passed->setEnabled(wrong.isEmpty());
    label_passed_hint->setText(wrong.isEmpty() ? QString()
                                               : QStringLiteral("«Годен» недоступен: ") + wrong.join(QStringLiteral("; ")));
    label_passed_hint->setVisible(!wrong.isEmpty());
}

void Verdict_Dialog::decide(bool passed)
{
    if (passed && !pushButton_passed->isEnabled())
        return;
    verdict_ = Verdict{passed, lineEdit_standby_current->text(), lineEdit_fire_current->text(),
                       lineEdit_remark->text().trimmed()};
    accept();
}

std::optional<Verdict> Verdict_Dialog::ask(QWidget* parent, int serial_number)
{
    Verdict_Dialog dialog(parent, serial_number);
    dialog.exec();
    return dialog.verdict();
}
