// The frame parser handle's picture information on real H.264, HEVC and
// MPEG video: the order counts it reads, sorted within each run that starts
// where the counts restart, give the order in which the decoder shows the
// pictures.
#include "ffmpeg/parser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/packet.h"
#include "support.h"

extern "C" {
#include <libavcodec/packet.h>
}

namespace {

using testing_support::Fixture;
using testing_support::OpenFixture;

// One video packet as read, in decode order, with what the parser told.
struct Read {
  int64_t pos = -1;  // byte position in the file
  bool key = false;
  ffmpeg::PictureInfo info;
};

// Runs every packet of the file's first video stream through one parser.
std::vector<Read> ReadPictures(const std::string& fixture) {
  ffmpeg::FormatContext ic = OpenFixture(fixture);
  int video = -1;
  for (const ffmpeg::Stream& s : ic.Streams()) {
    if (video < 0 && s.CodecParameters()->CodecType() == ffmpeg::CodecTypeVideo) {
      video = s.Index();
    }
  }
  EXPECT_GE(video, 0);
  auto [parser, err] =
      ffmpeg::AllocFrameParser(*ic.Streams().at(static_cast<size_t>(video)).CodecParameters());
  EXPECT_FALSE(err) << err.Text();
  std::vector<Read> reads;
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!ic.ReadPacket(pkt)) {
    if (pkt.StreamIndex() == video) {
      reads.push_back({pkt.CPtr()->pos, (pkt.Timestamps().flags & ffmpeg::PacketFlagKey) != 0,
                       parser.Picture(pkt)});
    }
    pkt.Unref();
  }
  return reads;
}

// The positions of the packets whose frames the decoder hands out, in the
// order it hands them out: presentation order.
std::vector<int64_t> DecodedPositions(const std::string& fixture) {
  const auto run =
      testing_support::Run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "frame=pkt_pos", "-of", "csv=p=0", Fixture(fixture)});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<int64_t> positions;
  for (const auto& row : testing_support::CsvRows(run.out)) {
    positions.push_back(std::stoll(row.at(0)));
  }
  return positions;
}

TEST(FrameParser, OrderCountsGiveThePresentationOrder) {
  struct Case {
    const char* fixture;
    size_t frames;
    size_t restarts;  // pictures at which the order counts start anew
    bool openGroups;  // keyframes that continue the counts (recovery points, CRA)
  };
  const Case cases[] = {
      // x264's defaults (B-pyramid): an IDR picture every 48 frames.
      {"rp.h264", 125, 3, false},
      // Open groups: I-frames with recovery points, one IDR at the start.
      {"rp_open.h264", 125, 1, true},
      // x265's defaults: CRA pictures whose leading pictures follow them.
      {"rp.hevc", 125, 1, true},
      {"rp_closed.hevc", 125, 3, false},
      // Pictures of kilobytes, of which the parser is given the headers.
      {"rp_large.h264", 50, 3, false},
      {"rp_large.hevc", 50, 1, true},
      // Length-prefixed NAL units (MP4 samples).
      {"av.mp4", 50, 2, false},
      {"rp_closed_hevc.mp4", 125, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture);
    const std::vector<Read> reads = ReadPictures(c.fixture);
    ASSERT_EQ(reads.size(), c.frames);
    size_t restarts = 0;
    size_t keys = 0;
    int run = -1;
    // (run, order count, decode position) sorts into presentation order.
    std::vector<std::tuple<int, int, size_t>> order;
    for (size_t i = 0; i < reads.size(); ++i) {
      const Read& r = reads[i];
      SCOPED_TRACE("packet " + std::to_string(i));
      ASSERT_TRUE(r.info.orderCount.has_value());
      EXPECT_NE(r.info.type, ffmpeg::PictureTypeNone);
      keys += r.key ? 1 : 0;
      if (r.info.restartsOrder) {
        EXPECT_TRUE(r.key) << "the counts restart at keyframes only";
        ++restarts;
        ++run;
      }
      ASSERT_GE(run, 0) << "the first picture restarts the counts";
      order.emplace_back(run, *r.info.orderCount, i);
    }
    EXPECT_EQ(restarts, c.restarts);
    if (c.openGroups) {
      EXPECT_GT(keys, restarts);
    } else {
      EXPECT_EQ(keys, restarts);
    }
    std::sort(order.begin(), order.end());
    std::vector<int64_t> shown;
    for (const auto& entry : order) {
      shown.push_back(reads[std::get<2>(entry)].pos);
    }
    EXPECT_EQ(shown, DecodedPositions(c.fixture));
  }
}

TEST(FrameParser, CodecsWithoutOrderCounts) {
  for (const char* fixture : {"rp.m2v", "rp.vob", "mpeg4_bframes.avi"}) {
    SCOPED_TRACE(fixture);
    const std::vector<Read> reads = ReadPictures(fixture);
    ASSERT_FALSE(reads.empty());
    std::string types;
    for (const Read& r : reads) {
      EXPECT_FALSE(r.info.orderCount.has_value());
      EXPECT_FALSE(r.info.restartsOrder);
      types += "?IPBS"[r.info.type];
    }
    // -bf 2: two B-frames follow each reference frame in decode order.
    EXPECT_EQ(types.substr(0, 7), "IPBBPBB") << types;
  }
  ffmpeg::FrameParser empty;
  const ffmpeg::PictureInfo none = empty.Picture(ffmpeg::AllocPacket());
  EXPECT_EQ(none.type, ffmpeg::PictureTypeNone);
  EXPECT_FALSE(none.orderCount.has_value());
  EXPECT_FALSE(none.restartsOrder);
  ffmpeg::FormatContext ic = OpenFixture("rp.h264");
  auto [parser, err] = ffmpeg::AllocFrameParser(*ic.Streams()[0].CodecParameters());
  ASSERT_FALSE(err) << err.Text();
  EXPECT_FALSE(parser.Picture(ffmpeg::AllocPacket()).orderCount.has_value());
}

// The parser calls a frame a key frame where the demuxer's own parsing
// flags it: H.264 and HEVC by their headers (MPEG-TS, whose reader parses
// them), MPEG-2 by its intra pictures (MPEG-PS).
TEST(FrameParser, KeyFramesAsTheDemuxersFlagThem) {
  for (const char* fixture : {"av.ts", "tl_hevc.ts", "rp.vob"}) {
    SCOPED_TRACE(fixture);
    ffmpeg::FormatContext ic = OpenFixture(fixture);
    auto [parser, err] = ffmpeg::AllocFrameParser(*ic.Streams().at(0).CodecParameters());
    ASSERT_FALSE(err) << err.Text();
    int keys = 0;
    const std::vector<ffmpeg::Packet> video = testing_support::PacketsOfStream(ic, 0);
    ASSERT_GT(video.size(), 20u);
    for (const ffmpeg::Packet& pkt : video) {
      const bool key = (pkt.Flags() & ffmpeg::PacketFlagKey) != 0;
      EXPECT_EQ(parser.KeyFrame(pkt.Data()), key) << pkt.Pts();
      keys += key ? 1 : 0;
    }
    EXPECT_GT(keys, 1);
  }
  ffmpeg::FrameParser empty;
  EXPECT_FALSE(empty.KeyFrame({}));
}

}  // namespace
