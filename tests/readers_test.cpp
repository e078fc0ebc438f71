// The reader harness itself, on fixtures whose layout is known: if a
// reader's output format changes, these fail before the interop table
// compares empty results.

#include "readers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support.h"

namespace testing_support {
namespace {

// av.mp4 and av.ts: 2 s of 96x64 H.264 at 25 fps and mono AAC at 44.1 kHz.
TEST(Readers, ReportTheKnownFixture) {
  const GstDiscovery discovery = GstDiscover(Fixture("av.mp4"));
  ASSERT_TRUE(discovery.ok) << discovery.error;
  EXPECT_EQ(discovery.container, "video/quicktime");
  EXPECT_NEAR(discovery.duration, 2.0, 0.05);
  // The fatal size check comes before any indexing: with fewer streams, the lines below would read
  // past the vector's end.
  ASSERT_EQ(discovery.streams.size(), 2u);
  EXPECT_EQ(discovery.streams[0].type, "video");
  EXPECT_EQ(discovery.streams[0].mediaType, "video/x-h264");
  EXPECT_EQ(discovery.streams[0].width, 96);
  EXPECT_EQ(discovery.streams[0].pixelAspectRatio, "1/1");
  EXPECT_EQ(discovery.streams[0].frameRate, "25/1");
  EXPECT_EQ(discovery.streams[1].mediaType, "audio/mpeg");
  EXPECT_EQ(discovery.streams[1].sampleRate, 44100);

  // One video and one audio branch are asked for; video branches come first, so index 0 is video
  // and 1 is audio.
  const GstDecoding decoding = GstDecode(Fixture("av.mp4"), 1, 1);
  ASSERT_TRUE(decoding.ok) << decoding.error;
  ASSERT_EQ(decoding.streams.size(), 2u);
  // 2 s at 25 fps gives 50 frames.
  EXPECT_EQ(decoding.streams[0].buffers, 50);
  EXPECT_NEAR(decoding.streams[0].last - decoding.streams[0].first, 2.0, 0.05);
  // An AAC frame usually holds 1024 samples, so 2 s at 44100 Hz is about 86 buffers; the bound
  // leaves room for a few more or less at the ends.
  EXPECT_GT(decoding.streams[1].buffers, 80);

  const MkvIdentification mkv = MkvmergeIdentify(Fixture("av.mp4"));
  ASSERT_TRUE(mkv.ran);
  EXPECT_TRUE(mkv.recognized);
  EXPECT_EQ(mkv.containerType, "QuickTime/MP4");
  ASSERT_EQ(mkv.tracks.size(), 2u);
  EXPECT_EQ(mkv.tracks[0].codec, "AVC/H.264/MPEG-4p10");
  EXPECT_EQ(mkv.tracks[0].pixelDimensions, "96x64");
  EXPECT_EQ(mkv.tracks[1].audioSamplingFrequency, 44100);

  const MediaInfoReport info = MediaInfo(Fixture("av.mp4"));
  ASSERT_TRUE(info.ok);
  // The "General" track precedes the two streams, so video is at index 1 and audio at index 2.
  ASSERT_EQ(info.tracks.size(), 3u);
  EXPECT_EQ(info.tracks[0].format, "MPEG-4");
  EXPECT_EQ(info.tracks[1].format, "AVC");
  EXPECT_EQ(info.tracks[1].frameCount, 50);
  // 96 / 64 = 1.5, as the pixels are square.
  EXPECT_NEAR(info.tracks[1].displayAspectRatio, 1.5, 0.001);
  EXPECT_EQ(info.tracks[2].channels, 1);

  const TsReport ts = TsBufferReport(Fixture("av.ts"));
  ASSERT_TRUE(ts.ok);
  ASSERT_EQ(ts.streams.size(), 2u);
  EXPECT_EQ(ts.streams[0].pid, 256);
  EXPECT_EQ(ts.streams[0].dtsBeforePcr, 0);
  EXPECT_GT(ts.streams[0].bytes, 0);
}

TEST(Readers, TellAFileTheyCannotRead) {
  TempDir dir;
  const std::string junk = dir.Path("junk.mp4");
  {
    // The inner scope closes the stream, so all 4096 bytes are on disk before a reader opens the
    // file.
    std::ofstream out(junk, std::ios::binary);
    for (int n = 0; n < 4096; ++n) {
      // The bytes are the same on every run: 0, 138, 25 and so on, each below 251.
      out.put(static_cast<char>((n * 7919) % 251));
    }
  }
  EXPECT_FALSE(GstDiscover(junk).ok);
  EXPECT_FALSE(GstDecode(junk, 1, 0).ok);
  // This checks `recognized`, not `ran`, because mkvmerge can run and print an identification for
  // a file it does not know.
  EXPECT_FALSE(MkvmergeIdentify(junk).recognized);
  EXPECT_FALSE(TsBufferReport(junk).ok);
}

}  // namespace
}  // namespace testing_support
