// End-to-end: old DivX/Xvid-style AVIs (packed MPEG-4 Part 2 without
// presentation times, AC-3) into MKV, MP4, MOV and AVI with the real
// binary, read back by ffprobe, ffmpeg's decoder and GStreamer.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/packet.h"
#include "readers.h"
#include "support.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

using testing_support::DecodedHash;
using testing_support::Fixture;
using testing_support::GstDiscover;
using testing_support::Lines;
using testing_support::Probe;
using testing_support::ProbedStream;
using testing_support::Run;
using testing_support::RunMuxferry;
using testing_support::TempDir;

// The video packets' payloads of a file's first stream.
std::vector<std::string> VideoPayloads(const std::string& file) {
  ffmpeg::FormatContext ic;
  EXPECT_FALSE(ic.OpenInput(file)) << file;
  return testing_support::PayloadsOfStream(ic, 0);
}

// The lines that decoding the whole file prints as errors.
size_t DecodeErrors(const std::string& file) {
  const auto run = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  return Lines(run.err).size();
}

struct Case {
  const char* input;
  const char* extension;
  double duration;  // seconds, as GStreamer reports the input's content
};

class OldAvi : public testing::TestWithParam<Case> {};

TEST_P(OldAvi, EveryFrameInOrderPlayableByOtherReaders) {
  const Case& c = GetParam();
  if (const std::string why = testing_support::NotFetched(c.input); !why.empty()) {
    GTEST_SKIP() << why;
  }
  TempDir dir;
  const std::string input = Fixture(c.input);
  const std::string output = dir.Path(std::string("out.") + c.extension);
  const auto run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;

  // The peer's file: the same audio frames, as quiet a decode.
  const std::string peer = dir.Path("peer.mkv");
  const auto peerRun = testing_support::Run({"mkvmerge", "-q", "-o", peer, input});
  ASSERT_EQ(peerRun.status, 0) << peerRun.out << peerRun.err;

  const std::vector<ProbedStream> in = Probe(input);
  const std::vector<ProbedStream> out = Probe(output);
  const std::vector<ProbedStream> peers = Probe(peer);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(out[0].packets, in[0].packets) << "every frame";
  EXPECT_EQ(out[1].packets, peers[1].packets) << "every whole audio frame";

  const std::vector<std::string> payloads = VideoPayloads(output);
  int packed = 0;
  for (const std::string& payload : payloads) {
    packed += testing_support::CountVops(payload) != 1;
  }
  if (std::string(c.extension) == "avi") {
    EXPECT_GT(packed, 0) << "AVI keeps the packed chunks as they are";
  } else {
    EXPECT_EQ(packed, 0) << "one frame per packet, no placeholders";
  }

  EXPECT_EQ(DecodedHash(output, "v:0"), DecodedHash(input, "v:0"));
  EXPECT_LE(DecodeErrors(output), DecodeErrors(peer));
  const testing_support::GstDiscovery gst = GstDiscover(output);
  ASSERT_TRUE(gst.ok) << gst.error;
  EXPECT_NEAR(gst.duration, c.duration, 0.01);
}

INSTANTIATE_TEST_SUITE_P(
    Containers, OldAvi,
    testing::Values(Case{"Megamind.avi", "mkv", 11.26}, Case{"Megamind.avi", "mp4", 11.26},
                    Case{"Megamind.avi", "mov", 11.26}, Case{"Megamind.avi", "avi", 11.26},
                    Case{"mpeg4_packed.avi", "mkv", 2.016}, Case{"mpeg4_packed.avi", "mp4", 2.016},
                    Case{"mpeg4_packed.avi", "mov", 2.016}, Case{"mpeg4_packed.avi", "avi", 2.016},
                    // Megamind.avi's kind, made here: its audio begins and
                    // ends mid-frame.
                    Case{"mpeg4_packed_cut.avi", "mkv", 2.0},
                    Case{"mpeg4_packed_cut.avi", "mp4", 2.0},
                    Case{"mpeg4_packed_cut.avi", "mov", 2.0},
                    Case{"mpeg4_packed_cut.avi", "avi", 2.0}),
    testing_support::CaseName<Case>);

