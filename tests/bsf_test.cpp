// The bitstream filter and frame parser handles on real MPEG-4 Part 2 AVIs:
// one stored a frame per chunk, one packed as DivX and Xvid wrote it; and
// the whole-frame test on MPEG audio and AC-3 as demuxers hand them out.
#include "ffmpeg/bsf.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/packet.h"
#include "ffmpeg/parser.h"
#include "support.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/error.h>
}

namespace {

using testing_support::OpenFixture;

using testing_support::Payload;

// Runs packets through a filter made for the stream, with the end of input
// sent after the last, and returns what came out.
std::vector<ffmpeg::Packet> Filter(const char* name, ffmpeg::Stream stream,
                                   std::vector<ffmpeg::Packet>& packets) {
  auto [bsf, err] = ffmpeg::AllocBitstreamFilter(name);
  EXPECT_FALSE(err) << err.Text();
  EXPECT_FALSE(bsf.Init(stream));
  std::vector<ffmpeg::Packet> out;
  auto drain = [&] {
    for (;;) {
      ffmpeg::Packet got = ffmpeg::AllocPacket();
      const ffmpeg::Error recvErr = bsf.ReceivePacket(got);
      if (ffmpeg::IsTryAgain(recvErr) || ffmpeg::IsEndOfFile(recvErr)) {
        return;
      }
      EXPECT_FALSE(recvErr) << recvErr.Text();
      if (recvErr) {
        return;
      }
      out.push_back(std::move(got));
    }
  };
  for (ffmpeg::Packet& pkt : packets) {
    EXPECT_FALSE(bsf.SendPacket(pkt));
    EXPECT_EQ(pkt.Size(), 0) << "the filter takes the data";
    drain();
  }
  EXPECT_FALSE(bsf.SendEndOfStream());
  drain();
  return out;
}

TEST(BitstreamFilter, UnpacksPackedFramesAndPassesOthersUnchanged) {
  ffmpeg::FormatContext plain = OpenFixture("mpeg4_bframes.avi");
  ffmpeg::FormatContext packed = OpenFixture("mpeg4_packed.avi");
  std::vector<ffmpeg::Packet> plainIn = testing_support::PacketsOfStream(plain, 0);
  std::vector<ffmpeg::Packet> packedIn = testing_support::PacketsOfStream(packed, 0);
  ASSERT_EQ(plainIn.size(), 50u);
  ASSERT_EQ(packedIn.size(), plainIn.size());
  std::vector<std::string> plainBytes;
  for (const ffmpeg::Packet& pkt : plainIn) {
    plainBytes.push_back(Payload(pkt));
  }
  int packedChunks = 0;
  for (const ffmpeg::Packet& pkt : packedIn) {
    packedChunks += testing_support::CountVops(Payload(pkt)) == 2;
  }
  ASSERT_GT(packedChunks, 0) << "the fixture holds packed chunks";

  const std::vector<ffmpeg::Packet> plainOut =
      Filter("mpeg4_unpack_bframes", plain.Streams()[0], plainIn);
  ASSERT_EQ(plainOut.size(), plainBytes.size());
  for (size_t i = 0; i < plainOut.size(); ++i) {
    EXPECT_EQ(Payload(plainOut[i]), plainBytes[i]) << "packet " << i;
  }

  // Unpacked: one VOP per packet, no placeholders, the frames of the
  // unpacked file in its order (the DivX user data's 'p' is cleared).
  const std::vector<ffmpeg::Packet> packedOut =
      Filter("mpeg4_unpack_bframes", packed.Streams()[0], packedIn);
  ASSERT_EQ(packedOut.size(), plainBytes.size());
  for (size_t i = 1; i < packedOut.size(); ++i) {
    EXPECT_EQ(Payload(packedOut[i]), plainBytes[i]) << "packet " << i;
  }
}

TEST(BitstreamFilter, Failures) {
  auto [unknown, err] = ffmpeg::AllocBitstreamFilter("no_such_filter");
  EXPECT_FALSE(unknown);
  EXPECT_EQ(err.Text(), "AllocBitstreamFilter: unknown bitstream filter (code: " +
                            std::to_string(AVERROR_BSF_NOT_FOUND) + ")");

  ffmpeg::BitstreamFilter empty;
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  struct Case {
    const char* name;
    ffmpeg::Error err;
    const ffmpeg::Sentinel& want;
  } cases[] = {
      {"Init", empty.Init(ffmpeg::Stream{}), ffmpeg::ErrInvalidFilter},
      {"SendPacket", empty.SendPacket(pkt), ffmpeg::ErrInvalidFilter},
      {"SendEndOfStream", empty.SendEndOfStream(), ffmpeg::ErrInvalidFilter},
      {"ReceivePacket", empty.ReceivePacket(pkt), ffmpeg::ErrInvalidFilter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.err.Is(c.want)) << c.err.Text();
  }
  EXPECT_FALSE(empty.OutputParameters());

  // A blank packet would end the filter's input; it is refused instead, and
  // the filter goes on taking packets.
  auto [bsf, allocErr] = ffmpeg::AllocBitstreamFilter("null");
  ASSERT_FALSE(allocErr);
  ffmpeg::FormatContext ic = OpenFixture("mpeg4_bframes.avi");
  ASSERT_FALSE(bsf.Init(ic.Streams()[0]));
  EXPECT_EQ(bsf.SendPacket(pkt), ffmpeg::ErrInvalidInput);
  ffmpeg::Packet none;
  EXPECT_EQ(bsf.ReceivePacket(none), ffmpeg::ErrInvalidInput);
  ASSERT_FALSE(ic.ReadPacket(pkt));
  EXPECT_FALSE(bsf.SendPacket(pkt));
  EXPECT_FALSE(bsf.ReceivePacket(pkt));
  EXPECT_GT(pkt.Size(), 0);
}

TEST(FrameParser, TellsPictureTypesInDecodeOrder) {
  ffmpeg::FormatContext ic = OpenFixture("mpeg4_bframes.avi");
  auto [parser, err] = ffmpeg::AllocFrameParser(*ic.Streams()[0].CodecParameters());
  ASSERT_FALSE(err) << err.Text();
  std::string types;
  for (const ffmpeg::Packet& pkt : testing_support::PacketsOfStream(ic, 0)) {
    types += "?IPBS"[parser.FrameType(pkt)];
  }
  // What the encoder made of -bf 2 -g 12 (I B B P B B ... shown) in
  // decode order.
  EXPECT_EQ(types.substr(0, 13), "IPBBPBBPBBIBB") << types;
  EXPECT_EQ(types.find('?'), std::string::npos) << types;

  ffmpeg::FrameParser empty;
  EXPECT_EQ(empty.FrameType(ffmpeg::AllocPacket()), ffmpeg::PictureTypeNone);
  // Subtitle text has no parser.
  ffmpeg::FormatContext subtitled = OpenFixture("video_subtitle.mkv");
  auto [none, noneErr] = ffmpeg::AllocFrameParser(*subtitled.Streams()[1].CodecParameters());
  EXPECT_FALSE(none);
  EXPECT_EQ(noneErr, ffmpeg::ErrNoParser);
  EXPECT_EQ(ffmpeg::AllocFrameParser(ffmpeg::CodecParameters{}).err, ffmpeg::ErrInvalidCodec);
}

// The packets of a file's first audio stream, each its own handle, and that
// stream.
struct AudioPackets {
  ffmpeg::Stream stream;
  // Asked before the packets are read: the demuxer closes its parser at the
  // end of the input.
  bool splitByParser = false;
  std::vector<ffmpeg::Packet> packets;
};

AudioPackets ReadAudio(ffmpeg::FormatContext& ic) {
  AudioPackets audio;
  int index = -1;
  for (const ffmpeg::Stream st : ic.Streams()) {
    if (st.CodecParameters()->CodecType() == ffmpeg::CodecTypeAudio) {
      audio.stream = st;
      audio.splitByParser = st.FramesSplitByParser();
      index = st.Index();
      break;
    }
  }
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!ic.ReadPacket(pkt)) {
    if (pkt.StreamIndex() == index) {
      audio.packets.push_back(std::move(pkt));
      pkt = ffmpeg::AllocPacket();
    }
    pkt.Unref();
  }
  return audio;
}

