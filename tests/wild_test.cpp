// Faults that other projects' real test media showed: runs that ended in
// success with pictures or sound that do not decode, and refusals of what
// the container plays. The real binary on files made to show each fault,
// and on the real files where apt could fetch them; every output is read
// back by ffmpeg's decoders and GStreamer.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "readers.h"
#include "support.h"

namespace testing_support {
namespace {

namespace fs = std::filesystem;

// MPEG-4 Part 2 from MP4 keeps its VOL header in the sample description;
// MPEG-TS and MPEG-PS have no place for it, so it goes before every
// keyframe, and every picture decodes. (GStreamer reads MPEG-4 Part 2 in
// MPEG-PS as MPEG-2 video, the command line's own files too: only ffmpeg
// reads that one back.)
TEST(Wild, DecoderConfigurationGoesInBandWhereTheOutputHasNoPlaceForIt) {
  const struct Case {
    const char* input;
    const char* extension;
    bool gstreamerReadsIt;
  } cases[] = {{"mpeg4_aac.mp4", "ts", true}, {"mpeg4.mp4", "mpg", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.extension);
    const std::string input = Fixture(c.input);
    const long frames = DecodedFrames(input);
    ASSERT_GT(frames, 0);
    const auto remux = RemuxInto(input, c.extension);
    ASSERT_EQ(remux->run.status, 0) << remux->run.err;
    EXPECT_TRUE(LogMessages(remux->run.err).empty()) << remux->run.err;
    EXPECT_EQ(DecodedFrames(remux->output), frames);
    EXPECT_EQ(DecoderComplaints(remux->output), "");
    if (c.gstreamerReadsIt) {
      const GstDecoding decoded = GstDecode(remux->output, 1, 1);
      EXPECT_TRUE(decoded.ok) << decoded.error;
      ASSERT_EQ(decoded.streams.size(), 2u);
      EXPECT_EQ(decoded.streams[0].buffers, frames);
      EXPECT_GT(decoded.streams[1].buffers, 0);
    }
  }
}

}  // namespace
}  // namespace testing_support
