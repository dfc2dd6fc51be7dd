#pragma once
// "Производство" → "Перенести старые записи…": a bench's old working folder
// (its serial-number ledger, production logs and reports) into the production
// store, first checked (a dry run that stores nothing), then taken; taking it
// again adds nothing.

#include "services/production/store.h"

#include <QMainWindow>

#include <functional>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class Records_Import_Window : public QMainWindow {
    Q_OBJECT

public:
    struct Services {
        // The store's settings (settings.ini); throws SettingsFileError.
        std::function<services::StoreSettings()> store_settings;
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder)> existing_folder;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical_box;
    };

    Records_Import_Window(QWidget* parent, Services services);

    // Imports the folder of the form as the bench of the form, or with
    // `dry_run` says what would be imported; false (and a message) on a failure.
    bool run_import(bool dry_run);
    QString summary() const;

private:
    void choose_folder();

    Services services_;
    QLineEdit* folder_ = nullptr;
    QLineEdit* bench_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* import_ = nullptr;
    QPlainTextEdit* summary_ = nullptr;
};
