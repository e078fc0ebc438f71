// The byte readers on byte vectors: MPEG-TS packets, PES headers and
// tables, the clock's wrap, H.264 and HEVC records and NAL units, AAC's
// framings, MPEG audio headers, WavPack blocks, MP4/QuickTime boxes, the
// head of a Matroska file and TTA's header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "bitstream/aac.h"
#include "bitstream/bits.h"
#include "bitstream/iso_boxes.h"
#include "bitstream/matroska.h"
#include "bitstream/mpeg_audio.h"
#include "bitstream/nal.h"
#include "bitstream/timestamps.h"
#include "bitstream/ts.h"
#include "bitstream/ts_watch.h"
#include "bitstream/wavpack.h"
#include "loas_writer.h"

namespace testing_support {
namespace {

using bitstream::Status;
using Bytes = std::vector<uint8_t>;

// A TS packet of 188 bytes: the 4 header bytes, then `rest` (an adaptation
// field and payload), then 0xFF to the end.
Bytes TsPacket(uint8_t b1, uint8_t b2, uint8_t b3, const Bytes& rest = {}) {
  Bytes p = {0x47, b1, b2, b3};
  p.insert(p.end(), rest.begin(), rest.end());
  p.resize(188, 0xFF);
  return p;
}

TEST(TsPacket, ReadsHeaderAdaptationFieldAndPayload) {
  const struct Case {
    const char* name;
    Bytes packet;
    Status status;
    int pid, counter;
    bool unitStart, discontinuity;
    std::optional<int64_t> pcr;
    size_t payloadAt;  // 0: no payload
  } cases[] = {
      {"payload only, unit start", TsPacket(0x41, 0x00, 0x17), Status::Ok(), 0x100, 7, true, false,
       std::nullopt, 4},
      {"PID 0x1FFF, counter 15", TsPacket(0x1F, 0xFF, 0x1F), Status::Ok(), 0x1FFF, 15, false, false,
       std::nullopt, 4},
      {"adaptation field only", TsPacket(0x01, 0x00, 0x20, {183, 0x00}), Status::Ok(), 0x100, 0,
       false, false, std::nullopt, 0},
      // PCR base 0x1'2345'6789 (33 bits): 0x91A2B3C4 then the top bit of 0x80.
      {"a PCR and a discontinuity",
       TsPacket(0x41, 0x00, 0x33, {7, 0x90, 0x91, 0xA2, 0xB3, 0xC4, 0x80, 0x00}), Status::Ok(),
       0x100, 3, true, true, int64_t{0x123456789}, 12},
      {"adaptation field longer than the packet", TsPacket(0x01, 0x00, 0x30, {184}),
       Status::Malformed(), 0x100, 0, false, false, std::nullopt, 0},
      {"no sync byte", Bytes(188, 0x00), Status::Malformed(), 0, 0, false, false, std::nullopt, 0},
      {"three bytes", Bytes{0x47, 0x01, 0x00}, Status::Truncated(), 0, 0, false, false,
       std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [ts, status] = bitstream::ReadTsPacket(c.packet);
    ASSERT_EQ(status, c.status) << status.Text();
    if (!status.ok()) {
      continue;
    }
    EXPECT_EQ(ts.pid, c.pid);
    EXPECT_EQ(ts.counter, c.counter);
    EXPECT_EQ(ts.unitStart, c.unitStart);
    EXPECT_EQ(ts.discontinuity, c.discontinuity);
    EXPECT_EQ(ts.pcr, c.pcr);
    EXPECT_EQ(ts.hasPayload, c.payloadAt != 0);
    if (c.payloadAt != 0) {
      EXPECT_EQ(ts.payload.data(), c.packet.data() + c.payloadAt);
      EXPECT_EQ(ts.payload.size(), 188 - c.payloadAt);
    } else {
      EXPECT_TRUE(ts.payload.empty());
    }
  }
  // A packet cut short keeps the payload bytes that are there.
  const Bytes packet = TsPacket(0x41, 0x00, 0x10);
  const auto [cut, status] = bitstream::ReadTsPacket(std::span(packet).first(100));
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(cut.payload.size(), 96u);
}

TEST(TsFraming, TellsPlainTimecodedAndFecPackets) {
  const auto framed = [](size_t stride, size_t syncOffset) {
    Bytes bytes(2 * stride + 1, 0x00);
    bytes[syncOffset] = 0x47;
    bytes[stride + syncOffset] = 0x47;
    return bytes;
  };
  const struct Case {
    const char* name;
    Bytes start;
    std::optional<bitstream::TsFraming> want;
  } cases[] = {
      {"188", framed(188, 0), bitstream::TsFraming{188, 0}},
      {"192 (M2TS)", framed(192, 4), bitstream::TsFraming{192, 4}},
      {"204 (FEC)", framed(204, 0), bitstream::TsFraming{204, 0}},
      {"one sync byte", Bytes{0x47}, std::nullopt},
      {"no sync bytes", Bytes(600, 0x00), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bitstream::FramingOf(c.start), c.want);
  }
}

TEST(PesHeader, ReadsLengthStampsAndWhereTheDataBegins) {
  // PTS 0x1'0000'0003 and DTS 5, each in 5 bytes with marker bits.
  const Bytes pts = {0x39, 0x00, 0x01, 0x00, 0x07};
  const Bytes dts = {0x11, 0x00, 0x01, 0x00, 0x0B};
  const auto pes = [](uint8_t id, uint16_t length, uint8_t flags, const Bytes& header) {
    Bytes b = {0,
               0,
               1,
               id,
               static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length),
               0x80,
               flags,
               static_cast<uint8_t>(header.size())};
    b.insert(b.end(), header.begin(), header.end());
    b.push_back(0xAB);
    return b;
  };
  Bytes both = pts;
  both.insert(both.end(), dts.begin(), dts.end());
  const struct Case {
    const char* name;
    Bytes pes;
    Status status;
    size_t length, dataAt;
    std::optional<int64_t> pts, dts;
  } cases[] = {
      {"video, unbounded, PTS and DTS", pes(0xE0, 0, 0xC0, both), Status::Ok(), 0, 19,
       int64_t{0x100000003}, int64_t{5}},
      {"audio, PTS only, stuffing after it", pes(0xC0, 20, 0x80, {0x29, 0, 1, 0, 7, 0xFF, 0xFF}),
       Status::Ok(), 20, 16, int64_t{0x100000003}, int64_t{0x100000003}},
      {"no stamps", pes(0xE0, 0, 0x00, {}), Status::Ok(), 0, 9, std::nullopt, std::nullopt},
      {"padding: no optional header", Bytes{0, 0, 1, 0xBE, 0, 2, 0xFF, 0xFF}, Status::Ok(), 2, 6,
       std::nullopt, std::nullopt},
      {"stamps flagged without room for them", pes(0xE0, 0, 0xC0, pts), Status::Malformed(), 0, 0,
       std::nullopt, std::nullopt},
      {"DTS flagged alone", pes(0xE0, 0, 0x40, pts), Status::Malformed(), 0, 0, std::nullopt,
       std::nullopt},
      {"no start code", Bytes{0, 0, 2, 0xE0, 0, 0, 0x80, 0, 0}, Status::Malformed(), 0, 0,
       std::nullopt, std::nullopt},
      {"cut inside the stamps", Bytes{0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x31, 0},
       Status::Truncated(), 0, 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [header, status] = bitstream::ReadPesHeader(c.pes);
    ASSERT_EQ(status, c.status) << status.Text();
    if (status.ok()) {
      EXPECT_EQ(header.packetLength, c.length);
      EXPECT_EQ(header.dataOffset, c.dataAt);
      EXPECT_EQ(header.pts, c.pts);
      EXPECT_EQ(header.dts, c.dts);
    }
  }
}

TEST(Psi, ReadsPatAndPmtSections) {
  // A PAT: pointer field 0; table 0, length 13, stream id 1, version 3,
  // current; program 1 on PID 0x1000; CRC (not checked).
  const Bytes pat = {0x00, 0x00, 0xB0, 0x0D, 0x00, 0x01, 0xC7, 0x00, 0x00,
                     0x00, 0x01, 0xF0, 0x00, 0x11, 0x22, 0x33, 0x44};
  const std::span<const uint8_t> patSection = bitstream::FirstSectionOf(pat);
  const auto [patPsi, patStatus] = bitstream::ReadPsiSection(patSection);
  ASSERT_TRUE(patStatus.ok()) << patStatus.Text();
  EXPECT_EQ(patPsi.tableId, 0);
  EXPECT_EQ(patPsi.version, 3);
  EXPECT_TRUE(patPsi.currentNext);
  const std::vector<bitstream::PatEntry> entries = bitstream::ReadPatEntries(patPsi.body);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].program, 1);
  EXPECT_EQ(entries[0].pid, 0x1000);

