// The simulated display driven through a real libmodbus RTU client on its
// pseudo-terminal, opened and closed around every request as the configurator does.

#include "sim/display_sim.h"
#include "sim/rtu_frame.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <modbus/modbus.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <random>
#include <termios.h>
#include <thread>
#include <unistd.h>

// QTest::addColumn and QFETCH only take types known to the meta-type system, so the register-value
// and byte vectors used as data columns are declared here.
Q_DECLARE_METATYPE(std::vector<uint16_t>)
Q_DECLARE_METATYPE(std::vector<uint8_t>)

namespace {

// One second is long enough for a display that answers. Nothing waits this long unless the display
// stays silent.
constexpr int ANSWER_TIMEOUT_MS = 1000;   // never waited for when the display answers
// Each test that expects ETIMEDOUT spends this whole wait. It is kept short so those rows stay
// quick, and tests that expect an answer use ANSWER_TIMEOUT_MS instead.
constexpr int SILENCE_TIMEOUT_MS = 150;   // waited for in full where silence is expected

// One request per call, the port opened before and closed after it. Each call returns
// 0 on success or the errno that libmodbus set.
class Client {
public:
    // Uses RTU at `baud` with no parity, 8 data bits and 2 stop bits, so each character is 11 bits
    // on the line. The timeout is split into whole seconds and microseconds: 150 ms gives 0 s and
    // 150000 µs, and 1000 ms gives 1 s and 0 µs. It is applied both to the whole answer and to the
    // gap between bytes.
    Client(const QString& port, int baud, int slave, int timeout_ms = ANSWER_TIMEOUT_MS)
        : context_(modbus_new_rtu(port.toLocal8Bit().constData(), baud, 'N', 8, 2), &modbus_free)
    {
        // modbus_new_rtu returns null when it cannot build a context. Throwing here stops the test
        // before any request uses it.
        if (!context_)
            throw std::runtime_error("modbus_new_rtu");
        modbus_set_slave(context_.get(), slave);
        const auto seconds = static_cast<uint32_t>(timeout_ms / 1000);
        const auto micros = static_cast<uint32_t>(timeout_ms % 1000 * 1000);
        modbus_set_response_timeout(context_.get(), seconds, micros);
        modbus_set_byte_timeout(context_.get(), seconds, micros);
    }

    // The buffer has at least one element, so data() is valid even for a count of 0. `values` is
    // only replaced on success and then holds `count` registers.
    int read_input(int address, int count, std::vector<uint16_t>* values = nullptr)
    {
        // Sized from `count`, so a read of 8 registers, as in the refused-request rows, still has
        // room for the whole answer.
        std::vector<uint16_t> buffer(static_cast<size_t>(std::max(count, 1)));
        const int error = run([&](modbus_t* c) { return modbus_read_input_registers(c, address, count, buffer.data()); });
        if (error == 0 && values)
            *values = buffer;
        return error;
    }
    // Only the first register is handed back. Counts above 1 are only used to provoke refusals,
    // where nothing is read.
    int read_holding(int address, uint16_t* value = nullptr, int count = 1)
    {
        std::vector<uint16_t> buffer(static_cast<size_t>(std::max(count, 1)));
        const int error = run([&](modbus_t* c) { return modbus_read_registers(c, address, count, buffer.data()); });
        if (error == 0 && value)
            *value = buffer[0];
        return error;
    }
    int write(int address, uint16_t value)
    {
        return run([&](modbus_t* c) { return modbus_write_register(c, address, value); });
    }
    int write(int address, const std::vector<uint16_t>& values)
    {
        return run([&](modbus_t* c) {
            return modbus_write_registers(c, address, static_cast<int>(values.size()), values.data());
        });
    }
    // Reads one coil into a byte buffer that is never looked at. Only the error code matters, as
    // the refused "read coils" row uses it.
    int read_bits(int address)
    {
        uint8_t bits[8];
        return run([&](modbus_t* c) { return modbus_read_bits(c, address, 1, bits); });
    }
    // Holding register 7 is the display's command register. Every command is a single-register
    // write of its code there.
    int command(uint16_t code) { return write(7, code); }

private:
    // Opens the port, runs one request and closes it again, so every call is a separate open as
    // the configurator does. errno is read before modbus_close, because the close could overwrite
    // it. libmodbus requests return -1 on failure, and a Modbus exception shows up as errno
    // EMBXILFUN, EMBXILADD and so on.
    int run(const std::function<int(modbus_t*)>& request)
    {
        // A failed open returns its errno without running the request.
        if (modbus_connect(context_.get()) != 0)
            return errno;
        const int result = request(context_.get());
        const int error = result < 0 ? errno : 0;
        modbus_close(context_.get());
        return error;
    }

    // The context owns the libmodbus handle, and modbus_free releases it when the Client goes.
    std::unique_ptr<modbus_t, decltype(&modbus_free)> context_;
};

// Default display options with only the slave address and baud index changed. Index 7 answers at
// 115200, 5 at 19200 and 4 at 9600, as the tests below use them.
sim::DisplayOptions display_at(int address, int baud_index)
{
    sim::DisplayOptions options;
    options.state.address = address;
    options.state.baud_index = baud_index;
    return options;
}

// A bus with its link in a temporary folder.
struct Bench {
    // The link defaults to "ttyDisplay" inside the temporary folder, so parallel runs never share
    // a path. All displays are added before start(), and a Bench holds one default display unless
    // told otherwise.
    explicit Bench(std::vector<sim::DisplayOptions> displays = {sim::DisplayOptions{}},
                   sim::BusOptions options = {})
    {
        if (options.link_path.isEmpty())
            options.link_path = dir.filePath("ttyDisplay");
        // `dir` is constructed before this body runs, because it is declared first. For the same
        // reason the bus is destroyed before the folder that holds its link.
        bus = std::make_unique<sim::VirtualBus>(options);
        for (auto& display : displays)
            bus->add_display(display);
        bus->start();
    }
    // Index follows the order in which the displays were passed to the constructor.
    sim::Display& display(int index = 0) { return bus->display(index); }
    QString link() const { return bus->link_path(); }

