#include "ui/log/traffic_log_model.h"

#include "services/traffic_log.h"

#include <QBrush>
#include <QColor>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <iterator>

using namespace services;

namespace {

const QColor FAILURE_BACKGROUND(255, 214, 214);

// A frame for a tooltip: sixteen bytes a line, so that a long write stays on the screen.
QString frame_lines(const QByteArray& frame)
{
    QStringList lines;
    for (int start = 0; start < frame.size(); start += 16)
        lines << frame_hex(frame.mid(start, 16));
    return lines.join(QLatin1Char('\n'));
}

QString time_cell(const Exchange& exchange)
{
    return exchange.time.toString(QStringLiteral("HH:mm:ss.zzz"));
}

QString duration_cell(const Exchange& exchange)
{
    return QString::number(exchange.duration.count() / 1000.0, 'f', 1);
}

}  // namespace

TrafficLogModel::TrafficLogModel(std::size_t capacity, QObject* parent)
    : QAbstractTableModel(parent), capacity_(std::max<std::size_t>(capacity, 1))
{
}

bool TrafficLogModel::shown(const Exchange& exchange) const
{
    if (slave_filter_ && exchange.slave_address != *slave_filter_)
        return false;
    if (failures_only_ && exchange.result == ExchangeResult::answered)
        return false;
    return search_.isEmpty() || holds_search(exchange);
}

bool TrafficLogModel::holds_search(const Exchange& exchange) const
{
    const auto holds = [this](const QString& cell) { return cell.contains(search_, Qt::CaseInsensitive); };
    if (holds(exchange.port) || holds(exchange_result_text(exchange)) || holds(exchange.failure) ||
        holds(exchange_function_text(exchange.function_code)))
        return true;
    if (search_time_ && holds(time_cell(exchange)))
        return true;
    if (search_values_) {
        scratch_.clear();
        for (const uint16_t value : exchange.written.empty() ? exchange.read : exchange.written) {
            char digits[8];
            const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
            if (!scratch_.empty())
                scratch_ += ' ';
            scratch_.append(digits, end);
        }
        if (scratch_.find(search_ascii_) != std::string::npos)
            return true;
    }
    if (search_frames_) {
        static const char HEX[] = "0123456789ABCDEF";
        for (const QByteArray& frame : {request_frame_of(exchange), rtu_answer_frame(exchange)}) {
            scratch_.clear();
            for (const char byte : frame) {
                if (!scratch_.empty())
                    scratch_ += ' ';
                scratch_ += HEX[(static_cast<uint8_t>(byte) >> 4) & 0xF];
                scratch_ += HEX[static_cast<uint8_t>(byte) & 0xF];
            }
            if (scratch_.find(search_ascii_) != std::string::npos)
                return true;
        }
    }
    return false;
}

void TrafficLogModel::append(std::vector<Exchange> batch)
{
    if (batch.empty())
        return;
    // Only the newest `capacity` of a batch larger than the log can stay.
    if (batch.size() > capacity_) {
        const std::size_t surplus = batch.size() - capacity_;
        dropped_ += static_cast<long long>(surplus);
        first_number_ += surplus + exchanges_.size();
        batch.erase(batch.begin(), batch.begin() + static_cast<std::ptrdiff_t>(surplus));
        if (!shown_.empty()) {
            beginRemoveRows(QModelIndex(), 0, static_cast<int>(shown_.size()) - 1);
            shown_.clear();
            endRemoveRows();
        }
        dropped_ += static_cast<long long>(exchanges_.size());
        exchanges_.clear();
    }

    // Make room at the top first, in one removal.
    const std::size_t overflow = exchanges_.size() + batch.size() > capacity_
                                     ? exchanges_.size() + batch.size() - capacity_
                                     : 0;
    if (overflow > 0) {
        const unsigned long long first_kept = first_number_ + overflow;
        const auto kept = std::lower_bound(shown_.begin(), shown_.end(), first_kept);
        const auto removed_rows = static_cast<int>(std::distance(shown_.begin(), kept));
        if (removed_rows > 0) {
            beginRemoveRows(QModelIndex(), 0, removed_rows - 1);
            shown_.erase(shown_.begin(), kept);
            endRemoveRows();
        }
        exchanges_.erase(exchanges_.begin(), exchanges_.begin() + static_cast<std::ptrdiff_t>(overflow));
        first_number_ = first_kept;
        dropped_ += static_cast<long long>(overflow);
    }

    std::vector<unsigned long long> new_rows;
    unsigned long long number = first_number_ + exchanges_.size();
    for (const Exchange& exchange : batch) {
        if (shown(exchange))
            new_rows.push_back(number);
        ++number;
    }
    if (new_rows.empty()) {
        std::move(batch.begin(), batch.end(), std::back_inserter(exchanges_));
        return;
    }
    const int first_row = static_cast<int>(shown_.size());
    beginInsertRows(QModelIndex(), first_row, first_row + static_cast<int>(new_rows.size()) - 1);
    std::move(batch.begin(), batch.end(), std::back_inserter(exchanges_));
    shown_.insert(shown_.end(), new_rows.begin(), new_rows.end());
    endInsertRows();
}

