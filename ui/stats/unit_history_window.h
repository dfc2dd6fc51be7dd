#pragma once
// "Производство" → "История прибора…": everything the production store holds
// about one serial number, in time order, exported as CSV. Reads the store only.

#include "services/production/statistics.h"
#include "services/production/store.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QLabel;
class QSpinBox;
class QTableWidget;

class Unit_History_Window : public QMainWindow {
    Q_OBJECT

public:
    struct Services {
        // The store of the settings; throws StoreError.
        std::function<std::unique_ptr<services::ProductionStore>()> open_store;
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            save_file_name;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical_box;
    };

    Unit_History_Window(QWidget* parent, Services services);

    // Shows the history of `serial`; false (and a message) when the store fails.
    bool show_serial(int serial);
    const services::UnitHistory& history() const { return history_; }
    // The events shown, in CSV for people. Throws FileError.
    void export_csv(const QString& path) const;

private:
    void export_csv_clicked();

    Services services_;
    services::UnitHistory history_;
    QSpinBox* serial_ = nullptr;
    QLabel* identity_ = nullptr;
    QTableWidget* events_ = nullptr;
};
