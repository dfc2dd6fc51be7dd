/*
 * Builds a modal form that edits services::StoreSettings: the backend, the SQLite file path, the
 * PostgreSQL connection fields, sslmode and the bench. The constructor fills every widget from the
 * given settings and keeps a copy in original_. update_fields enables either the SQLite path or
 * the server fields, following the backend combo box. settings() starts from that copy, so members
 * the form does not show pass through unchanged, and then overwrites each shown member from the
 * widgets. ask runs the dialog modally and returns the edited settings only when Save was pressed.
 */
#include "ui/production/store_settings_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

using services::StoreBackend;

Store_Settings_Dialog::Store_Settings_Dialog(QWidget* parent, const services::StoreSettings& settings)
    : QDialog(parent), original_(settings)
{
    setWindowTitle(QStringLiteral("База выпуска"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    comboBox_backend = new QComboBox(this);
    comboBox_backend->addItem(QStringLiteral("SQLite: файл на этом компьютере"));
    comboBox_backend->addItem(QStringLiteral("PostgreSQL: сервер для нескольких стендов"));
    // Index 0 is SQLite and 1 is PostgreSQL, in the order of the addItem calls above; any backend
    // other than postgresql shows as SQLite. update_fields and settings() read the same index
    // mapping.
    comboBox_backend->setCurrentIndex(settings.backend == StoreBackend::postgresql ? 1 : 0);
    lineEdit_sqlite_file = new QLineEdit(settings.sqlite_path, this);
    lineEdit_connection = new QLineEdit(settings.connection_name, this);
    lineEdit_host = new QLineEdit(settings.host, this);
    lineEdit_host->setPlaceholderText(QStringLiteral("имя или адрес сервера; папка сокета, начиная с /"));
    spinBox_port = new QSpinBox(this);
    // QSpinBox clamps setValue to this range, so a stored port of 0 shows, and is saved back, as
    // 1.
    spinBox_port->setRange(1, 65535);
    spinBox_port->setValue(settings.port);
    lineEdit_database = new QLineEdit(settings.database, this);
    lineEdit_user = new QLineEdit(settings.user, this);
    comboBox_sslmode = new QComboBox(this);
    comboBox_sslmode->addItems({QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")});
    // On a non-editable combo box a text that matches no item changes nothing, so an empty or
    // unknown stored sslmode leaves "disable" selected, and settings() then returns "disable".
    comboBox_sslmode->setCurrentText(settings.sslmode);
    lineEdit_bench = new QLineEdit(settings.bench, this);
    form->addRow(QStringLiteral("База:"), comboBox_backend);
    form->addRow(QStringLiteral("Файл SQLite:"), lineEdit_sqlite_file);
    form->addRow(QStringLiteral("Имя подключения:"), lineEdit_connection);
    form->addRow(QStringLiteral("Сервер:"), lineEdit_host);
    form->addRow(QStringLiteral("Порт:"), spinBox_port);
    form->addRow(QStringLiteral("База данных:"), lineEdit_database);
    form->addRow(QStringLiteral("Пользователь:"), lineEdit_user);
    form->addRow(QStringLiteral("sslmode:"), comboBox_sslmode);
    // The bench row is touched by neither branch of update_fields, so it stays editable for both
    // backends.
    form->addRow(QStringLiteral("Стенд:"), lineEdit_bench);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Пароль сервера здесь не хранится: его берёт libpq из файла паролей "
                                                "(PGPASSFILE или ~/.pgpass) или переменной PGPASSWORD."),
                                 this));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Save)->setText(QStringLiteral("Сохранить"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Отмена"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    // The connection is made after setCurrentIndex above, so that first change fired no signal;
    // the explicit update_fields call below sets the initial enabled state instead.
    connect(comboBox_backend, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { update_fields(); });
    update_fields();
}

void Store_Settings_Dialog::update_fields()
{
    const bool server = comboBox_backend->currentIndex() == 1;
    lineEdit_sqlite_file->setEnabled(!server);
    for (QWidget* field : std::initializer_list<QWidget*>{lineEdit_connection, lineEdit_host, spinBox_port,
                                                          lineEdit_database, lineEdit_user, comboBox_sslmode})
        field->setEnabled(server);
}

services::StoreSettings Store_Settings_Dialog::settings() const
{
    // Starting from the copy keeps every member this form has no widget for.
    services::StoreSettings settings = original_;
    settings.backend = comboBox_backend->currentIndex() == 1 ? StoreBackend::postgresql : StoreBackend::sqlite;
    // A blank or all-space path falls back to PRODUCTION_STORE_FILENAME: "  " saves the default
    // file name, never an empty path.
    settings.sqlite_path = lineEdit_sqlite_file->text().trimmed().isEmpty() ? services::PRODUCTION_STORE_FILENAME
                                                                            : lineEdit_sqlite_file->text().trimmed();
    settings.connection_name = lineEdit_connection->text().trimmed();
    settings.host = lineEdit_host->text().trimmed();
    settings.port = spinBox_port->value();
    settings.database = lineEdit_database->text().trimmed();
    settings.user = lineEdit_user->text().trimmed();
    settings.sslmode = comboBox_sslmode->currentText();
    // A blank bench keeps the original one, so the bench can be changed here but never cleared.
    settings.bench = lineEdit_bench->text().trimmed().isEmpty() ? original_.bench : lineEdit_bench->text().trimmed();
    return settings;
}

std::optional<services::StoreSettings> Store_Settings_Dialog::ask(QWidget* parent,
                                                                  const services::StoreSettings& settings)
{
    Store_Settings_Dialog dialog(parent, settings);
    // Cancel, Escape and closing the window all end with a result other than Accepted.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.settings();
}