void TrafficLogModel::clear()
{
    beginResetModel();
    first_number_ += exchanges_.size();
    exchanges_.clear();
    shown_.clear();
    dropped_ = 0;
    endResetModel();
}

void TrafficLogModel::set_filter(std::optional<int> slave_address, bool failures_only, const QString& text)
{
    beginResetModel();
    slave_filter_ = slave_address;
    failures_only_ = failures_only;
    search_ = text.trimmed();
    const auto only = [this](const QString& allowed) {
        return std::all_of(search_.begin(), search_.end(), [&allowed](QChar c) { return allowed.contains(c); });
    };
    // The longest run without a space: a value has at most five digits, a byte two.
    int longest_word = 0;
    for (const QString& word : search_.split(QLatin1Char(' '), Qt::SkipEmptyParts))
        longest_word = std::max(longest_word, static_cast<int>(word.size()));
    search_values_ = only(QStringLiteral("0123456789 ")) && longest_word <= 5;
    search_frames_ = only(QStringLiteral("0123456789ABCDEFabcdef ")) && longest_word <= 2;
    search_time_ = only(QStringLiteral("0123456789:."));
    search_ascii_ = search_.toUpper().toStdString();
    shown_.clear();
    for (std::size_t i = 0; i < exchanges_.size(); ++i) {
        if (shown(exchanges_[i]))
            shown_.push_back(first_number_ + i);
    }
    endResetModel();
}

const Exchange& TrafficLogModel::exchange_at(int row) const
{
    return exchanges_.at(static_cast<std::size_t>(shown_.at(static_cast<std::size_t>(row)) - first_number_));
}

int TrafficLogModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int TrafficLogModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : column_count;
}

QVariant TrafficLogModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    const Exchange& exchange = exchange_at(index.row());
    const bool failed = exchange.result != ExchangeResult::answered;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case time_column:
            return time_cell(exchange);
        case port_column:
            return exchange.port;
        case baudrate_column:
            return exchange.baudrate;
        case slave_column:
            return exchange.slave_address;
        case function_column:
            return exchange_function_text(exchange.function_code);
        case register_column:
            return exchange.first_register;
        case count_column:
            return exchange.count;
        case result_column:
            return exchange_result_text(exchange);
        case duration_column:
            return duration_cell(exchange);
        case data_column:
            return exchange_data_text(exchange);
        case request_column:
            return frame_hex(request_frame_of(exchange));
        case answer_column:
            return frame_hex(rtu_answer_frame(exchange));
        }
        break;
    case Qt::ToolTipRole:
        if (index.column() == result_column && failed)
            return exchange.failure;
        if (index.column() == data_column)
            return exchange_data_text(exchange);
        if (index.column() == time_column)
            return exchange.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        if (index.column() == port_column)
            return exchange.port;
        if (index.column() == request_column)
            return frame_lines(request_frame_of(exchange));
        if (index.column() == answer_column)
            return failed && exchange.result != ExchangeResult::exception_answer ? exchange.failure
                                                                                 : frame_lines(rtu_answer_frame(exchange));
        break;
    case Qt::BackgroundRole:
        if (failed)
            return QBrush(FAILURE_BACKGROUND);
        break;
    case Qt::TextAlignmentRole:
        if (index.column() != port_column && index.column() != function_column && index.column() != result_column &&
            index.column() != data_column && index.column() != request_column && index.column() != answer_column)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return QVariant();
}

QVariant TrafficLogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case time_column:
        return QStringLiteral("Время");
    case port_column:
        return QStringLiteral("Порт");
    case baudrate_column:
        return QStringLiteral("Скорость");
    case slave_column:
        return QStringLiteral("Адрес");
    case function_column:
        return QStringLiteral("Функция");
    case register_column:
        return QStringLiteral("Регистр");
    case count_column:
        return QStringLiteral("Кол-во");
    case result_column:
        return QStringLiteral("Результат");
    case duration_column:
        return QStringLiteral("мс");
    case data_column:
        return QStringLiteral("Данные");
    case request_column:
        return QStringLiteral("Запрос (hex)");
    case answer_column:
        return QStringLiteral("Ответ (hex)");
    }
    return QVariant();
}
