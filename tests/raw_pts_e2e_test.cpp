// Streams whose frames carry no presentation times (raw H.264, HEVC, MPEG-1
// and MPEG-2 with B-frames, MPEG-PS frames that share a PES packet),
// remuxed by the real binary into MKV, MP4 and MOV: every frame kept, shown
// in the order the decoder shows them, lasting as long as the content; read
// back by the ffmpeg decoders, mkvmerge and GStreamer, beside the command
// line's copy where it makes one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "readers.h"
#include "support.h"

namespace {

using testing_support::Fixture;
using testing_support::LogMessages;
using testing_support::Run;
using testing_support::RunMuxferry;
using testing_support::RunResult;
using testing_support::TempDir;

// Container times in milliseconds (Matroska) round each time.
constexpr double kTick = 0.0015;
// GStreamer's durations are those of its own demuxers' estimates.
constexpr double kGstTolerance = 0.05;

struct Case {
  const char* input;
  const char* extension;
  double content;  // seconds of video: frames times frame duration
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.input << " -> " << c.extension; }
};

// The MD5 of each decoded frame of the file's first video stream, with the
// frame's presentation time, in the order the decoder hands them out; the
// decoder is given every packet as stored (no frame dropped or repeated for
// its times).
std::vector<std::pair<double, std::string>> DecodedFrames(const std::string& file) {
  const RunResult run =
      Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-map", "0:v:0", "-fps_mode",
           "passthrough", "-enc_time_base", "-1", "-f", "framemd5", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::pair<double, std::string>> frames;
  for (const std::string& line : testing_support::Lines(run.out)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    // stream, dts, pts, duration, size, hash
    std::vector<std::string> fields;
    for (size_t from = 0;;) {
      const size_t comma = line.find(',', from);
      std::string field = line.substr(from, comma - from);
      field.erase(0, field.find_first_not_of(' '));
      fields.push_back(field);
      if (comma == std::string::npos) {
        break;
      }
      from = comma + 1;
    }
    EXPECT_EQ(fields.size(), 6u) << line;
    if (fields.size() == 6) {
      frames.emplace_back(std::stod(fields[2]), fields[5]);
    }
  }
  return frames;
}

