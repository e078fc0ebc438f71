// The byte readers alone, on arbitrary bytes: no media, no FFmpeg. Each
// reader gets the input (TS, NAL units, AAC, MPEG audio, WavPack blocks,
// MP4 boxes), and what it reports must lie inside what it was given; the
// TS watch gets the input in blocks of two sizes (the first byte picks one)
// and must make the same of it either way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "bitstream/aac.h"
#include "bitstream/bits.h"
#include "bitstream/iso_boxes.h"
#include "bitstream/mpeg_audio.h"
#include "bitstream/nal.h"
#include "bitstream/ts.h"
#include "bitstream/ts_watch.h"
#include "bitstream/wavpack.h"

namespace {

void Check(bool ok) {
  if (!ok) {
    std::abort();
  }
}

bool Inside(std::span<const uint8_t> part, std::span<const uint8_t> data) {
  return part.empty() ||
         (part.data() >= data.data() && part.data() + part.size() <= data.data() + data.size());
}

void ReadAll(std::span<const uint8_t> data) {
  if (const auto [ts, status] = bitstream::ReadTsPacket(data); status.ok()) {
    Check(ts.pid >= 0 && ts.pid < 8192 && ts.counter >= 0 && ts.counter < 16);
    Check(ts.payload.empty() || (ts.payload.data() >= data.data() &&
                                 ts.payload.data() + ts.payload.size() <=
                                     data.data() + std::min<size_t>(data.size(), 188)));
  }
  if (const auto [pes, status] = bitstream::ReadPesHeader(data); status.ok()) {
    Check(pes.dataOffset <= data.size() && pes.pts.has_value() == pes.dts.has_value());
  }
  const auto [psi, psiStatus] = bitstream::ReadPsiSection(bitstream::FirstSectionOf(data));
  if (psiStatus.ok()) {
    (void)bitstream::ReadPatEntries(psi.body);
    (void)bitstream::ReadPmt(psi.body);
  }
  for (const bitstream::NalCodec codec : {bitstream::NalCodec::kH264, bitstream::NalCodec::kHevc}) {
    const int lengthSize = bitstream::NalLengthSizeOf(codec, data);
    Check(lengthSize >= 0 && lengthSize <= 4);
    const auto [units, status] = bitstream::RecordNalUnits(codec, data);
    for (const std::span<const uint8_t> unit : units) {
      Check(unit.data() >= data.data() && unit.data() + unit.size() <= data.data() + data.size());
    }
    for (const int size : {0, 1, 2, 4}) {
      const bitstream::FirstSlice slice = bitstream::FindFirstSlice(codec, size, data);
      Check(slice.at == SIZE_MAX || slice.at < data.size());
    }
  }
  (void)bitstream::ReadAvcCSps(data);
  (void)bitstream::Unescaped(data);
  if (const auto [loas, status] = bitstream::ReadLoasFrame(data); status.ok()) {
    Check(loas.bitOffset + loas.bytes * 8 <= data.size() * 8);
    std::vector<uint8_t> moved(data.begin(), data.end());
    Check(bitstream::MoveBitsToFront(moved, loas.bitOffset, loas.bytes).ok());
  }
  (void)bitstream::ReadAudioSpecificConfig(data);
  if (const auto [adts, status] = bitstream::ReadAdtsHeader(data); status.ok()) {
    Check(adts.frameBytes > adts.headerBytes);
  }
  (void)bitstream::StartsWithMpegAudioHeader(data);
  if (const auto [bytes, status] = bitstream::ReadWavPackBlockBytes(data); status.ok()) {
    Check(bytes >= bitstream::kWavPackHeaderBytes && bytes <= (size_t{1} << 20));
  }
  if (const auto [channels, status] = bitstream::ReadWavPackChannels(data); status.ok()) {
    Check(channels >= 0 && channels <= 4096);
  }
  if (const auto [box, status] = bitstream::ReadIsoBox(data); status.ok()) {
    Check(box.bytes >= 8 && box.bytes <= data.size() && Inside(box.body, data));
  }
  constexpr uint32_t kPath[] = {bitstream::FourCc("moov"), bitstream::FourCc("trak"),
                                bitstream::FourCc("mdia"), bitstream::FourCc("minf"),
                                bitstream::FourCc("stbl"), bitstream::FourCc("stsd")};
  if (const auto [stsd, status] = bitstream::FindIsoBox(data, kPath); status.ok()) {
    Check(stsd.type == bitstream::FourCc("stsd") && Inside(stsd.body, data));
    (void)bitstream::ReadFirstSampleFormat(stsd.body);
  }
}

bitstream::TsWatch Watch(std::span<const uint8_t> data, size_t block) {
  bitstream::TsWatch watch;
  for (size_t at = 0; at < data.size(); at += block) {
    watch.Take(static_cast<int64_t>(at), data.subspan(at, std::min(block, data.size() - at)));
  }
  watch.End(static_cast<int64_t>(data.size()));
  return watch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::span<const uint8_t> input(data + 1, size - 1);
  ReadAll(input);
  // The watch: whole TS packets are what it reads, so inputs that begin
  // with the sync byte at the framings' strides get there.
  const size_t block = 1 + data[0] % 200;
  const bitstream::TsWatch small = Watch(input, block);
  const bitstream::TsWatch whole = Watch(input, input.size() + 1);
  Check(small.Watching() == whole.Watching() && small.Ended() == whole.Ended() &&
        small.CutPid() == whole.CutPid());
  for (size_t at = 0; at < input.size(); ++at) {
    const auto pos = static_cast<int64_t>(at);
    Check(small.StartsRecording(pos) == whole.StartsRecording(pos));
  }
  // The video PES packets kept, with their bytes, whatever the blocks.
  Check(small.KeptPes() == whole.KeptPes());
  for (size_t i = 0; i < small.KeptPes() && i < whole.KeptPes(); ++i) {
    const bitstream::TsWatch::Pes a = small.KeptPesAt(i);
    const bitstream::TsWatch::Pes b = whole.KeptPesAt(i);
    Check(a.pos == b.pos && a.pid == b.pid && a.ended == b.ended && a.whole == b.whole &&
          std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end()));
  }
  return 0;
}
