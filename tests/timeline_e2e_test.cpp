// Recordings with the clocks of real files (starting anywhere, restarting,
// jumping, wrapping, glitching, cut mid-GOP, missing altogether), remuxed by
// the real binary into each container that holds their codecs, and read
// back by ffprobe, the ffmpeg decoders and GStreamer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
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

// ---- Joins and repairs: one offset per recording ----
//
// Each packet that muxferry copies is matched with the one it came from, in
// its stream's order, and the offset between their presentation times
// tells the segments: within a recording every stream keeps one offset, and
// they all change together at a join.

// A packet's times in seconds, as ffprobe gives them.
struct Timed {
  int stream = 0;
  bool timed = true;  // has a presentation time (MPEG-PS times only some)
  double pts = 0;
  double dts = 0;
  double duration = 0;
  bool key = false;
  bool discard = false;
};

double Seconds(const std::string& field) { return field == "N/A" ? 0 : std::stod(field); }

// The packets of each stream of a file, in the order they are read.
std::map<int, std::vector<Timed>> TimedPackets(const std::string& file) {
  const RunResult r =
      Run({"ffprobe", "-v", "error", "-show_entries",
           "packet=stream_index,pts_time,dts_time,duration_time,flags", "-of", "csv=p=0", file});
  std::map<int, std::vector<Timed>> streams;
  for (const auto& row : testing_support::CsvRows(r.out)) {
    if (row.size() < 5) {
      continue;
    }
    Timed t{std::stoi(row[0]),
            row[1] != "N/A",
            Seconds(row[1]),
            Seconds(row[2]),
            Seconds(row[3]),
            row[4].find('K') != std::string::npos,
            row[4].find('D') != std::string::npos};
    streams[t.stream].push_back(t);
  }
  return streams;
}

// The packets of the input's copied streams that muxferry must keep, per
// output stream: video from its first keyframe, and no packet its reader
// marks for discard after the stream's first one that it does not (an MP4
// edit list's preroll; priming at the start stays).
std::vector<std::vector<Timed>> KeptPackets(const std::string& input) {
  const ProbedStreams probed = Streams(input);
  std::vector<std::vector<Timed>> kept;
  for (const auto& [index, packets] : TimedPackets(input)) {
    const std::string type = probed.types.at(index);
    if (type != "video" && type != "audio") {
      continue;
    }
    std::vector<Timed> stream;
    bool keyframeSeen = type != "video";
    bool shown = false;
    // MPEG's 33-bit clock, which the reader unwraps only where the file's
    // first times announce the wrap: each time counts as the one nearest to
    // the stream's previous.
    double previous = std::nan("");
    for (Timed p : packets) {
      if (input.ends_with(".ts")) {
        p.dts = testing_support::NearestByMpegWraps(p.dts, previous);
        p.pts = testing_support::NearestByMpegWraps(p.pts, p.dts);
        previous = p.dts;
      }
      keyframeSeen = keyframeSeen || p.key;
      if (!keyframeSeen || (p.discard && shown)) {
        continue;
      }
      shown = shown || !p.discard;
      stream.push_back(p);
    }
    kept.push_back(stream);
  }
  return kept;
}

// A run of one stream's packets with one offset from the input's times.
struct Segment {
  double offset = 0;
  double firstStart = 0;  // output times, seconds
  double lastEnd = 0;
  double inStart = 0;  // the input's, seconds
  double inEnd = 0;
};

// Splits a stream's packets into the runs of one offset, `tolerance` apart
// at most; repaired packets stay in their run (they move by a tick).
std::vector<Segment> SegmentsOf(const std::vector<Timed>& in, const std::vector<Timed>& out,
                                double tolerance) {
  std::vector<Segment> segments;
  for (size_t i = 0; i < in.size() && i < out.size(); ++i) {
    if (!in[i].timed) {
      continue;  // the output's time for it is derived: nothing to compare
    }
    const double offset = out[i].pts - in[i].pts;
    if (segments.empty() || std::abs(offset - segments.back().offset) > tolerance) {
      segments.push_back({offset, out[i].pts, out[i].pts + out[i].duration, in[i].pts,
                          in[i].pts + in[i].duration});
      continue;
    }
    Segment& s = segments.back();
    s.firstStart = std::min(s.firstStart, out[i].pts);
    s.lastEnd = std::max(s.lastEnd, out[i].pts + out[i].duration);
    s.inStart = std::min(s.inStart, in[i].pts);
    s.inEnd = std::max(s.inEnd, in[i].pts + in[i].duration);
  }
  return segments;
}