// MPEG-4 Part 2 stored one frame per chunk goes through the unpacking filter
// untouched, into AVI and elsewhere.
TEST(OldAvi, UnpackedStreamPassesThroughUnchanged) {
  const std::string input = Fixture("mpeg4_bframes.avi");
  const std::vector<std::string> want = VideoPayloads(input);
  ASSERT_EQ(want.size(), 50u);
  for (const char* extension : {"mkv", "mp4", "avi"}) {
    SCOPED_TRACE(extension);
    TempDir dir;
    const std::string output = dir.Path(std::string("out.") + extension);
    const auto run = RunMuxferry({input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> got = VideoPayloads(output);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i], want[i]) << "packet " << i;
    }
    EXPECT_EQ(DecodedHash(output, "v:0"), DecodedHash(input, "v:0"));
  }
}

// MPEG audio and AC-3 stored a frame per chunk, as the library's AVI writer
// stores them, keep every packet: only fragments are dropped.
TEST(OldAvi, WellFormedAudioKeepsEveryPacket) {
  for (const char* file : {"mpeg4_ac3.avi", "mpeg4_mp3.avi"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    const std::string input = Fixture(file);
    const std::string output = dir.Path("out.mkv");
    const auto run = RunMuxferry({input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("dropped"), std::string::npos) << run.err;
    const std::vector<ProbedStream> in = Probe(input);
    const std::vector<ProbedStream> out = Probe(output);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].packets, in[1].packets);
  }
}

// Audio stored as a byte stream and cut mid-frame at both ends: the two
// halves of frames go, each with its log line, and what is kept decodes
// without an error; the report counts what the output holds.
TEST(OldAvi, AudioCutMidFrameLosesOnlyItsHalfFrames) {
  const std::string input = Fixture("mpeg4_packed_cut.avi");
  for (const char* extension : {"mkv", "mp4", "avi"}) {
    SCOPED_TRACE(extension);
    TempDir dir;
    const std::string output = dir.Path(std::string("out.") + extension);
    const auto run = RunMuxferry({input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    // AC-3 at 96 kb/s and 48 kHz: frames of 384 bytes, cut in halves.
    const std::string dropped =
        "Warning: stream 1: dropped a packet of 192 bytes that holds no whole frame";
    EXPECT_EQ(testing_support::LogMessages(run.err), std::vector<std::string>(2, dropped));
    const std::vector<ProbedStream> in = Probe(input);
    const std::vector<ProbedStream> out = Probe(output);
    ASSERT_EQ(in.size(), 2u);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].packets, in[0].packets);
    EXPECT_EQ(out[1].packets, in[1].packets - 2);
    EXPECT_EQ(testing_support::CompletedPackets(run.out), out[0].packets + out[1].packets);
    const auto decode = testing_support::Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-map", "0:a", "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
  }
}

// An MP3 whose last frame is cut short but keeps its header: the decoder
// plays it (the part that is missing as silence), so it is kept, with no
// warning, and the output decodes as cleanly as the input.
TEST(OldAvi, ShortLastMp3FrameIsKept) {
  ffmpeg::FormatContext ic = testing_support::OpenFixture("audio.mp3");
  const std::vector<std::string> frames = testing_support::PayloadsOfStream(ic, 0);
  ASSERT_GT(frames.size(), 2u);
  TempDir dir;
  const std::string input = dir.Path("short.mp3");
  {
    std::ofstream file(input, std::ios::binary);
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
      file << frames[i];
    }
    file << frames.back().substr(0, 58);
  }
  for (const char* extension : {"mka", "mp4", "mp3"}) {
    SCOPED_TRACE(extension);
    const std::string output = dir.Path(std::string("out.") + extension);
    const auto run = RunMuxferry({input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(testing_support::LogMessages(run.err).empty()) << run.err;
    const std::vector<ProbedStream> out = Probe(output);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].packets, static_cast<long>(frames.size()));
    const auto decode = testing_support::Run(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", output, "-f", "null", "-"});
    EXPECT_EQ(decode.status, 0);
    EXPECT_EQ(decode.err, "");
    const testing_support::GstDecoding decoded = testing_support::GstDecode(output, 0, 1);
    EXPECT_TRUE(decoded.ok) << decoded.error;
  }
}

}  // namespace
