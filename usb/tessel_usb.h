#pragma once

#include <cstdint>

#include "usb/boot_layout.h"
#include "usb/clock.h"
#include "usb/machine_types.h"
#include "usb/transfer_observer.h"
#include "usb/transport.h"
#include "usb/usb_codes.h"
#include "usb/usb_header.h"
#include "usb/user_notice.h"

class IAllocator;

// The link to one writer: request/reply packets over a transport. Every command fills
// the send buffer, writes it once (SendRequest, up to three attempts), reads exactly
// one reply (ReadReply) and judges only the reply's command, length and parameters;
// a reply's magic and sequence are never checked, and what it carries beyond its
// declared length is ignored.
//
// Replies are untrusted. Contract, whatever a writer answers:
//  - A reply is taken only when the bytes that arrived hold its whole header and all
//    the payload its length field declares. Anything else (nothing, fewer than 32
//    bytes, a length field beyond the bytes that arrived) is a missing reply, and no
//    command ever copies bytes that did not arrive in this reply.
//  - No command copies more than one payload (65536 bytes) into a caller's buffer, nor
//    more than the caller's own bound.
//  - On a closed link nothing is written or read, and every command meets a missing
//    reply.
//  - Each command below says what it returns for a missing reply, for a reply with
//    another command code (an error reply, code 6, is one unless said otherwise), and
//    what it leaves in the caller's buffers and out-parameters.
class CTesselUsb {
public:
    static constexpr std::uint32_t CLOSE_PAUSE_MS = 2000;

    // `notice` may be null: then the restart refusal texts are not shown. The link
    // starts closed, with the sequence counter and every identity field at 0.
    CTesselUsb(ITransport& transport, IClock& clock, IUserNotice* notice, IAllocator& allocator);
    // Closes an open link, with Close's pause.
    virtual ~CTesselUsb();

    CTesselUsb(const CTesselUsb&) = delete;
    CTesselUsb& operator=(const CTesselUsb&) = delete;

    // Told of each download chunk the writer takes; null (the default) for nobody.
    void SetTransferObserver(ITransferObserver* observer) { m_observer = observer; }

    // Connection.

    // 0 when the writer is open; on an open link 0 at once, without a call of the
    // transport. Otherwise the transport's nonzero error code, and the link stays
    // closed.
    std::uint32_t Open();
    // On an open link: pauses CLOSE_PAUSE_MS, then closes the transport and returns
    // its result (0, or the platform's error code); the link is closed either way. On
    // a closed link: 0 at once, without a pause.
    std::uint32_t Close();
    bool IsOpen() const { return m_open; }

    // Packet exchange. The caller fills command, length, parameters and payload of the
    // send buffer first.

    // Stamps magic and the sequence counter into the send header (also on a closed
    // link), then writes the header and min(length field, 65536) payload bytes. Returns
    // the count of the first write that took at least one byte (a short count is not
    // written again); after a failed write it issues the control request CONTROL_RESET
    // and tries again, three writes in all. 0 when all three failed or the link is
    // closed. The sequence counter does not move.
    std::uint32_t SendRequest();
    // Reads one packet of at most 65568 bytes into the receive buffer. 0 for nothing
    // read (the counter stays) and for a missing reply (the counter has moved: every
    // read of at least one byte counts). Otherwise 32 plus the reply's declared length,
    // not the number of bytes that arrived. The receive buffer keeps whatever arrived,
    // taken or not.
    std::uint32_t ReadReply();

    // Queries.

