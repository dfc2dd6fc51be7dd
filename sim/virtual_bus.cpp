// The virtual bus: a pseudo-terminal whose slave side the master opens as a serial port,
// and the displays that listen on its master side.

#include "sim/display_impl.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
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

timespec timespec_until(Clock::time_point deadline)
{
    const auto left = std::max(Clock::duration::zero(), deadline - Clock::now());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

struct VirtualBus::Impl {
    explicit Impl(BusOptions bus_options) : options(std::move(bus_options)) {}

    struct PendingAnswer {
        Display::Impl::Answer answer;
        Clock::time_point due;
        std::shared_ptr<Display::Impl> display;
    };
    // Answers not yet sent, the one due first at the front.
    using PendingAnswers = std::deque<PendingAnswer>;

    void serve();
    // Reads what the master sent; false when nothing was there.
    bool receive(rtu::Bytes& received, PendingAnswers& pending);
    // Hands every whole frame in `received` to the displays and keeps only the start
    // of a frame that may still complete; when the line has fallen silent, none may.
    void take_frames(rtu::Bytes& received, PendingAnswers& pending, bool line_silent);
    void handle_frame(const rtu::Bytes& frame, PendingAnswers& pending);
    void send(const PendingAnswer& pending);
    int line_speed() const;

    BusOptions options;
    std::vector<std::unique_ptr<Display>> displays;
    Fd master;
    Fd held_slave;  // keeps the slave side open, so the master never sees a hang-up
    Fd wake;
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
        if (!received.empty())
            deadline = frame_deadline;
        if (!pending.empty() && (!deadline || pending.front().due < *deadline))
            deadline = pending.front().due;
        timespec timeout{};
        if (deadline)
            timeout = timespec_until(*deadline);

        pollfd fds[2] = {{master.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        if (::ppoll(fds, 2, deadline ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) {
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
        const auto now = Clock::now();
        if (!received.empty() && now >= frame_deadline)
            take_frames(received, pending, true);  // the line fell silent: nothing more will complete them
        while (!pending.empty() && now >= pending.front().due) {
            send(pending.front());
            pending.pop_front();
        }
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

void VirtualBus::Impl::take_frames(rtu::Bytes& received, PendingAnswers& pending, bool line_silent)
{
    // Where no frame starts, the first byte is dropped and the search goes on from the
    // next one; so the bytes kept never exceed the longest frame and each byte is looked
    // at a bounded number of times, whatever noise comes in.
    size_t start = 0;
    while (start < received.size()) {
        const int length = rtu::frame_at(received.data() + start, received.size() - start);
        if (length > 0) {
            const auto first = received.begin() + static_cast<long>(start);
            handle_frame(rtu::Bytes(first, first + length), pending);
            start += static_cast<size_t>(length);
        } else if (length < 0 || line_silent) {
            ++start;  // a frame cut short by a silence is no frame either
        } else {
            break;
        }
    }
    received.erase(received.begin(), received.begin() + static_cast<long>(start));
}

void VirtualBus::Impl::handle_frame(const rtu::Bytes& frame, PendingAnswers& pending)
{
    const auto complete = Clock::now();
    const int speed = line_speed();
    for (const auto& display : displays) {
        const auto impl = display->impl();
        PendingAnswer reply{impl->handle(frame, speed), complete, impl};
        if (reply.answer.bytes.empty()) {
            impl->send_answer(-1, reply.answer);
            continue;
        }
        reply.due += reply.answer.delay;
        if (options.wire_time && speed > 0)
            reply.due += wire_time(frame.size(), reply.answer.bytes.size(), speed);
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
    pending.display->send_answer(master.get(), pending.answer);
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
    bus.wake.reset();
    bus.held_slave.reset();
    bus.master.reset();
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
