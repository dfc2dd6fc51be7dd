#include "protocol/bus_scan.h"

#include "core/console.h"
#include "core/globals.h"
#include "core/uncaught.h"
#include "protocol/link_address.h"
#include "protocol/link_operations.h"
#include "protocol/modbus.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace protocol {

namespace {

QString value_text(const QVariant& value)
{
    if (value.userType() == QMetaType::QVariantList) {
        QStringList parts;
        for (const QVariant& item : value.toList())
            parts << value_text(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return value.toString();
}

// The decoded status answer as the console shows it; "{}" for a silent device.
QString answer_text(const QVariantMap& answer)
{
    QStringList parts;
    for (auto entry = answer.cbegin(); entry != answer.cend(); ++entry)
        parts << entry.key() + QStringLiteral(": ") + value_text(entry.value());
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

std::optional<int> optional_int(const QVariantMap& answer, const QString& key)
{
    if (!answer.contains(key))
        return std::nullopt;
    return answer.value(key).toInt();
}

}  // namespace

// ---------------------------------------------------------------- module-level state

const std::vector<int>& PollingSpeeds::list() const
{
    static const std::vector<int> speeds = [] {
        std::vector<int> result;
        for (const auto& entry : BAUDRATES_LIST)
            result.push_back(entry.first.toInt());
        std::sort(result.begin(), result.end(), std::greater<int>());
        return result;
    }();
    return speeds;
}

const PollingSpeeds BAUDRATES_LIST_FOR_POLLING;
LockedList<int> SLAVE_ADDRESSES_LIST_FOR_POLLING;
SlaveList SLAVE_LIST_FOR_POLLING;
std::atomic<int> POLL_COUNTER{0};

SlaveForPolling::SlaveForPolling(int slave_address, int speed)
    : address(slave_address), baudrate(speed), id(QString::number(slave_address) + QString::number(speed))
{
}

bool SlaveList::append_unless_known(const SlaveForPolling& slave)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    const bool known = std::any_of(items_.begin(), items_.end(),
                                   [&](const SlaveForPolling& item) { return item.id == slave.id; });
    if (known)
        return false;
    items_.push_back(slave);
    return true;
}

std::vector<int> speeds_to_try(const QString& port, const std::vector<int>& speeds)
{
    if (is_network_port(port) && !speeds.empty())
        return {speeds.front()};
    return speeds;
}

void create_slave_list(int slave_start_adr, int slave_stop_adr)
{
    if (slave_stop_adr < slave_start_adr)
        std::swap(slave_start_adr, slave_stop_adr);
    std::vector<int> addresses;
    for (int slave_address = slave_start_adr; slave_address <= slave_stop_adr; ++slave_address)
        addresses.push_back(slave_address);
    console_print(QStringLiteral("Создан список из %1 slave-устройств ").arg(addresses.size()));
    SLAVE_ADDRESSES_LIST_FOR_POLLING.replace(std::move(addresses));
}

// ---------------------------------------------------------------- the scan worker

Device_polling_via_modbus::Device_polling_via_modbus(QObject* parent) : QThread(parent) {}

Device_polling_via_modbus::~Device_polling_via_modbus()
{
    stop_and_wait();
}

void Device_polling_via_modbus::stop_and_wait()
{
    request_stop();
    wait();
}

void Device_polling_via_modbus::run()
{
    try {
        running = !stop_requested_;
        console_print(QStringLiteral("--- Запущен поток для опроса приборов ---"));
        POLL_COUNTER = 0;
        bool limit_reached = false;
        while (running) {
            QElapsedTimer pass_time;
            pass_time.start();
            limit_reached = false;
            const std::vector<int> addresses = SLAVE_ADDRESSES_LIST_FOR_POLLING.copy();
            if (addresses.empty()) {
                // A pass without addresses makes no poll and would never reach the limit.
                console_print(QStringLiteral("Список адресов для опроса пуст"));
                running = false;
            }
            for (const int speed : speeds_to_try(port, speeds)) {
                for (const int slave_address : addresses) {
                    if (!running)
                        break;
                    while (pause_flag && running)
                        msleep(10);
                    if (!running)
                        break;
                    poll(slave_address, speed);
                    if (++POLL_COUNTER == poll_count) {
                        console_print(QStringLiteral("Сработал лимит по опросам %1").arg(poll_count));
                        limit_reached = true;
                        running = false;
                    }
                }
            }
            console_print(QStringLiteral("Опрос завершен за %1 с").arg(pass_time.elapsed() / 1000.0, 0, 'f', 1));
        }
        if (limit_reached)
            emit signal_complete();
        console_print(QStringLiteral("--- Поток завершен ---"));
    } catch (...) {
        running = false;
        report_uncaught_exception(std::current_exception());
    }
}

void Device_polling_via_modbus::poll(int slave_address, int speed)
{
    address = slave_address;
    baudrate = speed;
    try {
        // A link of this poll's own: the windows' current link is left as it was.
        ModbusInstrument link(port, slave_address, speed, timeout / 1000.0);
        const QVariantMap answer = read_status_register(link);
        console_print(QStringLiteral("Адрес: %1. Данные: %2").arg(slave_address).arg(answer_text(answer)));
        if (!answer.isEmpty()) {
            SlaveForPolling slave(slave_address, speed);
            slave.status_resister = optional_int(answer, QStringLiteral("status_resister"));
            slave.control_register = optional_int(answer, QStringLiteral("control_register"));
            slave.baudrate = answer.value(QStringLiteral("received_baudrate")).toInt();
            SLAVE_LIST_FOR_POLLING.append_unless_known(slave);
        }
    } catch (const SerialPortError& error) {
        console_print(QStringLiteral("Ошибка последовательного порта: %1").arg(error_text(error)));
        sleep_unless_stopped(port_error_pause);
        emit signal_com_port_error();
        return;
    } catch (const SlaveExceptionError& error) {
        // Something answers at this address, but with no status: it is not listed,
        // and the scan goes on as after a silent address.
        console_print(QStringLiteral("Адрес: %1. Данные не получены: %2").arg(slave_address).arg(error_text(error)));
    } catch (const std::exception& error) {
        console_print(
            QStringLiteral("Адрес: %1. Непредвиденная ошибка опроса: %2").arg(slave_address).arg(error_text(error)));
    } catch (...) {
        console_print(QStringLiteral("Адрес: %1. Непредвиденная ошибка опроса").arg(slave_address));
    }
    emit signal_in_progress(slave_address, speed);
}

void Device_polling_via_modbus::sleep_unless_stopped(std::chrono::milliseconds pause)
{
    QElapsedTimer slept;
    slept.start();
    while (running && slept.elapsed() < pause.count())
        msleep(static_cast<unsigned long>(std::min<qint64>(10, pause.count() - slept.elapsed())));
}

}  // namespace protocol
