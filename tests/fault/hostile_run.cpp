/*
 * Runs one update job against a small simulated writer through a transport driven by a fuzzer's
 * byte script, then judges what happened. The script's first byte picks the writer's identity and
 * the answer to the yes/no question; each request the job starts then takes a control byte, with
 * its parameters, that decides how the writer's answer is mangled, how many writes fail, or
 * whether the link is unplugged. CScriptedTransport checks every packet the job writes, keeps what
 * read-backs of the application area delivered, and notes the first broken rule. After the job,
 * RunWholeScript checks the link, the allocator and the host's calls in turn, and WriterOutcome
 * describes what the writer was left holding. The images and their resources are built once and
 * shared by every run.
 */
#include "tests/fault/hostile_run.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "images/byte_buffer.h"
#include "images/crc32.h"
#include "images/resource_source.h"
#include "sim/sim_writer.h"
#include "tests/support/carried_firmware.h"
#include "tests/support/test_allocator.h"
#include "tests/support/test_resources.h"
#include "tools/lzari_packer.h"
#include "update/recording_host.h"
#include "update/update_job.h"
#include "usb/recording_clock.h"
#include "usb/transport.h"
#include "usb/usb_codes.h"
#include "usb/usb_header.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports AddressSanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__;
// either one sets the flag that turns Poison and Unpoison into real calls.
#define TESSEL_HOSTILE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TESSEL_HOSTILE_ASAN 1
#endif
#if defined(TESSEL_HOSTILE_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace hostile_run {