  // A PMT of program 1, version 1: PCR on 0x100, no program descriptors,
  // H.264 on 0x100 and AAC on 0x101 with a 3-byte descriptor.
  const Bytes pmt = {0x02, 0xB0, 0x1A, 0x00, 0x01, 0xC3, 0x00, 0x00, 0xE1, 0x00,
                     0xF0, 0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x00, 0x0F, 0xE1, 0x01,
                     0xF0, 0x03, 0x0A, 0x01, 0x00, 0x11, 0x22, 0x33, 0x44};
  const auto [pmtPsi, pmtStatus] = bitstream::ReadPsiSection(pmt);
  ASSERT_TRUE(pmtStatus.ok()) << pmtStatus.Text();
  EXPECT_EQ(pmtPsi.tableId, 2);
  EXPECT_EQ(pmtPsi.tableIdExtension, 1);
  EXPECT_EQ(pmtPsi.version, 1);
  const auto [table, status] = bitstream::ReadPmt(pmtPsi.body);
  ASSERT_TRUE(status.ok()) << status.Text();
  EXPECT_EQ(table.pcrPid, 0x100);
  ASSERT_EQ(table.streams.size(), 2u);
  EXPECT_EQ(table.streams[0].streamType, 0x1B);
  EXPECT_EQ(table.streams[0].pid, 0x100);
  EXPECT_EQ(table.streams[1].streamType, 0x0F);
  EXPECT_EQ(table.streams[1].pid, 0x101);
  EXPECT_EQ(table.streams[1].descriptorBytes, 3u);

  const struct Case {
    const char* name;
    Bytes section;
    Status status;
  } broken[] = {
      {"longer than its bytes", Bytes(pmt.begin(), pmt.end() - 1), Status::Truncated()},
      {"short form",
       {0x02, 0x30, 0x0D, 0, 1, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       Status::Malformed()},
      {"two bytes", {0x02, 0xB0}, Status::Truncated()},
  };
  for (const Case& c : broken) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bitstream::ReadPsiSection(c.section).status, c.status);
  }
  // An entry whose descriptors run past the body; a pointer past the payload.
  EXPECT_EQ(bitstream::ReadPmt(Bytes{0xE1, 0x00, 0xF0, 0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x09}).status,
            Status::Truncated());
  EXPECT_TRUE(bitstream::FirstSectionOf(Bytes{5, 0, 0}).empty());
}

TEST(Timestamps, UnwrapsToTheTimeNearestTheReference) {
  constexpr int64_t kWrap = bitstream::kMpegTimestampWrap;
  const struct Case {
    const char* name;
    int64_t stamp, near, want;
  } cases[] = {
      {"beside the reference", 1000, 900, 1000},
      {"just after a wrap", 100, kWrap - 100, kWrap + 100},
      {"just before one, read after it", kWrap - 100, kWrap + 50, kWrap - 100},
      {"two wraps on", 5, 2 * kWrap + 1, 2 * kWrap + 5},
      {"a reference below zero", kWrap - 10, -5, -10},
      {"no reference yet", 42, INT64_MIN, 42},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bitstream::UnwrapMpegTimestamp(c.stamp, c.near), c.want);
  }
  // A sum beyond the int64_t range leaves the time as it is.
  EXPECT_EQ(bitstream::NearestByWraps(INT64_MAX - 1, INT64_MIN + 1, int64_t{1} << 62),
            INT64_MAX - 1);
}

// An avcC record of profile 66 with one SPS (width 320, height 240 in
// macroblocks 20 x 15, frame_mbs_only as given) and one PPS; lengths of 4
// bytes.
Bytes AvcC(bool framesOnly) {
  return {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x08,
          0x67, 0x42, 0x00, 0x1E, 0xF4, 0x0A, 0x0F, static_cast<uint8_t>(framesOnly ? 0xE0 : 0x60),
          0x01, 0x00, 0x04, 0x68, 0xCE, 0x38, 0x80};
}

