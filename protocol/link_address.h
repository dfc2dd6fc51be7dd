#pragma once
// What the port field names: a serial port (COM3, /dev/ttyUSB0), or a display
// behind an Ethernet gateway: tcp://HOST:PORT (a Modbus TCP gateway) or
// rtu-tcp://HOST:PORT (RTU frames carried unchanged over TCP, as transparent
// serial servers do). Over a gateway the line's speed is the gateway's own
// setting, not the program's.

#include "protocol/layer_names.h"

#include <QString>

namespace protocol {

enum class LinkKind {
    serial,        // a serial port, opened by libmodbus's RTU back-end
    modbus_tcp,    // libmodbus's TCP back-end
    rtu_over_tcp,  // our own transport (protocol/rtu_over_tcp.h)
};

struct LinkAddress {
    LinkKind kind = LinkKind::serial;
    QString device;   // serial: the port's name as given
    QString host;     // network: the gateway's host name or IP address
    quint16 port = 0; // network: its TCP port
};

// True when `port` names a gateway (tcp:// or rtu-tcp://), well formed or not:
// the speed field is then of no use.
bool is_network_port(const QString& port);

// Reads the port field's text; throws SerialPortError naming what is wrong with a
// gateway's address (no host, no port, a port outside 1..65535).
LinkAddress parse_link_address(const QString& port);

// Looks a gateway's host up (a serial port passes): throws SerialPortError
// saying «неверный адрес» for an IP address that is none (300.1.2.3) and «узел
// не найден» for a name nobody knows, where a connection would only be
// «отклонено». `port` is the field's text, for the message.
void check_gateway_host(const LinkAddress& address, const QString& port);

}  // namespace protocol
