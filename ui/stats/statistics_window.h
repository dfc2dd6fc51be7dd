#pragma once
// "Производство" → "Статистика…": the yields, failures and currents of a
// period read from the production store, as tables and plots, exported as CSV
// and PNG. Reads the store only.

#include "services/production/statistics.h"
#include "services/production/store.h"

#include <QMainWindow>

#include <functional>
#include <memory>

class QComboBox;
class QDateEdit;
class QLabel;
class QTabWidget;
class QTableWidget;

namespace QtCharts {
class QChartView;
}

class Statistics_Window : public QMainWindow {
    Q_OBJECT

public:
    struct Services {
        // The store of the settings; throws StoreError.
        std::function<std::unique_ptr<services::ProductionStore>()> open_store;
        // The limits of the currents by device type; empty when none are kept.
        std::function<services::CurrentLimitTable(const services::ProductionStore&)> limits;
        std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
            save_file_name;
        std::function<void(QWidget* parent, const QString& title, const QString& text)> critical_box;
    };

    // Shows the last 30 days at once; `today` is the period's last day.
    Statistics_Window(QWidget* parent, Services services, const QDate& today = QDate::currentDate());

    const services::ProductionStatistics& figures() const { return figures_; }
    // Reads the figures of the period in the date fields again; false (and a
    // message) when the store fails.
    bool refresh();
    // Every figure shown, in CSV for people. Throws FileError.
    void export_csv(const QString& path) const;
    // The plots of the open tab, one under another. Throws FileError.
    void export_png(const QString& path) const;

private:
    void build();
    void show_figures();
    void show_yields();
    void export_csv_clicked();
    void export_png_clicked();
    QString suggested_path(const QString& suffix) const;

    Services services_;
    services::ProductionStatistics figures_;

    QDateEdit* from_ = nullptr;
    QDateEdit* to_ = nullptr;
    QLabel* summary_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QComboBox* yield_period_ = nullptr;
    QTableWidget* yields_ = nullptr;
    QtCharts::QChartView* yields_chart_ = nullptr;
    QTableWidget* outcomes_ = nullptr;
    QTableWidget* failures_ = nullptr;
    QtCharts::QChartView* failures_chart_ = nullptr;
    QTableWidget* currents_ = nullptr;
    QtCharts::QChartView* standby_chart_ = nullptr;
    QtCharts::QChartView* fire_chart_ = nullptr;
};
