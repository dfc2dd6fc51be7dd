// The virtual bus: a pseudo-terminal whose slave side the master opens as a serial port,
// and the displays that listen on its master side.

#include "sim/display_impl.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace sim {

namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error system_error(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept
    {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

int bits_per_second_of(speed_t speed)
{
    switch (speed) {
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    case B230400: return 230400;
    default: return 0;
    }
}

// Time that a request and its answer take on a real line: 11 bits a character (start,
// 8 data, 2 stop) for both frames, plus the silence of 3.5 characters that ends each
// of them. The pseudo-terminal delivers the request at once, so the request's own line
// time is added here as well, counted from the moment the request is complete.
std::chrono::nanoseconds wire_time(size_t request_bytes, size_t answer_bytes, int bits_per_second)
{
    const long long bits = 11LL * static_cast<long long>(request_bytes + answer_bytes) + 2 * 35 * 11 / 10;
    return std::chrono::nanoseconds(bits * 1'000'000'000LL / bits_per_second);
}

// Answers of several displays to one request collide on the line. The second
// transmitter starts two characters after the first (displays do not answer
// with the same delay), and while both drive the line a driven 0 wins over the
// idle 1: the master reads the bytes of both AND-ed, and the frame's CRC fails.
rtu::Bytes collided(const std::vector<rtu::Bytes>& answers)
{
    constexpr size_t OFFSET = 2;
    rtu::Bytes line = answers.front();
    for (size_t other = 1; other < answers.size(); ++other) {
        const size_t start = OFFSET * other;
        for (size_t index = 0; index < answers[other].size(); ++index) {
            const size_t at = start + index;
            if (at < line.size())
                line[at] &= answers[other][index];
            else
                line.push_back(answers[other][index]);
        }
    }
    return line;
}

// A listening socket on the loopback address; `port` 0 takes a free one.
int listen_on_loopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("TCP-порт " + std::to_string(port) + ": " + reason);
    }
    return fd;
}

int bound_port(int fd)
{
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return -1;
    return ntohs(address.sin_port);
}

timespec timespec_until(Clock::time_point deadline)
{
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

struct VirtualBus::Impl {
    explicit Impl(BusOptions bus_options) : options(std::move(bus_options)) {}

    // A master connected through one of the gateways.
    struct Connection {
        Fd fd;
        bool modbus_tcp = false;  // MBAP frames; otherwise RTU frames as on the line
        rtu::Bytes received;
        Clock::time_point frame_deadline;
        bool closed = false;
    };
    using ConnectionPointer = std::shared_ptr<Connection>;

    struct PendingAnswer {
        Display::Impl::Answer answer;
        Clock::time_point due;
        std::shared_ptr<Display::Impl> display;
        std::weak_ptr<Connection> connection;  // none: the pseudo-terminal
        bool by_connection = false;
        uint16_t transaction = 0;              // Modbus TCP's transaction of the request
    };
    // Answers not yet sent, the one due first at the front.
    using PendingAnswers = std::deque<PendingAnswer>;

    void serve();
    // Reads what the master sent; false when nothing was there.
    bool receive(rtu::Bytes& received, PendingAnswers& pending);
    // Hands every whole frame in `received` to the displays and keeps only the start
    // of a frame that may still complete; when the line has fallen silent, none may.
    void take_frames(rtu::Bytes& received, PendingAnswers& pending, bool line_silent,
                     const ConnectionPointer& connection = nullptr);
    void take_tcp_frames(const ConnectionPointer& connection, PendingAnswers& pending);
    void receive_from(const ConnectionPointer& connection, PendingAnswers& pending);
    void accept_on(int listener, bool modbus_tcp);
    void handle_frame(const rtu::Bytes& frame, PendingAnswers& pending, const ConnectionPointer& connection = nullptr,
                      uint16_t transaction = 0);
    void send(const PendingAnswer& pending);
    int line_speed() const;

    BusOptions options;
    std::vector<std::unique_ptr<Display>> displays;
    Fd master;
    Fd held_slave;  // keeps the slave side open, so the master never sees a hang-up
    Fd wake;
    Fd tcp_listener;
    Fd rtu_tcp_listener;
    std::vector<ConnectionPointer> connections;  // the bus thread's only
    std::atomic<int> accepted{0};
    QString pty_name;
    bool link_made = false;
    std::thread thread;
};

int VirtualBus::Impl::line_speed() const
{
    termios attributes{};
    if (::tcgetattr(held_slave.get(), &attributes) != 0)
        return 0;
    return bits_per_second_of(::cfgetospeed(&attributes));
}

void VirtualBus::Impl::serve()
{
    rtu::Bytes received;
    Clock::time_point frame_deadline;
    PendingAnswers pending;
    const auto partial_timeout = std::chrono::milliseconds(options.partial_frame_timeout_ms);

    for (;;) {
        std::optional<Clock::time_point> deadline;
        const auto bring_forward = [&deadline](Clock::time_point due) {
            if (!deadline || due < *deadline)
                deadline = due;
        };
        if (!received.empty())
            bring_forward(frame_deadline);
        for (const auto& connection : connections) {
            if (!connection->received.empty())
                bring_forward(connection->frame_deadline);
        }
        if (!pending.empty())
            bring_forward(pending.front().due);
        timespec timeout{};
        if (deadline)
            timeout = timespec_until(*deadline);

        std::vector<pollfd> fds = {{master.get(), POLLIN, 0}, {wake.get(), POLLIN, 0},
                                   {tcp_listener.get(), POLLIN, 0}, {rtu_tcp_listener.get(), POLLIN, 0}};
        for (const auto& connection : connections)
            fds.push_back({connection->fd.get(), POLLIN, 0});
        if (::ppoll(fds.data(), fds.size(), deadline ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
            std::cerr << "poll: " << std::strerror(errno) << std::endl;
            return;
        }
        if (fds[1].revents & POLLIN)
            return;
        if ((fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[0].revents & POLLIN)) {
            // Cannot happen while the slave side is held open; serving on would spin.
            std::cerr << "pseudo-terminal closed" << std::endl;
            return;
        }
        if ((fds[0].revents & POLLIN) && receive(received, pending))
            frame_deadline = Clock::now() + partial_timeout;
        if (fds[2].revents & POLLIN)
            accept_on(tcp_listener.get(), true);
        if (fds[3].revents & POLLIN)
            accept_on(rtu_tcp_listener.get(), false);
        // The connections polled; those accepted just now wait for the next turn.
        const std::vector<ConnectionPointer> polled(connections.begin(),
                                                    connections.begin() + static_cast<long>(fds.size() - 4));
        for (size_t index = 0; index < polled.size(); ++index) {
            if (fds[index + 4].revents & (POLLIN | POLLHUP | POLLERR))
                receive_from(polled[index], pending);
        }
        const auto now = Clock::now();
        if (!received.empty() && now >= frame_deadline)
            take_frames(received, pending, true);  // the line fell silent: nothing more will complete them
        for (const auto& connection : connections) {
            if (!connection->closed && !connection->modbus_tcp && !connection->received.empty()
                && now >= connection->frame_deadline)
                take_frames(connection->received, pending, true, connection);
        }
        while (!pending.empty() && now >= pending.front().due) {
            send(pending.front());
            pending.pop_front();
        }
        connections.erase(std::remove_if(connections.begin(), connections.end(),
                                         [](const ConnectionPointer& connection) { return connection->closed; }),
                          connections.end());
    }
}

bool VirtualBus::Impl::receive(rtu::Bytes& received, PendingAnswers& pending)
{
    // One read per turn of the loop, so that a line that never falls silent still lets
    // the stop through; what is left waits for the next turn. An answer the master gave
    // up on is not taken back when a new request begins: it goes on the line when due
    // and stays there, as on a real line, for the master to discard.
    uint8_t buffer[1024];
    const ssize_t count = ::read(master.get(), buffer, sizeof buffer);
    if (count <= 0)
        return false;
    received.insert(received.end(), buffer, buffer + count);
    take_frames(received, pending, false);
    return true;
}

void VirtualBus::Impl::accept_on(int listener, bool modbus_tcp)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
        return;
    const int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    ++accepted;
    auto connection = std::make_shared<Connection>();
    connection->fd = Fd(fd);
    connection->modbus_tcp = modbus_tcp;
    connections.push_back(std::move(connection));
}

void VirtualBus::Impl::receive_from(const ConnectionPointer& connection, PendingAnswers& pending)
{
    if (connection->closed)
        return;
    uint8_t buffer[1024];
    const ssize_t count = ::read(connection->fd.get(), buffer, sizeof buffer);
    if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
        connection->closed = true;  // the master hung up
        return;
    }
    if (count < 0)
        return;
    connection->received.insert(connection->received.end(), buffer, buffer + count);
    connection->frame_deadline = Clock::now() + std::chrono::milliseconds(options.partial_frame_timeout_ms);
    if (connection->modbus_tcp)
        take_tcp_frames(connection, pending);
    else
        take_frames(connection->received, pending, false, connection);
}

void VirtualBus::Impl::take_tcp_frames(const ConnectionPointer& connection, PendingAnswers& pending)
{
    // MBAP header: transaction, protocol 0, length of what follows (unit and PDU), unit.
    rtu::Bytes& received = connection->received;
    while (!connection->closed && received.size() >= 7) {
        const size_t length = static_cast<size_t>(received[4] * 256 + received[5]);
        if (received[2] != 0 || received[3] != 0 || length < 2 || length > rtu::MAX_FRAME_SIZE - 2) {
            connection->closed = true;  // no Modbus TCP: a gateway drops such a client
            return;
        }
        if (received.size() < 6 + length)
            return;
        const auto transaction = static_cast<uint16_t>(received[0] * 256 + received[1]);
        rtu::Bytes frame(received.begin() + 6, received.begin() + 6 + static_cast<long>(length));
        rtu::append_crc(frame);
        received.erase(received.begin(), received.begin() + 6 + static_cast<long>(length));
        handle_frame(frame, pending, connection, transaction);
    }
}

void VirtualBus::Impl::take_frames(rtu::Bytes& received, PendingAnswers& pending, bool line_silent,
                                   const ConnectionPointer& connection)
{
    // Where no frame starts, the first byte is dropped and the search goes on from the
    // next one; so the bytes kept never exceed the longest frame and each byte is looked
    // at a bounded number of times, whatever noise comes in.
    size_t start = 0;
    while (start < received.size() && !(connection && connection->closed)) {
        const int length = rtu::frame_at(received.data() + start, received.size() - start);
        if (length > 0) {
            const auto first = received.begin() + static_cast<long>(start);
            handle_frame(rtu::Bytes(first, first + length), pending, connection);
            start += static_cast<size_t>(length);
        } else if (length < 0 || line_silent) {
            ++start;  // a frame cut short by a silence is no frame either
        } else {
            break;
        }
    }
    received.erase(received.begin(), received.begin() + static_cast<long>(std::min(start, received.size())));
}

void VirtualBus::Impl::handle_frame(const rtu::Bytes& frame, PendingAnswers& pending,
                                    const ConnectionPointer& connection, uint16_t transaction)
{
    const auto complete = Clock::now();
    // Behind a gateway every display is heard at its own speed.
    const int speed = connection ? -1 : line_speed();
    std::vector<PendingAnswer> replies;
    bool disconnect = false;
    for (const auto& display : displays) {
        const auto impl = display->impl();
        PendingAnswer reply{impl->handle(frame, speed), complete, impl, connection, connection != nullptr, transaction};
        disconnect = disconnect || reply.answer.disconnect;
        if (reply.answer.bytes.empty()) {
            impl->send_answer({}, reply.answer);
            continue;
        }
        reply.due += reply.answer.delay;
        const int wire_speed = connection ? baud_rate_of_index(display->state().baud_index) : speed;
        if (options.wire_time && wire_speed > 0)
            reply.due += wire_time(frame.size(), reply.answer.bytes.size(), wire_speed);
        replies.push_back(std::move(reply));
    }
    if (connection && disconnect) {
        connection->closed = true;
        return;
    }
    if (replies.size() > 1) {
        // One frame on the line; the other displays acted on the request all the same.
        std::vector<rtu::Bytes> answers;
        for (const PendingAnswer& reply : replies)
            answers.push_back(reply.answer.bytes);
        replies.front().answer.bytes = collided(answers);
        for (size_t other = 1; other < replies.size(); ++other) {
            replies[other].answer.bytes.clear();
            replies[other].display->send_answer({}, replies[other].answer);
        }
        replies.resize(1);
    }
    for (PendingAnswer& reply : replies) {
        if (reply.due <= complete && pending.empty()) {
            send(reply);
            continue;
        }
        // In the order they fall due; answers due at once keep the order of their requests.
        const auto later = std::upper_bound(pending.begin(), pending.end(), reply.due,
                                            [](Clock::time_point due, const PendingAnswer& other) { return due < other.due; });
        pending.insert(later, std::move(reply));
    }
}

void VirtualBus::Impl::send(const PendingAnswer& pending)
{
    if (!pending.by_connection) {
        const int fd = master.get();
        pending.display->send_answer(
            [fd](const rtu::Bytes& bytes) {
                // The master side never blocks. An answer nobody reads stays on the line, as
                // on a real one, until the master reads or discards it; when the line's
                // buffer is full, the rest is lost.
                const ssize_t written = ::write(fd, bytes.data(), bytes.size());
                (void)written;
            },
            pending.answer);
        return;
    }
    const auto connection = pending.connection.lock();
    if (!connection || connection->closed) {
        pending.display->send_answer({}, pending.answer);  // the master has gone
        return;
    }
    const int fd = connection->fd.get();
    const bool modbus_tcp = connection->modbus_tcp;
    const uint16_t transaction = pending.transaction;
    pending.display->send_answer(
        [fd, modbus_tcp, transaction](const rtu::Bytes& bytes) {
            rtu::Bytes frame = bytes;
            if (modbus_tcp) {
                // A gateway drops a frame that fails its CRC; the rest goes on without it.
                if (!rtu::crc_ok(bytes))
                    return;
                const size_t length = bytes.size() - 2;  // unit and PDU
                frame = {static_cast<uint8_t>(transaction >> 8), static_cast<uint8_t>(transaction & 0xFF), 0, 0,
                         static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)};
                frame.insert(frame.end(), bytes.begin(), bytes.end() - 2);
            }
            const ssize_t written = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
            (void)written;
        },
        pending.answer);
    if (pending.answer.close_after)
        connection->closed = true;
}

