// Chains of the packet path's stages, driven in-process on real packets,
// with a stage at the end that records what reaches it in place of the
// muxer. A new stage, or a new case of an old one, gets a row here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ffmpeg/bsf.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/packet.h"
#include "ffmpeg/parser.h"
#include "remux/damage_gate.h"
#include "remux/filter_stage.h"
#include "remux/fragment_gate.h"
#include "remux/frame_order_stage.h"
#include "remux/muxer_sink.h"
#include "remux/plan.h"
#include "remux/route.h"
#include "remux/stage.h"
#include "remux/timeline_stage.h"
#include "support.h"
#include "timeline/timeline.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

using testing_support::Fixture;
using testing_support::OpenFixture;

// The warnings the stages logged during a case.
std::vector<std::string>& Warnings() {
  static std::vector<std::string> lines;
  return lines;
}
void RecordWarning(std::string_view line) { Warnings().emplace_back(line); }

// What reached the end of a chain.
struct Arrival {
  int size = 0;
  int64_t pts = ffmpeg::NoTimestamp;
  int64_t dts = ffmpeg::NoTimestamp;
  int stream = -1;
  bool keyframe = false;
  std::string head;  // the first four bytes
};

// Stands where the muxer would: records every packet and the end of the
// stream, and counts each packet as written.
class RecordingStage final : public remux::Stage {
 public:
  [[nodiscard]] remux::Flow Push(ffmpeg::Packet& pkt) override {
    EXPECT_FALSE(finished) << "a packet came after the end of the stream";
    const ffmpeg::PacketTimestamps stamps = pkt.Timestamps();
    arrivals.push_back(Arrival{pkt.Size(), stamps.pts, stamps.dts, pkt.StreamIndex(),
                               (stamps.flags & ffmpeg::PacketFlagKey) != 0,
                               testing_support::Payload(pkt).substr(0, 4)});
    pkt.Unref();
    return remux::Flow::Written();
  }
  [[nodiscard]] remux::Flow Finish() override {
    EXPECT_FALSE(finished) << "the stream ended twice";
    finished = true;
    return remux::Flow{};
  }

  std::vector<Arrival> arrivals;
  bool finished = false;
};

// Pushes every packet of input stream `stream` into `entry` through one
// reused packet, as the tool's read loop does, then ends the stream.
// `entry` is a stage or a route.
template <typename Entry>
remux::Flow PushAll(ffmpeg::FormatContext& ic, int stream, Entry& entry) {
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  remux::Flow flow;
  while (!ic.ReadPacket(pkt)) {
    if (pkt.StreamIndex() != stream) {
      pkt.Unref();
      continue;
    }
    flow += entry.Push(pkt);
    EXPECT_TRUE(pkt) << "the read loop's packet must stay usable";
    EXPECT_EQ(pkt.Size(), 0) << "a stage must leave the packet it was given blank";
  }
  flow += entry.Finish();
  return flow;
}

// The route of one video stream of a fixture, made as the tool makes it.
struct VideoRoute {
  const char* name;
  const char* fixture;
  bool unpack;  // through mpeg4_unpack_bframes and the frame order
  // What the chain must do with the stream's packets.
  bool dropsBeforeKeyframe;
  bool derivesTimes;
};