using testing_support::PacketOf;

struct FragmentCase {
  const char* file;
  bool splitByParser;
  std::vector<size_t> fragments;  // packets that hold no whole frame
};

class HoldsWholeFrameOnFiles : public testing::TestWithParam<FragmentCase> {};

TEST_P(HoldsWholeFrameOnFiles, FindsTheFragmentsThatDemuxersSplitOff) {
  const FragmentCase& c = GetParam();
  if (const std::string why = testing_support::NotFetched(c.file); !why.empty()) {
    GTEST_SKIP() << why;
  }
  ffmpeg::FormatContext ic = OpenFixture(c.file);
  const AudioPackets audio = ReadAudio(ic);
  const ffmpeg::CodecParameters cp = *audio.stream.CodecParameters();
  EXPECT_TRUE(cp.FramesSelfDelimited());
  EXPECT_EQ(audio.splitByParser, c.splitByParser);
  ASSERT_FALSE(audio.packets.empty());
  std::vector<size_t> fragments;
  for (size_t i = 0; i < audio.packets.size(); ++i) {
    const auto [holds, err] = ffmpeg::HoldsWholeFrame(cp, audio.packets[i]);
    ASSERT_FALSE(err) << err.Text();
    if (!holds) {
      fragments.push_back(i);
    }
  }
  EXPECT_EQ(fragments, c.fragments);

  // Cut from whole frames: either half of one holds none; a frame and the
  // start of the next hold one.
  const std::string frame = Payload(audio.packets[1]);
  const std::string half = frame.substr(0, frame.size() / 2);
  const std::string tail = frame.substr(frame.size() / 2);
  EXPECT_FALSE(ffmpeg::HoldsWholeFrame(cp, PacketOf(half)).value);
  EXPECT_FALSE(ffmpeg::HoldsWholeFrame(cp, PacketOf(tail)).value);
  EXPECT_TRUE(ffmpeg::HoldsWholeFrame(cp, PacketOf(frame + half)).value);
  EXPECT_TRUE(ffmpeg::HoldsWholeFrame(cp, PacketOf(frame + frame)).value);
  EXPECT_FALSE(ffmpeg::HoldsWholeFrame(cp, ffmpeg::AllocPacket()).value);
}

