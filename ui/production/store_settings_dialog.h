#pragma once
// Where the production store is: a SQLite file on this computer, or a
// PostgreSQL server that several benches share. No password: the server
// takes it from libpq's own means (PGPASSFILE or ~/.pgpass, PGPASSWORD).

#include "services/production/store.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLineEdit;
class QSpinBox;

class Store_Settings_Dialog : public QDialog {
    Q_OBJECT

public:
    Store_Settings_Dialog(QWidget* parent, const services::StoreSettings& settings);

    // The settings as the fields give them; what the dialog does not show is kept.
    services::StoreSettings settings() const;

    // Asks and waits; none when the operator cancelled.
    static std::optional<services::StoreSettings> ask(QWidget* parent, const services::StoreSettings& settings);

    QComboBox* comboBox_backend = nullptr;
    QLineEdit* lineEdit_sqlite_file = nullptr;
    QLineEdit* lineEdit_connection = nullptr;
    QLineEdit* lineEdit_host = nullptr;
    QSpinBox* spinBox_port = nullptr;
    QLineEdit* lineEdit_database = nullptr;
    QLineEdit* lineEdit_user = nullptr;
    QComboBox* comboBox_sslmode = nullptr;
    QLineEdit* lineEdit_bench = nullptr;

private:
    void update_fields();

    services::StoreSettings original_;
};