TEST(Nal, ReadsRecordsAndParameterSets) {
  using bitstream::NalCodec;
  Bytes hvcc(23, 0x00);
  hvcc[0] = 1;
  hvcc[21] = 0xF1;                                                      // lengths of 2 bytes
  hvcc[22] = 1;                                                         // one array
  hvcc.insert(hvcc.end(), {0x20, 0x00, 0x01, 0x00, 0x02, 0x40, 0x01});  // one VPS of 2 bytes
  Bytes cutAvcC = AvcC(true);
  cutAvcC.pop_back();
  const struct Case {
    const char* name;
    NalCodec codec;
    Bytes record;
    int lengthSize;
    size_t units;  // 0: malformed
  } cases[] = {
      {"avcC", NalCodec::kH264, AvcC(true), 4, 2},
      {"hvcC", NalCodec::kHevc, hvcc, 2, 1},
      {"avcC cut inside its PPS", NalCodec::kH264, cutAvcC, 4, 0},
      {"start codes", NalCodec::kH264, {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00}, 0, 0},
      {"hvcC before its arrays", NalCodec::kHevc, Bytes(hvcc.begin(), hvcc.begin() + 22), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bitstream::NalLengthSizeOf(c.codec, c.record), c.lengthSize);
    const auto [units, status] = bitstream::RecordNalUnits(c.codec, c.record);
    EXPECT_EQ(status.ok(), c.units != 0);
    EXPECT_EQ(units.size(), c.units);
  }

  EXPECT_EQ(bitstream::Unescaped(Bytes{0x00, 0x00, 0x03, 0x01, 0x00, 0x03, 0x00, 0x00, 0x03}),
            (Bytes{0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x00}));

  const auto [progressive, pStatus] = bitstream::ReadAvcCSps(AvcC(true));
  ASSERT_TRUE(pStatus.ok()) << pStatus.Text();
  EXPECT_EQ(progressive.profile, 66);
  EXPECT_TRUE(progressive.framesOnly);
  const auto [interlaced, iStatus] = bitstream::ReadAvcCSps(AvcC(false));
  ASSERT_TRUE(iStatus.ok());
  EXPECT_FALSE(interlaced.framesOnly);
  Bytes cut = AvcC(true);
  cut[7] = 0x05;  // the SPS ends before its picture size
  EXPECT_EQ(bitstream::ReadAvcCSps(cut).status, Status::Truncated());
  EXPECT_EQ(bitstream::ReadAvcCSps(Bytes{0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE0}).status,
            Status::Malformed());
}