INSTANTIATE_TEST_SUITE_P(Files, HoldsWholeFrameOnFiles,
                         testing::Values(
                             // AC-3 chunks that do not begin with a frame: the first packet is
                             // the data before the first frame, the last a frame cut short.
                             FragmentCase{"mpeg4_packed_cut.avi", true, {0, 62}},
                             FragmentCase{"Megamind.avi", true, {0, 351}},
                             FragmentCase{"mpeg4_ac3.avi", true, {}},
                             FragmentCase{"mpeg4_mp3.avi", true, {}},
                             FragmentCase{"ac3.wav", true, {}}, FragmentCase{"audio.mp3", true, {}},
                             FragmentCase{"long.ts", false, {}},        // MP2 in PES packets
                             FragmentCase{"h264_ac3.mkv", false, {}}),  // blocks of whole frames
                         [](const testing::TestParamInfo<FragmentCase>& param) {
                           std::string name = param.param.file;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) {
                               ch = '_';
                             }
                           }
                           return name;
                         });

TEST(HoldsWholeFrame, OnlyForSelfDelimitedFrames) {
  // AAC in MP4 and Opus carry no frame headers: no parser finds their
  // frames in the data, so the test does not apply to them.
  for (const char* file : {"av.mp4", "opus.webm"}) {
    SCOPED_TRACE(file);
    ffmpeg::FormatContext ic = OpenFixture(file);
    AudioPackets audio = ReadAudio(ic);
    const ffmpeg::CodecParameters cp = *audio.stream.CodecParameters();
    EXPECT_FALSE(cp.FramesSelfDelimited());
    ASSERT_FALSE(audio.packets.empty());
    EXPECT_EQ(ffmpeg::HoldsWholeFrame(cp, audio.packets[0]).err, ffmpeg::ErrInvalidCodec);
  }
  EXPECT_EQ(ffmpeg::HoldsWholeFrame(ffmpeg::CodecParameters{}, ffmpeg::AllocPacket()).err,
            ffmpeg::ErrInvalidCodec);
  EXPECT_FALSE(ffmpeg::Stream{}.FramesSplitByParser());
}

}  // namespace