// Decoding errors and warnings, without the decoders' addresses.
std::vector<std::string> DecodeMessages(const std::string& err) {
  std::vector<std::string> lines;
  for (std::string line : testing_support::Lines(err)) {
    const size_t at = line.find(" @ 0x");
    if (at != std::string::npos) {
      line.erase(at, line.find(']', at) - at);
    }
    if (line.find("Last message repeated") == std::string::npos) {
      lines.push_back(line);
    }
  }
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  return lines;
}

struct DecodedFrames {
  std::map<int, std::vector<double>> pts;  // per stream, in decoding order
  std::vector<std::string> messages;
  int status = -1;
};

DecodedFrames Decode(const std::string& file) {
  const RunResult r =
      Run({"ffprobe", "-v", "error", "-show_entries",
           "frame=stream_index,best_effort_timestamp_time", "-of", "csv=p=0", file});
  DecodedFrames frames;
  frames.status = r.status;
  frames.messages = DecodeMessages(r.err);
  for (const auto& row : testing_support::CsvRows(r.out)) {
    if (row.size() >= 2 && row[1] != "N/A") {
      frames.pts[std::stoi(row[0])].push_back(std::stod(row[1]));
    }
  }
  return frames;
}

// JoinCase::adjusted for a row whose adjusted packets are its audio's
// overlaps (see the test).
constexpr long long kEachOverlap = -1;

struct JoinCase {
  const char* input;
  const char* extension;
  long long adjusted;  // packets the warning must count: those that really disagree
  int segments;        // recordings in the input
  friend void PrintTo(const JoinCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.extension;
  }
};

class JoinsAndRepairs : public testing::TestWithParam<JoinCase> {};