TEST(Nal, TellsARecordFromStartCodes) {
  const struct Case {
    const char* name;
    Bytes extradata;
    bool record, startCode;
  } cases[] = {
      {"avcC", AvcC(true), true, false},
      {"the smallest record", {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE0, 0xE0}, true, false},
      {"a version byte and less", {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE0}, false, false},
      {"another version", {0x00, 0x42, 0x00, 0x1E, 0xFF, 0xE0, 0xE0}, false, false},
      {"a 3-byte start code", {0x00, 0x00, 0x01, 0xB0, 0x01}, false, true},
      {"a start code without its code", {0x00, 0x00, 0x01}, false, false},
      // The first start code begins at the second byte.
      {"a 4-byte start code", {0x00, 0x00, 0x00, 0x01, 0x67}, false, false},
      {"nothing", {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bitstream::IsConfigurationRecord(c.extradata), c.record);
    EXPECT_EQ(bitstream::BeginsWithStartCode(c.extradata), c.startCode);
  }
}

TEST(Nal, FindsTheFirstSliceOfAnAccessUnit) {
  using bitstream::NalCodec;
  const struct Case {
    const char* name;
    NalCodec codec;
    int lengthSize;
    Bytes data;
    size_t at;
    bool restarts;
  } cases[] = {
      {"H.264 start codes: AUD, SPS, IDR",
       NalCodec::kH264,
       0,
       {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88},
       14,
       true},
      {"H.264 lengths: a non-IDR slice", NalCodec::kH264, 4, {0, 0, 0, 2, 0x41, 0x9A}, 4, false},
      {"HEVC: CRA after a VPS",
       NalCodec::kHevc,
       0,
       {0, 0, 1, 0x40, 0x01, 0x0C, 0, 0, 1, 0x2A, 0x01, 0xAF},
       9,
       false},
      {"HEVC: IDR", NalCodec::kHevc, 0, {0, 0, 1, 0x26, 0x01, 0xAF}, 3, true},
      {"no slice", NalCodec::kH264, 0, {0, 0, 1, 0x09, 0xF0}, SIZE_MAX, false},
      {"a length past the data", NalCodec::kH264, 4, {0, 0, 0, 9, 0x09, 0x10}, SIZE_MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bitstream::FirstSlice slice = bitstream::FindFirstSlice(c.codec, c.lengthSize, c.data);
    EXPECT_EQ(slice.at, c.at);
    EXPECT_EQ(slice.restartsOrder, c.restarts);
  }
}

TEST(Adts, ReadsTheFrameHeader) {
  const struct Case {
    const char* name;
    Bytes data;
    Status status;
    size_t header, frame;
  } cases[] = {
      // 48 kHz (index 3), no CRC, a frame of 0x0171 = 369 bytes.
      {"no CRC", {0xFF, 0xF1, 0x4C, 0x80, 0x2E, 0x3F, 0xFC}, Status::Ok(), 7, 369},
      {"with a CRC", {0xFF, 0xF0, 0x4C, 0x80, 0x2E, 0x3F, 0xFC}, Status::Ok(), 9, 369},
      {"reserved rate", {0xFF, 0xF1, 0x7C, 0x80, 0x2E, 0x3F, 0xFC}, Status::Malformed(), 0, 0},
      {"length inside the header",
       {0xFF, 0xF1, 0x4C, 0x80, 0x00, 0xDF, 0xFC},
       Status::Malformed(),
       0,
       0},
      {"layer 1", {0xFF, 0xF3, 0x4C, 0x80, 0x2E, 0x3F, 0xFC}, Status::Malformed(), 0, 0},
      {"cut short", {0xFF, 0xF1, 0x4C}, Status::Truncated(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [header, status] = bitstream::ReadAdtsHeader(c.data);
    ASSERT_EQ(status, c.status) << status.Text();
    if (status.ok()) {
      EXPECT_EQ(header.headerBytes, c.header);
      EXPECT_EQ(header.frameBytes, c.frame);
    }
  }
}

// A frame header, and the frame's layer and length from the header's own
// fields.
TEST(MpegAudio, TellsAFrameHeaderItsLayerAndLength) {
  const struct Case {
    const char* name;
    Bytes data;
    bool header;
    int layer;
    size_t bytes;
  } cases[] = {
      {"MPEG-1 layer III, 128 kbit/s, 44.1 kHz", {0xFF, 0xFB, 0x90, 0x64}, true, 3, 417},
      {"the same, padded", {0xFF, 0xFB, 0x92, 0x64}, true, 3, 418},
      {"MPEG-1 layer II, 64 kbit/s, 44.1 kHz", {0xFF, 0xFD, 0x40, 0xC4}, true, 2, 208},
      {"MPEG-1 layer I, 32 kbit/s, 48 kHz", {0xFF, 0xFF, 0x14, 0x00}, true, 1, 32},
      {"MPEG-2 layer II, 64 kbit/s, 22.05 kHz", {0xFF, 0xF5, 0x80, 0x00}, true, 2, 417},
      {"MPEG-2 layer III, 64 kbit/s, 22.05 kHz", {0xFF, 0xF3, 0x80, 0x00}, true, 3, 208},
      {"MPEG-2.5 layer III, 8 kbit/s, 8 kHz", {0xFF, 0xE3, 0x18, 0x00}, true, 3, 72},
      {"free format", {0xFF, 0xFB, 0x00, 0x64}, true, 3, 0},
      {"reserved version", {0xFF, 0xEB, 0x90, 0x64}, false, 0, 0},
      {"reserved layer", {0xFF, 0xF9, 0x90, 0x64}, false, 0, 0},
      {"bad bit rate", {0xFF, 0xFB, 0xF0, 0x64}, false, 0, 0},
      {"reserved sample rate", {0xFF, 0xFB, 0x9C, 0x64}, false, 0, 0},
      {"no sync word", {0xFF, 0x0B, 0x90, 0x64}, false, 0, 0},
      {"three bytes", {0xFF, 0xFB, 0x90}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bitstream::StartsWithMpegAudioHeader(c.data), c.header);
    EXPECT_EQ(bitstream::MpegAudioLayer(c.data), c.layer);
    EXPECT_EQ(bitstream::MpegAudioFrameBytes(c.data), c.bytes);
  }
}

// Writes TS packets of a program as a muxer does: SDT, PAT and PMT, then
// video PES packets of unbounded length over four TS packets and audio ones
// of one; each PID counts on from where `counters` stand.
class TsWriter {
 public:
  static constexpr int kSdt = 0x11;
  static constexpr int kPmt = 0x1000;
  static constexpr int kVideo = 0x100;
  static constexpr int kAudio = 0x101;

  // Sets where the counters of the next packets stand.
  void Counters(int sdt, int pat, int pmt, int video, int audio) {
    counters_ = {{kSdt, sdt}, {0, pat}, {kPmt, pmt}, {kVideo, video}, {kAudio, audio}};
  }
  void Tables(bool sdt = true) {
    if (sdt) {
      Put(kSdt, true, Bytes{0x00, 0x42});
    }
    Put(0, true, Bytes{0x00, 0x00});
    Put(kPmt, true, Bytes{0x00, 0x02});
  }
  // A frame: returns where its video PES packet's first TS packet begins.
  int64_t Frame() {
    const int64_t at = static_cast<int64_t>(bytes.size());
    Put(kVideo, true, Bytes{0, 0, 1, 0xE0, 0, 0, 0x80, 0x00, 0x00, 0x65});
    for (int i = 0; i < 3; ++i) {
      Put(kVideo, false, Bytes(184, static_cast<uint8_t>(i)));
    }
    Put(kAudio, true, Bytes{0, 0, 1, 0xC0, 0, 10, 0x80, 0x00, 0x00, 0xFF, 0xF1, 0, 0, 0});
    return at;
  }
  // The counter each PID's next packet gets.
  [[nodiscard]] int Next(int pid) const { return Find(pid).second; }

  Bytes bytes;

 private:
  const std::pair<int, int>& Find(int pid) const {
    return *std::find_if(counters_.begin(), counters_.end(),
                         [pid](const std::pair<int, int>& c) { return c.first == pid; });
  }
  void Put(int pid, bool unitStart, const Bytes& payload) {
    auto& counter = const_cast<std::pair<int, int>&>(Find(pid)).second;
    Bytes packet = {0x47, static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8)),
                    static_cast<uint8_t>(pid), static_cast<uint8_t>(0x10 | counter)};
    packet.insert(packet.end(), payload.begin(), payload.end());
    packet.resize(188, 0xFF);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
    counter = (counter + 1) & 0x0F;
  }
  std::vector<std::pair<int, int>> counters_ = {
      {kSdt, 0}, {0, 0}, {kPmt, 0}, {kVideo, 0}, {kAudio, 0}};
};

// Feeds `bytes` to a watch in blocks of `block` bytes, then the end.
void Feed(bitstream::TsWatch& watch, std::span<const uint8_t> bytes, size_t block) {
  for (size_t at = 0; at < bytes.size(); at += block) {
    watch.Take(static_cast<int64_t>(at), bytes.subspan(at, std::min(block, bytes.size() - at)));
  }
  watch.End(static_cast<int64_t>(bytes.size()));
}

// Two recordings put one after the other: every counter the old
// recording's last video packet can end on, the new one's counters at 0.
// The new recording's first video packet begins a recording whatever it
// ends on; no packet of the old one does, nor one after a lost stretch
// whose counters go on (whatever the video's and audio's stand at).
// The head of a Matroska file as the library's writer lays it out: the
// EBML header, a Segment of unknown size, a SeekHead, a Void, then the Info
// with its TimestampScale and an 8-byte Duration.
TEST(Matroska, FindsTheSegmentDuration) {
  const auto duration = bitstream::MatroskaFloat(2346.0);
  const Bytes ebml = {0x1A, 0x45, 0xDF, 0xA3, 0x84, 0x42, 0x86, 0x81, 0x01};
  Bytes head = ebml;
  head.insert(head.end(), {0x18, 0x53, 0x80, 0x67, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  head.insert(head.end(), {0x11, 0x4D, 0x9B, 0x74, 0x82, 0xEC, 0x80, 0xEC, 0x81, 0x00});
  const size_t info = head.size();
  head.insert(head.end(), {0x15, 0x49, 0xA9, 0x66, 0x92, 0x2A, 0xD7, 0xB1, 0x83, 0x0F, 0x42, 0x40,
                           0x44, 0x89, 0x88});
  const size_t at = head.size();
  head.insert(head.end(), duration.begin(), duration.end());
  head.insert(head.end(), {0x16, 0x54, 0xAE, 0x6B, 0x80});  // Tracks

  const auto found = bitstream::FindMatroskaDuration(head);
  ASSERT_TRUE(found.status.ok()) << found.status.Text();
  EXPECT_EQ(found.value.at, at);
  EXPECT_EQ(found.value.bytes, 8u);
  EXPECT_EQ(found.value.timestampScale, 1000000u);
  EXPECT_EQ(found.value.ticks, 2346.0);
  // Written back, the float reads as the value given.
  std::copy_n(bitstream::MatroskaFloat(2345.600907).begin(), 8,
              head.begin() + static_cast<long>(at));
  EXPECT_EQ(bitstream::FindMatroskaDuration(head).value.ticks, 2345.600907);

  // Cut inside the Info, and anywhere before it.
  for (size_t cut = 0; cut < at + 8; ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_FALSE(bitstream::FindMatroskaDuration(std::span(head).first(cut)).status.ok());
  }
  // An Info without a Duration; a file that is not Matroska; a Cluster
  // before any Info.
  Bytes noDuration(head.begin(), head.begin() + static_cast<long>(info));
  noDuration.insert(noDuration.end(), {0x15, 0x49, 0xA9, 0x66, 0x84, 0x2A, 0xD7, 0xB1, 0x81, 0x01});
  EXPECT_EQ(bitstream::FindMatroskaDuration(noDuration).status.code(), Status::Code::kMalformed);
  Bytes other = head;
  other[0] = 0x00;
  EXPECT_EQ(bitstream::FindMatroskaDuration(other).status.code(), Status::Code::kMalformed);
  Bytes cluster(head.begin(), head.begin() + static_cast<long>(info));
  cluster.insert(cluster.end(), {0x1F, 0x43, 0xB6, 0x75, 0x80});
  EXPECT_EQ(bitstream::FindMatroskaDuration(cluster).status.code(), Status::Code::kMalformed);
}

TEST(Tta, ReadsTheSampleCountOfItsHeader) {
  // "TTA1", format 1, 2 channels, 16 bits, 44100 Hz, 103441 samples, CRC.
  const Bytes header = {'T',  'T',  'A',  '1',  0x01, 0x00, 0x02, 0x00, 0x10, 0x00, 0x44,
                        0xAC, 0x00, 0x00, 0x11, 0x94, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
  const auto tta = bitstream::ReadTtaHeader(header);
  ASSERT_TRUE(tta.status.ok());
  EXPECT_EQ(tta.value.channels, 2);
  EXPECT_EQ(tta.value.sampleRate, 44100);
  EXPECT_EQ(tta.value.samples, 103441u);
  EXPECT_EQ(bitstream::ReadTtaHeader(std::span(header).first(21)).status.code(),
            Status::Code::kTruncated);
  Bytes other = header;
  other[3] = '2';
  EXPECT_EQ(bitstream::ReadTtaHeader(other).status.code(), Status::Code::kMalformed);
}

TEST(TsWatch, TellsARecordingStartFromALossOfSignal) {
  for (int last = 0; last < 16; ++last) {
    SCOPED_TRACE("the old recording's video ends on " + std::to_string(last));
    TsWriter w;
    w.Counters(5, 3, 3, (last + 1) & 0x0F, 7);
    w.Tables();
    std::vector<int64_t> old;
    for (int i = 0; i < 4; ++i) {
      old.push_back(w.Frame());
    }
    ASSERT_EQ(w.Next(TsWriter::kVideo), (last + 1) & 0x0F);
    w.Counters(0, 0, 0, 0, 0);
    w.Tables();
    const int64_t joined = w.Frame();
    const int64_t after = w.Frame();
    for (const size_t block : {size_t{188}, size_t{1000}, size_t{32768}}) {
      bitstream::TsWatch watch;
      Feed(watch, w.bytes, block);
      EXPECT_TRUE(watch.StartsRecording(joined)) << block;
      EXPECT_FALSE(watch.StartsRecording(after));
      for (const int64_t pos : old) {
        EXPECT_FALSE(watch.StartsRecording(pos));
      }
    }
  }
  // A loss that resumes at the PAT and PMT, where their counters and the
  // video's and audio's all happen to stand at 0 again (the video and audio
  // going on from 15): only the SDT, whose counter goes on from before,
  // shows that nothing starts anew.
  TsWriter lost;
  lost.Counters(7, 4, 4, 8, 14);
  lost.Tables();
  lost.Frame();
  lost.Frame();
  ASSERT_EQ(lost.Next(TsWriter::kVideo), 0);
  ASSERT_EQ(lost.Next(TsWriter::kAudio), 0);
  lost.Counters(14, 0, 0, 0, 0);
  lost.Tables(false);
  const int64_t resumed = lost.Frame();
  lost.Frame();
  lost.Tables();
  lost.Frame();
  bitstream::TsWatch watch;
  Feed(watch, lost.bytes, 188);
  EXPECT_FALSE(watch.StartsRecording(resumed));
}

TEST(TsWatch, TellsTheEndCutInsideAPacket) {
  TsWriter w;
  w.Tables();
  w.Frame();
  const int64_t last = w.Frame();
  const struct Case {
    const char* name;
    size_t keep;  // bytes of the input
    int cutPid;
  } cases[] = {
      {"whole packets", w.bytes.size(), -1},
      {"inside a video packet that continues its PES", static_cast<size_t>(last) + 188 + 100,
       TsWriter::kVideo},
      {"inside one that starts a PES", static_cast<size_t>(last) + 50, -1},
      {"two bytes into a packet", static_cast<size_t>(last) + 188 + 2, -1},
  };
  for (const Case& c : cases) {
    for (const size_t block : {size_t{1}, size_t{188}, size_t{700}, size_t{65536}}) {
      SCOPED_TRACE(std::string(c.name) + ", in blocks of " + std::to_string(block));
      bitstream::TsWatch watch;
      EXPECT_FALSE(watch.Ended());
      Feed(watch, std::span(w.bytes).first(c.keep), block);
      EXPECT_TRUE(watch.Ended());
      EXPECT_EQ(watch.CutPid(), c.cutPid);
    }
  }
}

// Bytes read twice (a seek back), or ahead of those taken (a look at the
// end and back), count once and in order; the end counts only where the
// bytes taken reach it.
TEST(TsWatch, TakesEachByteOnceInOrder) {
  TsWriter w;
  w.Tables();
  w.Frame();
  const int64_t unfinished = w.Frame();
  w.bytes.erase(w.bytes.end() - 188, w.bytes.end());  // the audio: the video's PES goes on
  const std::span<const uint8_t> bytes(w.bytes);
  bitstream::TsWatch watch;
  watch.Take(0, bytes.first(1000));
  watch.Take(static_cast<int64_t>(bytes.size()) - 188, bytes.last(188));  // ahead
  watch.End(static_cast<int64_t>(bytes.size()));                          // ahead too
  watch.Take(500, bytes.subspan(500, 1000));                              // back
  EXPECT_FALSE(watch.Ended());
  watch.Take(1500, bytes.subspan(1500));
  watch.End(static_cast<int64_t>(bytes.size()));
  EXPECT_TRUE(watch.Ended());
  EXPECT_EQ(watch.CutPid(), -1);
  // Both video PES packets kept, whole, the second in progress: its 4 TS
  // packets' payloads.
  ASSERT_EQ(watch.KeptPes(), 2u);
  const std::optional<size_t> at = watch.KeptPesStartingAt(unfinished);
  ASSERT_EQ(at, std::optional<size_t>(1));
  const bitstream::TsWatch::Pes pes = watch.KeptPesAt(*at);
  EXPECT_EQ(pes.pid, TsWriter::kVideo);
  EXPECT_TRUE(pes.whole);
  EXPECT_TRUE(pes.ended) << "the input ended";
  EXPECT_EQ(pes.bytes.size(), 4u * 184);
  EXPECT_EQ(watch.FirstKeptPesAfter(watch.KeptPesAt(0).pos), 1u);
  EXPECT_EQ(watch.FirstKeptPesAfter(unfinished), 2u);
  EXPECT_FALSE(watch.KeptPesStartingAt(unfinished + 188).has_value()) << "not a start";

  // A gap in the video's counters: its PES in progress is not whole, and
  // its bytes stop before the gap.
  Bytes broken = w.bytes;
  broken.erase(broken.end() - 2 * 188, broken.end() - 188);
  bitstream::TsWatch gap;
  Feed(gap, broken, 188);
  ASSERT_EQ(gap.KeptPes(), 2u);
  EXPECT_FALSE(gap.KeptPesAt(1).whole);
  EXPECT_EQ(gap.KeptPesAt(1).bytes.size(), 2u * 184);

  bitstream::TsWatch other;
  Feed(other, Bytes(4000, 0x00), 4000);
  EXPECT_FALSE(other.Watching());
}

// The video PES packets kept: each ends where the next one on its PID
// begins (not where another PID's does), whole, with its bytes; the
// bounded audio ones are not kept; those before the position released go.
TEST(TsWatch, KeepsTheLatestVideoPesPackets) {
  TsWriter w;
  w.Tables();
  std::vector<int64_t> starts;
  for (int i = 0; i < 4; ++i) {
    starts.push_back(w.Frame());
  }
  for (const size_t block : {size_t{1}, size_t{188}, size_t{700}, size_t{65536}}) {
    SCOPED_TRACE("in blocks of " + std::to_string(block));
    bitstream::TsWatch watch;
    for (size_t at = 0; at < w.bytes.size(); at += block) {
      watch.Take(static_cast<int64_t>(at),
                 std::span(w.bytes).subspan(at, std::min(block, w.bytes.size() - at)));
    }
    ASSERT_EQ(watch.KeptPes(), starts.size());
    for (size_t i = 0; i < starts.size(); ++i) {
      const bitstream::TsWatch::Pes pes = watch.KeptPesAt(i);
      EXPECT_EQ(pes.pos, starts[i]);
      EXPECT_EQ(pes.pid, TsWriter::kVideo);
      EXPECT_TRUE(pes.whole);
      // The last goes on until the next start on its PID, or the end.
      EXPECT_EQ(pes.ended, i + 1 < starts.size()) << i;
      ASSERT_EQ(pes.bytes.size(), 4u * 184);
      EXPECT_EQ(pes.bytes[3], 0xE0);
      EXPECT_EQ(pes.bytes[184 + 2 * 184], 2);  // the third packet's payload
    }
    watch.Release(starts[2]);
    ASSERT_EQ(watch.KeptPes(), 2u);
    EXPECT_EQ(watch.KeptPesAt(0).pos, starts[2]);
    EXPECT_EQ(watch.KeptPesStartingAt(starts[3]), std::optional<size_t>(1));
    EXPECT_FALSE(watch.KeptPesStartingAt(starts[1]).has_value());
    watch.End(static_cast<int64_t>(w.bytes.size()));
    EXPECT_TRUE(watch.KeptPesAt(1).ended);
  }
}

TEST(Loas, ReadsTheFramesBroadcastersSend) {
  std::vector<uint8_t> long_payload(600);
  for (size_t i = 0; i < long_payload.size(); ++i) {
    long_payload[i] = static_cast<uint8_t>(i * 7);
  }
  const struct Case {
    const char* name;
    Frame frame;
    std::optional<bitstream::Status> status;  // none: read
  } cases[] = {
      {"with its configuration", {}, std::nullopt},
      {"with the configuration before it", {.sameMux = true}, std::nullopt},
      {"of 600 bytes, in runs of 255", {.payload = long_payload}, std::nullopt},
      {"of version 1, the configuration's length stated", {.version = 1}, std::nullopt},
      {"with other data and a checksum", {.otherData = true, .crc = true}, std::nullopt},
      {"of two frames to an element", {.subFrames = 1}, bitstream::Status::Unsupported()},
      {"of two programs", {.programs = 1}, bitstream::Status::Unsupported()},
      {"of fixed frame lengths", {.frameLengthType = 1}, bitstream::Status::Unsupported()},
      {"with a program config element", {.config = {0x11, 0x80}}, bitstream::Status::Unsupported()},
      {"of a reserved object type", {.config = {0x01, 0x88}}, bitstream::Status::Unsupported()},
      {"longer than its data", {.lengthDelta = 1}, bitstream::Status::Truncated()},
      {"whose payload runs past its end", {.lengthDelta = -2}, bitstream::Status::Truncated()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [data, payloadBit] = Write(c.frame);
    const auto [payload, status] = bitstream::ReadLoasFrame(data);
    if (c.status) {
      EXPECT_EQ(status, *c.status) << status.Text();
      continue;
    }
    ASSERT_TRUE(status.ok()) << status.Text();
    EXPECT_EQ(payload.bitOffset, payloadBit);
    EXPECT_EQ(payload.bytes, c.frame.payload.size());
    if (c.frame.sameMux) {
      EXPECT_FALSE(payload.config.has_value());
    } else {
      EXPECT_EQ(payload.config, c.frame.config);
    }
  }
  // No sync word; nothing at all.
  EXPECT_EQ(bitstream::ReadLoasFrame(std::vector<uint8_t>{0x47, 0x40, 0x11, 0x10}).status,
            bitstream::Status::Malformed());
  EXPECT_EQ(bitstream::ReadLoasFrame({}).status, bitstream::Status::Truncated());
}

TEST(Bits, MovesBitsToTheFrontInPlace) {
  const struct Case {
    const char* name;
    Bytes data;
    size_t fromBit, bytes;
    Status status;
    Bytes front;  // the first bytes after the move
  } cases[] = {
      {"whole bytes", {0x11, 0x22, 0x33, 0x44}, 16, 2, Status::Ok(), {0x33, 0x44}},
      {"three bits in", {0xFF, 0x0F, 0xF0, 0xA0}, 3, 3, Status::Ok(), {0xF8, 0x7F, 0x85}},
      {"to the last bit", {0x01, 0x80}, 7, 1, Status::Ok(), {0xC0}},
      {"nothing", {0xAB}, 8, 0, Status::Ok(), {0xAB}},
      {"the last byte", {0x01, 0x80}, 8, 1, Status::Ok(), {0x80}},
      {"a bit more", {0x01, 0x80}, 9, 1, Status::Truncated(), {0x01}},
      {"past the end", {0x01, 0x80}, 17, 0, Status::Truncated(), {0x01}},
      {"a count that overflows", {0x01, 0x80}, 0, SIZE_MAX / 4, Status::Truncated(), {0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = c.data;
    ASSERT_EQ(bitstream::MoveBitsToFront(data, c.fromBit, c.bytes), c.status);
    EXPECT_EQ(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(c.front.size())),
              c.front);
  }
}

TEST(Loas, ReadsWhatAConfigurationStates) {
  const struct Case {
    std::vector<uint8_t> config;
    std::optional<bitstream::AacConfig> want;  // none: not read
  } cases[] = {
      {kLc48kMono, bitstream::AacConfig{2, 48000, 1, 16}},
      {kLc44kStereo, bitstream::AacConfig{2, 44100, 2, 16}},
      // HE-AAC signalled explicitly: SBR (5) at 24 kHz, 48 kHz out, LC core.
      {{0x2B, 0x11, 0x88, 0x00}, bitstream::AacConfig{5, 24000, 2, 25}},
      // A rate given outright (index 15): 0x00BB80 = 48000.
      {{0x17, 0x80, 0x5D, 0xC0, 0x08}, bitstream::AacConfig{2, 48000, 1, 40}},
      {{0x11}, std::nullopt},  // cut short
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto [got, status] = bitstream::ReadAudioSpecificConfig(c.config);
    ASSERT_EQ(status.ok(), c.want.has_value()) << status.Text();
    if (c.want) {
      EXPECT_EQ(got.objectType, c.want->objectType);
      EXPECT_EQ(got.sampleRate, c.want->sampleRate);
      EXPECT_EQ(got.channels, c.want->channels);
      EXPECT_EQ(got.bitLength, c.want->bitLength);
    }
  }
}

// Returns `data` without its last `bytes` bytes.
Bytes Cut(Bytes data, size_t bytes) {
  data.erase(data.end() - static_cast<std::ptrdiff_t>(bytes), data.end());
  return data;
}

// Writes `value` little-endian into `bytes` bytes at `at`.
void PutLittleEndian(Bytes& data, size_t at, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) {
    data[at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// A WavPack block: the 32-byte header with `flags`, then `subBlocks`; its
// size field states the bytes after it unless `stated` is given.
Bytes WavPackBlock(uint32_t flags, const Bytes& subBlocks,
                   std::optional<uint32_t> stated = std::nullopt) {
  Bytes block = {'w', 'v', 'p', 'k'};
  block.resize(bitstream::kWavPackHeaderBytes, 0);
  block[8] = 0x10;  // version 0x410
  block[9] = 0x04;
  block.insert(block.end(), subBlocks.begin(), subBlocks.end());
  PutLittleEndian(block, 4, stated.value_or(static_cast<uint32_t>(block.size() - 8)), 4);
  PutLittleEndian(block, 24, flags, 4);
  return block;
}

constexpr uint32_t kInitial = 0x800;
constexpr uint32_t kFinal = 0x1000;

TEST(WavPack, ReadsTheBlockSizeFromItsHeader) {
  // A block of no sub-blocks is its header alone.
  const auto header = [](uint32_t stated) { return WavPackBlock(kInitial, {}, stated); };
  Bytes other = header(24);
  other[3] = 'x';
  const struct Case {
    const char* name;
    Bytes header;
    Status status;
    size_t bytes;
  } cases[] = {
      {"a header alone", header(24), Status::Ok(), 32},
      {"a block of 1000 bytes", header(992), Status::Ok(), 1000},
      {"the largest block read", header((1U << 20) - 8), Status::Ok(), size_t{1} << 20},
      {"a byte larger", header((1U << 20) - 7), Status::Malformed(), 0},
      {"smaller than its header", header(23), Status::Malformed(), 0},
      {"a size that wraps past 32 bits", header(0xFFFFFFFF), Status::Malformed(), 0},
      {"no wvpk", other, Status::Malformed(), 0},
      {"cut short", Cut(header(24), 1), Status::Truncated(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [bytes, status] = bitstream::ReadWavPackBlockBytes(c.header);
    ASSERT_EQ(status, c.status) << status.Text();
    EXPECT_EQ(bytes, c.bytes);
  }
}

TEST(WavPack, ReadsTheChannelCountOfTheChannelInformation) {
  // Sub-blocks: an id (0x0d: channel information; 0x80: a 3-byte size;
  // 0x40: one byte shorter than its words), the size in 16-bit words, data.
  const Bytes fourOneSpeaker = {0x0d, 0x01, 0x04, 0x04};
  // Seven bytes in four words: the long form still.
  const Bytes manyOdd = {0x4d, 0x04, 0x03, 0x00, 0x01, 0x3f, 0x00, 0x00, 0x00, 0x00};
  // The long form: (0x003 | 0x1 << 8) + 1 channels.
  const Bytes many = {0x0d, 0x03, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00};
  const Bytes largeBefore = {0x8a, 0x02, 0x00, 0x00, 1, 2, 3, 4, 0x0d, 0x01, 0x05, 0x00};
  const Bytes other = {0x0a, 0x01, 0x00, 0x00};
  const struct Case {
    const char* name;
    Bytes block;
    Status status;
    int channels;
  } cases[] = {
      {"four channels, one speaker", WavPackBlock(kInitial, fourOneSpeaker), Status::Ok(), 4},
      {"data one byte short of its words", WavPackBlock(kInitial, manyOdd), Status::Ok(), 260},
      {"the twelve-bit count", WavPackBlock(kInitial, many), Status::Ok(), 260},
      {"after a sub-block of a long size", WavPackBlock(kInitial, largeBefore), Status::Ok(), 5},
      {"a stated size past the bytes reads those there",
       WavPackBlock(kInitial, fourOneSpeaker, 0xFFFFFFFF), Status::Ok(), 4},
      {"mono or stereo", WavPackBlock(kInitial | kFinal, fourOneSpeaker), Status::Unsupported(), 0},
      {"not the first block of a frame", WavPackBlock(0, fourOneSpeaker), Status::Unsupported(), 0},
      {"no channel information", WavPackBlock(kInitial, other), Status::Malformed(), 0},
      {"past the stated size", WavPackBlock(kInitial, fourOneSpeaker, 24), Status::Malformed(), 0},
      {"a sub-block size past everything", WavPackBlock(kInitial, {0x8a, 0xFF, 0xFF, 0xFF}),
       Status::Malformed(), 0},
      {"channel information without a count", WavPackBlock(kInitial, {0x0d, 0x00}),
       Status::Malformed(), 0},
      {"cut inside the channel information", Cut(WavPackBlock(kInitial, fourOneSpeaker), 1),
       Status::Truncated(), 0},
      {"cut inside a long sub-block header", WavPackBlock(kInitial, {0x8d, 0x01}),
       Status::Truncated(), 0},
      {"a header alone", WavPackBlock(kInitial, {}), Status::Malformed(), 0},
      {"cut inside the header", Bytes{'w', 'v', 'p', 'k', 0, 0}, Status::Truncated(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [channels, status] = bitstream::ReadWavPackChannels(c.block);
    ASSERT_EQ(status, c.status) << status.Text();
    if (status.ok()) {
      EXPECT_EQ(channels, c.channels);
    }
  }
}

// A box: a 32-bit size (the whole box's unless `stated` is given), the
// type, the body.
Bytes Box(const char (&type)[5], const Bytes& body, std::optional<uint32_t> stated = std::nullopt) {
  Bytes box(8, 0);
  const uint32_t size = stated.value_or(static_cast<uint32_t>(8 + body.size()));
  for (size_t i = 0; i < 4; ++i) {
    box[i] = static_cast<uint8_t>(size >> (24 - 8 * i));
    box[4 + i] = static_cast<uint8_t>(type[i]);
  }
  box.insert(box.end(), body.begin(), body.end());
  return box;
}

// A box whose size is given in 64 bits after its type.
Bytes LargeBox(const char (&type)[5], const Bytes& body,
               std::optional<uint64_t> stated = std::nullopt) {
  Bytes box = Box(type, {}, 1);
  const uint64_t size = stated.value_or(16 + body.size());
  for (int shift = 56; shift >= 0; shift -= 8) {
    box.push_back(static_cast<uint8_t>(size >> shift));
  }
  box.insert(box.end(), body.begin(), body.end());
  return box;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

TEST(IsoBoxes, ReadsABoxOfEitherSize) {
  const Bytes body = {1, 2, 3, 4};
  const struct Case {
    const char* name;
    Bytes data;
    Status status;
    size_t bytes, body;
  } cases[] = {
      {"32-bit size", Join({Box("free", body), Box("skip", {})}), Status::Ok(), 12, 4},
      {"64-bit size", LargeBox("free", body), Status::Ok(), 20, 4},
      {"size 0 runs to the end", Box("free", body, 0), Status::Ok(), 12, 4},
      {"smaller than its header", Join({Box("free", {}, 7), body}), Status::Malformed(), 0, 0},
      {"64-bit size inside its header", LargeBox("free", body, 15), Status::Malformed(), 0, 0},
      {"past the bytes", Box("free", body, 13), Status::Truncated(), 0, 0},
      {"largest 32-bit size", Box("free", body, 0xFFFFFFFF), Status::Truncated(), 0, 0},
      {"largest 64-bit size", LargeBox("free", body, UINT64_MAX), Status::Truncated(), 0, 0},
      {"cut in the header", Bytes{0, 0, 0, 8, 'f'}, Status::Truncated(), 0, 0},
      {"cut in the 64-bit size", Cut(LargeBox("free", {}), 1), Status::Truncated(), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [box, status] = bitstream::ReadIsoBox(c.data);
    ASSERT_EQ(status, c.status) << status.Text();
    if (status.ok()) {
      EXPECT_EQ(box.type, bitstream::FourCc("free"));
      EXPECT_EQ(box.bytes, c.bytes);
      EXPECT_EQ(box.body.size(), c.body);
      EXPECT_EQ(box.body.data(), c.data.data() + (c.bytes - c.body));
    }
  }
}

TEST(IsoBoxes, FindsTheFirstSampleDescriptionOfATrack) {
  constexpr uint32_t kPath[] = {bitstream::FourCc("moov"), bitstream::FourCc("trak"),
                                bitstream::FourCc("mdia"), bitstream::FourCc("minf"),
                                bitstream::FourCc("stbl"), bitstream::FourCc("stsd")};
  // Version and flags, the entry count, then an entry: its size, format.
  const auto stsd = [](uint8_t entries, const char(&format)[5]) {
    return Box("stsd", Join({{0, 0, 0, 0, 0, 0, 0, entries}, Box(format, Bytes(8, 0))}));
  };
  const auto track = [&](const Bytes& stsdBox) {
    return Box("trak", Join({Box("tkhd", Bytes(4, 0)),
                             Box("mdia", Join({Box("mdhd", Bytes(4, 0)),
                                               Box("minf", Join({Box("vmhd", Bytes(4, 0)),
                                                                 Box("stbl", stsdBox)}))}))}));
  };
  const Bytes ftyp = Box("ftyp", {'q', 't', ' ', ' ', 's', 't', 's', 'd'});
  const Bytes iv32 = track(stsd(1, "IV32"));
  // A track whose media box is cut: its size runs past the track's.
  Bytes cutTrack = track(stsd(1, "FFV1"));
  cutTrack[8 + 12 + 3] += 1;
  const struct Case {
    const char* name;
    Bytes data;
    Status status;
    uint32_t format;
  } cases[] = {
      {"a movie header", Join({ftyp, Box("moov", Join({Box("mvhd", Bytes(4, 0)), iv32}))}),
       Status::Ok(), bitstream::FourCc("IV32")},
      {"a movie box of a 64-bit size", Join({ftyp, LargeBox("moov", iv32)}), Status::Ok(),
       bitstream::FourCc("IV32")},
      {"a track without media before one with",
       Join({Box("moov", Join({Box("trak", Box("tkhd", Bytes(4, 0))), iv32}))}), Status::Ok(),
       bitstream::FourCc("IV32")},
      {"the type's bytes outside the tree are not read",
       Join({Box("free", {'s', 't', 's', 'd', 0, 0, 0, 0, 0, 0, 0, 1}), Box("moov", iv32)}),
       Status::Ok(), bitstream::FourCc("IV32")},
      {"no movie box", Join({ftyp, iv32}), Status::Malformed(), 0},
      {"a box inside that overruns the one around it", Join({Box("moov", cutTrack)}),
       Status::Truncated(), 0},
      {"the movie box cut short", Cut(Box("moov", iv32), 1), Status::Truncated(), 0},
      {"no sample description", Box("moov", track(stsd(0, "IV32"))), Status::Malformed(), 0},
      {"a description cut before its format",
       Box("moov", track(Box("stsd", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16}))), Status::Truncated(),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [box, status] = bitstream::FindIsoBox(c.data, kPath);
    if (!status.ok()) {
      EXPECT_EQ(status, c.status) << status.Text();
      continue;
    }
    EXPECT_EQ(box.type, bitstream::FourCc("stsd"));
    const auto [format, formatStatus] = bitstream::ReadFirstSampleFormat(box.body);
    ASSERT_EQ(formatStatus, c.status) << formatStatus.Text();
    EXPECT_EQ(format, c.format);
  }
}

}  // namespace
}  // namespace testing_support