// The count the report shows is what reached the end; video before the
// first keyframe is dropped uncounted, filtered or not; every packet has
// times in order.
TEST(Chains, VideoRoutesCountWhatReachesTheEnd) {
  const VideoRoute cases[] = {
      {"mpeg4 TS cut mid-GOP, unpacked", "mpeg4_midgop.ts", true, true, false},
      {"h264 TS cut mid-GOP", "h264_midgop.ts", false, true, false},
      {"packed MPEG-4 AVI, unpacked and timed", "mpeg4_packed.avi", true, false, true},
      {"MPEG-4 AVI one frame per chunk, unpacked and timed", "mpeg4_bframes.avi", true, false,
       true},
  };
  for (const VideoRoute& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings().clear();
    ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    const ffmpeg::Stream is = ic.Streams()[0];
    const std::optional<ffmpeg::CodecParameters> cp = is.CodecParameters();
    ASSERT_TRUE(cp);
    ASSERT_EQ(cp->CodecType(), ffmpeg::CodecTypeVideo);

    const ffmpeg::OutputFormat mkv = *ffmpeg::GuessFormat("", "x.mkv");
    const remux::RoutePlan plan = remux::PlanRoute(is, *cp, mkv, "x.mkv");
    ASSERT_EQ(plan.choice, remux::Choice::Copy);
    EXPECT_EQ(std::holds_alternative<remux::UnpackFrames>(plan.filter), c.unpack);
    remux::RouteStages stages = remux::MakeRouteStages(plan, is, 0, 0, RecordWarning);
    EXPECT_EQ(static_cast<bool>(stages.filter), c.unpack);
    EXPECT_EQ(static_cast<bool>(stages.frameParser), c.unpack);
    const ffmpeg::Rational inTimeBase =
        stages.filter ? stages.filter.OutputTimeBase() : is.TimeBase();
    timeline::Timeline tl(ic.HasDiscontinuousTimestamps());
    timeline::StreamClock clock = remux::ClockOf(is, *cp, inTimeBase, mkv);
    clock.outTimeBase = {1, 1000};
    tl.SetStream(0, clock);
    RecordingStage end;
    remux::TimelineStage timelineStage(tl, end);
    remux::Route route = remux::BuildRoute(std::move(stages), timelineStage, RecordWarning);
    ASSERT_TRUE(route);

    const remux::Flow flow = PushAll(ic, 0, route);
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(flow.written, static_cast<long long>(end.arrivals.size()));
    EXPECT_EQ(flow.failed, 0);
    EXPECT_EQ(flow.Counted(), static_cast<long long>(end.arrivals.size()));
    EXPECT_EQ(flow.dropped > 0, c.dropsBeforeKeyframe) << flow.dropped << " dropped";
    EXPECT_TRUE(Warnings().empty()) << Warnings().front();
    ASSERT_FALSE(end.arrivals.empty());
    EXPECT_TRUE(end.arrivals.front().keyframe) << "the output starts at a keyframe";

    std::set<int64_t> shown;
    int64_t lastDts = ffmpeg::NoTimestamp;
    for (const Arrival& a : end.arrivals) {
      EXPECT_EQ(a.stream, 0);
      EXPECT_GT(a.size, 0);
      ASSERT_NE(a.dts, ffmpeg::NoTimestamp);
      ASSERT_NE(a.pts, ffmpeg::NoTimestamp);
      EXPECT_GT(a.dts, lastDts);
      EXPECT_GE(a.pts, a.dts);
      lastDts = a.dts;
      EXPECT_TRUE(shown.insert(a.pts).second) << "two frames shown at " << a.pts;
    }
    if (c.derivesTimes) {
      // 25 fps in milliseconds: every frame shown 40 ms after the one before.
      int64_t expected = *shown.begin();
      for (const int64_t pts : shown) {
        EXPECT_EQ(pts, expected);
        expected += 40;
      }
    }
  }
}

using testing_support::PacketOf;

// Returns the bytes of every packet of stream 0 of a fixture, in order.
std::vector<std::string> PayloadsOf(const std::string& fixture) {
  ffmpeg::FormatContext ic = OpenFixture(fixture);
  return testing_support::PayloadsOfStream(ic, 0);
}

