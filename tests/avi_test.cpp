// End-to-end: old DivX/Xvid-style AVIs (packed MPEG-4 Part 2 without
// presentation times, AC-3) into MKV, MP4, MOV and AVI with the real
// binary, read back by ffprobe, ffmpeg's decoder and GStreamer.
#include <gtest/gtest.h>

#include <algorithm>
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

// VBR MP3 under a header of the old CBR form: the reader times its frames
// by their bytes, which drift from their place by up to half a second in
// 8 s; every frame is placed by the count of frames before it, where
// mkvmerge places it, and the video keeps its times.
TEST(OldAvi, VbrMp3UnderAConstantBitrateHeaderIsTimedByItsFrames) {
  const std::string input = Fixture("vbr_mp3.avi");
  TempDir dir;
  const std::string reference = dir.Path("mkvmerge.mkv");
  ASSERT_EQ(testing_support::Run({"mkvmerge", "-q", "-o", reference, input}).status, 0);
  const auto times = [](const std::string& file, const char* stream) {
    std::vector<double> out;
    const testing_support::RunResult r =
        testing_support::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                              "packet=pts_time", "-of", "csv=p=0", file});
    for (const std::vector<std::string>& row : testing_support::CsvRows(r.out)) {
      if (!row.empty() && row[0] != "N/A") {
        out.push_back(std::stod(row[0]));
      }
    }
    return out;
  };
  const std::vector<double> want = times(reference, "a:0");
  ASSERT_GT(want.size(), 250u);
  for (const char* extension : {"mkv", "mp4"}) {
    SCOPED_TRACE(extension);
    const auto remux = testing_support::RemuxInto(input, extension);
    ASSERT_EQ(remux->run.status, 0) << remux->run.err;
    const std::vector<double> got = times(remux->output, "a:0");
    ASSERT_EQ(got.size(), want.size());
    double worst = 0;
    for (size_t i = 0; i < got.size(); ++i) {
      worst = std::max(worst, std::abs(got[i] - want[i]));
    }
    EXPECT_LT(worst, 0.0015) << "the audio's farthest packet from its frame's place";
    EXPECT_EQ(times(remux->output, "v:0").size(), times(input, "v:0").size());
  }
}

// ---- Joins into AVI ----

// One recording of a stream as ffprobe reads its packets: where it starts,
// in seconds, and how many packets it has. A recording starts where the
// clock steps more than 10 s forward or half a second back from the packet
// before, MPEG's 33-bit clock taken unwrapped; packets without a decoding
// time belong to the recording before them.
struct Recording {
  double start = 0;
  size_t packets = 0;
};

std::vector<Recording> RecordingsOf(const std::string& file, const char* stream) {
  const testing_support::RunResult r =
      testing_support::Run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                            "packet=pts_time,dts_time", "-of", "csv=p=0", file});
  std::vector<Recording> recordings;
  double previous = std::nan("");
  for (const std::vector<std::string>& row : testing_support::CsvRows(r.out)) {
    if (row.size() < 2 || row[1] == "N/A") {
      if (!recordings.empty()) {
        ++recordings.back().packets;
      }
      continue;
    }
    const double dts = testing_support::NearestByMpegWraps(std::stod(row[1]), previous);
    if (std::isnan(previous) || dts - previous > 10 || dts - previous < -0.5) {
      const double pts = row[0] == "N/A" ? dts : std::stod(row[0]) + (dts - std::stod(row[1]));
      recordings.push_back({pts, 0});
    }
    ++recordings.back().packets;
    previous = dts;
  }
  return recordings;
}

// AVI keeps no gap in its audio, and its pictures only in whole frame
// slots: at each join the pictures keep their offset to the sound within
// half a frame of the input's, a wrap of the clock inside a recording adds
// no empty slot, and every packet is kept.
TEST(AviJoins, EachRecordingKeepsItsAudioVideoOffsetWithinHalfAFrame) {
  for (const char* name : {"tl_psjoin.mpg", "tl_wraplater.ts"}) {
    SCOPED_TRACE(name);
    const std::string input = Fixture(name);
    const auto remux = testing_support::RemuxInto(input, "avi");
    ASSERT_EQ(remux->run.status, 0) << remux->run.err;
    const std::string& output = remux->output;
    const std::vector<Recording> videoIn = RecordingsOf(input, "v:0");
    const std::vector<Recording> audioIn = RecordingsOf(input, "a:0");
    ASSERT_EQ(videoIn.size(), 2u);
    ASSERT_EQ(audioIn.size(), 2u);

    // In the output, each recording's first picture at its slot (its
    // decoding time), its first sound where the sound before it ends.
    const testing_support::RunResult v =
        testing_support::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "packet=dts_time", "-of", "csv=p=0", output});
    const testing_support::RunResult a =
        testing_support::Run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "packet=pts_time", "-of", "csv=p=0", output});
    const auto video = testing_support::CsvRows(v.out);
    const auto audio = testing_support::CsvRows(a.out);
    ASSERT_EQ(video.size(), videoIn[0].packets + videoIn[1].packets);
    ASSERT_EQ(audio.size(), audioIn[0].packets + audioIn[1].packets);
    const double slot = 0.04;
    const double videoOut[2] = {std::stod(video[0][0]), std::stod(video[videoIn[0].packets][0])};
    const double audioOut[2] = {std::stod(audio[0][0]), std::stod(audio[audioIn[0].packets][0])};
    // The first picture decodes a slot before it is shown where B-frames
    // follow it, as in the input's first recording.
    const double lead = (videoIn[0].start - audioIn[0].start) - (videoOut[0] - audioOut[0]);
    for (int k = 0; k < 2; ++k) {
      const double offsetIn =
          videoIn[static_cast<size_t>(k)].start - audioIn[static_cast<size_t>(k)].start;
      const double offsetOut = videoOut[k] - audioOut[k] + lead;
      // Within half a slot: the pictures' gap is rounded to whole slots
      // once the sound's gap, which AVI loses, is taken off.
      EXPECT_NEAR(offsetOut, offsetIn, slot / 2) << "recording " << k;
    }
    // Empty slots only at the join.
    const double lastSlot = std::stod(video.back()[0]);
    EXPECT_LE(std::lround((lastSlot - videoOut[0]) / slot) + 1,
              static_cast<long>(video.size()) + 1);
  }
}

}  // namespace