namespace {

// Application downloads land here in CHonestWriter, and Observe takes read-back bytes from here on
// as bytes of the application image.
constexpr std::uint32_t APPLICATION_ADDRESS = 0x80000;
// A writer that is still asked after this many requests is caught in a loop.
constexpr std::uint32_t MAX_REQUESTS = 20000;

// Deterministic bytes with the repeats of machine code, so the images pack like code.
std::vector<std::uint8_t> MakeImage(std::size_t size, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1103515245u + 12345u;
        // Three bytes in every seven follow i / 64, e.g. bytes 0 to 2 and 7 to 9 are all 0, which
        // gives the packer repeats to match; the others take the top byte of a linear congruential
        // state seeded per image.
        bytes[i] = (i % 7 < 3) ? static_cast<std::uint8_t>(i / 64) : static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// The raw images, 300 and 400 bytes, and their packed forms: the packed ones become the resources
// the job reads, the raw ones are what the writer must end up holding.
struct SImages {
    std::vector<std::uint8_t> boot = MakeImage(300, 0xB007);
    std::vector<std::uint8_t> application = MakeImage(400, 0xA99);
    std::vector<std::uint8_t> packedBoot = PackLzari(boot);
    std::vector<std::uint8_t> packedApplication = PackLzari(application);
};

// Built on the first call and shared by every later run, so the images are generated and packed
// only once per process.
const SImages& Images() {
    static const SImages images;
    return images;
}

std::uint32_t RawCrc(const std::vector<std::uint8_t>& bytes) {
    CCrc32 crc;
    crc.Update(bytes.data(), bytes.size());
    return crc.Value();
}

// The images as the build would carry them, held once for every run.
const CTestResources& ImageResources() {
    // Filled by a lambda called once: the packed images as resources, and for each a record of its
    // unpacked length and the CRC of its raw bytes.
    static const CTestResources resources = [] {
        const SImages& images = Images();
        CTestResources made;
        made.Add(IDR_BOOT_IMAGE, images.packedBoot);
        made.Add(IDR_APPLICATION_IMAGE, images.packedApplication);
        made.AddRecord(IDR_BOOT_IMAGE, {static_cast<std::uint32_t>(images.boot.size()), RawCrc(images.boot)});
        made.AddRecord(IDR_APPLICATION_IMAGE,
                       {static_cast<std::uint32_t>(images.application.size()), RawCrc(images.application)});
        return made;
    }();
    return resources;
}

// The first four fields go out in the identify reply, the last two in the boot versions reply.
struct SIdentity {
    std::uint32_t type, version, bootMode, build, mainBootVersion, mainBootBuild;
};

// Only the low two bits choose; bit 2 of the same byte is the yes/no answer in RunWholeScript, so
// e.g. choice 7 is identity 3 answered yes.
SIdentity PickIdentity(std::uint8_t choice) {
    switch (choice & 3u) {
        case 0:  // old application, current boot loader that is outdated
            return {16, 0x02050000, 0, 14000, 0x01070000, 8000};
        case 1:  // early boot loader
            return {16, 0x02050000, 0, 14000, 0x01070000, 3183};
        case 2:  // boot mode, the loader reporting the carried version at an early build
            return {17, carried::Solenne().bootVersion, 1, 3000, 0, 0};
        default: {  // up to date but newer application: asks before the downgrade
            const SMachineInfo& carried = carried::Solenne();
            return {17,
                    carried::NewerVersion(carried.appVersion),
                    0,
                    carried.appBuild,
                    carried.bootVersion,
                    carried.bootBuild};
        }
    }
}

// A writer that keeps the protocol, kept small so that a run costs little: its memory
// holds only what downloads wrote (the rest reads as erased flash), and it reports a
// small boot geometry so that read-backs are short; the boot image still needs both
// blocks of its layout.
class CHonestWriter {
public:
    // The block size and reserve go out in the information block and are the same pair
    // LaidOutAtZero checks the layout against; MAX_DOWNLOAD bounds the segment a download's
    // announced total may allocate.
    static constexpr std::uint32_t BOOT_BLOCK = 0x100;
    static constexpr std::uint32_t BOOT_RESERVE = 32;
    static constexpr std::uint32_t MAX_DOWNLOAD = 4u << 20;

    // The segments' storage outlives the writer, so that a run does not map and fault
    // in fresh pages for every download; each new writer starts with none in use.
    explicit CHonestWriter(const SIdentity& identity) : m_identity(identity), m_segments(SegmentArena()) {
        // The arena is kept between runs, so every segment is marked free: its storage stays for
        // reuse, but SegmentAt and Read see only downloads of this writer.
        for (SSegment& segment : m_segments) {
            segment.inUse = false;
        }
    }

    // The reply a writer keeping the protocol gives to one request; the transport then delivers it
    // as it is or mangles it. Unknown commands get error 1.
    std::vector<std::uint8_t> Answer(const SUsbHeader& request, const std::uint8_t* payload,
                                     std::uint32_t payloadSize) {
        const std::uint32_t* p = request.parameter;
        switch (request.command) {
            case CMD_IDENTIFY:
                return MakeReply(CMD_IDENTIFY, {m_identity.type, m_identity.version, m_identity.bootMode,
                                                m_identity.build, 0});
            case CMD_BOOT_VERSIONS:
                return MakeReply(CMD_BOOT_VERSIONS,
                                 {m_identity.mainBootVersion, m_identity.mainBootBuild, 0, 0, 0});
            case CMD_INFO_BLOCK: {
                // Zero except the boot block size at offset 36 and the reserve at 40, both little
                // endian.
                std::vector<std::uint8_t> block(44, 0);
                WriteLittleEndian32(block.data() + 36, BOOT_BLOCK);
                WriteLittleEndian32(block.data() + 40, BOOT_RESERVE);
                return MakeReply(CMD_INFO_BLOCK, {0, 0, 0, 0, 0}, block);
            }
            case CMD_READ_MEMORY: {
                // A read longer than MAX_PAYLOAD_SIZE gets error 0x23 instead of a reply bigger
                // than the payload limit.
                if (p[1] > MAX_PAYLOAD_SIZE) {
                    return MakeReply(CMD_ERROR, {0x23, 0, 0, 0, 0});
                }
                return MakeReply(CMD_READ_MEMORY, {p[0], p[1], 0, 0, 0}, Read(p[0], p[1]));
            }
            case CMD_ERASE:
                // Every used segment that overlaps the range from p[0] for p[1] bytes is erased
                // whole, not only the overlap; the 64-bit sum keeps an address near the top from
                // wrapping.
                for (SSegment& segment : m_segments) {
                    if (segment.inUse && segment.base < std::uint64_t{p[0]} + p[1] &&
                        p[0] < segment.base + segment.bytes.size()) {
                        std::fill(segment.bytes.begin(), segment.bytes.end(), std::uint8_t{0xFF});
                    }
                }
                return MakeReply(CMD_ERASE, {p[0], p[1], 0, 0, 0});
            case CMD_PROGRAM_APPLICATION:
            case CMD_PROGRAM_BOOT:
                return Download(request, payload, payloadSize);
            // The CRC waits here until the next download's first chunk takes it over.
            case CMD_SET_IMAGE_CRC:
                m_announcedCrc = p[0];
                return MakeReply(request.command, {0, 0, 0, 0, 0});
            case CMD_RESTART:
                m_restartReceived = true;
                return MakeReply(request.command, {0, 0, 0, 0, 0});
            case CMD_SHOW_TEXT:
                return MakeReply(request.command, {0, 0, 0, 0, 0});
            default:
                return MakeReply(CMD_ERROR, {1, 0, 0, 0, 0});
        }
    }

    // The bytes the last download to `base` left there, or null.
    const std::vector<std::uint8_t>* SegmentAt(std::uint32_t base) const {
        for (const SSegment& segment : m_segments) {
            if (segment.inUse && segment.base == base) {
                return &segment.bytes;
            }
        }
        return nullptr;
    }
    std::uint32_t CompleteDownloads() const { return m_completeDownloads; }
    std::uint32_t DownloadsMatchingCrc() const { return m_downloadsMatchingCrc; }
    bool RestartReceived() const { return m_restartReceived; }

private:
    // One download's area: its first address, its bytes sized to the announced total and filled
    // with 0xFF at the start, and whether the current writer uses it.
    struct SSegment {
        std::uint32_t base = 0;
        std::vector<std::uint8_t> bytes;
        bool inUse = false;
    };

    // One arena for the whole process, handed to each writer by reference.
    static std::vector<SSegment>& SegmentArena() {
        static std::vector<SSegment> arena;
        return arena;
    }

    // Erased flash where no download wrote.
    std::vector<std::uint8_t> Read(std::uint32_t address, std::uint32_t length) const {
        // Starts as erased flash and copies in the overlap with each used segment, clipped in 64
        // bits; e.g. 0x10 bytes at 0x80008 from a 400-byte segment at 0x80000 copy segment bytes 8
        // to 23 into block bytes 0 to 15.
        std::vector<std::uint8_t> block(length, 0xFF);
        const std::uint64_t end = std::uint64_t{address} + length;
        for (const SSegment& segment : m_segments) {
            if (!segment.inUse) {
                continue;
            }
            const std::uint64_t from = std::max<std::uint64_t>(address, segment.base);
            const std::uint64_t to = std::min<std::uint64_t>(end, segment.base + segment.bytes.size());
            if (from < to) {
                std::copy(segment.bytes.begin() + static_cast<std::ptrdiff_t>(from - segment.base),
                          segment.bytes.begin() + static_cast<std::ptrdiff_t>(to - segment.base),
                          block.begin() + static_cast<std::ptrdiff_t>(from - address));
            }
        }
        return block;
    }

    std::vector<std::uint8_t> Download(const SUsbHeader& request, const std::uint8_t* payload,
                                       std::uint32_t payloadSize) {
        const std::uint32_t* p = request.parameter;
        // Boot chunks carry their target address in parameter 1, application chunks always go to
        // APPLICATION_ADDRESS; parameter 2 is the download's total and parameter 3 this chunk's
        // offset.
        const std::uint32_t base = request.command == CMD_PROGRAM_BOOT ? p[1] : APPLICATION_ADDRESS;
        // Offset 0 starts a download: a total above MAX_DOWNLOAD gets error 0x22, otherwise a
        // segment at the same base is freed and the first free segment, or a new one, takes the
        // whole total.
        if (p[3] == 0) {
            if (p[2] > MAX_DOWNLOAD) {
                return MakeReply(CMD_ERROR, {0x22, 0, 0, 0, 0});
            }
            SSegment* fresh = nullptr;
            for (SSegment& segment : m_segments) {
                if (segment.inUse && segment.base == base) {
                    segment.inUse = false;
                }
                if (!segment.inUse && fresh == nullptr) {
                    fresh = &segment;
                }
            }
            if (fresh == nullptr) {
                fresh = &m_segments.emplace_back();
            }
            fresh->base = base;
            fresh->bytes.assign(p[2], 0xFF);
            fresh->inUse = true;
            // The announcement belongs to the download that follows it.
            m_downloadAnnounced = m_announcedCrc;
            m_announcedCrc.reset();
            m_downloadCrc.Reset();
            m_downloadReceived = 0;
        }
        // Every chunk, the first included, must lie wholly inside the segment at its base, checked
        // as a subtraction so the sum cannot overflow; a chunk with no such segment, such as a
        // nonzero offset before any start, gets error 0x21.
        for (SSegment& segment : m_segments) {
            if (segment.inUse && segment.base == base && p[3] <= segment.bytes.size() &&
                payloadSize <= segment.bytes.size() - p[3]) {
                std::copy(payload, payload + payloadSize, segment.bytes.begin() + p[3]);
                TakeChunk(payload, payloadSize, p[2]);
                return MakeReply(CMD_CHUNK_ACCEPTED, {0, 0, 0, 0, 0});
            }
        }
        return MakeReply(CMD_ERROR, {0x21, 0, 0, 0, 0});
    }

    // Counts a download that reached its announced total, and whether its bytes have
    // the CRC announced before it.
    void TakeChunk(const std::uint8_t* payload, std::uint32_t size, std::uint32_t total) {
        // Only an exact hit of the total counts, e.g. chunks of 256 and 144 bytes to a 400-byte
        // total count once; resent chunks add to the received bytes again, so a download that
        // passes its total is never counted.
        m_downloadCrc.Update(payload, size);
        m_downloadReceived += size;
        if (m_downloadReceived == total) {
            ++m_completeDownloads;
            if (m_downloadAnnounced && *m_downloadAnnounced == m_downloadCrc.Value()) {
                ++m_downloadsMatchingCrc;
            }
        }
    }

    SIdentity m_identity;
    std::vector<SSegment>& m_segments;
    // Moves to m_downloadAnnounced at the next download start, so a CRC set while a download is
    // running belongs to the one after it.
    std::optional<std::uint32_t> m_announcedCrc;
    std::optional<std::uint32_t> m_downloadAnnounced;
    CCrc32 m_downloadCrc;
    std::uint32_t m_downloadReceived = 0;
    std::uint32_t m_completeDownloads = 0;
    std::uint32_t m_downloadsMatchingCrc = 0;
    bool m_restartReceived = false;
};

class CScript {
public:
    // Past the end every byte reads as 0 and Bytes returns only what is left, so a script of any
    // length, even none, drives a whole run.
    CScript(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    bool Empty() const { return m_position >= m_size; }
    std::uint8_t Byte() { return Empty() ? 0 : m_data[m_position++]; }
    // Little endian over `bytes` bytes, e.g. 0x03, 0x20 as Word(2) gives 0x2003; bytes beyond the
    // script count as 0.
    std::uint32_t Word(std::uint32_t bytes) {
        std::uint32_t value = 0;
        for (std::uint32_t i = 0; i < bytes; ++i) {
            value |= static_cast<std::uint32_t>(Byte()) << (8 * i);
        }
        return value;
    }
    std::vector<std::uint8_t> Bytes(std::size_t count) {
        // Clamping the position first keeps the subtraction from wrapping when the script is
        // already used up.
        const std::size_t taken = std::min(count, m_size - std::min(m_position, m_size));
        std::vector<std::uint8_t> bytes(m_data + m_position, m_data + m_position + taken);
        m_position += taken;
        return bytes;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_position = 0;
};

// The low three bits of a control byte, one mode for each of the eight values.
enum class EReply : std::uint8_t { Honest, Nothing, ShortRead, Raw, EditedHeader, Cut, Junk, Unplugged };

// The wire of the run: requests reach the simulated writer, replies are what the script
// makes of the writer's answers. It also checks every packet the link writes.
class CScriptedTransport final : public ITransport {
public:
    CScriptedTransport(CHonestWriter& writer, CScript& script) : m_writer(writer), m_script(script) {}

    std::uint32_t Open() override {
        // Note ignores an empty text, so only a second open is recorded.
        Note(m_opens > 0 ? "opened twice" : "");
        ++m_opens;
        m_open = true;
        return 0;
    }

    // A request may be written several times when writes fail; only its first write starts it and
    // takes script bytes, since m_inRequest stays set until the next Read.
    std::uint32_t Write(const std::uint8_t* data, std::uint32_t size) override {
        if (!m_open) {
            Note("write on a closed link");
            return 0;
        }
        if (size < USB_HEADER_SIZE || size > PACKET_BUFFER_SIZE) {
            Note("request of " + std::to_string(size) + " bytes");
            return 0;
        }
        const SUsbHeader header = ReadUsbHeader(data);
        // Each request must carry as its sequence the count of non-empty reads so far; empty reads
        // do not advance it.
        if (header.sequence != m_nonEmptyReads) {
            Note("sequence " + std::to_string(header.sequence) + " after " + std::to_string(m_nonEmptyReads) +
                 " non-empty reads");
        }
        if (!m_inRequest) {
            StartRequest(header, data);
        }
        // The first m_failingWrites writes of the request return 0, e.g. control 0x10 fails two
        // and lets the third through.
        if (m_failingWrites > 0) {
            --m_failingWrites;
            return 0;
        }
        // Once the writer has answered, further writes of the same request are taken but not
        // answered again; an unplugged link takes nothing.
        if (m_unplugged || m_delivered) {
            return m_unplugged ? 0 : size;
        }
        m_delivered = true;
        // A header claiming more payload than was written passes only the bytes that arrived.
        const std::uint32_t payload = std::min(header.length, size - USB_HEADER_SIZE);
        m_answer = m_writer.Answer(header, data + USB_HEADER_SIZE, payload);
        return size;
    }

    // Reading ends the request, so the next Write starts a new one; the answer is handed over at
    // most once, and a read without one gets what the reply mode makes of nothing.
    std::uint32_t Read(std::uint8_t* buffer, std::uint32_t capacity) override {
        if (!m_open) {
            Note("read on a closed link");
            return 0;
        }
        m_inRequest = false;
        std::optional<std::vector<std::uint8_t>> answer;
        if (m_delivered) {
            answer = std::move(m_answer);
            m_delivered = false;
        }
        const std::vector<std::uint8_t> reply = MakeReply(std::move(answer));
        // The reply lives in a heap block of exactly its size while it is copied in, and
        // the part of the link's buffer it did not fill is poisoned until the next read.
        Unpoison(buffer, capacity);
        // A reply longer than the buffer is cut to its capacity; only a non-empty read counts for
        // the sequence and is observed.
        const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(reply.size(), capacity));
        if (size > 0) {
            const auto exact = std::make_unique<std::uint8_t[]>(reply.size());
            std::memcpy(exact.get(), reply.data(), reply.size());
            std::memcpy(buffer, exact.get(), size);
            ++m_nonEmptyReads;
            Observe(buffer, size);
        }
        Poison(buffer + size, capacity - size);
        m_lastBuffer = buffer;
        m_lastCapacity = capacity;
        return size;
    }

    // Only a reset on an open link is expected; anything else is noted.
    void Control(std::uint32_t code) override {
        if (!m_open || code != CONTROL_RESET) {
            Note("control request " + std::to_string(code));
        }
    }

    std::uint32_t Close() override {
        Note(m_open ? "" : "closed twice");
        ++m_closes;
        m_open = false;
        // The link's buffer goes with the link; its poison must not outlive this run.
        if (m_lastBuffer != nullptr) {
            Unpoison(m_lastBuffer, m_lastCapacity);
            m_lastBuffer = nullptr;
        }
        return 0;
    }

    // Lifts the poison left by the last read when the job did not close the link; after it a Close
    // finds nothing left to lift.
    void ReleasePoison() {
        if (m_lastBuffer != nullptr) {
            Unpoison(m_lastBuffer, m_lastCapacity);
            m_lastBuffer = nullptr;
        }
    }

    const std::string& Failure() const { return m_failure; }
    std::uint32_t Opens() const { return m_opens; }
    std::uint32_t Closes() const { return m_closes; }
    bool IsOpen() const { return m_open; }
    bool RestartSent() const { return m_restartSent; }
    bool ApplicationSent() const { return m_applicationSent; }

private:
    // Keeps only the first failure, and ignores empty texts so callers can pass a conditional "".
    void Note(const std::string& failure) {
        if (!failure.empty() && m_failure.empty()) {
            m_failure = failure;
        }
    }

    static void Poison(std::uint8_t* begin, std::uint32_t size) {
#if defined(TESSEL_HOSTILE_ASAN)
        ASAN_POISON_MEMORY_REGION(begin, size);
#else
        (void)begin;
        (void)size;
#endif
    }
    static void Unpoison(std::uint8_t* begin, std::uint32_t size) {
#if defined(TESSEL_HOSTILE_ASAN)
        ASAN_UNPOISON_MEMORY_REGION(begin, size);
#else
        (void)begin;
        (void)size;
#endif
    }

    // A new request: the script decides what becomes of it.
    void StartRequest(const SUsbHeader& header, const std::uint8_t* data) {
        m_inRequest = true;
        m_delivered = false;
        m_request = header;
        // Past MAX_REQUESTS the run is noted as looping and the link unplugged, so every later
        // reply is empty.
        if (++m_requests > MAX_REQUESTS) {
            Note("more than " + std::to_string(MAX_REQUESTS) + " requests: the run does not end");
            m_unplugged = true;
        }
        // An exhausted script gives mode 1, Nothing, to every further request. Bits 0 to 2 are the
        // reply mode and bits 3 and 4 the failing writes, e.g. 0x18 is Honest with three failing
        // writes.
        const std::uint8_t control = m_script.Empty() ? 1 : m_script.Byte();
        m_reply = static_cast<EReply>(control & 7u);
        m_failingWrites = (control >> 3) & 3u;
        // Unplugged lasts for the rest of the run, whatever later control bytes say.
        if (m_reply == EReply::Unplugged) {
            m_unplugged = true;
        }
        // ShortRead takes a byte and keeps 1 to 31 reply bytes; Raw takes a two-byte length and
        // that many bytes; EditedHeader takes a field selector and a four-byte value; Cut a
        // two-byte count; Junk a count byte and that many bytes.
        switch (m_reply) {
            case EReply::ShortRead:
                m_amount = 1 + m_script.Byte() % 31;
                break;
            case EReply::Raw:
                m_bytes = m_script.Bytes(m_script.Word(2));
                break;
            case EReply::EditedHeader:
                m_amount = m_script.Byte();
                m_value = m_script.Word(4);
                break;
            case EReply::Cut:
                m_amount = m_script.Word(2);
                break;
            case EReply::Junk:
                m_bytes = m_script.Bytes(m_script.Byte());
                break;
            default:
                break;
        }
        if (header.command == CMD_PROGRAM_APPLICATION) {
            m_applicationSent = true;
            // Offset 0 starts a new application download, so the read-back record restarts as all
            // unseen.
            if (header.parameter[3] == 0) {
                // A new attempt: what was read back before belongs to an older download.
                m_seen.assign(Images().application.size(), false);
                m_readBack.assign(Images().application.size(), 0);
            }
        }
        // The check runs when the restart is written, before the writer answers it.
        if (header.command == CMD_RESTART) {
            m_restartSent = true;
            CheckVerified();
        }
        (void)data;
    }

    std::vector<std::uint8_t> MakeReply(std::optional<std::vector<std::uint8_t>> answer) {
        // An unplugged link gives nothing, whatever the mode.
        if (m_unplugged) {
            return {};
        }
        switch (m_reply) {
            case EReply::Honest:
                return answer.value_or(std::vector<std::uint8_t>{});
            case EReply::Nothing:
            case EReply::Unplugged:
                return {};
            case EReply::ShortRead: {
                // With no answer, a short read invents 31 bytes of 0xA5 before cutting them to
                // m_amount.
                std::vector<std::uint8_t> reply = answer.value_or(std::vector<std::uint8_t>(31, 0xA5));
                reply.resize(std::min<std::size_t>(reply.size(), m_amount));
                return reply;
            }
            case EReply::Raw:
                return m_bytes;
            case EReply::EditedHeader: {
                // No answer, or one shorter than a header, passes unedited.
                if (!answer || answer->size() < USB_HEADER_SIZE) {
                    return answer.value_or(std::vector<std::uint8_t>{});
                }
                std::uint8_t* header = answer->data();
                // The selector modulo 8 picks the field: 0 the command, 1 the length, 2 to 6 the
                // five parameters, 7 the sequence; e.g. 9 edits the length.
                const std::uint32_t field = m_amount % 8;
                if (field == 0) {
                    WriteLittleEndian16(header + HEADER_OFFSET_COMMAND, static_cast<std::uint16_t>(m_value));
                } else if (field == 1) {
                    WriteLittleEndian32(header + HEADER_OFFSET_LENGTH, m_value);
                } else if (field <= 6) {
                    WriteLittleEndian32(header + HEADER_OFFSET_PARAMETER + 4 * (field - 2), m_value);
                } else {
                    WriteLittleEndian32(header + HEADER_OFFSET_SEQUENCE, m_value);
                }
                return *answer;
            }
            case EReply::Cut: {
                std::vector<std::uint8_t> reply = answer.value_or(std::vector<std::uint8_t>{});
                // Cutting more than the reply holds leaves it empty.
                reply.resize(reply.size() - std::min<std::size_t>(reply.size(), m_amount));
                return reply;
            }
            case EReply::Junk: {
                std::vector<std::uint8_t> reply = answer.value_or(std::vector<std::uint8_t>{});
                reply.insert(reply.end(), m_bytes.begin(), m_bytes.end());
                return reply;
            }
        }
        return {};
    }

    // Keeps what a read-back of the application area delivered in a reply the link may
    // take: its own command, the asked address and length, all declared bytes arrived.
    void Observe(const std::uint8_t* packet, std::uint32_t size) {
        // Only while an application download is tracked and the current request is a read; the
        // size check lets the header be read.
        if (m_request.command != CMD_READ_MEMORY || size < USB_HEADER_SIZE || m_seen.empty()) {
            return;
        }
        const SUsbHeader reply = ReadUsbHeader(packet);
        const std::uint32_t address = m_request.parameter[0];
        const std::uint32_t length = m_request.parameter[1];
        // The reply must answer the asked address and length and hold all the bytes its length
        // declares.
        if (reply.command != CMD_READ_MEMORY || reply.parameter[0] != address || reply.length != length ||
            reply.length > size - USB_HEADER_SIZE) {
            return;
        }
        // Only bytes inside the application image are kept, so a read of 0x20 bytes at 0x7FFF0
        // records its last 16 at image offsets 0 to 15.
        for (std::uint32_t i = 0; i < length; ++i) {
            const std::uint64_t at = std::uint64_t{address} + i;
            if (at >= APPLICATION_ADDRESS && at - APPLICATION_ADDRESS < m_seen.size()) {
                m_seen[at - APPLICATION_ADDRESS] = true;
                m_readBack[at - APPLICATION_ADDRESS] = packet[USB_HEADER_SIZE + i];
            }
        }
    }

    // A restart is due only for an application that read back, in its last download,
    // exactly as the image.
    void CheckVerified() {
        // Every image byte must have been seen since the last application download began, and the
        // bytes seen must equal the image; with no application sent m_seen is empty and the size
        // check notes the restart.
        const std::vector<std::uint8_t>& image = Images().application;
        if (m_seen.size() != image.size() ||
            !std::all_of(m_seen.begin(), m_seen.end(), [](bool b) { return b; }) || m_readBack != image) {
            Note("restart sent for an application that did not read back as the image");
        }
    }

    CHonestWriter& m_writer;
    CScript& m_script;
    std::vector<std::uint8_t> m_answer;
    bool m_open = false;
    std::uint32_t m_opens = 0;
    std::uint32_t m_closes = 0;
    std::uint32_t m_nonEmptyReads = 0;
    std::uint32_t m_requests = 0;
    bool m_inRequest = false;
    bool m_delivered = false;
    bool m_unplugged = false;
    std::uint32_t m_failingWrites = 0;
    EReply m_reply = EReply::Nothing;
    std::uint32_t m_amount = 0;
    std::uint32_t m_value = 0;
    std::vector<std::uint8_t> m_bytes;
    SUsbHeader m_request;
    std::vector<bool> m_seen;
    std::vector<std::uint8_t> m_readBack;
    bool m_restartSent = false;
    bool m_applicationSent = false;
    std::uint8_t* m_lastBuffer = nullptr;
    std::uint32_t m_lastCapacity = 0;
    std::string m_failure;
};

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// What the host saw, judged against one run's rules of outcome and exit path.
std::string CheckHost(const CRecordingHost& host, bool answeredNo, const CScriptedTransport& transport) {
    // The log must open first and the run end with RestoreStatus then CloseLog, each of them once.
    const auto& calls = host.calls;
    const auto count = [&](const char* operation) { return host.CallsOf(operation).size(); };
    if (calls.size() < 3 || calls.front().operation != "OpenLog" || calls.back().operation != "CloseLog" ||
        calls[calls.size() - 2].operation != "RestoreStatus") {
        return "the run does not open the log first and end with RestoreStatus, CloseLog";
    }
    if (count("OpenLog") != 1 || count("CloseLog") != 1 || count("RestoreStatus") != 1) {
        return "OpenLog, RestoreStatus or CloseLog more than once";
    }
    const auto boxes = host.CallsOf("MessageOk");
    // A run without an outcome box passes only when the user declined the single question and no
    // application chunk went out.
    const bool declined = answeredNo && count("AskYesNo") == 1;
    if (boxes.empty()) {
        if (!declined || transport.ApplicationSent()) {
            return "the run reported no outcome";
        }
        return {};
    }
    if (boxes.size() != 1) {
        return std::to_string(boxes.size()) + " outcome boxes";
    }
    const auto& box = boxes[0];
    // A box counts as success by its caption alone; it then also needs the information icon, the
    // success text, one FinishDialog and a restart sent.
    const bool success = box.caption == host.applicationTitle;
    if (success) {
        if (box.icon != MESSAGE_ICON_INFORMATION || !StartsWith(box.text, "Successfully updated the ")) {
            return "a success box that is not the success text";
        }
        if (count("FinishDialog") != 1) {
            return "success without ending the dialog";
        }
        if (!transport.RestartSent()) {
            return "success without a restart of the writer";
        }
        return {};
    }
    // A failure needs the Error caption, the stop icon, one of the known error texts, no
    // FinishDialog and no restart.
    if (count("FinishDialog") != 0) {
        return "a failed run ended the dialog";
    }
    if (box.caption != "Error" || box.icon != MESSAGE_ICON_STOP) {
        return "an outcome box that is neither success nor error";
    }
    if (!StartsWith(box.text, "Unable to ") && !StartsWith(box.text, "Improper Machine Type.") &&
        box.text != "System too low on memory!") {
        return "an error box with an unknown text: " + box.text;
    }
    if (transport.RestartSent()) {
        return "a failed run restarted the writer";
    }
    return {};
}

// Whether `bytes` holds the `size` bytes of `part` from offset `at` on.
bool HoldsAt(const std::vector<std::uint8_t>& bytes, std::size_t at, const std::uint8_t* part,
             std::size_t size) {
    // Written as a subtraction so that a large offset or size cannot overflow the bounds check.
    return at <= bytes.size() && size <= bytes.size() - at &&
           std::equal(part, part + size, bytes.begin() + at);
}

// Whether the download to address 0 left the boot image in the early layout of the
// writer's geometry: the header words 8 and (for two blocks) 0x20000, the image's first
// B - R - 8 bytes after them, the reserve erased, the rest from the second block on.
bool LaidOutAtZero(const std::vector<std::uint8_t>& layout, const std::vector<std::uint8_t>& image) {
    const std::uint32_t b = CHonestWriter::BOOT_BLOCK;
    const std::uint32_t r = CHonestWriter::BOOT_RESERVE;
    // With B 0x100 and R 32 the first part is min(300, 216) = 216 bytes, so a 300-byte image needs
    // two blocks: 512 bytes, header words 8 and 0x20000, image bytes 0 to 215 at 8, bytes 224 to
    // 255 erased, image bytes 216 to 299 at 256.
    const std::size_t firstPart = std::min<std::size_t>(image.size(), b - r - 8);
    const bool twoBlocks = image.size() > firstPart;
    if (layout.size() != (twoBlocks ? 2 * b : b) || ReadLittleEndian32(layout.data()) != 8 ||
        ReadLittleEndian32(layout.data() + 4) != (twoBlocks ? 0x20000u : 0u) ||
        !HoldsAt(layout, 8, image.data(), firstPart)) {
        return false;
    }
    const std::vector<std::uint8_t> erased(r, 0xFF);
    return !twoBlocks || (HoldsAt(layout, b - r, erased.data(), r) &&
                          HoldsAt(layout, b, image.data() + firstPart, image.size() - firstPart));
}

// The boot image counts as at 0x40000 when that segment starts with it, otherwise as laid out at 0
// when that segment matches; the application counts when its segment starts with the image,
// whatever follows.
SWriterOutcome WriterOutcome(const CHonestWriter& writer, const CRecordingHost& host) {
    const SImages& images = Images();
    SWriterOutcome outcome;
    outcome.downloads = writer.CompleteDownloads();
    outcome.downloadsMatchingCrc = writer.DownloadsMatchingCrc();
    if (const auto* at40000 = writer.SegmentAt(0x40000);
        at40000 != nullptr && HoldsAt(*at40000, 0, images.boot.data(), images.boot.size())) {
        outcome.bootImage = EBootImage::At40000;
    } else if (const auto* at0 = writer.SegmentAt(0); at0 != nullptr && LaidOutAtZero(*at0, images.boot)) {
        outcome.bootImage = EBootImage::LaidOutAt0;
    }
    const auto* application = writer.SegmentAt(APPLICATION_ADDRESS);
    outcome.applicationImageInMemory =
        application != nullptr &&
        HoldsAt(*application, 0, images.application.data(), images.application.size());
    outcome.restartReceived = writer.RestartReceived();
    outcome.dialogFinished = host.CallsOf("FinishDialog").size() == 1;
    return outcome;
}

}  // namespace

std::size_t BootImageSize() {
    return Images().boot.size();
}

std::size_t ApplicationImageSize() {
    return Images().application.size();
}

SWholeRun RunWholeScript(const std::uint8_t* script, std::size_t size) {
    CScript reader(script, size);
    // The first byte chooses the identity and the answer, as PickIdentity and the line below read
    // it.
    const std::uint8_t choice = reader.Byte();

    CHonestWriter writer(PickIdentity(choice));
    CScriptedTransport transport(writer, reader);
    CRecordingClock clock;
    CRecordingHost host;
    const bool answerYes = (choice & 4u) != 0;
    // The host's one queued answer for the downgrade question.
    host.answers.push_back(answerYes);
    // A writer-reported geometry may ask for large read-back buffers; beyond this the run
    // takes its out-of-memory path instead of the machine's memory.
    CTestAllocator allocator;
    // A limit of 8 MiB: a request for more takes the job's out-of-memory path.
    allocator.limit = 8u << 20;

    {
        // The job lives in this scope, so it is destroyed before the poison is lifted and the
        // allocator's live buffers are counted.
        SJobEnvironment environment{transport, clock, &host, ImageResources(), allocator};
        CUpdateJob job(host, environment);
        job.Run();
    }
    transport.ReleasePoison();

    SWholeRun run;
    run.writer = WriterOutcome(writer, host);
    // Only the first failure is kept, checked in order: the transport's notes, one open and one
    // close, released buffers, then the host's calls.
    if (!transport.Failure().empty()) {
        run.failure = transport.Failure();
    } else if (transport.Opens() != 1 || transport.Closes() != 1 || transport.IsOpen()) {
        run.failure = "the link was not opened and closed exactly once";
    } else if (allocator.Live() != 0) {
        run.failure = "a buffer of the run was not released";
    } else {
        run.failure = CheckHost(host, !answerYes, transport);
    }
    return run;
}

// An empty text when the run kept every rule.
std::string CheckWholeRun(const std::uint8_t* script, std::size_t size) {
    return RunWholeScript(script, size).failure;
}

}  // namespace hostile_run