TEST_P(JoinsAndRepairs, OneOffsetPerRecordingAndEveryPacketKept) {
  const JoinCase& c = GetParam();
  const std::string input = Fixture(c.input);
  TempDir dir;
  const std::string output = dir.Path(std::string("out.") + c.extension);
  const RunResult run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> logged = LogMessages(run.err);
  long long adjusted = c.adjusted;
  if (adjusted == kEachOverlap) {
    // Audio that starts less than a millisecond after the frame before it
    // (inside it) gets a tick of its own on a millisecond clock. How the
    // command line loops its input differs by series: FFmpeg 7 makes no
    // such overlap.
    adjusted = 0;
    const ProbedStreams probed = Streams(input);
    for (const auto& [index, packets] : TimedPackets(input)) {
      for (size_t i = 1; i < packets.size() && probed.types.at(index) == "audio"; ++i) {
        const double step = packets[i].dts - packets[i - 1].dts;
        adjusted += step > 0 && step < 0.001 ? 1 : 0;
      }
    }
  }
  if (adjusted > 0) {
    EXPECT_EQ(logged, std::vector<std::string>{"Warning: adjusted timestamps of " +
                                               std::to_string(adjusted) + " packets"});
  } else {
    EXPECT_TRUE(logged.empty()) << run.err;
  }

  // Every packet, from the first keyframe on and but for discarded ones,
  // in the output stream made for its own, and counted in the report.
  const std::vector<std::vector<Timed>> in = KeptPackets(input);
  std::map<int, std::vector<Timed>> outStreams = TimedPackets(output);
  ASSERT_EQ(outStreams.size(), in.size());
  long total = 0;
  for (size_t s = 0; s < in.size(); ++s) {
    EXPECT_EQ(outStreams[static_cast<int>(s)].size(), in[s].size()) << "stream " << s;
    total += static_cast<long>(outStreams[static_cast<int>(s)].size());
  }
  EXPECT_NE(run.out.find("Remuxing complete! Processed " + std::to_string(total) + " packets."),
            std::string::npos)
      << run.out;

  // One offset per stream and recording, and each recording right after
  // the one before. A tick of the output's clock and the audio's sample
  // clock make up the tolerance. The streams of a recording share their
  // offset too: the input's A/V offset stays, within a couple of
  // milliseconds of rounding (far less than the audio frame the readers'
  // sync allows, so that a codec delay counted twice shows).
  const double tolerance = 0.0015;
  const double sync = 0.002;
  std::vector<std::vector<Segment>> segments;
  for (size_t s = 0; s < in.size(); ++s) {
    segments.push_back(SegmentsOf(in[s], outStreams[static_cast<int>(s)], tolerance));
    EXPECT_EQ(static_cast<int>(segments.back().size()), c.segments) << "stream " << s;
  }
  ASSERT_FALSE(segments.empty());
  double content = 0;
  for (int k = 0; k < c.segments; ++k) {
    double start = 1e9;
    double end = -1e9;
    double inStart = 1e9;
    double inEnd = -1e9;
    for (size_t s = 0; s < segments.size(); ++s) {
      if (static_cast<int>(segments[s].size()) != c.segments) {
        return;  // reported above
      }
      const Segment& seg = segments[s][static_cast<size_t>(k)];
      EXPECT_NEAR(seg.offset, segments[0][static_cast<size_t>(k)].offset, sync)
          << "stream " << s << ", recording " << k << ": its A/V offset changed";
      start = std::min(start, seg.firstStart);
      end = std::max(end, seg.lastEnd);
      inStart = std::min(inStart, seg.inStart);
      inEnd = std::max(inEnd, seg.inEnd);
    }
    content += inEnd - inStart;
    if (k > 0) {
      // Each stream starts after its own end in the recording before, and
      // the one that needs the most follows on: the smallest shift.
      double smallestGap = 1e9;
      for (size_t s = 0; s < segments.size(); ++s) {
        const double gap = segments[s][static_cast<size_t>(k)].firstStart -
                           segments[s][static_cast<size_t>(k - 1)].lastEnd;
        EXPECT_GE(gap, -tolerance) << "stream " << s << " overlaps itself at recording " << k;
        smallestGap = std::min(smallestGap, gap);
      }
      EXPECT_LE(smallestGap, 0.0025) << "a gap before recording " << k;
    }
  }

  // Decodes as cleanly as the input does, the pictures in increasing order
  // and one for every picture of the input.
  const DecodedFrames decoded = Decode(output);
  const DecodedFrames reference = Decode(input);
  EXPECT_EQ(decoded.status, 0);
  for (const std::string& message : decoded.messages) {
    EXPECT_TRUE(std::find(reference.messages.begin(), reference.messages.end(), message) !=
                reference.messages.end())
        << message;
  }
  size_t inputStream = 0;
  const ProbedStreams inTypes = Streams(input);
  for (const auto& [index, type] : inTypes.types) {
    if (type != "video" && type != "audio") {
      continue;
    }
    const int outIndex = static_cast<int>(inputStream++);
    const std::vector<double>& pts = decoded.pts.at(outIndex);
    for (size_t i = 1; i < pts.size(); ++i) {
      if (type == "video") {
        ASSERT_GT(pts[i], pts[i - 1]) << "video stream " << outIndex << ", frame " << i;
      } else {
        ASSERT_GE(pts[i], pts[i - 1]) << "audio stream " << outIndex << ", frame " << i;
      }
    }
    // Every picture the input's decode shows, and no more than the
    // packets kept (the input's own decode loses one picture at an MPEG-PS
    // join, which the output keeps).
    if (type == "video") {
      EXPECT_GE(pts.size(), reference.pts.at(index).size()) << "pictures of stream " << index;
      EXPECT_LE(pts.size(), in[static_cast<size_t>(outIndex)].size()) << "stream " << index;
    }
  }

  // Lasts what the recordings hold, for ffprobe and for GStreamer.
  const Format format = ProbeFormat(output);
  ASSERT_TRUE(format.ok);
  // FLV states its duration from time 0, where its first packet may come
  // later (its times cannot go below 0).
  const double lead = std::string(c.extension) == "flv" ? format.start : 0;
  EXPECT_NEAR(format.duration - lead, content, kOneFrame);
  // GStreamer has no TrueHD in MPEG-TS (it takes the stream for LPCM), in
  // the command line's copy as in ours; it still times the file.
  const testing_support::GstDiscovery gst = testing_support::GstDiscover(output);
  if (!gst.ok) {
    const std::string copy = dir.Path(std::string("reference.") + c.extension);
    ASSERT_EQ(testing_support::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-map",
                                    "0", "-c", "copy", copy})
                  .status,
              0);
    EXPECT_EQ(gst.error, testing_support::GstDiscover(copy).error);
  }
  EXPECT_NEAR(gst.duration, content, 0.1);
}

