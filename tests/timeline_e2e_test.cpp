// Recordings with the clocks of real files (starting anywhere, restarting,
// jumping, wrapping, glitching, cut mid-GOP, missing altogether), remuxed by
// the real binary into each container that holds their codecs, and read
// back by ffprobe, the ffmpeg decoders and GStreamer.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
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

// One frame at 25 fps, with a millisecond of rounding.
constexpr double kOneFrame = 0.041;
// The content's duration may differ from the command line's by the end of
// the stream that ends last: a join starts after it, and raw streams count
// their last frame in full.
constexpr double kDurationTolerance = 0.1;
// GStreamer estimates MPEG-TS durations from the clock references.
constexpr double kGstTolerance = 0.15;

struct E2eCase {
  const char* input;
  const char* extension;
  bool adjusts = false;           // one "adjusted timestamps" warning is due
  bool defaultSelection = false;  // the reference takes the command line's own pick
  // Seconds by which muxferry's presentation times, derived for a stream
  // stored without them, show the first frame after the first decode time,
  // where the command line's copy keeps decode order.
  double reorderDelay = 0;
  friend void PrintTo(const E2eCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.extension;
  }
};

// Streams of a file as ffprobe lists them: index -> type, plus whether an
// audio stream has a sample rate and channels.
struct ProbedStreams {
  std::map<int, std::string> types;
  std::map<int, bool> describedAudio;
};

ProbedStreams Streams(const std::string& file) {
  const RunResult r = Run({"ffprobe", "-v", "error", "-show_entries",
                           "stream=index,codec_type,sample_rate,channels", "-of", "csv=p=0", file});
  ProbedStreams streams;
  for (const auto& row : testing_support::CsvRows(r.out)) {
    const int index = std::stoi(row.at(0));
    streams.types[index] = row.at(1);
    if (row.at(1) == "audio" && row.size() >= 4) {
      streams.describedAudio[index] = row[2] != "0" && row[3] != "0";
    }
  }
  return streams;
}

struct Packet {
  int stream = 0;
  std::string dts;
  std::string duration;
  bool key = false;
};

std::vector<Packet> Packets(const std::string& file, const std::string& select = "") {
  std::vector<std::string> argv = {"ffprobe", "-v", "error"};
  if (!select.empty()) {
    argv.insert(argv.end(), {"-select_streams", select});
  }
  argv.insert(argv.end(),
              {"-show_entries", "packet=stream_index,dts,duration,flags", "-of", "csv=p=0", file});
  std::vector<Packet> packets;
  for (const auto& row : testing_support::CsvRows(Run(argv).out)) {
    if (row.size() >= 4) {
      packets.push_back({std::stoi(row[0]), row[1], row[2], row[3].find('K') != std::string::npos});
    }
  }
  return packets;
}

// Packets muxferry must copy: every video stream from its first keyframe
// on, and the first audio stream that probing could describe.
long ExpectedPackets(const std::string& input) {
  const ProbedStreams streams = Streams(input);
  int audio = -1;
  for (const auto& [index, described] : streams.describedAudio) {
    if (described) {
      audio = index;
      break;
    }
  }
  std::map<int, bool> keyframeSeen;
  long count = 0;
  for (const Packet& p : Packets(input)) {
    const auto type = streams.types.find(p.stream);
    if (type == streams.types.end()) {
      continue;
    }
    if (type->second == "video") {
      keyframeSeen[p.stream] = keyframeSeen[p.stream] || p.key;
      count += keyframeSeen[p.stream] ? 1 : 0;
    } else if (p.stream == audio) {
      ++count;
    }
  }
  return count;
}

struct Format {
  bool ok = false;
  double start = 0;
  double duration = 0;
};

Format ProbeFormat(const std::string& file) {
  const RunResult r = Run({"ffprobe", "-v", "error", "-show_entries", "format=start_time,duration",
                           "-of", "csv=p=0", file});
  const auto rows = testing_support::CsvRows(r.out);
  if (r.status != 0 || rows.empty() || rows[0].size() < 2) {
    return {};
  }
  return {true, std::stod(rows[0][0]), std::stod(rows[0][1])};
}