// The frames' MD5s sorted by presentation time: the order a player shows
// them in. Equal times keep the decoder's order.
std::vector<std::string> ShownInOrder(std::vector<std::pair<double, std::string>> frames) {
  std::stable_sort(frames.begin(), frames.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> hashes;
  for (const auto& frame : frames) {
    hashes.push_back(frame.second);
  }
  return hashes;
}

// The lines that decoding with every packet's own times prints about
// frames whose times go back.
std::vector<std::string> BackwardFrames(const std::string& file) {
  const RunResult run = Run({"ffmpeg", "-nostdin", "-v", "error", "-i", file, "-fps_mode",
                             "passthrough", "-enc_time_base", "-1", "-f", "null", "-"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  for (const std::string& line : testing_support::Lines(run.err)) {
    if (line.find("non monotonically increasing") != std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

double FormatStart(const std::string& file) {
  const RunResult run =
      Run({"ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", file});
  return run.out.empty() ? -1 : std::stod(run.out);
}

// Returns the command line's stream copy of the input's video and audio
// into the container, made in `dir`, or directly into MP4 and from there
// into the container when it cannot make that; empty when it makes none.
std::string CommandLineCopy(const std::string& input, const std::string& extension,
                            const TempDir& dir) {
  const auto copy = [](const std::string& from, const std::string& to) {
    return Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", from, "-map", "0:v", "-map",
                "0:a?", "-c", "copy", to})
               .status == 0;
  };
  const std::string direct = dir.Path("reference." + extension);
  if (copy(input, direct)) {
    return direct;
  }
  const std::string mp4 = dir.Path("reference_first.mp4");
  const std::string twice = dir.Path("reference_twice." + extension);
  return copy(input, mp4) && copy(mp4, twice) ? twice : std::string();
}

class RawPts : public testing::TestWithParam<Case> {};

TEST_P(RawPts, EveryFrameShownInOrderForTheContentsDuration) {
  const Case& c = GetParam();
  if (const std::string why = testing_support::NotFetched(c.input); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string input = Fixture(c.input);
  TempDir dir;
  const std::string output = dir.Path(std::string("out.") + c.extension);
  const RunResult run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{});

  // Every frame, each shown after the one before, the pictures in the
  // order the input's decoder shows them.
  const auto want = DecodedFrames(input);
  ASSERT_GT(want.size(), 50u);
  const auto got = DecodedFrames(output);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_EQ(BackwardFrames(output), std::vector<std::string>{});
  std::vector<std::string> inDecoderOrder;
  for (const auto& frame : want) {
    inDecoderOrder.push_back(frame.second);
  }
  EXPECT_EQ(ShownInOrder(got), inDecoderOrder);

  // The video lasts as long as its frames, and the output starts at 0.
  const std::vector<testing_support::ProbedStream> streams = testing_support::Probe(output);
  ASSERT_FALSE(streams.empty());
  EXPECT_EQ(streams[0].type, "video");
  EXPECT_EQ(streams[0].packets, static_cast<long>(want.size()));
  EXPECT_NEAR(streams[0].span, c.content, kTick);
  EXPECT_NEAR(FormatStart(output), 0, kTick);

  // Other readers draw no warning that the command line's copy does not
  // draw too. The command line writes no Matroska file of these inputs
  // (their packets have no times): its file then is its copy, into
  // Matroska, of its own MP4 copy.
  const std::string reference = CommandLineCopy(input, c.extension, dir);
  ASSERT_FALSE(reference.empty()) << "the command line made no file";
  {
    SCOPED_TRACE("mkvmerge -J");
    const testing_support::MkvIdentification ours = testing_support::MkvmergeIdentify(output);
    const testing_support::MkvIdentification theirs = testing_support::MkvmergeIdentify(reference);
    ASSERT_TRUE(ours.ran);
    EXPECT_EQ(ours.recognized, theirs.recognized);
    EXPECT_EQ(ours.supported, theirs.supported);
    EXPECT_EQ(testing_support::ExtraMessages(ours.errors, output, theirs.errors, reference),
              std::vector<std::string>{});
    EXPECT_EQ(testing_support::ExtraMessages(ours.warnings, output, theirs.warnings, reference),
              std::vector<std::string>{});
  }
  // GStreamer has no decoder for some codecs in some containers (MPEG-1
  // video in MOV): there its reading of the command line's file tells.
  const testing_support::GstDiscovery theirs = testing_support::GstDiscover(reference);
  if (!theirs.ok) {
    std::printf("GStreamer reads neither file: %s\n", theirs.error.c_str());
    return;
  }
  {
    SCOPED_TRACE("gst-discoverer-1.0");
    const testing_support::GstDiscovery ours = testing_support::GstDiscover(output);
    ASSERT_TRUE(ours.ok) << ours.error;
    EXPECT_NEAR(ours.duration, c.content, kGstTolerance);
    EXPECT_EQ(testing_support::ExtraGstWarnings(ours.warnings, theirs.warnings),
              std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("gst-launch-1.0 decodebin");
    const int audio = streams.size() > 1 ? 1 : 0;
    const testing_support::GstDecoding ours = testing_support::GstDecode(output, 1, audio);
    const testing_support::GstDecoding other = testing_support::GstDecode(reference, 1, audio);
    ASSERT_TRUE(ours.ok) << ours.error;
    ASSERT_FALSE(ours.streams.empty());
    EXPECT_EQ(ours.streams[0].buffers, static_cast<long>(want.size()));
    EXPECT_EQ(testing_support::ExtraGstWarnings(ours.warnings, other.warnings),
              std::vector<std::string>{});
  }
}

// Seconds of video in each input: its frames at 25 fps.
struct Row {
  const char* input;
  double content;
};

std::vector<Case> Cases() {
  const Row rows[] = {
      {"rp.h264", 5},
      {"rp.hevc", 5},
      {"rp.m2v", 5},
      {"rp.m1v", 4},
      {"rp.vob", 3},
      // The second recording takes one offset, the smallest that starts
      // each stream after its own end: its sound starts 11 ms before its
      // pictures, the first recording's sound ends 7 ms before its
      // pictures, so the sound follows on and the pictures 4 ms later.
      {"rp_join.vob", 5.004},
      {"default.mpv", 4},
  };
  std::vector<Case> cases;
  for (const Row& row : rows) {
    for (const char* extension : {"mkv", "mp4", "mov"}) {
      cases.push_back({row.input, extension, row.content});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Streams, RawPts, testing::ValuesIn(Cases()),
                         testing_support::CaseName<Case>);

}  // namespace
