/*
 * Simulates one display on a Modbus RTU bus for tests. handle() parses a CRC-checked frame,
 * ignores it unless it is for this address and speed, runs the test hook, picks a reply fault,
 * applies reads and writes to the shared state, and builds the possibly damaged answer.
 * send_answer() must follow: it transmits, applies a pending address or speed change, writes
 * changed picture PNGs and tells the observer. Holding register 7 runs commands and reports busy,
 * input registers 1..36 mirror DisplayState, and registers 10..105 are a scratch block that
 * commands read. Display's methods share Impl's mutex, and pictures_changed bits tell
 * write_picture_files which files to rewrite.
 */
#include "sim/display_impl.h"
#include "sim/pictures.h"

#include <QDir>

#include <iostream>
#include <unistd.h>

namespace sim {

namespace {

// Input registers run from 1 to 36; read_input slices a vector of 37 whose element 0 is unused.
constexpr int INPUT_REGISTER_COUNT = 36;
// A count above these limits (125 for reads, 123 for function 16 writes) is answered with
// ILLEGAL_VALUE.
constexpr int MAX_READ_COUNT = 125;
constexpr int MAX_WRITE_COUNT = 123;

// A single write here sets the address from the high byte and the baud-rate index from the low
// byte.
constexpr int ADDRESS_REGISTER = 1;
// Writing this register runs a command; reading it reports the busy value, or 0 when idle.
constexpr int COMMAND_REGISTER = 7;

enum Exception { ILLEGAL_FUNCTION = 1, ILLEGAL_ADDRESS = 2, ILLEGAL_VALUE = 3 };

// Codes written to COMMAND_REGISTER; run_command logs any other code and otherwise ignores it.
enum Command {
    SEND_SETTINGS_INPUT1 = 1,
    SEND_SETTINGS_INPUT2 = 2,
    SEND_DEVICE_INFORMATION = 3,
    SET_DEFAULT_SETTINGS = 4,
    REBOOT = 5,
    CLEAR_FLASH_MEMORY = 6,
    DEBUG_ENABLE = 7,
    SEND_PICTURE_WIDTH1 = 10,
    SEND_PICTURE_PART1 = 11,
    FINISH_SENDING_PICTURE1 = 12,
    SEND_PICTURE_WIDTH2 = 20,
    SEND_PICTURE_PART2 = 21,
    FINISH_SENDING_PICTURE2 = 22,
    DISPLAY_PICTURE = 23,
    BUZZER_ENABLE = 24,
    DISPLAY_TEST_MODE_ENABLE = 25,
    BUZZER_SET_FRQ = 26,
    SET_POWER_THRESHOLD_GLOBAL = 30,
    SET_RTC_VALUE = 32,
};

// Settings words that every settings command takes, and the first of each input's six.
constexpr std::array<int, 4> COMMON_SETTINGS_WORDS{0, 1, 14, 15};
// Input 1 owns settings words 2..7, input 2 owns words 8..13.
constexpr int INPUT1_FIRST_WORD = 2;
constexpr int INPUT2_FIRST_WORD = 8;
constexpr int INPUT_WORDS = 6;

// The frame must hold at least the slave and function bytes. A frame shorter than 8 bytes keeps
// the default address and count, so a write from it fails the count check with ILLEGAL_VALUE.
Request parse_request(const rtu::Bytes& frame)
{
    Request request;
    request.slave = frame[0];
    request.function = frame[1];
    if (frame.size() < 8)
        return request;
    request.address = rtu::word_at(frame, 2);
    switch (request.function) {
    case 6:
        request.count = 1;
        request.values = {rtu::word_at(frame, 4)};
        break;
    // Layout: count at bytes 4..5, byte count at byte 6, data from byte 7. A byte count of 4 reads
    // two words, from bytes 7..8 and 9..10.
    case 16: {
        request.count = rtu::word_at(frame, 4);
        // Every word carried; an odd byte count or one that disagrees with the count
        // leaves values and count apart, which the write refuses.
        const size_t words = (frame[6] + 1u) / 2u;
        for (size_t i = 0; i < words; ++i)
            request.values.push_back(rtu::word_at(frame, 7 + 2 * i));
        break;
    }
    // Reads (3, 4) and unknown functions carry a count at bytes 4..5.
    default:
        request.count = rtu::word_at(frame, 4);
    }
    return request;
}

// True when `reg` lies in [address, address + count). Example: address 10 and count 3 touch 10, 11
// and 12 but not 13. A negative `reg` never matches.
bool touches(const Request& request, int reg)
{
    return reg >= 0 && request.count > 0 && reg >= request.address && reg < request.address + request.count;
}

// True for the requests that fall to a share of `percent` in every hundred, evenly
// spread (10: the 10th, 20th, ...), so that a test's counts are exact.
bool one_in_share(int percent, int index)
{
    // Example with percent 10: index 9 gives 10*10/100 = 1 > 9*10/100 = 0, so it is true; index 8
    // gives 0 against 0, so it is false. Percent 0 or below never fires, and 100 fires every time.
    return percent > 0 && (index + 1) * percent / 100 > index * percent / 100;
}

// Drops the last two bytes (the CRC) and appends a fresh one, so a damaged field still passes the
// master's CRC check. The frame needs at least two bytes.
rtu::Bytes with_new_crc(rtu::Bytes frame)
{
    frame.resize(frame.size() - 2);
    rtu::append_crc(frame);
    return frame;
}

// Another function code whose answer has the same layout, so that the master reads the
// whole answer and then finds the function wrong.
int other_function(int function)
{
    // Maps 3 to 4, 6 to 16 and back, 1 to 2, and every other function to 1.
    switch (function) {
    case 3: return 4;
    case 4: return 3;
    case 6: return 16;
    case 16: return 6;
    default: return function == 1 ? 2 : 1;
    }
}

}  // namespace

// Only indices 2..7 are valid; 0 marks any other index, and write_address refuses it for that
// reason.
int baud_rate_of_index(int index)
{
    switch (index) {
    case 2: return 2400;
    case 3: return 4800;
    case 4: return 9600;
    case 5: return 19200;
    case 6: return 38400;
    case 7: return 115200;
    default: return 0;
    }
}

// The inverse of baud_rate_of_index, e.g. 19200 gives 5; -1 when the rate is not in the table.
int baud_index_of_rate(int bits_per_second)
{
    for (int index = 2; index <= 7; ++index)
        if (baud_rate_of_index(index) == bits_per_second)
            return index;
    return -1;
}

// Called after every change to settings or pictures, so a settings write can never leave stale
// widths. Word 16 is always 0, and each width is cut to 16 bits.
void sync_picture_widths(DisplayState& state)
{
    state.settings[16] = 0;
    state.settings[17] = static_cast<uint16_t>(state.picture_input1.width);
    state.settings[18] = static_cast<uint16_t>(state.picture_input2.width);
}

// ---------------------------------------------------------------------------------------
// Display::Impl

Display::Impl::Impl(DisplayOptions display_options)
    : options(std::move(display_options)), state(options.state)
{
    // Marks all three pictures as changed, so the first write_picture_files that has a directory
    // writes every file.
    sync_picture_widths(state);
    pictures_changed = ALL;
}

Display::Impl::Answer Display::Impl::handle(const rtu::Bytes& frame, int bits_per_second)
{
    // `frame` must not be empty; slave 0 is a broadcast.
    const int slave = frame[0];
    Request request = parse_request(frame);
    std::function<void(const Request&)> hook;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // A broadcast passes the address check, and a negative speed skips the speed check.
        // Example: a display at index 4 (9600) ignores a frame heard at 19200. The empty Answer
        // has no request, so the observer hears nothing either.
        if ((slave != 0 && slave != state.address)
            || (bits_per_second >= 0 && bits_per_second != baud_rate_of_index(state.baud_index)))
            return {};
        // Copied under the lock so that set_request_hook may replace the hook while it runs.
        hook = request_hook;
    }
    // Without the lock, so that the hook may use the display, even script this request's reply.
    if (hook)
        hook(request);