// The fragment gate, on MP3 frames whose first and last packets are cut as
// the ends of unaligned AVI chunks leave them: the head, which holds no
// frame header, goes; a last frame cut short keeps its header and plays (the
// decoder fills in the rest), so it stays, unless it is cut inside its
// header; everything else passes in order, and the packet held back for the
// end passes through whatever stage follows before that stage's own end of
// stream.
TEST(Chains, FragmentGateDropsCutFramesAtTheEndsOnly) {
  const std::vector<std::string> frames = PayloadsOf("audio.mp3");
  ASSERT_GT(frames.size(), 10u);
  const std::string head = frames.front().substr(frames.front().size() - 40);
  const std::string tail = frames.back().substr(0, 60);
  const std::string cutHeader = frames.back().substr(0, 3);
  const std::string middleCut = frames[5].substr(0, 60);

  struct Case {
    const char* name;
    std::vector<std::string> packets;
    bool throughFilter;  // a "null" bitstream filter between gate and end
    remux::Flow want;
    std::vector<std::string> wantWarnings;
    bool dropsFirst = false;
    bool dropsLast = false;
  };
  std::vector<std::string> cut = frames;
  cut.front() = head;
  cut.back() = tail;
  std::vector<std::string> cutInHeader = frames;
  cutInHeader.back() = cutHeader;
  std::vector<std::string> damagedInside = frames;
  damagedInside[5] = middleCut;
  const auto n = static_cast<long long>(frames.size());
  const Case cases[] = {
      {"whole frames pass", frames, false, {n, 0, 0}, {}},
      {"cut at both ends",
       cut,
       false,
       {n - 1, 0, 1},
       {"Warning: stream 3: dropped a packet of 40 bytes that holds no whole frame"},
       true},
      {"cut at both ends, then a filter",
       cut,
       true,
       {n - 1, 0, 1},
       {"Warning: stream 3: dropped a packet of 40 bytes that holds no whole frame"},
       true},
      {"the last frame cut inside its header",
       cutInHeader,
       false,
       {n - 1, 0, 1},
       {"Warning: stream 3: dropped a packet of 3 bytes that holds no whole frame"},
       false,
       true},
      {"a fragment between whole frames is copied", damagedInside, false, {n, 0, 0}, {}},
      {"only fragments",
       {head, cutHeader},
       false,
       {0, 0, 2},
       {"Warning: stream 3: dropped a packet of 40 bytes that holds no whole frame",
        "Warning: stream 3: dropped a packet of 3 bytes that holds no whole frame"},
       true,
       true},
  };

  ffmpeg::FormatContext ic = OpenFixture("audio.mp3");
  const std::optional<ffmpeg::CodecParameters> cp = ic.Streams()[0].CodecParameters();
  ASSERT_TRUE(cp);
  ASSERT_TRUE(cp->FramesSelfDelimited());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings().clear();
    RecordingStage end;
    std::optional<remux::FilterStage> filter;
    remux::Stage* afterGate = &end;
    if (c.throughFilter) {
      auto [bsf, err] = ffmpeg::AllocBitstreamFilter("null");
      ASSERT_FALSE(err);
      ASSERT_FALSE(bsf.Init(ic.Streams()[0]));
      filter.emplace(std::move(bsf), RecordWarning, end);
      afterGate = &*filter;
    }
    remux::FragmentGate gate(*cp, 3, RecordWarning, *afterGate);
    remux::Flow flow;
    ffmpeg::Packet pkt;
    for (const std::string& bytes : c.packets) {
      pkt = PacketOf(bytes);
      flow += gate.Push(pkt);
      EXPECT_EQ(pkt.Size(), 0);
    }
    flow += gate.Finish();
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(flow, c.want) << flow.written << " written, " << flow.dropped << " dropped";
    EXPECT_EQ(Warnings(), c.wantWarnings);
    // What passed is what was pushed, less what was dropped, in order.
    std::vector<int> sizes;
    for (const std::string& bytes : c.packets) {
      sizes.push_back(static_cast<int>(bytes.size()));
    }
    if (c.dropsLast) {
      sizes.pop_back();
    }
    if (c.dropsFirst) {
      sizes.erase(sizes.begin());
    }
    std::vector<int> arrived;
    for (const Arrival& a : end.arrivals) {
      arrived.push_back(a.size);
    }
    EXPECT_EQ(arrived, sizes);
  }
}