// ---------------------------------------------------------------------------------------

VirtualBus::VirtualBus(BusOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

VirtualBus::~VirtualBus()
{
    stop();
}

Display& VirtualBus::add_display(DisplayOptions options)
{
    if (impl_->thread.joinable())
        throw std::logic_error("add_display after start");
    impl_->displays.push_back(std::make_unique<Display>(std::move(options)));
    return *impl_->displays.back();
}

void VirtualBus::start()
{
    if (impl_->thread.joinable())
        return;
    Impl& bus = *impl_;

    bus.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (bus.master.get() < 0)
        throw system_error("posix_openpt");
    char name[128] = {};
    if (::grantpt(bus.master.get()) != 0 || ::unlockpt(bus.master.get()) != 0
        || ::ptsname_r(bus.master.get(), name, sizeof name) != 0)
        throw system_error("pseudo-terminal");
    bus.pty_name = QString::fromLocal8Bit(name);

    bus.held_slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (bus.held_slave.get() < 0)
        throw system_error(std::string("open ") + name);
    termios attributes{};
    ::tcgetattr(bus.held_slave.get(), &attributes);
    ::cfmakeraw(&attributes);
    attributes.c_cflag |= CLOCAL | CREAD;
    if (::tcsetattr(bus.held_slave.get(), TCSANOW, &attributes) != 0)
        throw system_error("tcsetattr");

    bus.wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (bus.wake.get() < 0)
        throw system_error("eventfd");

    if (!bus.options.link_path.isEmpty()) {
        const QByteArray link = QFile::encodeName(bus.options.link_path);
        struct stat info {};
        if (::lstat(link.constData(), &info) == 0) {
            if (!S_ISLNK(info.st_mode))
                throw std::runtime_error(link.toStdString() + " существует и не является символической ссылкой");
            ::unlink(link.constData());
        }
        if (::symlink(name, link.constData()) != 0)
            throw system_error("symlink " + link.toStdString());
        bus.link_made = true;
    }

    if (!bus.options.picture_dir.isEmpty()) {
        const QDir dir(bus.options.picture_dir);
        for (size_t i = 0; i < bus.displays.size(); ++i)
            bus.displays[i]->impl()->set_picture_dir(
                bus.displays.size() == 1 ? dir.path() : dir.filePath(QString("display%1").arg(i + 1)));
    }

    if (bus.options.tcp_port >= 0)
        bus.tcp_listener = Fd(listen_on_loopback(bus.options.tcp_port));
    if (bus.options.rtu_tcp_port >= 0)
        bus.rtu_tcp_listener = Fd(listen_on_loopback(bus.options.rtu_tcp_port));

    bus.thread = std::thread([&bus] { bus.serve(); });
}

void VirtualBus::stop()
{
    Impl& bus = *impl_;
    if (bus.thread.joinable()) {
        const uint64_t one = 1;
        const ssize_t written = ::write(bus.wake.get(), &one, sizeof one);
        (void)written;
        bus.thread.join();
    }
    if (bus.link_made) {
        ::unlink(QFile::encodeName(bus.options.link_path).constData());
        bus.link_made = false;
    }
    bus.connections.clear();
    bus.tcp_listener.reset();
    bus.rtu_tcp_listener.reset();
    bus.wake.reset();
    bus.held_slave.reset();
    bus.master.reset();
}

int VirtualBus::tcp_port() const
{
    return impl_->tcp_listener.get() < 0 ? -1 : bound_port(impl_->tcp_listener.get());
}

int VirtualBus::connections_accepted() const
{
    return impl_->accepted;
}

int VirtualBus::rtu_tcp_port() const
{
    return impl_->rtu_tcp_listener.get() < 0 ? -1 : bound_port(impl_->rtu_tcp_listener.get());
}

QString VirtualBus::link_path() const
{
    return impl_->options.link_path.isEmpty() ? impl_->pty_name : impl_->options.link_path;
}

Display& VirtualBus::display(int index)
{
    return *impl_->displays.at(static_cast<size_t>(index));
}

int VirtualBus::display_count() const
{
    return static_cast<int>(impl_->displays.size());
}

}  // namespace sim