    // The state is read again after the hook ran, so a reply the hook scripted for this request is
    // taken below.
    const std::lock_guard<std::mutex> lock(mutex);
    const bool broadcast = slave == 0;
    Result result;
    // A broadcast takes no scripted reply and does not count towards requests_seen.
    if (!broadcast) {
        int exception_code = 0;
        request.fault = fault_for_next_request(request, &exception_code);
        if (request.fault == ReplyFault::Exception)
            result.exception = exception_code != 0 ? exception_code : 4;  // 0 is no exception code
    }
    // A silent, disconnecting or exception request is never processed, so a write in it changes
    // nothing.
    const bool unheard = request.fault == ReplyFault::Silent || request.fault == ReplyFault::Disconnect;
    if (!unheard && request.fault != ReplyFault::Exception)
        result = process(request);
    request.exception_code = result.exception;
    // Logged whatever its fault, with the fault and the exception code it got.
    if (options.keep_log)
        requests.push_back(request);
    Answer answer;
    answer.request = request;
    answer.disconnect = request.fault == ReplyFault::Disconnect;
    answer.close_after = request.fault == ReplyFault::DropAfter;
    // A broadcast is processed and told to the observer but gets no answer bytes.
    if (broadcast || unheard)
        return answer;

    // A function 6 answer echoes the written value; a function 16 answer echoes the count.
    if (result.exception != 0)
        answer.bytes = rtu::exception_answer(slave, request.function, result.exception);
    else if (request.function == 3 || request.function == 4)
        answer.bytes = rtu::read_answer(slave, request.function, result.read);
    else if (request.function == 6)
        answer.bytes = rtu::write_answer(slave, request.function, request.address, request.values.at(0));
    else
        answer.bytes = rtu::write_answer(slave, request.function, request.address, request.count);
    answer.bytes = damaged(std::move(answer.bytes), request.fault);
    // Only a Late fault uses late_answer_ms; every other answer waits answer_delay_ms.
    if (request.fault == ReplyFault::Late)
        answer.delay = std::chrono::milliseconds(options.late_answer_ms);
    else
        answer.delay = std::chrono::milliseconds(options.answer_delay_ms);
    return answer;
}