    // Command 1. 0 when the reply is an identify reply: the link then holds the type
    // (clamped to 18 and corrected as machine_types.h says), the version, the boot-mode
    // flag (corrected) and the build (0 unless the type reports one), and the transfer
    // block size of the type as reported; each pointer given (null: not wanted) receives
    // its value, except `build`, which is left untouched unless the type reports a
    // build. 111 for a missing reply or another command: the identity, the transfer
    // block size and what the pointers point to stay as they were.
    std::int32_t Identify(std::uint32_t* machineType, std::uint32_t* version, std::uint32_t* bootMode,
                          std::uint32_t* build);
    // Command 0xE019. 0 with reply parameters 0 to 3 (main version and build, secondary
    // version and build) stored through the pointers given; 111 for a missing reply or
    // another command, with nothing stored.
    std::int32_t GetBootVersions(std::uint32_t* mainVersion, std::uint32_t* mainBuild,
                                 std::uint32_t* secondaryVersion, std::uint32_t* secondaryBuild);

    // Memory and control commands.

    // Command 0xE01C for block `selector`. For an information reply: copies its first
    // min(declared length, maximumLength, 65536) payload bytes to `destination`, leaves
    // the rest of it as it was, and returns the declared length, not the number copied
    // (so a longer block returns more than `maximumLength`, and an empty one 0). 0 for
    // a missing reply or another command, with nothing copied. `destination` holds
    // min(maximumLength, 65536) bytes.
    std::uint32_t GetInfo(std::uint32_t selector, std::uint8_t* destination, std::uint32_t maximumLength);
    // Command 0x40. For a read reply it copies before it judges: the first
    // min(declared length, length, 65536) payload bytes land in `destination` whatever
    // the reply's address, and the result is true only when parameter 0 is `address`
    // and the declared length is `length` (so never for a length above 65536). A short
    // or misplaced block returns false with its bytes copied; the rest of `destination`
    // is left as it was. False for a missing reply or another command, with nothing
    // copied. `destination` holds min(length, 65536) bytes.
    bool ReadMemory(std::uint32_t address, std::uint32_t length, std::uint8_t* destination,
                    std::uint32_t memorySelector);
    // Command 0x1009 for `length` rounded up to whole units of 0x20000 (in 32-bit
    // arithmetic: a length above 0xFFFE0000 wraps to 0). True for an erase reply. For
    // an error reply: false, with its parameter 2 (not parameter 0 as for the
    // downloads) stored through `error` when given. False for a missing reply or any
    // other command, `error` untouched.
    bool Erase(std::uint32_t address, std::uint32_t length, std::uint32_t* error = nullptr);
    // Command 7. A text goes out cut to 65535 characters, with its zero byte and zero
    // padding to a multiple of 32 bytes; parameter 0 is its length. No text (null) goes
    // out with length 0: it clears the display. Returns what ReadReply returned; the
    // reply, of whatever command, is not judged.
    std::uint32_t ShowText(const char* text);
    // Command 0x25 with `crc` in parameter 0. The reply is not judged and nothing is
    // reported. The send header is put back exactly as it was found (magic and
    // sequence included) and the payload area is not touched, so a download prepared
    // before it goes on unchanged.
    void SetImageCrc(std::uint32_t crc);
    // Command 0x51 with `parameter` in parameter 0. True for a restart reply. An error
    // reply whose parameter 0 is 3 (busy) names in the low two bits of parameter 1 why
    // the writer refuses: 1 "Cannot Program, File open", 2 "Cannot Program, Real-Time
    // Active", 3 "Cannot Program, File open and Real-Time Active", 0 nothing; the text
    // is shown through the notice (when there is one) and false returned once the box
    // is closed. False for a missing reply or any other reply.
    bool Restart(std::uint32_t parameter);

    // Image downloads.

