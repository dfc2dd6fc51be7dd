#include "protocol/link_address.h"

#include "protocol/modbus_errors.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QRegularExpression>

namespace protocol {

namespace {

const QString TCP_SCHEME = QStringLiteral("tcp://");
const QString RTU_TCP_SCHEME = QStringLiteral("rtu-tcp://");

[[noreturn]] void refuse(const QString& port, const QString& why)
{
    throw SerialPortError(QStringLiteral("Неверный адрес шлюза «%1»: %2; ожидается %3УЗЕЛ:ПОРТ")
                              .arg(port, why, port.startsWith(RTU_TCP_SCHEME, Qt::CaseInsensitive) ? RTU_TCP_SCHEME
                                                                                                    : TCP_SCHEME)
                              .toStdString());
}

}  // namespace

bool is_network_port(const QString& port)
{
    const QString name = port.trimmed();
    return name.startsWith(TCP_SCHEME, Qt::CaseInsensitive) || name.startsWith(RTU_TCP_SCHEME, Qt::CaseInsensitive);
}

LinkAddress parse_link_address(const QString& port)
{
    LinkAddress address;
    if (!is_network_port(port)) {
        address.device = port;
        return address;
    }
    const QString name = port.trimmed();
    const bool rtu = name.startsWith(RTU_TCP_SCHEME, Qt::CaseInsensitive);
    address.kind = rtu ? LinkKind::rtu_over_tcp : LinkKind::modbus_tcp;
    const QString rest = name.mid(rtu ? RTU_TCP_SCHEME.size() : TCP_SCHEME.size());
    // The port follows the last colon; an IPv6 address stands in brackets.
    const int colon = rest.lastIndexOf(QLatin1Char(':'));
    if (colon < 0)
        refuse(port, QStringLiteral("не указан порт TCP"));
    QString host = rest.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.isEmpty())
        refuse(port, QStringLiteral("не указан узел"));
    if (host.contains(QLatin1Char('/')) || host.contains(QLatin1Char(' ')))
        refuse(port, QStringLiteral("недопустимое имя узла «%1»").arg(host));
    bool number = false;
    const int tcp_port = rest.mid(colon + 1).toInt(&number);
    if (!number || tcp_port < 1 || tcp_port > 65535)
        refuse(port, QStringLiteral("порт TCP «%1» не число от 1 до 65535").arg(rest.mid(colon + 1)));
    address.host = host;
    address.port = static_cast<quint16>(tcp_port);
    return address;
}

void check_gateway_host(const LinkAddress& address, const QString& port)
{
    if (address.kind == LinkKind::serial || QHostAddress().setAddress(address.host))
        return;
    // Digits and dots, or an IPv6 colon: meant as an IP address, and not one.
    static const QRegularExpression numeric(QStringLiteral("^[0-9.]+$"));
    if (numeric.match(address.host).hasMatch() || address.host.contains(QLatin1Char(':'))) {
        throw SerialPortError(QStringLiteral("Невозможно открыть порт %1: неверный адрес «%2»")
                                  .arg(port, address.host)
                                  .toStdString());
    }
    const QHostInfo found = QHostInfo::fromName(address.host);
    if (found.error() != QHostInfo::NoError || found.addresses().isEmpty()) {
        throw SerialPortError(QStringLiteral("Невозможно открыть порт %1: узел «%2» не найден")
                                  .arg(port, address.host)
                                  .toStdString());
    }
}

}  // namespace protocol