// Scripted replies win over everything; after them, options are checked in this order and the
// first match decides. Every call advances requests_seen, scripted or not, so the thresholds count
// scripted requests too. Example: silent_after 3 silences the 4th request and every later one.
// late_answer_after fires only at that exact index.
ReplyFault Display::Impl::fault_for_next_request(const Request& request, int* exception_code)
{
    const int index = requests_seen++;
    if (!scripted_replies.empty()) {
        const ScriptedReply reply = scripted_replies.front();
        scripted_replies.pop_front();
        *exception_code = reply.exception_code;
        return reply.fault;
    }
    if (options.silent_after >= 0 && index >= options.silent_after)
        return ReplyFault::Silent;
    if (one_in_share(options.drop_percent, index))
        return ReplyFault::Silent;
    if (touches(request, options.exception_register)) {
        *exception_code = options.exception_code;
        return ReplyFault::Exception;
    }
    if (options.bad_crc_after >= 0 && index >= options.bad_crc_after)
        return ReplyFault::BadCrc;
    if (one_in_share(options.corrupt_percent, index))
        return ReplyFault::BadCrc;
    if (one_in_share(options.wrong_slave_percent, index))
        return ReplyFault::WrongSlave;
    if ((request.function == 6 || request.function == 16) && one_in_share(options.wrong_echo_percent, index))
        return ReplyFault::WrongEcho;
    if (index == options.late_answer_after)
        return ReplyFault::Late;
    return ReplyFault::None;
}

// Faults not listed here (None, Late, Silent, Disconnect, DropAfter, Exception) return the answer
// unchanged.
rtu::Bytes Display::Impl::damaged(rtu::Bytes answer, ReplyFault fault)
{
    switch (fault) {
    case ReplyFault::BadCrc:
        answer.back() ^= 0xFF;
        return answer;
    case ReplyFault::WrongSlave: {
        // Moves the address to the next one, staying within 1..247: 5 becomes 6, and 247 wraps to
        // 0 and then to 1.
        const int other = (answer[0] + 1) % 248;
        answer[0] = static_cast<uint8_t>(other == 0 ? 1 : other);
        return with_new_crc(std::move(answer));
    }
    case ReplyFault::WrongFunction:
        // Keeps the exception bit 0x80 and swaps only the function code.
        answer[1] = static_cast<uint8_t>((answer[1] & 0x80) | other_function(answer[1] & 0x7F));
        return with_new_crc(std::move(answer));
    case ReplyFault::ShortAnswer:
        // Drops three bytes and leaves the CRC unrecomputed, so the master sees a truncated frame.
        answer.resize(answer.size() - 3);
        return answer;
    case ReplyFault::WrongEcho:
        // Only 8-byte write echoes are altered, but every answer given this fault gets a new CRC.
        if (answer.size() == 8 && (answer[1] == 6 || answer[1] == 16))
            answer[5] ^= 0x01;  // the value's or count's low byte
        return with_new_crc(std::move(answer));
    default:
        return answer;
    }
}

