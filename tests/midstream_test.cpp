// Streams that change mid-file: an encoder that restarts at another
// resolution. The layer's parameter-set unit on real records, and the real
// binary on the FLV, every output read back by ffmpeg's decoders, GStreamer
// and mkvmerge.
#include "ffmpeg/parameter_sets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ffmpeg/packet.h"

extern "C" {
#include <libavcodec/codec_par.h>
}
#include "readers.h"
#include "support.h"

namespace testing_support {
namespace {

// The NAL unit types of length-prefixed units, H.264's (5 bits) or HEVC's
// (6 bits after one).
std::vector<int> UnitTypes(const std::vector<uint8_t>& units, int lengthSize, bool hevc) {
  std::vector<int> types;
  size_t at = 0;
  while (at + static_cast<size_t>(lengthSize) < units.size()) {
    size_t length = 0;
    for (int i = 0; i < lengthSize; ++i) {
      length = (length << 8) | units[at++];
    }
    types.push_back(hevc ? (units[at] >> 1) & 0x3F : units[at] & 0x1F);
    at += length;
  }
  EXPECT_EQ(at, units.size()) << "the units fill the data exactly";
  return types;
}

std::vector<uint8_t> Extradata(ffmpeg::CodecParameters cp) {
  const AVCodecParameters* par = cp.ptr;
  return std::vector<uint8_t>(par->extradata, par->extradata + par->extradata_size);
}

TEST(ParameterSets, RecordsBecomeNalUnitsOfTheStreamsLength) {
  ffmpeg::FormatContext mp4 = OpenFixture("av.mp4");
  ffmpeg::FormatContext mkv = OpenFixture("hevc_aac.mkv");
  ffmpeg::FormatContext ts = OpenFixture("av.ts");
  const ffmpeg::CodecParameters h264 = *mp4.Streams()[0].CodecParameters();
  const ffmpeg::CodecParameters hevc = *mkv.Streams()[0].CodecParameters();
  EXPECT_EQ(ffmpeg::NalLengthSize(h264), 4);
  EXPECT_EQ(ffmpeg::NalLengthSize(hevc), 4);
  EXPECT_EQ(ffmpeg::NalLengthSize(*ts.Streams()[0].CodecParameters()), 0) << "start codes";
  EXPECT_EQ(ffmpeg::NalLengthSize(*mp4.Streams()[1].CodecParameters()), 0) << "AAC";

  const std::vector<uint8_t> avcC = Extradata(h264);
  for (const int lengthSize : {4, 2, 1}) {
    SCOPED_TRACE(lengthSize);
    const auto [units, err] = ffmpeg::ParameterSetsAsNalUnits(h264, avcC, lengthSize);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(UnitTypes(units, lengthSize, false), (std::vector<int>{7, 8}));  // SPS, PPS
  }
  const auto [hevcUnits, hevcErr] = ffmpeg::ParameterSetsAsNalUnits(hevc, Extradata(hevc), 4);
  ASSERT_FALSE(hevcErr) << hevcErr.Text();
  const std::vector<int> types = UnitTypes(hevcUnits, 4, true);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + 3), (std::vector<int>{32, 33, 34}));

  // Cut short, of another version, or of a codec without records.
  std::vector<uint8_t> cut(avcC.begin(), avcC.begin() + 12);
  EXPECT_TRUE(
      ffmpeg::ParameterSetsAsNalUnits(h264, cut, 4).err.Is(ffmpeg::ErrBadConfigurationRecord));
  std::vector<uint8_t> version = avcC;
  version[0] = 2;
  EXPECT_TRUE(
      ffmpeg::ParameterSetsAsNalUnits(h264, version, 4).err.Is(ffmpeg::ErrBadConfigurationRecord));
  EXPECT_TRUE(ffmpeg::ParameterSetsAsNalUnits(*mp4.Streams()[1].CodecParameters(), avcC, 4)
                  .err.Is(ffmpeg::ErrInvalidCodec));
}

// The FLV demuxer hands the second sequence header over with the first
// packet after it; taken off once, it leaves that packet's frame and times.
TEST(ParameterSets, TheRestartsRecordComesWithOnePacket) {
  ffmpeg::FormatContext ic = OpenFixture("restart.flv");
  std::vector<ffmpeg::Packet> video = PacketsOfStream(ic, 0);
  int withRecord = 0;
  for (ffmpeg::Packet& pkt : video) {
    const std::string before = Payload(pkt);
    const int64_t pts = pkt.Pts();
    const std::span<const uint8_t> record = ffmpeg::NewExtradata(pkt);
    if (record.empty()) {
      continue;
    }
    ++withRecord;
    EXPECT_EQ(record[0], 1) << "an avcC record";
    ffmpeg::DropNewExtradata(pkt);
    EXPECT_TRUE(ffmpeg::NewExtradata(pkt).empty()) << "taken off";
    EXPECT_NE(pkt.Flags() & ffmpeg::PacketFlagKey, 0);
    const std::vector<uint8_t> prefix = {0, 0, 0, 1, 0x09};
    ASSERT_FALSE(ffmpeg::PrependData(pkt, prefix));
    EXPECT_EQ(Payload(pkt), std::string("\0\0\0\1\x09", 5) + before);
    EXPECT_EQ(pkt.Pts(), pts);
  }
  EXPECT_EQ(withRecord, 1);
}