// The command line's stream copy with its default timeline: in the same
// container when it manages, else in MP4.
Format Reference(const E2eCase& c, const std::string& input, const TempDir& dir) {
  for (const std::string& extension : {std::string(c.extension), std::string("mp4")}) {
    const std::string output = dir.Path("reference." + extension);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input};
    if (!c.defaultSelection) {
      argv.insert(argv.end(), {"-map", "0:v?", "-map", "0:a:0?"});
    }
    argv.insert(argv.end(), {"-c", "copy", output});
    if (Run(argv).status == 0) {
      Format format = ProbeFormat(output);
      if (format.ok) {
        // MPEG-TS writers start their clock at 1.4 s whatever the input.
        if (extension != c.extension) {
          format.start = std::string(c.extension) == "ts" ? 1.4 : 0;
        }
        return format;
      }
    }
  }
  return {};
}

class Recordings : public testing::TestWithParam<E2eCase> {};

TEST_P(Recordings, StartAtZeroAndKeepEveryPacketInOrder) {
  const E2eCase& c = GetParam();
  if (const std::string why = testing_support::NotFetched(c.input); !why.empty()) {
    GTEST_SKIP() << why;
  }
  const std::string input = Fixture(c.input);
  TempDir dir;
  const std::string output = dir.Path(std::string("out.") + c.extension);
  const RunResult run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> logged = LogMessages(run.err);
  if (c.adjusts) {
    ASSERT_EQ(logged.size(), 1u) << run.err;
    EXPECT_EQ(logged[0].rfind("Warning: adjusted timestamps of ", 0), 0u) << logged[0];
  } else {
    EXPECT_TRUE(logged.empty()) << run.err;
  }

  // Every packet of the copied streams, from the first keyframe on, and
  // decode times strictly increasing in each output stream.
  const std::vector<Packet> packets = Packets(output);
  EXPECT_EQ(static_cast<long>(packets.size()), ExpectedPackets(input));
  EXPECT_NE(
      run.out.find("Remuxing complete! Processed " + std::to_string(packets.size()) + " packets."),
      std::string::npos)
      << run.out;
  // Matroska stores presentation times only: what its reader gives as
  // decode times of reordered video is its own guess. Its writer refuses
  // decode times that do not increase, and took every packet (no warning
  // above).
  const bool storesDecodeTimes = std::string(c.extension) != "mkv";
  std::map<int, double> lastDts;
  for (const Packet& p : packets) {
    if (!storesDecodeTimes) {
      break;
    }
    ASSERT_NE(p.dts, "N/A") << "stream " << p.stream;
    const double dts = std::stod(p.dts);
    if (lastDts.contains(p.stream)) {
      ASSERT_GT(dts, lastDts[p.stream]) << "stream " << p.stream;
    }
    lastDts[p.stream] = dts;
  }

  // Starts and lasts as the command line's output does.
  const Format ours = ProbeFormat(output);
  ASSERT_TRUE(ours.ok);
  const Format reference = Reference(c, input, dir);
  ASSERT_TRUE(reference.ok);
  // TS and FLV keep decode times at 0 or above: their writers move a
  // stream that is shown later than it is decoded by that delay (FLV's
  // duration counts it too), as they do for any input with B-frames.
  const std::string extension = c.extension;
  const double shift = extension == "ts" || extension == "flv" ? c.reorderDelay : 0;
  EXPECT_NEAR(ours.start, reference.start + shift, kOneFrame);
  EXPECT_NEAR(ours.duration, reference.duration + (extension == "flv" ? shift : 0),
              kDurationTolerance);

  // Decodes without an error, every video packet giving a frame.
  const RunResult frames = testing_support::Run(
      {"ffprobe", "-v", "error", "-show_entries", "frame=stream_index", "-of", "csv=p=0", output});
  EXPECT_EQ(frames.status, 0);
  EXPECT_EQ(frames.err, "");
  const ProbedStreams outStreams = Streams(output);
  for (const auto& [index, type] : outStreams.types) {
    if (type != "video") {
      continue;
    }
    long decoded = 0;
    for (const auto& row : testing_support::CsvRows(frames.out)) {
      decoded += std::stoi(row.at(0)) == index ? 1 : 0;
    }
    long copied = 0;
    for (const Packet& p : packets) {
      copied += p.stream == index ? 1 : 0;
    }
    EXPECT_EQ(decoded, copied) << "video stream " << index;
  }

  // An independent reader agrees on the duration.
  const testing_support::GstDiscovery gst = testing_support::GstDiscover(output);
  ASSERT_TRUE(gst.ok) << gst.error;
  EXPECT_NEAR(gst.duration, reference.duration, kGstTolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, Recordings, testing::ValuesIn([] {
      struct Row {
        const char* input;
        std::vector<const char*> extensions;
        bool adjusts = false;
        bool defaultSelection = false;
        double reorderDelay = 0;
      };
      const std::vector<const char*> all = {"mp4", "mkv", "mov", "ts", "avi", "flv"};
      const Row rows[] = {
          {"tl_clock.ts", all},
          {"tl_clock100.ts", all},
          {"tl_clock3600.ts", all},
          {"tl_joined.ts", all},
          {"tl_jump.ts", all},
          {"tl_wrap.ts", all},
          {"tl_glitch.ts", all, true},
          {"tl_outlier.ts", all, true},
          // GStreamer finds no duration in a TS of this cut, the command
          // line's copy included.
          {"tl_midgop.ts", {"mp4", "mkv", "mov", "avi", "flv"}},
          // MP2 audio: FLV cannot hold it. The command line's own pick is
          // the live audio; "first audio stream" would be the dead one.
          {"tl_deadaudio.ts", {"mp4", "mkv", "mov", "ts", "avi"}, false, true},
          {"tl_ps.mpg", {"mp4", "mkv", "ts", "avi"}},
          {"cityCC0.mpg", {"mp4", "mkv", "ts", "avi"}},
          {"tl_nob.h264", {"mp4", "mkv", "mov", "ts", "avi", "flv"}},
          // Two frames decoded ahead at 30 fps.
          {"tl_b.h264", {"mp4", "mkv", "mov", "ts", "avi", "flv"}, false, false, 2.0 / 30},
          {"tl_nob.hevc", {"mp4", "mkv", "mov", "ts"}},
          {"tl_b.hevc", {"mp4", "mkv", "mov", "ts"}, false, false, 2.0 / 30},
          {"tl_aac.mkv", {"mp4", "mov"}},
          {"tl_aac.flv", {"mp4", "mov"}},
          {"tl.mp3", {"mp4"}},
      };
      std::vector<E2eCase> cases;
      for (const Row& row : rows) {
        for (const char* extension : row.extensions) {
          cases.push_back(
              {row.input, extension, row.adjusts, row.defaultSelection, row.reorderDelay});
        }
      }
      return cases;
    }()),
    testing_support::CaseName<E2eCase>);

// AAC from millisecond time bases keeps its cadence of 1024 samples.
TEST(Recordings, AacFromMillisecondTimeBasesLastsExactly1024Samples) {
  for (const std::string& input : {std::string("tl_aac.mkv"), std::string("tl_aac.flv")}) {
    for (const std::string& extension : {std::string("mp4"), std::string("mov")}) {
      SCOPED_TRACE(input + " -> " + extension);
      TempDir dir;
      const std::string output = dir.Path("out." + extension);
      ASSERT_EQ(RunMuxferry({Fixture(input), output}).status, 0);
      const std::vector<Packet> audio = Packets(output, "a");
      ASSERT_GT(audio.size(), 100u);
      long others = 0;
      for (size_t i = 1; i + 1 < audio.size(); ++i) {
        others += audio[i].duration == "1024" ? 0 : 1;
      }
      EXPECT_EQ(others, 0) << "packets whose duration is not 1024 samples";
    }
  }
}

}  // namespace