Display::Impl::Result Display::Impl::process(const Request& request)
{
    switch (request.function) {
    case 3: return read_holding(request);
    case 4: return read_input(request);
    case 6:
    case 16: return write(request);
    default: return {{}, ILLEGAL_FUNCTION};
    }
}

// The count is checked first, so count 0 at register 7 gives ILLEGAL_VALUE. Sources of the value,
// in order: scripted values, busy_forever (busy_value, or 1 when it is 0), the remaining busy
// reads, and otherwise 0 for idle. Example: with busy_reads 2 after command 5, three reads give 5,
// 5, 0.
Display::Impl::Result Display::Impl::read_holding(const Request& request)
{
    if (request.count < 1 || request.count > MAX_READ_COUNT)
        return {{}, ILLEGAL_VALUE};
    if (request.address != COMMAND_REGISTER || request.count != 1)
        return {{}, ILLEGAL_ADDRESS};
    uint16_t value = 0;
    if (!scripted_command_register.empty()) {
        value = scripted_command_register.front();
        scripted_command_register.pop_front();
    } else if (options.busy_forever) {
        value = busy_value != 0 ? busy_value : 1;
    } else if (busy_reads_left > 0) {
        --busy_reads_left;
        value = busy_value;
    }
    return {{value}, 0};
}

Display::Impl::Result Display::Impl::read_input(const Request& request)
{
    if (request.count < 1 || request.count > MAX_READ_COUNT)
        return {{}, ILLEGAL_VALUE};
    // Example: address 30 with count 7 ends at 36 and is allowed; count 8 gives ILLEGAL_ADDRESS.
    if (request.address < 1 || request.address + request.count - 1 > INPUT_REGISTER_COUNT)
        return {{}, ILLEGAL_ADDRESS};
    const std::vector<uint16_t> registers = input_registers();
    return {{registers.begin() + request.address, registers.begin() + request.address + request.count}, 0};
}

Display::Impl::Result Display::Impl::write(const Request& request)
{
    // The count must equal the number of words carried. Function 6 always has count 1 from
    // parse_request.
    if (request.count < 1 || static_cast<size_t>(request.count) != request.values.size()
        || (request.function == 16 && request.count > MAX_WRITE_COUNT))
        return {{}, ILLEGAL_VALUE};
    const int last = request.address + request.count - 1;
    // Only single-word writes reach registers 1 and 7, whichever function carries them. A longer
    // write that covers either register falls through to ILLEGAL_ADDRESS.
    if (request.address == ADDRESS_REGISTER && request.count == 1)
        return write_address(request.values[0]);
    if (request.address == COMMAND_REGISTER && request.count == 1) {
        run_command(request.values[0]);
        return {};
    }
    // Example: address 100 with count 6 ends at 105 and fits; count 7 does not.
    if (request.address >= DATA_BLOCK_START && last < DATA_BLOCK_START + DATA_BLOCK_SIZE) {
        write_data_block(request.address, request.values);
        return {};
    }
    return {{}, ILLEGAL_ADDRESS};
}

Display::Impl::Result Display::Impl::write_address(uint16_t value)
{
    // Example: 0x0504 gives address 5 and index 4 (9600).
    const int address = value >> 8;
    const int index = value & 0xFF;
    if (address == 0 || baud_rate_of_index(index) == 0)
        return {{}, ILLEGAL_VALUE};
    // The display answers at its old address and speed and changes only afterwards.
    pending_address = std::make_pair(address, index);
    return {};
}

void Display::Impl::write_data_block(int address, const std::vector<uint16_t>& values)
{
    // The caller has checked the range. The start and count are kept for picture_chunk.
    std::copy(values.begin(), values.end(), data_block.begin() + (address - DATA_BLOCK_START));
    last_write_start = address;
    last_write_count = static_cast<int>(values.size());
}

