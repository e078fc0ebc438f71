// MPEG-TS: the framing of its packets, the header of one packet, the PES
// header at the start of a PES packet, and the PSI sections (PAT, PMT).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "status.h"

namespace bitstream {

inline constexpr uint8_t kTsSync = 0x47;
inline constexpr size_t kTsPacketBytes = 188;
inline constexpr int kPatPid = 0;
inline constexpr int kNullPid = 0x1FFF;

// The packet framings in use: plain, with a 4-byte timecode before each
// packet (M2TS), and with 16 bytes of FEC after it.
struct TsFraming {
  size_t stride = kTsPacketBytes;  // bytes from one packet's start to the next
  size_t syncOffset = 0;           // where the sync byte lies in them
  friend constexpr bool operator==(TsFraming, TsFraming) = default;
};

// Returns the framing whose first two packets in `start` begin with the
// sync byte; none when no framing's do (or `start` is too short to tell).
[[nodiscard]] std::optional<TsFraming> FramingOf(std::span<const uint8_t> start);

// The header of one TS packet and where its payload lies.
struct TsPacket {
  int pid = 0;
  int counter = 0;  // the continuity counter
  bool unitStart = false;
  bool transportError = false;
  bool hasPayload = false;
  // The adaptation field says the counters and the clock break here.
  bool discontinuity = false;
  // The program clock reference's base (33 bits of 90 kHz), when carried.
  std::optional<int64_t> pcr;
  std::span<const uint8_t> payload;
};

// Reads the TS packet of 188 bytes that starts (with its sync byte) at
// `packet`'s first byte. Truncated when fewer bytes are given than the
// header needs; a short packet's payload ends with the bytes given.
// Malformed without the sync byte, or with an adaptation field longer than
// the packet.
[[nodiscard]] Parsed<TsPacket> ReadTsPacket(std::span<const uint8_t> packet);

// Reads a PES time stamp: 33 bits spread over 5 bytes with marker bits.
[[nodiscard]] int64_t ReadPesTimestamp(std::span<const uint8_t, 5> bytes);

// The header at the start of a PES packet.
struct PesHeader {
  int streamId = 0;
  size_t packetLength = 0;  // bytes after the length field; 0 for unbounded
  std::optional<int64_t> pts;
  std::optional<int64_t> dts;
  size_t dataOffset = 0;  // where the elementary stream's bytes begin
};

// Reads the PES header at the start of `pes`. Streams without the optional
// header (padding, private stream 2, ...) have their data right after the
// length. Truncated when the header runs past the bytes; Malformed without
// the start code, or with stamps flagged that the header has no room for.
[[nodiscard]] Parsed<PesHeader> ReadPesHeader(std::span<const uint8_t> pes);

// A PSI section's common header, and its body between that and the CRC.
struct PsiSection {
  int tableId = 0;
  int tableIdExtension = 0;  // the program number of a PMT
  int version = 0;
  bool currentNext = false;
  std::span<const uint8_t> body;
};

// Returns the bytes where the first section in a packet's payload that
// starts one begins (after its pointer field); empty when the pointer
// points past the payload.
[[nodiscard]] std::span<const uint8_t> FirstSectionOf(std::span<const uint8_t> payload);

// Reads a long-form section (as PAT and PMT are) from its first byte. The
// CRC is not checked. Truncated when its length runs past the bytes.
[[nodiscard]] Parsed<PsiSection> ReadPsiSection(std::span<const uint8_t> section);

struct PatEntry {
  int program = 0;  // 0 names the network information table
  int pid = 0;
};
// Reads the entries of a PAT's section body.
[[nodiscard]] std::vector<PatEntry> ReadPatEntries(std::span<const uint8_t> body);

struct PmtStream {
  int streamType = 0;
  int pid = 0;
  size_t descriptorBytes = 0;
};
struct Pmt {
  int pcrPid = kNullPid;
  std::vector<PmtStream> streams;
};
// Reads a PMT's section body. Truncated when an entry runs past it.
[[nodiscard]] Parsed<Pmt> ReadPmt(std::span<const uint8_t> body);

}  // namespace bitstream