INSTANTIATE_TEST_SUITE_P(Timeline, JoinsAndRepairs, testing::ValuesIn([] {
                           struct Row {
                             const char* input;
                             std::vector<const char*> extensions;
                             long long adjusted;
                             int segments;
                           };
                           const Row rows[] = {
                               // Joined recordings.
                               {"tl_twice.ts", {"mp4", "mov", "mkv", "ts"}, 0, 2},
                               {"tl_audioahead.ts", {"mp4", "mkv"}, 0, 2},
                               {"tl_audiofirst.ts", {"mp4", "mkv"}, 0, 2},
                               {"tl_keyfirst.ts", {"mp4", "mkv"}, 0, 2},
                               {"tl_hevc.ts", {"mp4", "mkv"}, 0, 2},
                               {"tl_back.ts", {"mp4", "mkv"}, 0, 3},
                               {"tl_nobtob.ts", {"mp4", "mkv"}, 0, 2},
                               // Joins where the clock runs on or steps
                               // forward: one clock, every frame kept.
                               {"tl_runson.ts", {"mp4", "mkv"}, 0, 1},
                               {"tl_stepped.ts", {"mp4", "mkv", "ts"}, 0, 1},
                               // A wrap of the clock inside the later
                               // recording continues it.
                               {"tl_wraplater.ts", {"mkv", "mp4", "mov", "ts"}, 0, 2},
                               // Audio that overlaps its predecessor where a
                               // loop begins again: a tick apart, not equal,
                               // on a millisecond clock.
                               {"tl_looped.ts", {"mkv", "flv"}, kEachOverlap, 1},
                               // MPEG-PS titles joined: one shift, the
                               // smallest that keeps each stream after
                               // its own end.
                               {"tl_psjoin.mpg", {"mkv", "mp4"}, 0, 2},
                               // Other clocks.
                               {"tl_truehd.mkv", {"mkv", "ts"}, 0, 1},
                               {"tl_sei.mkv", {"mp4", "mkv"}, 9, 1},
                               {"tl_repeat.mkv", {"mkv", "mp4"}, 1, 1},
                               {"tl_edits.mp4", {"mkv", "mp4"}, 0, 1},
                               {"tl_vp9opus.webm", {"mkv", "webm"}, 0, 1},
                               {"tl_av1opus.webm", {"mkv", "webm"}, 0, 1},
                           };
                           std::vector<JoinCase> cases;
                           for (const Row& row : rows) {
                             for (const char* extension : row.extensions) {
                               cases.push_back({row.input, extension, row.adjusted, row.segments});
                             }
                           }
                           return cases;
                         }()),
                         testing_support::CaseName<JoinCase>);

// Two edits per track (0-2 s, then 6-8 s of a 10 s recording) play for 4 s:
// the keyframe at exactly 8 s, where the second edit ends, and the rest of
// its group of pictures are left out; the audio frame that starts inside
// an edit is kept. Matroska holds no packet before zero: the AAC
// encoder's priming frame (1024 samples at 48 kHz), which the MP4 places
// before the first picture, starts the file, and the pictures follow 21 ms
// later.
TEST(Recordings, TwoEditsPlayForTheirLength) {
  struct Case {
    const char* extension;
    double lead;  // seconds before the first picture
  };
  for (const Case& c : {Case{"mkv", 0.021}, Case{"mp4", 0}, Case{"mov", 0}}) {
    const std::string extension = c.extension;
    SCOPED_TRACE(extension);
    TempDir dir;
    const std::string output = dir.Path("out." + extension);
    ASSERT_EQ(RunMuxferry({Fixture("tl_edits.mp4"), output}).status, 0);
    std::map<int, int> packets;
    for (const Packet& p : Packets(output)) {
      ++packets[p.stream];
    }
    EXPECT_EQ(packets, (std::map<int, int>{{0, 100}, {1, 188}}));
    const RunResult probed = testing_support::Run(
        {"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", output});
    EXPECT_NEAR(std::stod(probed.out), 4.0 + c.lead, 0.0015);
    EXPECT_NEAR(testing_support::GstDiscover(output).duration, 4.0 + c.lead, 0.0015);
  }
}

// The MPEG-TS writer gathers audio frames into PES packets, and a reader
// times the frames after a PES packet's first from its time: at a join
// whose gap falls inside one, the new recording's first frames would read
// at the old recording's clock. Read back, every audio frame keeps its
// offset from its input time, within a tick, on both sides of the join.
TEST(Recordings, TsAudioKeepsItsTimesAcrossAJoinsGap) {
  TempDir dir;
  const std::string output = dir.Path("out.ts");
  ASSERT_EQ(RunMuxferry({Fixture("tl_audiogap.ts"), output}).status, 0);
  const auto times = [](const std::string& file) {
    std::vector<long long> pts;
    for (const auto& row : testing_support::CsvRows(
             testing_support::Run({"ffprobe", "-v", "error", "-select_streams", "a",
                                   "-show_entries", "packet=pts", "-of", "csv=p=0", file})
                 .out)) {
      if (!row.empty() && !row[0].empty()) {
        pts.push_back(std::stoll(row[0]));
      }
    }
    return pts;
  };
  const std::vector<long long> in = times(Fixture("tl_audiogap.ts"));
  const std::vector<long long> out = times(output);
  ASSERT_EQ(out.size(), in.size());
  ASSERT_GT(in.size(), 200u);
  std::vector<size_t> offsetChanges;
  for (size_t i = 1; i < in.size(); ++i) {
    if (std::llabs((out[i] - in[i]) - (out[i - 1] - in[i - 1])) > 1) {
      offsetChanges.push_back(i);
    }
  }
  // The second recording's clock runs on from the first's: one offset.
  EXPECT_EQ(offsetChanges, std::vector<size_t>{});
}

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