// The restarted encoder's parameter sets reach every output in band: the
// second half decodes as cleanly as the first, at its own size, and no
// reader finds a damaged header.
TEST(MidStream, AnEncoderRestartDecodesInEveryContainer) {
  const std::string input = Fixture("restart.flv");
  const std::vector<ProbedStream> in = Probe(input);
  ASSERT_EQ(in.size(), 2u);
  for (const char* extension : {"mkv", "mp4", "ts", "mov"}) {
    SCOPED_TRACE(extension);
    const auto remux = RemuxInto(input, extension);
    const std::string& output = remux->output;
    const RunResult& run = remux->run;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
    const std::vector<ProbedStream> out = Probe(output);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].packets, in[0].packets);
    const RunResult decode = testing_support::Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
    // The last picture is of the second encoder's size.
    const RunResult sizes =
        testing_support::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "frame=width,height", "-of", "csv=p=0", output});
    const std::vector<std::vector<std::string>> frames = CsvRows(sizes.out);
    ASSERT_EQ(static_cast<long>(frames.size()), in[0].packets);
    EXPECT_EQ(frames.front(), (std::vector<std::string>{"320", "240"}));
    EXPECT_EQ(frames.back(), (std::vector<std::string>{"640", "360"}));
    const GstDecoding decoded = GstDecode(output, 1, 1);
    EXPECT_TRUE(decoded.ok) << decoded.error;
    if (std::string(extension) != "ts") {
      const MkvIdentification mkv = MkvmergeIdentify(output);
      ASSERT_TRUE(mkv.ran && mkv.recognized && mkv.supported);
      EXPECT_TRUE(mkv.errors.empty()) << mkv.errors.front();
    }
  }
}

// The demuxer keeps the old video PID's last frame until the end of the
// file; the reader hands it over before the new PID's first frame, once.
TEST(MidStream, APmtChangeKeepsTheOldPidsLastFrameInPlace) {
  ffmpeg::FormatContext ic = OpenFixture("pmt_change.ts");
  const std::vector<ffmpeg::Packet> video = PacketsOfStream(ic, 0);
  long probed = 0;
  for (const ProbedStream& s : Probe(Fixture("pmt_change.ts"))) {
    probed += s.type == "video" ? s.packets : 0;
  }
  EXPECT_EQ(static_cast<long>(video.size()), probed) << "every frame once";
  // In file order, the second recording's key frame right after the
  // first recording's last frame, which has its own times.
  size_t join = 0;
  for (size_t i = 1; i < video.size(); ++i) {
    EXPECT_GT(video[i].Pos(), video[i - 1].Pos()) << i;
    if (video[i].Dts() < video[i - 1].Dts()) {
      EXPECT_EQ(join, 0u) << "one join";
      join = i;
    }
  }
  ASSERT_GT(join, 0u);
  EXPECT_NE(video[join].Flags() & ffmpeg::PacketFlagKey, 0);
  const ffmpeg::Packet& last = video[join - 1];
  EXPECT_EQ(last.Flags() & ffmpeg::PacketFlagKey, 0);
  EXPECT_EQ(last.Pts() - last.Dts(), 3600) << "the frame's own times";
}

// A PMT that moves a program's streams to new PIDs continues its streams:
// one video and one audio track for the whole recording, with every packet
// of both halves, in every container.
TEST(MidStream, APmtChangeContinuesTheProgramsStreams) {
  const std::string input = Fixture("pmt_change.ts");
  long packets = 0;
  for (const ProbedStream& s : Probe(input)) {
    packets += s.packets;
  }
  for (const char* extension : {"mkv", "mp4", "ts"}) {
    SCOPED_TRACE(extension);
    const auto remux = RemuxInto(input, extension);
    const std::string& output = remux->output;
    const RunResult& run = remux->run;
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<ProbedStream> out = Probe(output);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].type, "video");
    EXPECT_EQ(out[1].type, "audio");
    EXPECT_EQ(out[0].packets + out[1].packets, packets);
    EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
    const RunResult decode = testing_support::Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
    const GstDiscovery gst = GstDiscover(output);
    ASSERT_TRUE(gst.ok) << gst.error;
    EXPECT_NEAR(gst.duration, 8.0, 0.2);
    if (std::string(extension) != "ts") {
      const MkvIdentification mkv = MkvmergeIdentify(output);
      ASSERT_TRUE(mkv.ran && mkv.recognized && mkv.supported);
      EXPECT_EQ(mkv.tracks.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace testing_support