    QTemporaryDir dir;
    std::unique_ptr<sim::VirtualBus> bus;
};

// Gives width × 48 bytes from a seeded generator, so each test row gets the same picture on every
// run. Width 50 gives 2400 bytes.
QByteArray random_bitmap(int width, unsigned seed)
{
    std::mt19937 generator(seed);
    // 48 bytes per column: the all-red picture further down has width 48 and 48 × 16 three-byte
    // pixels, which is 48 × 48 bytes.
    QByteArray bitmap(width * 48, Qt::Uninitialized);
    for (auto& byte : bitmap)
        byte = static_cast<char>(generator() & 0xFF);
    return bitmap;
}

// Splits a bitmap into 192-byte chunks of 96 big-endian registers, the size of the data block from
// register 10 to 105. Width 50 (2400 bytes) gives 12 full chunks and a 13th of 48 registers. Width
// 48 (2304 bytes) gives exactly 12.
std::vector<std::vector<uint16_t>> chunks_of(const QByteArray& bitmap)
{
    std::vector<std::vector<uint16_t>> chunks;
    for (int start = 0; start < bitmap.size(); start += 192) {
        std::vector<uint16_t> chunk;
        // The bitmap size is a multiple of 48 and so even, which keeps bitmap[i + 1] inside it.
        for (int i = start; i < std::min<int>(start + 192, bitmap.size()); i += 2)
            chunk.push_back(static_cast<uint16_t>(static_cast<uint8_t>(bitmap[i]) << 8 | static_cast<uint8_t>(bitmap[i + 1])));
        chunks.push_back(chunk);
    }
    return chunks;
}

// Width, chunks and (when finish_code is not 0) the finishing command, as the upload sends them.
void send_picture(Client& client, const QByteArray& bitmap, int width_code, int finish_code, int skip_chunks = 0)
{
    // Register 10 first carries the width in columns, bitmap.size() / 48. `width_code` then
    // announces the upload: 10 for input 1, 20 for input 2. Each chunk goes into the data block
    // and is followed by width_code + 1. For input 2 the sequence is 20, then 21 after each chunk,
    // then the finish code 22.
    QCOMPARE(client.write(10, static_cast<uint16_t>(bitmap.size() / 48)), 0);
    QCOMPARE(client.command(static_cast<uint16_t>(width_code)), 0);
    auto chunks = chunks_of(bitmap);
    // Drops `skip_chunks` chunks from the end, so a test can leave a picture short.
    chunks.resize(chunks.size() - static_cast<size_t>(skip_chunks));
    for (const auto& chunk : chunks) {
        // A failed QCOMPARE returns from this helper only. The calling test goes on but is already
        // marked failed.
        QCOMPARE(client.write(10, chunk), 0);
        QCOMPARE(client.command(static_cast<uint16_t>(width_code + 1)), 0);
    }
    if (finish_code != 0)
        QCOMPARE(client.command(static_cast<uint16_t>(finish_code)), 0);
}

// A raw serial port on the link, for frames that libmodbus would never send.
class RawPort {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. Extra
    // flags such as O_NONBLOCK are added to the open.
    explicit RawPort(const QString& path, int flags = 0)
        : fd_(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | flags))
    {
        // Raw mode passes every byte through unchanged. 115200 is the speed at which the default
        // display answers.
        termios attributes{};
        ::tcgetattr(fd_, &attributes);
        ::cfmakeraw(&attributes);
        ::cfsetspeed(&attributes, B115200);
        // With VMIN and VTIME at 0, read returns at once with whatever is there. receive therefore
        // relies on poll to wait.
        attributes.c_cc[VMIN] = 0;
        attributes.c_cc[VTIME] = 0;
        ::tcsetattr(fd_, TCSANOW, &attributes);
    }
    ~RawPort() { ::close(fd_); }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    int fd() const { return fd_; }
    void send(const sim::rtu::Bytes& bytes) { QCOMPARE(::write(fd_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // What arrives until `expected` bytes are there or nothing came for `quiet_ms`.
    sim::rtu::Bytes receive(size_t expected, int quiet_ms = 500)
    {
        sim::rtu::Bytes bytes;
        uint8_t buffer[256];
        // Stops early when poll finds nothing within `quiet_ms`, or when read fails or gives 0
        // bytes. The result can then be shorter than `expected`, which the caller's comparison
        // catches.
        while (bytes.size() < expected) {
            pollfd readable{fd_, POLLIN, 0};
            if (::poll(&readable, 1, quiet_ms) <= 0)
                break;
            const ssize_t count = ::read(fd_, buffer, sizeof buffer);
            if (count <= 0)
                break;
            bytes.insert(bytes.end(), buffer, buffer + count);
        }
        return bytes;
    }

private:
    int fd_;
};

// Noise from a generator that never names slave 0 or 1, so that nothing in it can be a
// request for display 1 or a broadcast, whatever frames a receiver finds in it.
sim::rtu::Bytes noise(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    sim::rtu::Bytes bytes(size);
    for (auto& byte : bytes)
        byte = static_cast<uint8_t>(2 + generator() % 254);
    return bytes;
}

// Bytes that begin with an unknown function code and whose CRC matches at no length:
// no frame starts at the first byte however long it grows.
sim::rtu::Bytes no_frame_from_first_byte(size_t size)
{
    // 0x41 in the function position is a code the display does not know. Its frame length can then
    // only come from a matching CRC.
    sim::rtu::Bytes bytes = noise(size, 11);
    bytes[1] = 0x41;
    // Four bytes is the shortest candidate: slave, function and two CRC bytes. The pass goes
    // forward, and flipping bytes[end - 1] only changes data covered by longer candidates, which
    // are checked afterwards. So no length keeps a match.
    for (size_t end = 4; end <= size; ++end) {
        const uint16_t crc = sim::rtu::crc16(bytes.data(), end - 2);
        if (bytes[end - 2] == (crc & 0xFF) && bytes[end - 1] == (crc >> 8))
            bytes[end - 1] ^= 0x01;
    }
    return bytes;
}

// Makes bytes[0 .. length) a frame by writing the CRC of what comes before it.
sim::rtu::Bytes with_crc_at(sim::rtu::Bytes bytes, size_t length)
{
    // The CRC goes in low byte first, then high, as in the known frame 01 03 00 00 00 01 84 0A.
    // For length 256 it covers bytes 0..253 and is written to 254 and 255. Bytes after `length`
    // stay as they were.
    const uint16_t crc = sim::rtu::crc16(bytes.data(), length - 2);
    bytes[length - 2] = static_cast<uint8_t>(crc & 0xFF);
    bytes[length - 1] = static_cast<uint8_t>(crc >> 8);
    return bytes;
}

sim::rtu::Bytes read_input_frame(int slave, int address, int count)
{
    // Function 4 with big-endian address and count. Only the low bytes are filled, so values must
    // stay below 256. The result is 8 bytes long with its CRC.
    sim::rtu::Bytes frame{static_cast<uint8_t>(slave), 4, 0, static_cast<uint8_t>(address), 0, static_cast<uint8_t>(count)};
    sim::rtu::append_crc(frame);
    return frame;
}

}  // namespace

// QTest runs each private slot as a test. A slot ending in _data fills the rows that QFETCH reads
// in the slot of the same name, which then runs once per row.
class TestDisplaySim : public QObject {
    Q_OBJECT

private slots:
    void crcOfKnownFrame();
    void registerMap();
    void refusedRequests_data();
    void refusedRequests();
    void commandRegisterBusy();
    void settingsCommands_data();
    void settingsCommands();
    void otherCommands();
    void pictureUpload_data();
    void pictureUpload();
    void incompletePicture_data();
    void incompletePicture();
    void temporaryPictureAndReboot();
    void addressAndSpeedChange();
    void displaysShareTheBus();
    void faults_data();
    void faults();
    void silentRequestIsNotActedOn();
    void lateAnswerStaysOnTheLine();
    void ignoredCommand();
    void requestHook();
    void observer();
    void frameAt_data();
    void frameAt();
    void requestFraming_data();
    void requestFraming();
    void stopWhileNoiseKeepsComing();
    void reopenManyTimes();
    void wireTime();
    void link();
    void stateFile();
    void stateFileRefused_data();
    void stateFileRefused();
};

void TestDisplaySim::crcOfKnownFrame()
{
    // Read holding register 0, count 1 at slave 1: the classic frame 01 03 00 00 00 01 84 0A.
    sim::rtu::Bytes frame{0x01, 0x03, 0x00, 0x00, 0x00, 0x01};
    // The CRC goes after the six bytes, low byte 0x84 first.
    sim::rtu::append_crc(frame);
    QCOMPARE(frame, (sim::rtu::Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
    QVERIFY(sim::rtu::crc_ok(frame));
    // Changing one data byte must make the same CRC fail.
    frame[3] = 1;
    QVERIFY(!sim::rtu::crc_ok(frame));
}

// Input register 1 packs the address and the reported baud index, 17 × 256 + 3, not the baud index
// 7. Register 2 packs status and control bytes as 0x025A.
void TestDisplaySim::registerMap()
{
    sim::DisplayOptions options;
    sim::DisplayState& state = options.state;
    state.address = 17;
    state.baud_index = 7;
    // The display keeps answering at baud index 7; only register 1 shows 3.
    state.reported_baud_index = 3;
    state.status_byte = 0b10;
    state.control_byte = 0x5A;
    state.identity = {4, 5, 6789, 203};
    for (size_t i = 0; i < state.settings.size(); ++i)
        state.settings[i] = static_cast<uint16_t>(100 + i);
    state.temperature_raw = 60001;
    state.clock_settings = {1, 2, 1, 10, 20, 30};
    state.picture_input1 = {50, QByteArray(50 * 48, '\x11')};
    state.picture_input2 = {};
    Bench bench({options});

    // One value per input register from 1 to 36: 9 header registers, 16 settings from register 10,
    // registers 26..28 (0 and the two picture widths), 29, the temperature at 30 and six clock
    // settings at 31..36.
    std::vector<uint16_t> expected{17 * 256 + 3, 0x025A, 4, 5, 6789, 203, 0, 0, 0};
    for (int i = 0; i < 16; ++i)
        expected.push_back(static_cast<uint16_t>(100 + i));
    expected.insert(expected.end(), {0, 50, 0, 0, 60001, 1, 2, 1, 10, 20, 30});

    Client client(bench.link(), 115200, 17);
    std::vector<uint16_t> values;
    QCOMPARE(client.read_input(1, 36, &values), 0);
    QCOMPARE(values, expected);
    // Registers 30..36 are elements 29..35 of the full read, so a read from the middle must give
    // the same values.
    QCOMPARE(client.read_input(30, 7, &values), 0);
    QCOMPARE(values, std::vector<uint16_t>(expected.begin() + 29, expected.end()));

    uint16_t command_register = 99;
    // With no command running, the command register reads 0.
    QCOMPARE(client.read_holding(7, &command_register), 0);
    QCOMPARE(command_register, uint16_t(0));
}

void TestDisplaySim::refusedRequests_data()
{
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("address");
    // Reads use only the size of `values` as their count; writes send them.
    QTest::addColumn<std::vector<uint16_t>>("values");  // count for reads: values.size()
    QTest::addColumn<int>("error");

    const std::vector<uint16_t> one{0};
    QTest::newRow("input register 0") << 4 << 0 << one << EMBXILADD;
    // Eight registers from 30 would reach 37, one past the last input register.
    QTest::newRow("input registers past 36") << 4 << 30 << std::vector<uint16_t>(7 + 1) << EMBXILADD;
    QTest::newRow("holding register 1 read") << 3 << 1 << one << EMBXILADD;
    QTest::newRow("data block read") << 3 << 10 << one << EMBXILADD;
    QTest::newRow("two holding registers from 7") << 3 << 7 << std::vector<uint16_t>(2) << EMBXILADD;
    QTest::newRow("write holding register 2") << 6 << 2 << one << EMBXILADD;
    // The data block is 96 registers from 10 to 105, one chunk's worth, so 106 is outside it.
    QTest::newRow("write past the data block") << 6 << 106 << one << EMBXILADD;
    QTest::newRow("several across 105 and 106") << 16 << 104 << std::vector<uint16_t>(3) << EMBXILADD;
    QTest::newRow("several from 9") << 16 << 9 << std::vector<uint16_t>(2) << EMBXILADD;
    // Register 1 takes address × 256 + baud index. Index 8 is above the range and index 1 below
    // the lowest accepted, so both give an illegal value rather than an illegal address.
    QTest::newRow("baud index 8") << 6 << 1 << std::vector<uint16_t>{5 * 256 + 8} << EMBXILVAL;
    QTest::newRow("baud index 1") << 6 << 1 << std::vector<uint16_t>{5 * 256 + 1} << EMBXILVAL;
    QTest::newRow("address 0") << 6 << 1 << std::vector<uint16_t>{0 * 256 + 7} << EMBXILVAL;
    QTest::newRow("read coils") << 1 << 0 << one << EMBXILFUN;
}

void TestDisplaySim::refusedRequests()
{
    QFETCH(int, function);
    QFETCH(int, address);
    QFETCH(std::vector<uint16_t>, values);
    QFETCH(int, error);

    Bench bench;
    Client client(bench.link(), 115200, 1);
    const int count = static_cast<int>(values.size());
    // Only the function codes listed in the data rows are handled.
    switch (function) {
    case 1: QCOMPARE(client.read_bits(address), error); break;
    case 3: QCOMPARE(client.read_holding(address, nullptr, count), error); break;
    case 4: QCOMPARE(client.read_input(address, count), error); break;
    case 6: QCOMPARE(client.write(address, values[0]), error); break;
    case 16: QCOMPARE(client.write(address, values), error); break;
    }
    // A refused request must leave address and baud index at their defaults.
    const sim::DisplayState state = bench.display().state();
    QCOMPARE(state.address, 1);
    QCOMPARE(state.baud_index, 7);
    // libmodbus numbers its exception errnos in a row from EMBXILFUN. Illegal value thus gives 3,
    // illegal address 2 and illegal function 1, the codes the display sent.
    QCOMPARE(bench.display().requests().back().exception_code, error - EMBXILFUN + 1);
}

void TestDisplaySim::commandRegisterBusy()
{
    sim::DisplayOptions options;
    options.busy_reads = 3;
    Bench bench({options});
    Client client(bench.link(), 115200, 1);

    // Returns the register value, or the negated errno, so errors and values fit in one list.
    const auto read_register = [&client] {
        uint16_t value = 0xFFFF;
        const int error = client.read_holding(7, &value);
        return error == 0 ? int(value) : -error;
    };
    QCOMPARE(client.command(24), 0);
    // Braced lists evaluate their elements left to right, so these five reads happen in the order
    // listed. Three reads show the busy code 24 (busy_reads is 3), then it falls to 0.
    QCOMPARE((std::vector<int>{read_register(), read_register(), read_register(), read_register(), read_register()}),
             (std::vector<int>{24, 24, 24, 0, 0}));

    // Scripted values come first; then the countdown of the next command.
    bench.display().script_command_register({3, 0, 7});
    // The three scripted values are used up before the countdown for 25 begins.
    QCOMPARE(client.command(25), 0);
    QCOMPARE((std::vector<int>{read_register(), read_register(), read_register(), read_register(), read_register(),
                               read_register(), read_register()}),
             (std::vector<int>{3, 0, 7, 25, 25, 25, 0}));

    // `options` still has busy_reads 3. With busy_forever set, the register never returns to 0
    // however often it is read.
    options.busy_forever = true;
    bench.display().set_options(options);
    for (int i = 0; i < 10; ++i)
        QVERIFY(read_register() > 0);
}

void TestDisplaySim::settingsCommands_data()
{
    QTest::addColumn<int>("input");
    QTest::newRow("input 1") << 1;
    QTest::newRow("input 2") << 2;
}

void TestDisplaySim::settingsCommands()
{
    QFETCH(int, input);
    Bench bench;
    const sim::DisplayState before = bench.display().state();
    Client client(bench.link(), 115200, 1);

    // Words 500..518 make every settings word recognisable by its position.
    std::vector<uint16_t> block;
    for (int i = 0; i < 19; ++i)
        block.push_back(static_cast<uint16_t>(500 + i));
    QCOMPARE(client.write(10, block), 0);
    QCOMPARE(client.command(static_cast<uint16_t>(input)), 0);

    std::array<uint16_t, 19> expected = before.settings;
    // Words 0, 1, 14 and 15 are taken for both inputs.
    for (const int word : {0, 1, 14, 15})
        expected[word] = block[word];
    // Input 1 takes words 2..7, input 2 takes words 8..13, and the rest keep their earlier values.
    // For input 2, words 8..13 become 508..513.
    const int first = input == 1 ? 2 : 8;
    for (int word = first; word < first + 6; ++word)
        expected[word] = block[word];
    // The widths are those of the stored pictures, never the ones written.
    expected[16] = 0;
    expected[17] = static_cast<uint16_t>(before.picture_input1.width);
    expected[18] = static_cast<uint16_t>(before.picture_input2.width);

    const sim::DisplayState after = bench.display().state();
    QCOMPARE(after.settings, expected);
    // Words 14 and 15 of the block (514, 515) also become the power threshold and the per-IC power
    // consumption.
    QCOMPARE(after.power_threshold, uint16_t(514));
    QCOMPARE(after.one_led_ic_power_consumption, uint16_t(515));
    std::array<uint16_t, 19> sent{};
    std::copy(block.begin(), block.end(), sent.begin());
    // The last block is kept exactly as sent, including words 16..18, even though those are not
    // stored.
    QCOMPARE(bench.display().last_settings_block(), sent);
    QCOMPARE(bench.display().last_settings_command(), input);
    QCOMPARE(bench.display().commands(), std::vector<int>{input});

    std::vector<uint16_t> registers;
    QCOMPARE(client.read_input(10, 19, &registers), 0);
    QCOMPARE(registers, std::vector<uint16_t>(expected.begin(), expected.end()));
}

void TestDisplaySim::otherCommands()
{
    Bench bench;
    Client client(bench.link(), 115200, 1);
    sim::Display& display = bench.display();
    const sim::DisplayState defaults = display.state();
    std::vector<uint16_t> values;

    // Command 3 copies four data-block words into the identity, read back as input registers 3..6.
    QCOMPARE(client.write(10, std::vector<uint16_t>{7, 8, 4321, 205}), 0);
    QCOMPARE(client.command(3), 0);
    QCOMPARE(client.read_input(3, 4, &values), 0);
    QCOMPARE(values, (std::vector<uint16_t>{7, 8, 4321, 205}));

    // Command 30 takes registers 10 and 11 as power threshold and per-IC consumption, read back as
    // input registers 24 and 25.
    QCOMPARE(client.write(10, uint16_t(1400)), 0);
    QCOMPARE(client.write(11, uint16_t(25)), 0);
    QCOMPARE(client.command(30), 0);
    QCOMPARE(client.read_input(24, 2, &values), 0);
    QCOMPARE(values, (std::vector<uint16_t>{1400, 25}));

    // 23:59:59, clock shown in mode 2 with brightness adjustment, digits in (1, 2, 3).
    QCOMPARE(client.write(10, std::vector<uint16_t>{1, 20863, 1, 2, 1, 1, 2, 3}), 0);
    QCOMPARE(client.command(32), 0);
    QCOMPARE(client.read_input(31, 6, &values), 0);
    QCOMPARE(values, (std::vector<uint16_t>{1, 2, 1, 1, 2, 3}));

    // Command 26 takes its frequency from register 10.
    QCOMPARE(client.write(10, uint16_t(2700)), 0);
    QCOMPARE(client.command(26), 0);
    // 99 is accepted and logged like any other code.
    for (const uint16_t code : {24, 25, 7, 99})
        QCOMPARE(client.command(code), 0);

    sim::DisplayState state = display.state();
    QCOMPARE(state.clock_seconds, uint32_t(86399));
    QCOMPARE(state.buzzer_frequency, 2700);
    QVERIFY(state.buzzer_enabled);
    QVERIFY(state.display_test_mode);
    QVERIFY(state.debug_enabled);
    QCOMPARE(display.commands(), (std::vector<int>{3, 30, 32, 26, 24, 25, 7, 99}));

    // Factory defaults bring the settings back and keep the pictures; clearing the flash
    // removes the pictures as well.
    QCOMPARE(client.command(4), 0);
    state = display.state();
    QCOMPARE(state.settings, defaults.settings);
    QCOMPARE(state.power_threshold, defaults.power_threshold);
    QCOMPARE(state.picture_input2.bitmap, defaults.picture_input2.bitmap);
    // Command 6 sets both picture widths, input registers 27 and 28, to 0. The identity written by
    // command 3 survives it.
    QCOMPARE(client.command(6), 0);
    QCOMPARE(client.read_input(26, 3, &values), 0);
    QCOMPARE(values, (std::vector<uint16_t>{0, 0, 0}));
    QCOMPARE(display.state().picture_input1.width, 0);
    QCOMPARE(display.state().identity, (std::array<uint16_t, 4>{7, 8, 4321, 205}));
}

void TestDisplaySim::pictureUpload_data()
{
    QTest::addColumn<int>("input");
    QTest::addColumn<int>("width");
    QTest::newRow("input 1, 48") << 1 << 48;
    QTest::newRow("input 1, 50") << 1 << 50;
    QTest::newRow("input 2, 48") << 2 << 48;
    QTest::newRow("input 2, 50") << 2 << 50;
    // 48 fills whole chunks, 50 leaves a short last chunk, and 512 needs 128 chunks.
    QTest::newRow("input 2, 512") << 2 << 512;
}

void TestDisplaySim::pictureUpload()
{
    QFETCH(int, input);
    QFETCH(int, width);
    Bench bench;
    const sim::DisplayState before = bench.display().state();
    Client client(bench.link(), 115200, 1);

    // The seed differs per row, so each row sends its own picture.
    const QByteArray bitmap = random_bitmap(width, static_cast<unsigned>(width * 10 + input));
    send_picture(client, bitmap, input * 10, input * 10 + 2);

    const sim::DisplayState after = bench.display().state();
    const sim::Picture& stored = input == 1 ? after.picture_input1 : after.picture_input2;
    const sim::Picture& other = input == 1 ? after.picture_input2 : after.picture_input1;
    QCOMPARE(stored.width, width);
    QVERIFY(stored.bitmap == bitmap);
    // An upload to one input must leave the other input's picture as it was.
    QVERIFY(other.bitmap == (input == 1 ? before.picture_input2 : before.picture_input1).bitmap);
    QCOMPARE(after.pictures_dropped, 0);

    std::vector<uint16_t> widths;
    // Input registers 26..28 start with a zero, so widths[1] and widths[2] are the widths for
    // inputs 1 and 2.
    QCOMPARE(client.read_input(26, 3, &widths), 0);
    QCOMPARE(int(widths[static_cast<size_t>(input)]), width);
}

void TestDisplaySim::incompletePicture_data()
{
    QTest::addColumn<int>("case_number");
    QTest::newRow("last chunk missing") << 0;
    QTest::newRow("one chunk too many") << 1;
    QTest::newRow("finish without width") << 2;
    QTest::newRow("chunks of another input") << 3;
}

void TestDisplaySim::incompletePicture()
{
    QFETCH(int, case_number);
    Bench bench;
    const sim::DisplayState before = bench.display().state();
    Client client(bench.link(), 115200, 1);
    // Width 50 means 13 chunks.
    const QByteArray bitmap = random_bitmap(50, 7);

    switch (case_number) {
    case 0:
        // Skips the 13th chunk and then finishes.
        send_picture(client, bitmap, 10, 12, 1);
        break;
    case 1:
        send_picture(client, bitmap, 10, 0);
        // The data block still holds the last chunk, so another 11 takes one chunk more than the
        // width needs.
        QCOMPARE(client.command(11), 0);  // the last chunk once more
        QCOMPARE(client.command(12), 0);
        break;
    case 2:
        // Finish with no width and no chunks announced before it.
        QCOMPARE(client.command(12), 0);
        break;
    case 3:
        // The chunks are sent under code 20 for input 2, then finished with code 12 for input 1.
        send_picture(client, bitmap, 20, 0);
        QCOMPARE(client.command(12), 0);
        break;
    }
    const sim::DisplayState after = bench.display().state();
    // Each broken upload leaves picture 1 as it was and counts one dropped picture.
    QCOMPARE(after.picture_input1.width, before.picture_input1.width);
    QVERIFY(after.picture_input1.bitmap == before.picture_input1.bitmap);
    QCOMPARE(after.pictures_dropped, 1);
}

void TestDisplaySim::temporaryPictureAndReboot()
{
    // With picture_dir set, the bus keeps PNG files of the pictures there. input1.png exists from
    // the start.
    QTemporaryDir pictures;
    sim::BusOptions options;
    options.picture_dir = pictures.path();
    Bench bench({sim::DisplayOptions{}}, options);
    const sim::DisplayState before = bench.display().state();
    Client client(bench.link(), 115200, 1);
    const QString temporary_file = pictures.filePath("temporary.png");
    QVERIFY(QFile::exists(pictures.filePath("input1.png")));
    QVERIFY(!QFile::exists(temporary_file));

    QByteArray red;
    // 48 × 16 red pixels of three bytes each make 2304 bytes, which is width 48.
    for (int i = 0; i < 48 * 16; ++i)
        red.append("\xff\x00\x00", 3);
    // Finish code 23 makes the picture temporary and leaves stored picture 1 unchanged.
    send_picture(client, red, 10, 23);
    sim::DisplayState state = bench.display().state();
    QVERIFY(state.temporary_picture.bitmap == red);
    QVERIFY(state.picture_input1.bitmap == before.picture_input1.bitmap);
    // The files follow just after the answer has left.
    QTRY_COMPARE(QImage(temporary_file).size(), QSize(48, 16));
    QCOMPARE(QImage(temporary_file).pixel(47, 15), qRgb(255, 0, 0));

    // A picture half sent before the restart is abandoned with the temporary one, and the
    // siren falls silent.
    QCOMPARE(client.write(10, uint16_t(2500)), 0);
    QCOMPARE(client.command(26), 0);
    QCOMPARE(client.command(24), 0);
    send_picture(client, random_bitmap(48, 3), 10, 0, 2);
    QCOMPARE(client.command(5), 0);
    QCOMPARE(client.command(12), 0);
    state = bench.display().state();
    QCOMPARE(state.temporary_picture.width, 0);
    QCOMPARE(state.reboots, 1);
    QCOMPARE(state.pictures_dropped, 1);
    QVERIFY(!state.buzzer_enabled);
    QCOMPARE(state.buzzer_frequency, 0);
    QVERIFY(state.picture_input1.bitmap == before.picture_input1.bitmap);
    QTRY_VERIFY(!QFile::exists(temporary_file));

    // A complete upload after the restart is stored again, and input1.png turns red.
    send_picture(client, red, 10, 12);
    QTRY_COMPARE(QImage(pictures.filePath("input1.png")).pixel(0, 0), qRgb(255, 0, 0));
}

void TestDisplaySim::addressAndSpeedChange()
{
    Bench bench;
    // The Client only stores its settings and opens the port per request. It can be made before
    // the change and used after it.
    Client old_link(bench.link(), 115200, 1, SILENCE_TIMEOUT_MS);
    // 5 × 256 + 5 asks for address 5 at baud index 5.
    QCOMPARE(Client(bench.link(), 115200, 1).write(1, uint16_t(5 * 256 + 5)), 0);  // the answer came at the old address and speed
    QCOMPARE(bench.display().state().address, 5);             // and the change followed it at once
    QCOMPARE(bench.display().state().baud_index, 5);

    // The old address and speed now get no answer.
    QCOMPARE(old_link.read_input(1, 1), ETIMEDOUT);
    Client new_address_old_speed(bench.link(), 115200, 5, SILENCE_TIMEOUT_MS);
    // The new address at the old speed stays silent too. Only 19200 with address 5 is answered.
    QCOMPARE(new_address_old_speed.read_input(1, 1), ETIMEDOUT);
    Client new_link(bench.link(), 19200, 5);
    std::vector<uint16_t> values;
    QCOMPARE(new_link.read_input(1, 1, &values), 0);
    QCOMPARE(values[0], uint16_t(5 * 256 + 5));
}

void TestDisplaySim::displaysShareTheBus()
{
    // Three displays: address 1 and address 2 at 115200, and a second address 1 at 9600.
    Bench bench({display_at(1, 7), display_at(2, 7), display_at(1, 4)});
    const auto register1 = [&bench](int baud, int slave, int timeout_ms = ANSWER_TIMEOUT_MS) {
        std::vector<uint16_t> values;
        const int error = Client(bench.link(), baud, slave, timeout_ms).read_input(1, 1, &values);
        return error == 0 ? int(values[0]) : -error;
    };
    // Both address-1 displays answer, each only at its own speed.
    QCOMPARE(register1(115200, 1), 1 * 256 + 7);
    QCOMPARE(register1(115200, 2), 2 * 256 + 7);
    QCOMPARE(register1(9600, 1), 1 * 256 + 4);
    QCOMPARE(register1(9600, 2, SILENCE_TIMEOUT_MS), -ETIMEDOUT);
    QCOMPARE(register1(115200, 3, SILENCE_TIMEOUT_MS), -ETIMEDOUT);
    QCOMPARE(register1(4800, 1, SILENCE_TIMEOUT_MS), -ETIMEDOUT);
    // display(2) is the 9600 one. It recorded only the one request sent at its speed.
    QCOMPARE(bench.display(2).requests().size(), size_t(1));

    // A broadcast acts on every display at that speed and gets no answer (libmodbus
    // 3.1.6 waits for one all the same).
    QCOMPARE(Client(bench.link(), 115200, 0, SILENCE_TIMEOUT_MS).command(24), ETIMEDOUT);
    QVERIFY(bench.display(0).state().buzzer_enabled);
    QVERIFY(bench.display(1).state().buzzer_enabled);
    QVERIFY(!bench.display(2).state().buzzer_enabled);
    QCOMPARE(bench.display(0).requests().back().slave, 0);
}

void TestDisplaySim::faults_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<int>("first_error");
    QTest::addColumn<int>("second_error");

    // The first six values index `scripts` in `faults`. The last four set options instead.
    enum { SCRIPT_SILENT, SCRIPT_BAD_CRC, SCRIPT_WRONG_SLAVE, SCRIPT_WRONG_FUNCTION, SCRIPT_SHORT, SCRIPT_EXCEPTION,
           SILENT_AFTER_1, BAD_CRC_AFTER_1, EXCEPTION_REGISTER_2, SILENT };
    QTest::newRow("scripted silent") << int(SCRIPT_SILENT) << ETIMEDOUT << 0;
    QTest::newRow("scripted bad CRC") << int(SCRIPT_BAD_CRC) << EMBBADCRC << 0;
    QTest::newRow("scripted wrong slave") << int(SCRIPT_WRONG_SLAVE) << EMBBADSLAVE << 0;
    QTest::newRow("scripted wrong function") << int(SCRIPT_WRONG_FUNCTION) << EMBBADDATA << 0;
    QTest::newRow("scripted short answer") << int(SCRIPT_SHORT) << ETIMEDOUT << 0;
    // Exception code 6 reaches libmodbus as EMBXSBUSY.
    QTest::newRow("scripted exception 6") << int(SCRIPT_EXCEPTION) << EMBXSBUSY << 0;
    QTest::newRow("silent after 1") << int(SILENT_AFTER_1) << 0 << ETIMEDOUT;
    QTest::newRow("bad CRC after 1") << int(BAD_CRC_AFTER_1) << 0 << EMBBADCRC;
    // exception_code 4 comes back as EMBXSFAIL for every read that covers register 2.
    QTest::newRow("exception for register 2") << int(EXCEPTION_REGISTER_2) << EMBXSFAIL << EMBXSFAIL;
    // silent_after 0 silences every answer.
    QTest::newRow("silent") << int(SILENT) << ETIMEDOUT << ETIMEDOUT;
}

void TestDisplaySim::faults()
{
    QFETCH(int, setup);
    QFETCH(int, first_error);
    QFETCH(int, second_error);

    using F = sim::ReplyFault;
    const std::vector<sim::ScriptedReply> scripts{{F::Silent}, {F::BadCrc}, {F::WrongSlave}, {F::WrongFunction},
                                                  {F::ShortAnswer}, {F::Exception, 6}};
    sim::DisplayOptions options;
    if (setup == 6)
        options.silent_after = 1;
    if (setup == 7)
        options.bad_crc_after = 1;
    if (setup == 8) {
        options.exception_register = 2;
        options.exception_code = 4;
    }
    if (setup == 9)
        options.silent_after = 0;
    Bench bench({options});
    // A script applies to one request, so only the first read meets the fault.
    if (setup < int(scripts.size()))
        bench.display().script_replies({scripts[static_cast<size_t>(setup)]});

    // The short timeout is used where an error is expected, because every ETIMEDOUT costs the
    // whole wait. Each read covers registers 1 and 2.
    const auto read = [&bench](int expected_error) {
        return Client(bench.link(), 115200, 1, expected_error == 0 ? ANSWER_TIMEOUT_MS : SILENCE_TIMEOUT_MS)
            .read_input(1, 2);
    };
    QCOMPARE(read(first_error), first_error);
    QCOMPARE(read(second_error), second_error);
    // Every request reached the display, whatever became of its answer.
    QCOMPARE(bench.display().requests().size(), size_t(2));
    if (setup == 8)
        QCOMPARE(Client(bench.link(), 115200, 1).read_input(1, 1), 0);
}

void TestDisplaySim::silentRequestIsNotActedOn()
{
    Bench bench;
    // Scripted replies are used up one per request: the first is silent, the second has a bad CRC.
    bench.display().script_replies({{sim::ReplyFault::Silent}, {sim::ReplyFault::BadCrc}});
    QCOMPARE(Client(bench.link(), 115200, 1, SILENCE_TIMEOUT_MS).command(24), ETIMEDOUT);
    QVERIFY(!bench.display().state().buzzer_enabled);
    QCOMPARE(Client(bench.link(), 115200, 1).command(24), EMBBADCRC);  // heard and done; only the answer was spoilt
    QVERIFY(bench.display().state().buzzer_enabled);
    // Only the request with the spoilt answer was logged as a command; the silent one was not.
    QCOMPARE(bench.display().commands(), std::vector<int>{24});
}

void TestDisplaySim::lateAnswerStaysOnTheLine()
{
    sim::DisplayOptions options;
    // The late answer comes 300 ms after the request, well past the client's 150 ms timeout.
    options.late_answer_after = 0;  // the first request's answer, once
    options.late_answer_ms = 300;
    Bench bench({options});
    std::atomic<int> answered{0};
    // The observer runs on each answered request, so `answered` counts the answers sent.
    bench.display().set_observer([&answered](const sim::Request* request) {
        if (request)
            ++answered;
    });
    QCOMPARE(Client(bench.link(), 115200, 1, SILENCE_TIMEOUT_MS).read_input(1, 1), ETIMEDOUT);
    // Waits for the late answer to leave before anything else goes on the line.
    QTRY_COMPARE(answered.load(), 1);

    // As on a real line, the next request neither takes it back nor empties the line:
    // a master that does not discard it reads it before its own answer.
    RawPort port(bench.link());
    port.send(read_input_frame(1, 2, 1));
    QTRY_COMPARE(answered.load(), 2);  // read only once the display has taken the request
    // The stale answer to register 1 (1 × 256 + 7) comes first, then the answer for register 2.
    sim::rtu::Bytes expected = sim::rtu::read_answer(1, 4, {1 * 256 + 7});
    const sim::rtu::Bytes own = sim::rtu::read_answer(1, 4, {0 * 256 + 1});  // status and control bytes
    expected.insert(expected.end(), own.begin(), own.end());
    QCOMPARE(port.receive(expected.size()), expected);
    QCOMPARE(bench.display().requests().size(), size_t(2));
    QCOMPARE(bench.display().requests()[0].fault, sim::ReplyFault::Late);
    QCOMPARE(bench.display().requests()[1].fault, sim::ReplyFault::None);
    // `answered` is destroyed before the bus, so the observer must be removed before this test
    // ends.
    bench.display().set_observer({});
}

void TestDisplaySim::ignoredCommand()
{
    sim::DisplayOptions options;
    options.ignored_command = 30;
    Bench bench({options});
    Client client(bench.link(), 115200, 1);
    const sim::DisplayState before = bench.display().state();
    std::vector<uint16_t> values;

    // Answered as if done, logged, and without effect: the read-back keeps the old value.
    QCOMPARE(client.write(10, std::vector<uint16_t>{1400, 25}), 0);
    QCOMPARE(client.command(30), 0);
    QCOMPARE(client.read_input(24, 2, &values), 0);
    QCOMPARE(values, (std::vector<uint16_t>{before.power_threshold, before.one_led_ic_power_consumption}));
    QCOMPARE(bench.display().state().power_threshold, before.power_threshold);
    // Other commands are acted on as ever.
    QCOMPARE(client.write(10, std::vector<uint16_t>{7, 8, 4321, 205}), 0);
    QCOMPARE(client.command(3), 0);
    QCOMPARE(bench.display().state().identity, (std::array<uint16_t, 4>{7, 8, 4321, 205}));
    QCOMPARE(bench.display().commands(), (std::vector<int>{30, 3}));
}

void TestDisplaySim::requestHook()
{
    Bench bench;
    sim::Display& display = bench.display();
    // The hook is called for each request addressed to this display before it is answered.
    // Scripting a silent reply inside it silences that same request.
    std::vector<sim::Request> seen;  // written on the bus thread, read after the requests
    display.set_request_hook([&display, &seen](const sim::Request& request) {
        seen.push_back(request);
        // reboots is 0 only before command 5, so only the first multi-register write is silenced.
        if (request.function == 16 && display.state().reboots == 0)
            display.script_replies({{sim::ReplyFault::Silent}});  // this very request
    });

    Client client(bench.link(), 115200, 1);
    QCOMPARE(client.write(10, uint16_t(48)), 0);
    QCOMPARE(Client(bench.link(), 115200, 1, SILENCE_TIMEOUT_MS).write(10, std::vector<uint16_t>{1, 2, 3}), ETIMEDOUT);
    // No display has address 2, so the hook never sees this request.
    QCOMPARE(Client(bench.link(), 115200, 2, SILENCE_TIMEOUT_MS).write(10, uint16_t(1)), ETIMEDOUT);  // not ours
    QCOMPARE(client.command(5), 0);
    QCOMPARE(client.write(10, std::vector<uint16_t>{1, 2, 3}), 0);
    // Removed before the last command 5, so that one is not recorded. `seen` has four entries: the
    // single write, the silenced write, the first command 5, and the write after the restart.
    display.set_request_hook({});
    QCOMPARE(client.command(5), 0);

    QCOMPARE(seen.size(), size_t(4));
    QCOMPARE(seen[1].values, (std::vector<uint16_t>{1, 2, 3}));
    QCOMPARE(seen[2].values, std::vector<uint16_t>{5});
}

void TestDisplaySim::observer()
{
    Bench bench;
    sim::Display& display = bench.display();
    struct Seen {
        int function;       // 0: a change made by no request
        int address_then;   // the display's address when it was told
        // Compares both fields, so QCOMPARE can check the list of Seen entries.
        bool operator==(const Seen& other) const { return function == other.function && address_then == other.address_then; }
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    // Copies the list under the lock, because the observer fills it from another thread.
    const auto seen_now = [&] {
        const std::lock_guard<std::mutex> lock(mutex);
        return seen;
    };
    display.set_observer([&](const sim::Request* request) {
        // The state is read when the observer runs. That shows whether a change was already in
        // place when it was told.
        const int address = display.state().address;
        const std::lock_guard<std::mutex> lock(mutex);
        seen.push_back({request ? request->function : 0, address});
    });

    // Told once the request was acted on and answered: the new address is in place.
    QCOMPARE(Client(bench.link(), 115200, 1).write(1, uint16_t(5 * 256 + 7)), 0);
    QTRY_COMPARE(seen_now().size(), size_t(1));
    // update_state changes the state with no request, so the observer gets null and records
    // function 0.
    display.update_state([](sim::DisplayState& state) { state.status_byte = 0b10; });
    QCOMPARE(Client(bench.link(), 115200, 1, SILENCE_TIMEOUT_MS).read_input(1, 1), ETIMEDOUT);  // not its address now
    // The observer is removed before the read at address 5, so that read is not recorded.
    display.set_observer({});
    std::vector<uint16_t> values;
    QCOMPARE(Client(bench.link(), 115200, 5).read_input(2, 1, &values), 0);

    // The write is function 6, and address 5 was already in place when it was told.
    QCOMPARE(seen_now(), (std::vector<Seen>{{6, 5}, {0, 5}}));
    // Input register 2 holds the status byte in its high half.
    QCOMPARE(values[0] >> 8, 0b10);
}

void TestDisplaySim::frameAt_data()
{
    using sim::rtu::Bytes;
    QTest::addColumn<Bytes>("bytes");
    QTest::addColumn<int>("length");

    const Bytes read = read_input_frame(1, 1, 1);
    Bytes read_and_more = read;
    // Three bytes of a further request follow a complete frame. Only the first 8 bytes count.
    read_and_more.insert(read_and_more.end(), {0x01, 0x04, 0x00});
    Bytes read_bad_crc = read;
    read_bad_crc.back() ^= 0x01;
    // Function 16 writing 2 registers from 10: a 7-byte head, 4 data bytes and a CRC make 13
    // bytes.
    Bytes write_several{0x01, 0x10, 0x00, 0x0A, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02};
    sim::rtu::append_crc(write_several);
    // A byte count of 248 would make a frame of 257 bytes: no frame starts here.
    const Bytes write_too_long{0x01, 0x10, 0x00, 0x0A, 0x00, 0x7C, 248};
    Bytes unknown_short{0x01, 0x41, 0x07};
    sim::rtu::append_crc(unknown_short);
    const Bytes unknown_300 = no_frame_from_first_byte(300);

    // 0 means more bytes are needed, -1 means no frame can start at the first byte, and any other
    // value is the frame's length.
    QTest::newRow("one byte") << Bytes{0x01} << 0;
    QTest::newRow("read, whole") << read << 8;
    QTest::newRow("read, more bytes behind") << read_and_more << 8;
    QTest::newRow("read, one byte missing") << Bytes(read.begin(), read.end() - 1) << 0;
    // A read has a fixed length of 8, so a wrong CRC there means no frame at all rather than a
    // wait for more.
    QTest::newRow("read, wrong CRC") << read_bad_crc << -1;
    QTest::newRow("write of several, whole") << write_several << 13;
    QTest::newRow("write of several, head only") << Bytes(write_several.begin(), write_several.begin() + 6) << 0;
    QTest::newRow("write of several, longer than any frame") << write_too_long << -1;
    // For an unknown function the length is wherever a CRC first matches, here after 5 bytes.
    QTest::newRow("unknown function, CRC after 5 bytes") << unknown_short << 5;
    // Up to 255 bytes without a match, a CRC could still come, so the answer is 0.
    QTest::newRow("unknown function, no CRC in 255 bytes") << Bytes(unknown_300.begin(), unknown_300.begin() + 255) << 0;
    // 256 bytes is the longest frame, so no match by then gives -1.
    QTest::newRow("unknown function, no CRC in 256 bytes") << Bytes(unknown_300.begin(), unknown_300.begin() + 256) << -1;
    QTest::newRow("unknown function, CRC at 256 bytes") << with_crc_at(unknown_300, 256) << 256;
    // Only bytes 256 and 257 change, so the first 256 bytes still have no match.
    QTest::newRow("unknown function, CRC only at 258 bytes") << with_crc_at(unknown_300, 258) << -1;
}

void TestDisplaySim::frameAt()
{
    QFETCH(sim::rtu::Bytes, bytes);
    QFETCH(int, length);
    QCOMPARE(sim::rtu::frame_at(bytes.data(), bytes.size()), length);
}

void TestDisplaySim::requestFraming_data()
{
    using sim::rtu::Bytes;
    QTest::addColumn<Bytes>("before");  // sent just before the request, with no silence between

    // A read with its last CRC byte flipped, sent right before the good read.
    Bytes corrupt = read_input_frame(1, 1, 1);
    corrupt.back() ^= 0x01;
    // 64 KiB is far more than the pseudo-terminal buffers. With the unknown function code at byte
    // 1, no frame can be sized except by a matching CRC.
    Bytes unknown_function = noise(64 * 1024, 5);
    unknown_function[1] = 0x41;

    QTest::newRow("nothing") << Bytes{};
    QTest::newRow("a request with a wrong CRC") << corrupt;
    // Only the silence after the request ends the frame that this head announces.
    QTest::newRow("head of a frame that never completes") << Bytes{0x01, 0x10, 0x00, 0x0A, 0x00, 0x32, 100};
    // Slave 5 with the unknown function 0x41, followed by three bytes.
    QTest::newRow("a few bytes of noise") << Bytes{0x05, 0x41, 0x22, 0x33, 0x10};
    QTest::newRow("64 KiB of noise from an unknown function code") << unknown_function;
}

void TestDisplaySim::requestFraming()
{
    QFETCH(sim::rtu::Bytes, before);
    sim::BusOptions options;
    // 20 ms of silence ends a frame that was never completed.
    options.partial_frame_timeout_ms = 20;
    Bench bench({sim::DisplayOptions{}}, options);
    RawPort port(bench.link());

    sim::rtu::Bytes bytes = before;
    // The request always comes last and reads register 1, which must be answered whatever came
    // before it.
    const sim::rtu::Bytes request = read_input_frame(1, 1, 1);
    bytes.insert(bytes.end(), request.begin(), request.end());
    // The display reads while this is written, so a write larger than the line's buffer
    // goes on in a thread of its own.
    std::thread writer([&port, &bytes] {
        // Partial writes are resumed at the first byte not yet written. A write that fails or
        // writes nothing ends the thread.
        for (size_t written = 0; written < bytes.size();) {
            const ssize_t count = ::write(port.fd(), bytes.data() + written, bytes.size() - written);
            if (count <= 0)
                return;
            written += static_cast<size_t>(count);
        }
    });
    // The bound only turns a display that never answers into a failure instead of a hang.
    const sim::rtu::Bytes answer = port.receive(7, 30000);
    writer.join();

    QCOMPARE(answer, sim::rtu::read_answer(1, 4, {1 * 256 + 7}));
    const std::vector<sim::Request> requests = bench.display().requests();
    // Nothing before the request may be recorded as a request of its own.
    QCOMPARE(requests.size(), size_t(1));
    QCOMPARE(requests[0].function, 4);
}

void TestDisplaySim::stopWhileNoiseKeepsComing()
{
    Bench bench;
    // Non-blocking, so the writer sees EAGAIN when the line is full instead of blocking past the
    // bus's stop.
    RawPort port(bench.link(), O_NONBLOCK);
    std::atomic<bool> writing{true};
    std::atomic<size_t> written{0};
    std::thread writer([&] {
        sim::rtu::Bytes bytes = noise(4096, 9);
        // With the unknown function code at byte 1, the receiver can only size a frame by a
        // matching CRC.
        bytes[1] = 0x41;
        while (writing) {
            const ssize_t count = ::write(port.fd(), bytes.data(), bytes.size());
            // Each write resends the whole 4096-byte block. `written` counts what was accepted,
            // partial writes included.
            if (count > 0) {
                written += static_cast<size_t>(count);
                continue;
            }
            if (errno != EAGAIN)
                return;  // the display has gone
            // Waits at most 10 ms for room, then tries again, so the loop still sees `writing`
            // turn false.
            pollfd writable{port.fd(), POLLOUT, 0};
            ::poll(&writable, 1, 10);
        }
    });
    // Far more than the line holds: the display has been reading noise for a while.
    QTRY_VERIFY_WITH_TIMEOUT(written >= 256 * 1024, 60000);

    bench.bus->stop();  // with the noise still coming
    writing = false;
    writer.join();
    // Stopping removes the link even while input keeps arriving.
    QVERIFY(!QFileInfo(bench.link()).isSymLink());
    // Noise never names slave 0 or 1, so nothing it held counts as a request.
    QVERIFY(bench.display().requests().empty());
}

void TestDisplaySim::reopenManyTimes()
{
    Bench bench({display_at(1, 7), display_at(2, 4)});
    Client fast(bench.link(), 115200, 1);
    Client slow(bench.link(), 9600, 2);
    // 200 requests alternate between the two speeds, each opening and closing the port, 100 per
    // display.
    for (int i = 0; i < 200; ++i) {
        std::vector<uint16_t> values;
        Client& client = i % 2 == 0 ? fast : slow;
        QCOMPARE(client.read_input(1, 1, &values), 0);
        QCOMPARE(values[0], uint16_t(i % 2 == 0 ? 1 * 256 + 7 : 2 * 256 + 4));
    }
}

void TestDisplaySim::wireTime()
{
    sim::BusOptions options;
    // wire_time makes the bus take as long as a real line would at the chosen speed.
    options.wire_time = true;
    Bench bench({display_at(1, 5)}, options);
    Client client(bench.link(), 19200, 1);

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(client.read_input(1, 36), 0);
    const qint64 elapsed_ns = timer.nsecsElapsed();
    // Request 8 bytes, answer 5 + 72; 11 bits each, and 3.5 characters of silence twice.
    const qint64 line_ns = (85LL * 11 + 77) * 1'000'000'000LL / 19200;
    QVERIFY2(elapsed_ns >= line_ns, qPrintable(QString("%1 ns < %2 ns").arg(elapsed_ns).arg(line_ns)));
}

void TestDisplaySim::link()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("ttyDisplay");
    // A dangling link at the path, which start() must replace.
    QVERIFY(QFile::link("/nonexistent/pts", path));  // left by a simulator that died
    {
        sim::BusOptions options;
        options.link_path = path;
        sim::VirtualBus bus(options);
        bus.add_display({});
        bus.start();
        // The bus points the link at its pseudo-terminal under /dev/pts.
        QVERIFY(QFile::symLinkTarget(path).startsWith("/dev/pts/"));
        QCOMPARE(Client(path, 115200, 1).read_input(1, 1), 0);
        bus.stop();
        QVERIFY(!QFileInfo(path).isSymLink());
        // A second stop() is allowed once the bus has already stopped.
        bus.stop();
    }

    QFile regular(path);
    QVERIFY(regular.open(QIODevice::WriteOnly));
    regular.write("keep");
    regular.close();
    sim::BusOptions options;
    options.link_path = path;
    sim::VirtualBus refused(options);
    // start() throws rather than replace a regular file at the link path. The file's contents are
    // left as they were.
    QVERIFY_EXCEPTION_THROWN(refused.start(), std::runtime_error);
    QVERIFY(regular.open(QIODevice::ReadOnly));
    QCOMPARE(regular.readAll(), QByteArray("keep"));
}

void TestDisplaySim::stateFile()
{
    const QString example = qEnvironmentVariable("LUMTA_SOURCE_DIR") + "/sim/example_state.json";
    const sim::DisplayState state = sim::load_display_state(example);
    // The example state file must load and include a picture for input 1.
    QVERIFY(state.picture_input1.width > 0);

    QTemporaryDir dir;
    QImage image(60, 20, QImage::Format_RGB32);
    image.fill(qRgb(0, 0, 255));
    QVERIFY(image.save(dir.filePath("blue.png")));
    QFile file(dir.filePath("state.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // settings[14] is 1400, but the separate power_threshold key gives 1825 and wins. settings[15]
    // gives the per-IC consumption of 25.
    file.write(R"({"address": 9, "baud_index": 4, "identity": [2, 3, 77, 104],
                  "settings": [0,1,2,3,4,5,6,7,8,9,10,11,12,13,1400,25,0,0,0],
                  "power_threshold": 1825, "temperature_raw": 65535,
                  "picture_input1": {"png": "blue.png"}, "picture_input2": {"width": 0},
                  "temporary_picture": {"width": 48, "color": [0, 255, 0]}})");
    file.close();

    const sim::DisplayState loaded = sim::load_display_state(file.fileName());
    const sim::DisplayState defaults = sim::default_display_state();
    QCOMPARE(loaded.address, 9);
    QCOMPARE(loaded.baud_index, 4);
    QCOMPARE(loaded.identity, (std::array<uint16_t, 4>{2, 3, 77, 104}));
    QCOMPARE(loaded.settings[14], uint16_t(1825));
    QCOMPARE(loaded.power_threshold, uint16_t(1825));
    QCOMPARE(loaded.one_led_ic_power_consumption, uint16_t(25));
    // Word 17 is the width of blue.png (60), not the 0 written, and word 18 is the width 0 of
    // picture 2.
    QCOMPARE(loaded.settings[17], uint16_t(60));
    QCOMPARE(loaded.settings[18], uint16_t(0));
    QCOMPARE(loaded.temperature_raw, uint16_t(65535));
    // The first pixel of the blue PNG is stored as the three bytes 00 00 ff.
    QCOMPARE(loaded.picture_input1.bitmap.mid(0, 3), QByteArray("\x00\x00\xff", 3));
    // The temporary picture has width 48, so 48 × 16 × 3 bytes. Its last pixel is the green given
    // by "color".
    QCOMPARE(loaded.temporary_picture.bitmap.mid(48 * 16 * 3 - 3), QByteArray("\x00\xff\x00", 3));
    QCOMPARE(loaded.clock_settings, defaults.clock_settings);  // keys left out keep the defaults
}

void TestDisplaySim::stateFileRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    // Each row is one kind of bad file, and load_display_state must throw std::runtime_error for
    // every one of them.
    QTest::newRow("not JSON") << QByteArray("{address: 1");
    QTest::newRow("unknown key") << QByteArray(R"({"adress": 1})");
    QTest::newRow("baud index 8") << QByteArray(R"({"baud_index": 8})");
    QTest::newRow("fraction") << QByteArray(R"({"temperature_raw": 25.3})");
    // Settings must hold 19 words, so a list of three is refused.
    QTest::newRow("short settings") << QByteArray(R"({"settings": [1, 2, 3]})");
    QTest::newRow("missing picture file") << QByteArray(R"({"picture_input1": {"png": "none.png"}})");
}

void TestDisplaySim::stateFileRefused()
{
    QFETCH(QByteArray, json);
    QTemporaryDir dir;
    QFile file(dir.filePath("state.json"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(json);
    file.close();
    // Loading must stop with an exception rather than return a partial state.
    QVERIFY_EXCEPTION_THROWN(sim::load_display_state(file.fileName()), std::runtime_error);
}

// Runs every private slot under a QCoreApplication with no GUI. The .moc include below supplies
// the meta-object code for the Q_OBJECT class declared in this file.
QTEST_GUILESS_MAIN(TestDisplaySim)
#include "tst_display_sim.moc"