void Display::Impl::run_command(int code)
{
    // Logged and marked busy even when the command is ignored.
    if (options.keep_log)
        commands.push_back(code);
    // A code of 0 reports as busy 1, because read_holding takes 0 as idle.
    busy_value = static_cast<uint16_t>(code != 0 ? code : 1);
    busy_reads_left = options.busy_reads;
    if (code == options.ignored_command)
        return;

    switch (code) {
    case SEND_SETTINGS_INPUT1:
        settings_command(1);
        break;
    case SEND_SETTINGS_INPUT2:
        settings_command(2);
        break;
    case SEND_DEVICE_INFORMATION:
        // Takes the first identity.size() words of the data block, i.e. registers 10 onwards.
        std::copy_n(data_block.begin(), state.identity.size(), state.identity.begin());
        break;
    case SET_DEFAULT_SETTINGS:
    case CLEAR_FLASH_MEMORY: {
        // Settings and power values go back to defaults; the stored pictures survive unless the
        // flash is cleared.
        const DisplayState defaults = default_display_state();
        state.settings = defaults.settings;
        state.power_threshold = defaults.power_threshold;
        state.one_led_ic_power_consumption = defaults.one_led_ic_power_consumption;
        if (code == CLEAR_FLASH_MEMORY) {
            state.picture_input1 = {};
            state.picture_input2 = {};
            pictures_changed |= INPUT1 | INPUT2;
        }
        sync_picture_widths(state);
        break;
    }
    case REBOOT:
        // What lives only in RAM is gone after a restart; settings and pictures stay.
        ++state.reboots;
        state.temporary_picture = {};
        state.debug_enabled = false;
        state.display_test_mode = false;
        state.buzzer_enabled = false;
        state.buzzer_frequency = 0;
        // An upload in progress is lost.
        assemblies = {};
        pictures_changed |= TEMPORARY;
        break;
    case DEBUG_ENABLE:
        state.debug_enabled = true;
        break;
    case SEND_PICTURE_WIDTH1:
    case SEND_PICTURE_WIDTH2:
        picture_begin(code == SEND_PICTURE_WIDTH1 ? 1 : 2);
        break;
    case SEND_PICTURE_PART1:
    case SEND_PICTURE_PART2:
        picture_chunk(code == SEND_PICTURE_PART1 ? 1 : 2);
        break;
    case FINISH_SENDING_PICTURE1:
        if (auto picture = picture_finish(1)) {
            state.picture_input1 = *picture;
            pictures_changed |= INPUT1;
            sync_picture_widths(state);
        }
        break;
    case FINISH_SENDING_PICTURE2:
        if (auto picture = picture_finish(2)) {
            state.picture_input2 = *picture;
            pictures_changed |= INPUT2;
            sync_picture_widths(state);
        }
        break;
    case DISPLAY_PICTURE:
        // The temporary picture is assembled with input 1's width and part commands.
        if (auto picture = picture_finish(1)) {
            state.temporary_picture = *picture;
            pictures_changed |= TEMPORARY;
        }
        break;
    case BUZZER_ENABLE:
        state.buzzer_enabled = true;
        break;
    case DISPLAY_TEST_MODE_ENABLE:
        state.display_test_mode = true;
        break;
    case BUZZER_SET_FRQ:
        state.buzzer_frequency = data_block[0];
        break;
    case SET_POWER_THRESHOLD_GLOBAL:
        state.power_threshold = data_block[0];
        state.one_led_ic_power_consumption = data_block[1];
        state.settings[14] = data_block[0];
        state.settings[15] = data_block[1];
        break;
    case SET_RTC_VALUE:
        // Word 0 is the high half: 0x0001 and 0x0002 give 65538 seconds.
        state.clock_seconds = static_cast<uint32_t>(data_block[0]) << 16 | data_block[1];
        std::copy_n(data_block.begin() + 2, state.clock_settings.size(), state.clock_settings.begin());
        break;
    default:
        break;  // unknown codes are only logged, as the display ignores them
    }
}