// The routes of a joined recording (the command line's 3 s TS twice, as
// `cat` joins it) share one timeline stage: packets that the timeline holds
// at the join wait there and leave in order, the muxer's end of stream comes
// once, after the last route has ended, and the second recording keeps one
// offset for both streams.
TEST(Chains, RoutesOfAJoinShareTheTimelineAndItsEnd) {
  ffmpeg::FormatContext ic = OpenFixture("tl_twice.ts");
  ASSERT_TRUE(ic.HasDiscontinuousTimestamps());
  const std::vector<ffmpeg::Stream> streams = ic.Streams();
  ASSERT_EQ(streams.size(), 2u);
  timeline::Timeline tl(true);
  const ffmpeg::OutputFormat mkv = *ffmpeg::GuessFormat("matroska", "");
  for (int i = 0; i < 2; ++i) {
    const ffmpeg::Stream is = streams[static_cast<size_t>(i)];
    timeline::StreamClock clock = remux::ClockOf(is, *is.CodecParameters(), is.TimeBase(), mkv);
    clock.outTimeBase = {1, 1000};
    tl.SetStream(i, clock);
  }
  RecordingStage end;
  remux::TimelineStage shared(tl, end);
  std::vector<remux::Route> routes;
  for (int i = 0; i < 2; ++i) {
    remux::RouteStages stages;
    stages.inputIdx = i;
    stages.outStream = i;
    routes.push_back(remux::BuildRoute(std::move(stages), shared, RecordWarning));
  }

  // Input times of each stream, in order, to match with what arrives.
  std::vector<std::vector<int64_t>> inputPts(2);
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  remux::Flow flow;
  size_t mostHeld = 0;
  while (!ic.ReadPacket(pkt)) {
    const auto stream = static_cast<size_t>(pkt.StreamIndex());
    inputPts[stream].push_back(pkt.Pts());
    flow += routes[stream].Push(pkt);
    EXPECT_EQ(pkt.Size(), 0);
    mostHeld = std::max(mostHeld, tl.Held());
  }
  EXPECT_GT(mostHeld, 0u) << "the timeline held packets at the join";
  flow += routes[0].Finish();
  EXPECT_FALSE(end.finished) << "the audio's route is still open";
  flow += routes[1].Finish();
  EXPECT_TRUE(end.finished);
  EXPECT_EQ(tl.Held(), 0u);
  EXPECT_EQ(flow.written, static_cast<long long>(end.arrivals.size()));
  EXPECT_EQ(flow.dropped, 0);
  EXPECT_EQ(tl.AdjustedPackets(), 0);
  EXPECT_EQ(tl.SegmentStarts(), 1);

  // Each stream's packets in order, with two offsets (ms) from the input's
  // times: one per recording, the same for both streams.
  std::vector<std::vector<int64_t>> offsets(2);
  std::vector<size_t> next(2, 0);
  std::vector<int64_t> lastDts(2, ffmpeg::NoTimestamp);
  for (const Arrival& a : end.arrivals) {
    const auto stream = static_cast<size_t>(a.stream);
    ASSERT_LT(next[stream], inputPts[stream].size());
    EXPECT_GT(a.dts, lastDts[stream]);
    lastDts[stream] = a.dts;
    const int64_t inMs = (inputPts[stream][next[stream]++] + 45) / 90;
    const int64_t offset = a.pts - inMs;
    if (offsets[stream].empty() || std::abs(offset - offsets[stream].back()) > 1) {
      offsets[stream].push_back(offset);
    }
  }
  EXPECT_EQ(next[0], inputPts[0].size());
  EXPECT_EQ(next[1], inputPts[1].size());
  ASSERT_EQ(offsets[0].size(), 2u);
  ASSERT_EQ(offsets[1].size(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_LE(std::abs(offsets[0][k] - offsets[1][k]), 1) << "recording " << k;
  }
}

// What a fixture's video stream 0 holds: each packet's size and whether the
// demuxer marked it damaged, in order.
struct ReadPacket {
  int size = 0;
  bool marked = false;
  bool key = false;
};

std::vector<ReadPacket> VideoPacketsOf(const std::string& fixture) {
  ffmpeg::FormatContext ic = OpenFixture(fixture);
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  std::vector<ReadPacket> packets;
  while (!ic.ReadPacket(pkt)) {
    if (pkt.StreamIndex() == 0) {
      packets.push_back({pkt.Size(), (pkt.Flags() & ffmpeg::PacketFlagCorrupt) != 0,
                         (pkt.Flags() & ffmpeg::PacketFlagKey) != 0});
    }
    pkt.Unref();
  }
  return packets;
}

// The damage gate drops the frame that a mark stands for: the marked one
// where the demuxer reads frames whole (AVI, its last chunk cut short), the
// one after it where the demuxer's parser splits the frames out of PES
// packets (MPEG-TS, whose mark comes with the chunk that ends the frame
// before), unless the clock or the file's bytes show a join of recordings,
// where the counters break with nothing lost; and the last packet of a
// stream that the end of the file cuts short. Every other packet passes, in
// order.
TEST(Chains, DamageGateDropsTheFrameTheMarkStandsFor) {
  struct Case {
    const char* name;
    const char* fixture;
    bool markLags;
    bool join;  // the mark comes where two recordings meet: nothing goes
    int marks = 1;
    bool lastIsCut = false;
    // The frames after the damaged one go with it, up to the next
    // keyframe, which starts decoding anew.
    bool toKeyframe = false;
  } cases[] = {
      {"AVI cut short in a video chunk", "cut.avi", false, false},
      {"MPEG-TS whose signal dropped", "dropout.ts", true, false, 1, false, true},
      {"... with B-frames before the next keyframe", "dropout_back.ts", true, false, 1, false,
       true},
      // Recovery points, without an IDR picture: the frames before it stay.
      {"... in H.264 with intra refresh", "dropout_refresh.ts", true, false, 1, false, false},
      {"MPEG-TS recordings joined byte for byte", "tl_joined.ts", true, true},
      {"... whose clock runs on across the join", "tl_runson.ts", true, true},
      {"... whose clock steps 3 s forward", "tl_stepped.ts", true, true},
      {"MPEG-TS cut inside a video TS packet", "ts_cut.ts", true, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings().clear();
    const std::vector<ReadPacket> read = VideoPacketsOf(c.fixture);
    std::vector<int> expected;  // sizes that must arrive
    std::vector<std::string> expectedWarnings;
    // The frames since the damaged one, while they go up to the next
    // keyframe; none when that frame is not dropped.
    std::optional<long long> afterLoss;
    long long droppedAfterLoss = 0;
    for (size_t i = 0; i < read.size(); ++i) {
      const bool damaged = (c.markLags ? i > 0 && read[i - 1].marked : read[i].marked) ||
                           (c.lastIsCut && i + 1 == read.size());
      if (afterLoss && read[i].key) {
        if (*afterLoss > 0) {
          expectedWarnings.push_back(
              "Warning: stream 0: dropped " + std::to_string(*afterLoss) +
              " packets after lost data, up to the next random-access point");
        }
        droppedAfterLoss = *afterLoss;
        afterLoss.reset();
      }
      if (damaged && !c.join) {
        expectedWarnings.push_back("Warning: stream 0: dropped a damaged packet of " +
                                   std::to_string(read[i].size) + " bytes");
        if (c.toKeyframe) {
          afterLoss = 0;
        }
      } else if (afterLoss) {
        ++*afterLoss;
      } else {
        expected.push_back(read[i].size);
      }
    }
    ASSERT_FALSE(afterLoss) << "no keyframe after the loss";
    ASSERT_EQ(droppedAfterLoss > 0, c.toKeyframe) << "frames between the loss and a keyframe";
    ASSERT_EQ(std::count_if(read.begin(), read.end(), [](const ReadPacket& p) { return p.marked; }),
              c.marks)
        << "frames of the fixture marked";
    const long long dropped = c.join ? 0 : 1 + droppedAfterLoss;

    ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    RecordingStage end;
    remux::DamageGate gate(
        ic.Streams()[0], 0, [&ic] { return ic.StreamCutAtEnd() == 0; },
        [&ic](int64_t pos) { return ic.TsRecordingStartsAt(pos); }, RecordWarning, end);
    const remux::Flow flow = PushAll(ic, 0, gate);
    EXPECT_EQ(flow, (remux::Flow{static_cast<long long>(expected.size()), 0, dropped}));
    EXPECT_EQ(Warnings(), expectedWarnings);
    std::vector<int> arrived;
    for (const Arrival& a : end.arrivals) {
      arrived.push_back(a.size);
    }
    EXPECT_EQ(arrived, expected);
  }
}

// A route built as the tool builds it for AVI: H.264 from MP4 and
// Matroska passes the start-code filter, every packet arrives and begins with
// a start code; a damaged-packet gate in front passes every packet of an
// undamaged stream.
TEST(Chains, StartCodeRoutesForAvi) {
  for (const char* fixture : {"av.mp4", "av.mkv"}) {
    SCOPED_TRACE(fixture);
    Warnings().clear();
    ffmpeg::FormatContext ic = OpenFixture(fixture);
    const ffmpeg::Stream is = ic.Streams()[0];
    const ffmpeg::OutputFormat avi = *ffmpeg::GuessFormat("", "x.avi");
    const remux::RoutePlan plan = remux::PlanRoute(is, *is.CodecParameters(), avi, "x.avi");
    ASSERT_TRUE(std::holds_alternative<remux::StartCodes>(plan.filter));
    EXPECT_TRUE(plan.dropDamaged);
    remux::RouteStages stages = remux::MakeRouteStages(plan, is, 0, 0, RecordWarning);
    ASSERT_TRUE(stages.filter);
    const ffmpeg::Rational inTimeBase = stages.filter.OutputTimeBase();
    timeline::Timeline tl(false);
    timeline::StreamClock clock = remux::ClockOf(is, *is.CodecParameters(), inTimeBase, avi);
    clock.outTimeBase = {1, 25};
    tl.SetStream(0, clock);
    RecordingStage end;
    remux::TimelineStage timelineStage(tl, end);
    remux::Route route = remux::BuildRoute(std::move(stages), timelineStage, RecordWarning);
    const remux::Flow flow = PushAll(ic, 0, route);
    EXPECT_EQ(flow.failed, 0);
    EXPECT_EQ(flow.dropped, 0);
    EXPECT_EQ(flow.written, static_cast<long long>(VideoPacketsOf(fixture).size()));
    EXPECT_TRUE(Warnings().empty()) << Warnings().front();
    for (const Arrival& a : end.arrivals) {
      EXPECT_TRUE(a.head.starts_with(std::string("\0\0\1", 3)) ||
                  a.head.starts_with(std::string("\0\0\0\1", 4)))
          << "a packet of " << a.size << " bytes without a start code";
    }
  }
}

// The frame order by order counts, on raw H.264 and HEVC: frames with
// times leave with them, a stream that has its own times keeps them, data
// the parser reads no order count in passes as it is before the first
// frame and ends the derivation after it, and a reorder delay too short
// for the stream is said once.
TEST(Chains, FrameOrderFromOrderCounts) {
  struct Case {
    const char* name;
    const char* fixture;
    int depth;
    int garbageAt;     // where a packet that holds no picture goes in; -1: none
    bool derives;      // the frames from the first picture on get new times
    int derivedUntil;  // frames with new times end before this packet; -1: the end
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {"raw H.264", "rp.h264", 2, -1, true, -1, {}},
      {"raw HEVC, open groups", "rp.hevc", 2, -1, true, -1, {}},
      {"data without a picture before the first", "rp.h264", 2, 0, true, -1, {}},
      {"data without a picture later on",
       "rp.h264",
       2,
       40,
       true,
       40,
       {"Warning: stream 0: cannot read the order of frame 41; its times and those of later "
        "frames follow decode order"}},
      {"a reorder delay too short",
       "rp.h264",
       0,
       -1,
       true,
       -1,
       {"Warning: stream 0: 3 frames came later than the stream's reorder delay allows and are "
        "shown late"}},
      {"a stream with its own times", "tl_clock.ts", 2, -1, false, -1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings().clear();
    ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    std::vector<ffmpeg::Packet> packets = testing_support::PacketsOfStream(ic, 0);
    if (c.garbageAt >= 0) {
      packets.insert(packets.begin() + c.garbageAt, PacketOf(std::string(64, '\xff')));
    }
    std::vector<Arrival> read;
    for (const ffmpeg::Packet& pkt : packets) {
      read.push_back(Arrival{pkt.Size(), pkt.Pts(), pkt.Dts(), 0, false, {}});
    }
    auto [parser, err] = ffmpeg::AllocFrameParser(*ic.Streams()[0].CodecParameters());
    ASSERT_FALSE(err) << err.Text();
    RecordingStage end;
    remux::FrameOrderStage stage(std::move(parser), remux::TimesFromOrderCounts{c.depth}, 0,
                                 RecordWarning, end);
    remux::Flow flow;
    for (ffmpeg::Packet& pkt : packets) {
      flow += stage.Push(pkt);
    }
    flow += stage.Finish();
    EXPECT_TRUE(end.finished);
    EXPECT_EQ(flow.written, static_cast<long long>(packets.size()));
    EXPECT_EQ(Warnings(), c.warnings);

    // Every packet, in decode order; the derived ones with times each
    // shown once, never before they are decoded.
    ASSERT_EQ(end.arrivals.size(), read.size());
    const size_t first = c.garbageAt == 0 ? 1 : 0;
    const size_t until = c.derivedUntil >= 0 ? static_cast<size_t>(c.derivedUntil) : read.size();
    std::set<int64_t> shown;
    for (size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const Arrival& a = end.arrivals[i];
      EXPECT_EQ(a.size, read[i].size);
      if (!c.derives || i < first || i >= until) {
        EXPECT_EQ(a.pts, read[i].pts);
        EXPECT_EQ(a.dts, read[i].dts);
        continue;
      }
      ASSERT_NE(a.pts, ffmpeg::NoTimestamp);
      ASSERT_NE(a.dts, ffmpeg::NoTimestamp);
      EXPECT_GE(a.pts, a.dts);
      EXPECT_TRUE(shown.insert(a.pts).second) << "two frames shown at " << a.pts;
    }
  }
}

// The frame order for MPEG-2 in MPEG-PS: a frame with a presentation time
// of its own keeps it, the frames without one get theirs from the frame
// types, across the join of two recordings too; none is shown twice in a
// recording.
TEST(Chains, FrameOrderFillsWhatMpegPsLeavesOut) {
  for (const char* fixture : {"rp.vob", "rp_join.vob"}) {
    SCOPED_TRACE(fixture);
    ffmpeg::FormatContext ic = OpenFixture(fixture);
    ASSERT_EQ(ic.Streams()[0].CodecParameters()->CodecName(), "mpeg2video");
    std::vector<ffmpeg::Packet> packets = testing_support::PacketsOfStream(ic, 0);
    auto [parser, err] = ffmpeg::AllocFrameParser(*ic.Streams()[0].CodecParameters());
    ASSERT_FALSE(err) << err.Text();
    std::vector<Arrival> read;
    long long missing = 0;
    for (const ffmpeg::Packet& pkt : packets) {
      read.push_back(Arrival{pkt.Size(), pkt.Pts(), pkt.Dts(), 0, false, {}});
      missing += pkt.Pts() == ffmpeg::NoTimestamp ? 1 : 0;
    }
    EXPECT_GT(missing, 10) << "frames that share a PES packet have no time";
    RecordingStage end;
    remux::FrameOrderStage stage(std::move(parser), remux::MissingTimesFromFrameTypes{90000}, 0,
                                 RecordWarning, end);
    remux::Flow flow;
    for (ffmpeg::Packet& pkt : packets) {
      flow += stage.Push(pkt);
    }
    flow += stage.Finish();
    EXPECT_EQ(flow.written, static_cast<long long>(read.size()));
    ASSERT_EQ(end.arrivals.size(), read.size());
    std::set<int64_t> shown;
    for (size_t i = 0; i < read.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const Arrival& a = end.arrivals[i];
      EXPECT_EQ(a.size, read[i].size);
      EXPECT_EQ(a.dts, read[i].dts);
      if (read[i].pts != ffmpeg::NoTimestamp && read[i].pts > read[i].dts) {
        EXPECT_EQ(a.pts, read[i].pts) << "a reference frame's own time";
      }
      ASSERT_NE(a.pts, ffmpeg::NoTimestamp);
      EXPECT_GE(a.pts, a.dts);
      if (i > 0 && a.dts < read[i - 1].dts) {
        shown.clear();  // the second recording's clock starts again
      }
      EXPECT_TRUE(shown.insert(a.pts).second) << "two frames shown at " << a.pts;
    }
  }
}

// The tool's report counts the packets its output holds, for a filtered
// stream cut mid-GOP as for one without a filter.
TEST(Chains, ReportCountsThePacketsTheOutputHolds) {
  for (const char* input : {"mpeg4_midgop.ts", "h264_midgop.ts", "mpeg4_packed.avi"}) {
    for (const char* extension : {"mkv", "mp4"}) {
      SCOPED_TRACE(std::string(input) + " to " + extension);
      testing_support::TempDir dir;
      const std::string output = dir.Path(std::string("out.") + extension);
      const testing_support::RunResult run = testing_support::RunMuxferry({Fixture(input), output});
      ASSERT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(testing_support::CompletedPackets(run.out),
                testing_support::TotalPackets(testing_support::Probe(output)));
    }
  }
}

// A packet without bytes is neither written nor counted: the output holds
// the fixture's 100 frames, every one that the sink counted as written.
TEST(Chains, MuxerSinkDropsPacketsWithoutBytes) {
  testing_support::TempDir dir;
  const std::string path = dir.Path("out.mkv");
  ffmpeg::FormatContext ic = OpenFixture("frames_100.mkv");
  auto [ofc, err] = ffmpeg::AllocOutputContext(path, std::nullopt);
  ASSERT_FALSE(err);
  const ffmpeg::Stream is = ic.Streams()[0];
  auto [os, addErr] = ofc.AddStream();
  ASSERT_FALSE(addErr);
  ASSERT_FALSE(os.SetCodecParameters(is.CodecParameters()));
  ASSERT_FALSE(ofc.OpenOutput(path));
  ASSERT_FALSE(ofc.WriteHeader());
  remux::MuxerSink sink(ofc, [](std::string_view) {});
  remux::Flow flow;
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!ic.ReadPacket(pkt)) {
    pkt.RescaleTimestamps(is.TimeBase(), os.TimeBase());
    ffmpeg::Packet empty = testing_support::PacketOf("", 0);
    ffmpeg::PacketTimestamps stamps = empty.Timestamps();
    stamps.pts = pkt.Pts();
    stamps.dts = pkt.Dts();
    empty.SetTimestamps(stamps);
    flow += sink.Push(empty);
    flow += sink.Push(pkt);
  }
  ASSERT_FALSE(ofc.WriteTrailer());
  EXPECT_EQ(flow, (remux::Flow{100, 0, 100}));
  EXPECT_EQ(testing_support::TotalPackets(testing_support::Probe(path)), 100);

  // An input whose every packet is empty (keyframes all, so that none goes
  // for want of one) gives no output, and the run fails. NUT's reader hands
  // its empty packets back.
  const std::string empties = dir.Path("empties.nut");
  auto [eofc, eerr] = ffmpeg::AllocOutputContext(empties, std::nullopt);
  ASSERT_FALSE(eerr);
  auto [eos, eaddErr] = eofc.AddStream();
  ASSERT_FALSE(eaddErr);
  ASSERT_FALSE(eos.SetCodecParameters(is.CodecParameters()));
  ASSERT_FALSE(eofc.OpenOutput(empties));
  ASSERT_FALSE(eofc.WriteHeader());
  for (int64_t i = 0; i < 5; ++i) {
    ffmpeg::Packet empty = testing_support::PacketOf("", 0);
    ffmpeg::PacketTimestamps stamps = empty.Timestamps();
    stamps.pts = stamps.dts = i * 40;
    stamps.flags = ffmpeg::PacketFlagKey;
    empty.SetTimestamps(stamps);
    ASSERT_FALSE(eofc.WritePacket(empty));
  }
  ASSERT_FALSE(eofc.WriteTrailer());
  ASSERT_EQ(testing_support::TotalPackets(testing_support::Probe(empties)), 5);
  for (const char* extension : {"mkv", "mp4"}) {
    SCOPED_TRACE(extension);
    const std::string output = dir.Path(std::string("copy.") + extension);
    const testing_support::RunResult run = testing_support::RunMuxferry({empties, output});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(testing_support::LogMessages(run.err),
              std::vector<std::string>{"No packets were copied"});
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

}  // namespace
