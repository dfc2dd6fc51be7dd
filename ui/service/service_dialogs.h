#pragma once
// The windows of the menu «Сервис»: the line check and the display of a
// display's own address. Each works over links of its own to the port, speed
// and timeout of the main window (services/service_kit/workers.h), holds no
// register arithmetic and keeps the main window waiting while it is open.

#include "services/service_kit/workers.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// Where a service window's work goes, as the main window's fields tell it.
struct ServiceLink {
    QString port;
    int baudrate = 115200;
    int address = 127;
    double timeout = 0.3;
};

// What a service window asks of the desktop; tests replace it.
struct ServiceDialogServices {
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder, const QString& filter)>
        save_file_name;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> critical_box;
};

// Address, or every answering address of a range: the same fields in both windows.
class ServiceTargetFields {
public:
    ServiceTargetFields(QWidget* parent, const ServiceLink& link);
    QWidget* widget() const { return box_; }
    services::ServiceTarget target() const;
    void set_enabled(bool enabled);

    QSpinBox* address = nullptr;
    QCheckBox* all = nullptr;
    QSpinBox* from = nullptr;
    QSpinBox* to = nullptr;

private:
    QWidget* box_ = nullptr;
    ServiceLink link_;
};

class Line_Check_Window : public QDialog {
    Q_OBJECT
public:
    Line_Check_Window(QWidget* parent, const ServiceLink& link, ServiceDialogServices services);
    ~Line_Check_Window() override;

    ServiceTargetFields target_fields;
    QSpinBox* spinBox_polls = nullptr;
    QPushButton* pushButton_start = nullptr;
    QPushButton* pushButton_save_csv = nullptr;
    QPushButton* pushButton_save_report = nullptr;
    QTableWidget* tableWidget_counts = nullptr;
    QLabel* label_verdict = nullptr;
    QLabel* label_reason = nullptr;
    QLabel* label_status = nullptr;

    // The rows of the last check, as they were shown.
    const std::vector<services::LineCheckCounts>& rows() const { return rows_; }
    bool running() const { return thread_ != nullptr; }

signals:
    void signal_check_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void start_or_stop();
    void show_rows();
    void show_verdict(int row);
    void check_finished();
    void save(bool csv);

    ServiceLink link_;
    ServiceDialogServices services_;
    std::unique_ptr<services::Thread_line_check> thread_;
    std::vector<services::LineCheckCounts> rows_;
};

class Identify_Window : public QDialog {
    Q_OBJECT
public:
    Identify_Window(QWidget* parent, const ServiceLink& link, ServiceDialogServices services);
    ~Identify_Window() override;

    ServiceTargetFields target_fields;
    QSpinBox* spinBox_seconds = nullptr;
    QPushButton* pushButton_start = nullptr;
    QPlainTextEdit* plainTextEdit_outcomes = nullptr;
    QLabel* label_status = nullptr;
    bool running() const { return thread_ != nullptr; }

signals:
    void signal_identify_finished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void start_or_stop();
    void identify_finished();

    ServiceLink link_;
    ServiceDialogServices services_;
    std::unique_ptr<services::Thread_identify> thread_;
};