// Takes 19 words from registers 10..28. Only the common words and the six words of `input` are
// stored, so the other input's words and words 16..18 stay as they were. Example: input 2 copies
// words 8..13.
void Display::Impl::settings_command(int input)
{
    std::array<uint16_t, 19> block{};
    std::copy_n(data_block.begin(), block.size(), block.begin());
    last_settings_block = block;
    last_settings_command = input;
    for (const int word : COMMON_SETTINGS_WORDS)
        state.settings[word] = block[word];
    const int first = input == 1 ? INPUT1_FIRST_WORD : INPUT2_FIRST_WORD;
    std::copy_n(block.begin() + first, INPUT_WORDS, state.settings.begin() + first);
    state.power_threshold = state.settings[14];
    state.one_led_ic_power_consumption = state.settings[15];
    sync_picture_widths(state);
}

// Width comes from register 10; a new begin discards any bytes gathered so far.
void Display::Impl::picture_begin(int input)
{
    Assembly& assembly = assemblies[input - 1];
    assembly.active = true;
    assembly.width = data_block[0];
    assembly.bytes.clear();
}

// Appends the words of the latest data-block write, high byte first; nothing happens without a
// prior begin. Example: a write at 12 of count 2 appends data_block[2..3] as 4 bytes. Repeating
// the command without a new write appends the same words again.
void Display::Impl::picture_chunk(int input)
{
    Assembly& assembly = assemblies[input - 1];
    if (!assembly.active)
        return;
    const int first = last_write_start - DATA_BLOCK_START;
    for (int i = first; i < first + last_write_count; ++i) {
        assembly.bytes.append(static_cast<char>(data_block[i] >> 8));
        assembly.bytes.append(static_cast<char>(data_block[i] & 0xFF));
    }
}

std::optional<Picture> Display::Impl::picture_finish(int input)
{
    // The assembly is always reset, so a picture is finished at most once per begin; a refused one
    // is counted in pictures_dropped.
    Assembly assembly = std::exchange(assemblies[input - 1], Assembly{});
    const Picture picture{assembly.width, assembly.bytes};
    if (!assembly.active || !picture_is_whole(picture)) {
        ++state.pictures_dropped;
        return std::nullopt;
    }
    return picture;
}

// Layout: 1 holds address and baud index (reported_baud_index when 0 or more), 2 holds status and
// control, 3.. identity, 10.. settings, 30 temperature, 31.. clock settings. Example: address 5 at
// index 4 gives 0x0504.
std::vector<uint16_t> Display::Impl::input_registers() const
{
    std::vector<uint16_t> registers(INPUT_REGISTER_COUNT + 1, 0);  // [0] unused
    const int reported_index = state.reported_baud_index >= 0 ? state.reported_baud_index : state.baud_index;
    registers[1] = static_cast<uint16_t>((state.address & 0xFF) << 8 | (reported_index & 0xFF));
    registers[2] = static_cast<uint16_t>((state.status_byte & 0xFF) << 8 | (state.control_byte & 0xFF));
    std::copy(state.identity.begin(), state.identity.end(), registers.begin() + 3);
    std::copy(state.settings.begin(), state.settings.end(), registers.begin() + 10);
    registers[30] = state.temperature_raw;
    std::copy(state.clock_settings.begin(), state.clock_settings.end(), registers.begin() + 31);
    return registers;
}

void Display::Impl::send_answer(const std::function<void(const rtu::Bytes&)>& transmit, const Answer& answer)
{
    {
        // Transmitting under the lock keeps a concurrent handle() from filtering by the new
        // address before the answer is on the bus.
        const std::lock_guard<std::mutex> lock(mutex);
        if (transmit && !answer.bytes.empty())
            transmit(answer.bytes);
        if (pending_address) {
            state.address = pending_address->first;
            state.baud_index = pending_address->second;
            pending_address.reset();
        }
    }
    // Called after the lock is released, because write_picture_files takes file_mutex before
    // mutex.
    write_picture_files();
    if (answer.request)
        notify(&*answer.request);
}

void Display::Impl::notify(const Request* request)
{
    // A mutex apart from `mutex`, and notify is always called without `mutex` held, so the
    // observer may call Display's methods.
    const std::lock_guard<std::mutex> lock(observer_mutex);
    if (observer)
        observer(request);
}

// Every file is rewritten into the new directory.
void Display::Impl::set_picture_dir(const QString& dir)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        picture_dir = dir;
        pictures_changed = ALL;
    }
    write_picture_files();
}

