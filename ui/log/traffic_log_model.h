#pragma once
// The rows of the traffic log window: the latest exchanges, oldest first, at
// most `capacity` of them, and the filter by slave address, by result and by
// text.

#include "protocol/traffic_record.h"

#include <QAbstractTableModel>

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <vector>

// Exchanges the log window holds at most; older ones are dropped and counted.
constexpr std::size_t TRAFFIC_LOG_CAPACITY = 100000;

class TrafficLogModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        time_column,
        port_column,
        baudrate_column,
        slave_column,
        function_column,
        register_column,
        count_column,
        result_column,
        duration_column,
        data_column,
        request_column,
        answer_column,
        column_count
    };

    explicit TrafficLogModel(std::size_t capacity = TRAFFIC_LOG_CAPACITY, QObject* parent = nullptr);

    // Adds a batch at the bottom in one insertion, dropping the oldest beyond the capacity.
    void append(std::vector<protocol::Exchange> batch);
    // Forgets every exchange and the count of dropped ones.
    void clear();
    // Shows only the exchanges with this slave address (none: every address),
    // with `failures_only` only those that got no valid answer, and with a
    // text only those with a cell or failure that holds it (any case).
    void set_filter(std::optional<int> slave_address, bool failures_only, const QString& text = QString());

    std::size_t held() const { return exchanges_.size(); }
    // Exchanges dropped for want of room since the last clear.
    long long dropped() const { return dropped_; }
    const protocol::Exchange& exchange_at(int row) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    bool shown(const protocol::Exchange& exchange) const;
    bool holds_search(const protocol::Exchange& exchange) const;

    std::size_t capacity_;
    // Every exchange held, and the numbers (counted from the first ever added)
    // of those the filter shows; row r is exchanges_[shown_[r] - first_number_].
    std::deque<protocol::Exchange> exchanges_;
    std::deque<unsigned long long> shown_;
    unsigned long long first_number_ = 0;
    long long dropped_ = 0;
    std::optional<int> slave_filter_;
    bool failures_only_ = false;
    // The text searched for, and which cells can hold it: only digits (five at
    // most together) can be in the values, hex digits in pairs in the frames,
    // digits, ':' and '.' in the time. The search runs over up to `capacity`
    // rows, so the costly cells are made only when they can match.
    QString search_;
    std::string search_ascii_;  // upper case, for the values and the frames
    bool search_values_ = false;
    bool search_frames_ = false;
    bool search_time_ = false;
    mutable std::string scratch_;  // the values or a frame as text, made again for each row
};
