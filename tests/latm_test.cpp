// AAC out of its LATM framing: the real DVB-style fixture unwrapped frame
// for frame as mkvmerge unwraps it, and LOAS frames written bit by bit
// (loas_writer.h) that the unwrapper refuses.
#include "ffmpeg/latm.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ffmpeg/packet.h"
#include "loas_writer.h"
#include "support.h"

namespace testing_support {
namespace {

// The DVB-style fixture unwraps into the very frames mkvmerge stores, under
// the configuration that probing found, and the output describes plain AAC.
TEST(Latm, UnwrapsTheFramesMkvmergeStores) {
  TempDir dir;
  const std::string reference = dir.Path("mkvmerge.mka");
  ASSERT_EQ(
      testing_support::Run({"mkvmerge", "-q", "-o", reference, "-D", Fixture("latm.ts")}).status,
      0);
  ffmpeg::FormatContext theirs = ffmpeg::AllocFormatContext();
  ASSERT_FALSE(theirs.OpenInput(reference));
  ASSERT_FALSE(theirs.FindStreamInfo());
  const std::vector<std::string> want = PayloadsOfStream(theirs, 0);

  ffmpeg::FormatContext ic = OpenFixture("latm.ts");
  const ffmpeg::Stream is = ic.Streams().at(1);
  auto [unwrapper, err] = ffmpeg::MakeLatmUnwrapper(*is.CodecParameters());
  ASSERT_FALSE(err) << err.Text();
  const ffmpeg::CodecParameters out = *unwrapper.OutputParameters();
  EXPECT_EQ(out.CodecName(), "aac");
  EXPECT_EQ(out.CodecTag(), 0u);
  EXPECT_EQ(out.SampleRate(), 48000);
  std::vector<std::string> got;
  for (ffmpeg::Packet& pkt : PacketsOfStream(ic, 1)) {
    const int64_t pts = pkt.Pts();
    ASSERT_FALSE(unwrapper.Unwrap(pkt));
    EXPECT_EQ(pkt.Pts(), pts);
    got.push_back(Payload(pkt));
  }
  EXPECT_EQ(got, want);

  // Not LATM; no packet with the configuration yet; another configuration.
  ffmpeg::FormatContext mp4 = OpenFixture("av.mp4");
  EXPECT_TRUE(ffmpeg::MakeLatmUnwrapper(*mp4.Streams().at(1).CodecParameters())
                  .err.Is(ffmpeg::ErrInvalidCodec));
  auto [fresh, freshErr] = ffmpeg::MakeLatmUnwrapper(*is.CodecParameters());
  ASSERT_FALSE(freshErr);
  const auto packetOf = [](const Frame& f) {
    const std::vector<uint8_t> data = Write(f).first;
    return PacketOf(std::string(data.begin(), data.end()));
  };
  ffmpeg::Packet early = packetOf({.sameMux = true});
  EXPECT_TRUE(fresh.Unwrap(early).Is(ffmpeg::ErrLatmNoConfig));
  ffmpeg::Packet other = packetOf({.config = kLc44kStereo});
  EXPECT_TRUE(fresh.Unwrap(other).Is(ffmpeg::ErrLatmConfigChanged));
  ffmpeg::Packet same = packetOf({});
  ASSERT_FALSE(fresh.Unwrap(same));
  EXPECT_EQ(Payload(same), "\xDE\xAD\xBE\xEF");
  ffmpeg::Packet next = packetOf({.sameMux = true});
  EXPECT_FALSE(fresh.Unwrap(next));
  EXPECT_TRUE(ffmpeg::LatmUnwrapper{}.Unwrap(next).Is(ffmpeg::ErrInvalidCodec));
}

}  // namespace
}  // namespace testing_support