void Display::Impl::write_picture_files()
{
    // Held throughout so two writers never interleave files. It is always taken before `mutex`,
    // never inside it.
    const std::lock_guard<std::mutex> files(file_mutex);
    QString dir;
    int changed = 0;
    DisplayState shown;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // With no directory the bits stay set until one is given.
        if (picture_dir.isEmpty() || pictures_changed == 0)
            return;
        dir = picture_dir;
        // Bits are cleared before writing, so a failed file is not retried until that picture
        // changes again.
        changed = std::exchange(pictures_changed, 0);
        shown.picture_input1 = state.picture_input1;
        shown.picture_input2 = state.picture_input2;
        shown.temporary_picture = state.temporary_picture;
    }
    try {
        if (!QDir().mkpath(dir))
            throw std::runtime_error("Не удалось создать папку " + dir.toStdString());
        if (changed & INPUT1)
            save_picture_png(shown.picture_input1, dir + "/input1.png");
        if (changed & INPUT2)
            save_picture_png(shown.picture_input2, dir + "/input2.png");
        if (changed & TEMPORARY)
            save_picture_png(shown.temporary_picture, dir + "/temporary.png");
    } catch (const std::exception& error) {
        // The bus goes on serving; a missing picture file is no reason to stop answering.
        std::cerr << error.what() << std::endl;
    }
}

// ---------------------------------------------------------------------------------------
// Display

Display::Display(DisplayOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

// Returns a copy taken under the lock.
DisplayState Display::state() const
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->state;
}

// Replaces the whole state, rewrites all three files and notifies with nullptr.
void Display::set_state(const DisplayState& state)
{
    {
        const std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->state = state;
        sync_picture_widths(impl_->state);
        impl_->pictures_changed = Impl::ALL;
    }
    impl_->write_picture_files();
    impl_->notify(nullptr);
}

// Compares each picture before and after `change` so that only the files that differ are
// rewritten.
void Display::update_state(const std::function<void(DisplayState&)>& change)
{
    const auto same = [](const Picture& a, const Picture& b) { return a.width == b.width && a.bitmap == b.bitmap; };
    {
        const std::lock_guard<std::mutex> lock(impl_->mutex);
        DisplayState& state = impl_->state;
        const DisplayState before = state;  // pictures are shared, not copied
        change(state);
        sync_picture_widths(state);
        if (!same(state.picture_input1, before.picture_input1))
            impl_->pictures_changed |= Impl::INPUT1;
        if (!same(state.picture_input2, before.picture_input2))
            impl_->pictures_changed |= Impl::INPUT2;
        if (!same(state.temporary_picture, before.temporary_picture))
            impl_->pictures_changed |= Impl::TEMPORARY;
    }
    impl_->write_picture_files();
    impl_->notify(nullptr);
}

// Resets requests_seen, so silent_after, percentages and late_answer_after count from the new
// options.
void Display::set_options(const DisplayOptions& options)
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->options = options;
    impl_->requests_seen = 0;
}

std::vector<Request> Display::requests() const
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->requests;
}

std::vector<int> Display::commands() const
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->commands;
}

std::array<uint16_t, 19> Display::last_settings_block() const
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->last_settings_block;
}

int Display::last_settings_command() const
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->last_settings_command;
}

void Display::clear_log()
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->requests.clear();
    impl_->commands.clear();
}

// Appended after any replies still queued; each is used by one non-broadcast request.
void Display::script_replies(const std::vector<ScriptedReply>& replies)
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->scripted_replies.insert(impl_->scripted_replies.end(), replies.begin(), replies.end());
}

void Display::script_command_register(const std::vector<uint16_t>& values)
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->scripted_command_register.insert(impl_->scripted_command_register.end(), values.begin(), values.end());
}

// handle() copies the hook under this lock and calls it without the lock.
void Display::set_request_hook(std::function<void(const Request&)> hook)
{
    const std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->request_hook = std::move(hook);
}

// Takes observer_mutex, so replacing the observer waits for one that is running.
void Display::set_observer(std::function<void(const Request*)> observer)
{
    const std::lock_guard<std::mutex> lock(impl_->observer_mutex);
    impl_->observer = std::move(observer);
}

}  // namespace sim
