#include "ts.h"

#include <algorithm>

#include "bits.h"

namespace bitstream {

namespace {

constexpr TsFraming kFramings[] = {{188, 0}, {192, 4}, {204, 0}};
constexpr size_t kHeaderBytes = 4;

}  // namespace

std::optional<TsFraming> FramingOf(std::span<const uint8_t> start) {
  for (const TsFraming framing : kFramings) {
    if (start.size() > framing.stride + framing.syncOffset &&
        start[framing.syncOffset] == kTsSync &&
        start[framing.stride + framing.syncOffset] == kTsSync) {
      return framing;
    }
  }
  return std::nullopt;
}

Parsed<TsPacket> ReadTsPacket(std::span<const uint8_t> packet) {
  TsPacket ts;
  if (packet.size() < kHeaderBytes) {
    return {ts, Status::Truncated()};
  }
  if (packet[0] != kTsSync) {
    return {ts, Status::Malformed()};
  }
  packet = packet.first(std::min(packet.size(), kTsPacketBytes));
  ts.transportError = (packet[1] & 0x80) != 0;
  ts.unitStart = (packet[1] & 0x40) != 0;
  ts.pid = ((packet[1] & 0x1F) << 8) | packet[2];
  ts.counter = packet[3] & 0x0F;
  const int control = (packet[3] >> 4) & 3;
  ts.hasPayload = (control & 1) != 0;
  size_t at = kHeaderBytes;
  if ((control & 2) != 0) {
    if (packet.size() <= at) {
      return {ts, Status::Truncated()};
    }
    const size_t length = packet[at];
    if (at + 1 + length > kTsPacketBytes) {
      return {ts, Status::Malformed()};
    }
    const std::span<const uint8_t> field =
        packet.subspan(at + 1, std::min(length, packet.size() - at - 1));
    if (!field.empty()) {
      ts.discontinuity = (field[0] & 0x80) != 0;
      if ((field[0] & 0x10) != 0 && field.size() >= 7) {
        ts.pcr = static_cast<int64_t>(ReadBigEndian(field, 1, 4) << 1 | (field[5] >> 7));
      }
    }
    at += 1 + length;
  }
  if (ts.hasPayload && at < packet.size()) {
    ts.payload = packet.subspan(at);
  }
  return {ts, Status::Ok()};
}

int64_t ReadPesTimestamp(std::span<const uint8_t, 5> p) {
  return (int64_t{p[0] & 0x0E} << 29) | (int64_t{p[1]} << 22) | (int64_t{p[2] & 0xFE} << 14) |
         (int64_t{p[3]} << 7) | (int64_t{p[4]} >> 1);
}

Parsed<PesHeader> ReadPesHeader(std::span<const uint8_t> pes) {
  PesHeader header;
  if (pes.size() < 6) {
    return {header, Status::Truncated()};
  }
  if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) {
    return {header, Status::Malformed()};
  }
  header.streamId = pes[3];
  header.packetLength = static_cast<size_t>(ReadBigEndian(pes, 4, 2));
  header.dataOffset = 6;
  // Program stream map, padding, private stream 2, ECM, EMM, directory,
  // DSMCC, H.222.1 type E: no optional header.
  switch (header.streamId) {
    case 0xBC:
    case 0xBE:
    case 0xBF:
    case 0xF0:
    case 0xF1:
    case 0xF2:
    case 0xF8:
    case 0xFF:
      return {header, Status::Ok()};
    default:
      break;
  }
  if (pes.size() < 9) {
    return {header, Status::Truncated()};
  }
  if ((pes[6] & 0xC0) != 0x80) {
    return {header, Status::Malformed()};
  }
  const unsigned timeFlags = pes[7] >> 6;
  header.dataOffset = 9 + size_t{pes[8]};
  // The header holds the stamps it flags: 5 bytes of PTS, 5 more of DTS.
  const size_t stampsEnd = timeFlags == 3 ? 19 : timeFlags == 2 ? 14 : 9;
  if (timeFlags == 1 || header.dataOffset < stampsEnd) {
    return {header, Status::Malformed()};
  }
  if (pes.size() < stampsEnd) {
    return {header, Status::Truncated()};
  }
  if (timeFlags >= 2) {
    header.pts = ReadPesTimestamp(pes.subspan(9).first<5>());
    header.dts = timeFlags == 3 ? ReadPesTimestamp(pes.subspan(14).first<5>()) : *header.pts;
  }
  if (pes.size() < header.dataOffset) {
    return {header, Status::Truncated()};
  }
  return {header, Status::Ok()};
}

std::span<const uint8_t> FirstSectionOf(std::span<const uint8_t> payload) {
  if (payload.empty() || size_t{payload[0]} + 1 > payload.size()) {
    return {};
  }
  return payload.subspan(1 + size_t{payload[0]});
}

Parsed<PsiSection> ReadPsiSection(std::span<const uint8_t> section) {
  PsiSection psi;
  constexpr size_t kLongHeader = 8;
  constexpr size_t kCrc = 4;
  if (section.size() < 3) {
    return {psi, Status::Truncated()};
  }
  psi.tableId = section[0];
  const size_t length = static_cast<size_t>(ReadBigEndian(section, 1, 2) & 0x0FFF);
  if ((section[1] & 0x80) == 0 || length < kLongHeader - 3 + kCrc) {
    return {psi, Status::Malformed()};
  }
  if (section.size() < 3 + length) {
    return {psi, Status::Truncated()};
  }
  psi.tableIdExtension = static_cast<int>(ReadBigEndian(section, 3, 2));
  psi.version = (section[5] >> 1) & 0x1F;
  psi.currentNext = (section[5] & 1) != 0;
  psi.body = section.subspan(kLongHeader, 3 + length - kLongHeader - kCrc);
  return {psi, Status::Ok()};
}

std::vector<PatEntry> ReadPatEntries(std::span<const uint8_t> body) {
  std::vector<PatEntry> entries;
  for (size_t at = 0; at + 4 <= body.size(); at += 4) {
    entries.push_back(PatEntry{static_cast<int>(ReadBigEndian(body, at, 2)),
                               static_cast<int>(ReadBigEndian(body, at + 2, 2) & 0x1FFF)});
  }
  return entries;
}

Parsed<Pmt> ReadPmt(std::span<const uint8_t> body) {
  Pmt pmt;
  if (body.size() < 4) {
    return {pmt, Status::Truncated()};
  }
  pmt.pcrPid = static_cast<int>(ReadBigEndian(body, 0, 2) & 0x1FFF);
  size_t at = 4 + static_cast<size_t>(ReadBigEndian(body, 2, 2) & 0x0FFF);
  while (at < body.size()) {
    if (at + 5 > body.size()) {
      return {pmt, Status::Truncated()};
    }
    PmtStream stream{body[at], static_cast<int>(ReadBigEndian(body, at + 1, 2) & 0x1FFF),
                     static_cast<size_t>(ReadBigEndian(body, at + 3, 2) & 0x0FFF)};
    at += 5 + stream.descriptorBytes;
    if (at > body.size()) {
      return {pmt, Status::Truncated()};
    }
    pmt.streams.push_back(stream);
  }
  return {pmt, Status::Ok()};
}

}  // namespace bitstream