    // Command 2, in chunks of 65536 bytes. 11 when `machineType` is not the identified
    // type, and 0 for an empty image, both with nothing sent. Each chunk names the type
    // the writer's boot loader expects (DownloadMachineType). Per chunk: a missing reply
    // ends the download with 101, code 5 sends the next chunk, an error reply ends it
    // with its parameter 0 unchanged (3: a file is open or real-time is active), any
    // other code with 111. 0 once the writer has taken every chunk.
    std::int32_t ProgramApplication(const std::uint8_t* image, std::uint32_t length,
                                    std::uint32_t machineType);
    // Command 0x50. For a type without the new layout: 0 with nothing sent and the
    // geometry untouched. Otherwise the geometry goes back to the defaults and the
    // writer's information block 4 (GetInfo) replaces each with a nonzero word it
    // reports; that geometry stays in the link whatever follows. 111, with nothing
    // sent after the information block, when the geometry or the image cannot make a
    // sound layout (boot_layout.h) or the layout cannot be allocated. Otherwise the
    // layout's CRC goes out (SetImageCrc, not judged), then the layout in chunks of
    // the transfer block size (at most 65536 bytes), judged as ProgramApplication's:
    // 101, the writer's code, 111, or 0 once every chunk is taken.
    std::int32_t ProgramBoot(const std::uint8_t* image, std::uint32_t length, std::uint32_t loadAddress);

    // Accessors. The identity and the transfer block size are those of the last
    // Identify that returned 0 (0 before it); the boot geometry that of the last
    // ProgramBoot for a type of the new layout (0 before it).
    std::uint32_t GetMachineType() const { return m_machineType; }
    std::uint32_t GetVersion() const { return m_version; }
    std::uint32_t GetBootMode() const { return m_bootMode; }
    std::uint32_t GetBuild() const { return m_build; }
    std::uint32_t GetTransferBlockSize() const { return m_transferBlockSize; }
    std::uint32_t GetBootBlockSize() const { return m_bootBlockSize; }
    std::uint32_t GetBootReserve() const { return m_bootReserve; }
    std::uint32_t GetSequence() const { return m_sequence; }

    // The packet buffers as they are now: the last request (its header as stamped,
    // or as SetImageCrc put it back) and whatever the last read brought.
    const std::uint8_t* SendBuffer() const { return m_sendBuffer; }
    const std::uint8_t* ReceiveBuffer() const { return m_receiveBuffer; }

private:
    // Sets the request header (magic and sequence are stamped by SendRequest).
    void SetRequest(std::uint16_t command, std::uint32_t length, std::uint32_t p0 = 0, std::uint32_t p1 = 0,
                    std::uint32_t p2 = 0, std::uint32_t p3 = 0, std::uint32_t p4 = 0);
    std::uint8_t* RequestPayload() { return m_sendBuffer + USB_HEADER_SIZE; }
    // Sends the prepared request and reads its reply; true when a valid reply arrived.
    bool Exchange();
    // Header and payload of the last valid reply.
    SUsbHeader ReplyHeader() const { return ReadUsbHeader(m_receiveBuffer); }
    const std::uint8_t* ReplyPayload() const { return m_receiveBuffer + USB_HEADER_SIZE; }
    // Sends one chunk of a download under the header already in the send buffer: only
    // the length, parameter 3 and the payload change. Returns 0 when the writer took
    // it, otherwise the download's result (101, the writer's code, or 111).
    std::int32_t SendChunk(const std::uint8_t* bytes, std::uint32_t size, std::uint32_t offset);
    // Resets the boot geometry to the defaults and takes what the writer reports.
    void LearnBootGeometry();

    ITransport& m_transport;
    IClock& m_clock;
    IUserNotice* m_notice;
    IAllocator& m_allocator;
    ITransferObserver* m_observer = nullptr;

    bool m_open = false;
    std::uint32_t m_sequence = 0;
    std::uint32_t m_machineType = 0;
    std::uint32_t m_version = 0;
    std::uint32_t m_bootMode = 0;
    std::uint32_t m_build = 0;
    std::uint32_t m_transferBlockSize = 0;
    std::uint32_t m_bootBlockSize = 0;
    std::uint32_t m_bootReserve = 0;

    std::uint8_t m_receiveBuffer[PACKET_BUFFER_SIZE];
    std::uint8_t m_sendBuffer[PACKET_BUFFER_SIZE];
};
