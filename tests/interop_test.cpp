// Interop: muxferry's outputs read by programs that do not share the FFmpeg
// libraries (GStreamer, mkvmerge, mediainfo, tsreport), beside the ffmpeg
// command line's output for the same job. muxferry's file must read at least
// as well: the same streams and codecs, durations and frame counts within a
// frame, the same display aspect, and no warning the other file does not get.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "readers.h"
#include "support.h"

namespace testing_support {
namespace {

// One video frame at 25 fps, the rate of every fixture; audio frames are
// shorter.
constexpr double kOneFrame = 0.041;

// The anamorphic fixtures' 176x144 pictures have 16:11 pixels: they display
// at 16:9 where square pixels would give 11:9.
constexpr const char* kAnamorphicPixels = "16/11";
constexpr double kAnamorphicDisplay = 16.0 / 9.0;

// Both files of one job: muxferry's and the command line's.
struct Outputs {
  std::string muxferry;
  std::string commandLine;
};

// True when `ours` is within a frame of `theirs`, or is as close as that to
// what the reader finds in the input and closer to it than `theirs` is.
bool AtLeastAsClose(double ours, double theirs, double input, double tolerance) {
  if (std::abs(ours - theirs) <= tolerance) {
    return true;
  }
  return std::abs(ours - input) <= tolerance && std::abs(ours - input) <= std::abs(theirs - input);
}

// Returns the warnings GStreamer gave on muxferry's file and not on the
// command line's. GStreamer 1.22 now and then fails to negotiate a decoder on
// a loaded machine ("not negotiated": seen once on 2 busy cores, and never in
// 70 further reads of the same file), so a warning must come back when
// the file is read again (`reread`) to count as the file's.
template <typename Reread>
std::vector<std::string> RepeatedGstWarnings(const std::vector<GstWarning>& ours,
                                             const std::vector<GstWarning>& theirs, Reread reread) {
  std::vector<std::string> extra = ExtraGstWarnings(ours, theirs);
  return extra.empty() ? extra : ExtraGstWarnings(reread().warnings, theirs);
}

void CompareDiscovery(const std::string& input, const Outputs& files, bool anamorphic,
                      int& videoStreams, int& audioStreams) {
  SCOPED_TRACE("gst-discoverer-1.0");
  const GstDiscovery source = GstDiscover(input);
  const GstDiscovery ours = GstDiscover(files.muxferry);
  const GstDiscovery theirs = GstDiscover(files.commandLine);
  videoStreams = static_cast<int>(std::count_if(theirs.streams.begin(), theirs.streams.end(),
                                                [](const auto& s) { return s.type == "video"; }));
  audioStreams = static_cast<int>(std::count_if(theirs.streams.begin(), theirs.streams.end(),
                                                [](const auto& s) { return s.type == "audio"; }));
  if (!theirs.ok) {
    return;
  }
  ASSERT_TRUE(ours.ok) << ours.error;
  EXPECT_EQ(ours.container, theirs.container);
  EXPECT_TRUE(AtLeastAsClose(ours.duration, theirs.duration, source.duration, kOneFrame))
      << "duration " << ours.duration << " against " << theirs.duration << " (input "
      << source.duration << ")";
  ASSERT_EQ(ours.streams.size(), theirs.streams.size());
  for (size_t i = 0; i < ours.streams.size(); ++i) {
    SCOPED_TRACE("stream " + std::to_string(i));
    EXPECT_EQ(ours.streams[i].type, theirs.streams[i].type);
    EXPECT_EQ(ours.streams[i].mediaType, theirs.streams[i].mediaType);
    EXPECT_EQ(ours.streams[i].width, theirs.streams[i].width);
    EXPECT_EQ(ours.streams[i].height, theirs.streams[i].height);
    EXPECT_EQ(ours.streams[i].pixelAspectRatio, theirs.streams[i].pixelAspectRatio);
    if (anamorphic && ours.streams[i].type == "video") {
      EXPECT_EQ(ours.streams[i].pixelAspectRatio, kAnamorphicPixels);
    }
    EXPECT_EQ(ours.streams[i].channels, theirs.streams[i].channels);
    EXPECT_EQ(ours.streams[i].sampleRate, theirs.streams[i].sampleRate);
  }
  EXPECT_EQ(RepeatedGstWarnings(ours.warnings, theirs.warnings,
                                [&] { return GstDiscover(files.muxferry); }),
            std::vector<std::string>{});
}

void CompareDecoding(const std::string& input, const Outputs& files, int videoStreams,
                     int audioStreams) {
  SCOPED_TRACE("gst-launch-1.0 decodebin");
  if (videoStreams + audioStreams == 0) {
    return;
  }
  const GstDecoding theirs = GstDecode(files.commandLine, videoStreams, audioStreams);
  if (!theirs.ok) {
    return;
  }
  const GstDecoding ours = GstDecode(files.muxferry, videoStreams, audioStreams);
  ASSERT_TRUE(ours.ok) << ours.error;
  const GstDecoding source = GstDecode(input, videoStreams, audioStreams);
  ASSERT_EQ(ours.streams.size(), theirs.streams.size());
  for (size_t i = 0; i < ours.streams.size(); ++i) {
    const GstDecodedStream& mine = ours.streams[i];
    const GstDecodedStream& other = theirs.streams[i];
    const GstDecodedStream* in = i < source.streams.size() ? &source.streams[i] : nullptr;
    SCOPED_TRACE(mine.type + " branch " + std::to_string(i));
    const double buffers = static_cast<double>(mine.buffers);
    EXPECT_TRUE(AtLeastAsClose(buffers, static_cast<double>(other.buffers),
                               in ? static_cast<double>(in->buffers) : -1, 1))
        << mine.buffers << " buffers against " << other.buffers;
    EXPECT_TRUE(AtLeastAsClose(mine.last - mine.first, other.last - other.first,
                               in ? in->last - in->first : -1, kOneFrame))
        << "decoded span " << mine.last - mine.first << " against " << other.last - other.first;
  }
  EXPECT_EQ(
      RepeatedGstWarnings(ours.warnings, theirs.warnings,
                          [&] { return GstDecode(files.muxferry, videoStreams, audioStreams); }),
      std::vector<std::string>{});
}

void CompareMkvmerge(const Outputs& files) {
  SCOPED_TRACE("mkvmerge -J");
  const MkvIdentification ours = MkvmergeIdentify(files.muxferry);
  const MkvIdentification theirs = MkvmergeIdentify(files.commandLine);
  ASSERT_TRUE(ours.ran);
  ASSERT_TRUE(theirs.ran);
  EXPECT_EQ(ours.recognized, theirs.recognized);
  EXPECT_EQ(ours.supported, theirs.supported);
  EXPECT_EQ(ours.containerType, theirs.containerType);
  ASSERT_EQ(ours.tracks.size(), theirs.tracks.size());
  for (size_t i = 0; i < ours.tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    EXPECT_EQ(ours.tracks[i].type, theirs.tracks[i].type);
    EXPECT_EQ(ours.tracks[i].codec, theirs.tracks[i].codec);
    EXPECT_EQ(ours.tracks[i].pixelDimensions, theirs.tracks[i].pixelDimensions);
    EXPECT_EQ(ours.tracks[i].displayDimensions, theirs.tracks[i].displayDimensions);
    EXPECT_EQ(ours.tracks[i].audioChannels, theirs.tracks[i].audioChannels);
    EXPECT_EQ(ours.tracks[i].audioSamplingFrequency, theirs.tracks[i].audioSamplingFrequency);
  }
  EXPECT_EQ(ExtraMessages(ours.errors, files.muxferry, theirs.errors, files.commandLine),
            std::vector<std::string>{});
  EXPECT_EQ(ExtraMessages(ours.warnings, files.muxferry, theirs.warnings, files.commandLine),
            std::vector<std::string>{});
}

void CompareMediaInfo(const std::string& input, const Outputs& files, bool anamorphic) {
  SCOPED_TRACE("mediainfo");
  const MediaInfoReport theirs = MediaInfo(files.commandLine);
  if (!theirs.ok) {
    return;
  }
  const MediaInfoReport ours = MediaInfo(files.muxferry);
  ASSERT_TRUE(ours.ok);
  const MediaInfoReport source = MediaInfo(input);
  // Tracks of the same kind are compared in order, "General" included.
  const auto ofType = [](const MediaInfoReport& report, const std::string& type) {
    std::vector<const MediaInfoTrack*> tracks;
    for (const MediaInfoTrack& track : report.tracks) {
      if (track.type == type) {
        tracks.push_back(&track);
      }
    }
    return tracks;
  };
  for (const std::string type : {"General", "Video", "Audio"}) {
    const auto mine = ofType(ours, type);
    const auto other = ofType(theirs, type);
    const auto in = ofType(source, type);
    ASSERT_EQ(mine.size(), other.size()) << type;
    for (size_t i = 0; i < mine.size(); ++i) {
      SCOPED_TRACE(type + " track " + std::to_string(i));
      const MediaInfoTrack* inTrack = i < in.size() ? in[i] : nullptr;
      EXPECT_EQ(mine[i]->format, other[i]->format);
      EXPECT_TRUE(AtLeastAsClose(mine[i]->duration, other[i]->duration,
                                 inTrack ? inTrack->duration : -1, kOneFrame))
          << "duration " << mine[i]->duration << " against " << other[i]->duration << " (input "
          << (inTrack ? inTrack->duration : -1) << ")";
      if (other[i]->frameCount >= 0) {
        EXPECT_TRUE(AtLeastAsClose(static_cast<double>(mine[i]->frameCount),
                                   static_cast<double>(other[i]->frameCount),
                                   inTrack ? static_cast<double>(inTrack->frameCount) : -1, 1))
            << "frame count " << mine[i]->frameCount << " against " << other[i]->frameCount;
      }
      // AVI states one rate per stream: muxferry's states the input's.
      EXPECT_TRUE(AtLeastAsClose(mine[i]->frameRate, other[i]->frameRate,
                                 inTrack ? inTrack->frameRate : -1, 0.01))
          << "frame rate " << mine[i]->frameRate << " against " << other[i]->frameRate;
      EXPECT_NEAR(mine[i]->displayAspectRatio, other[i]->displayAspectRatio, 0.002);
      EXPECT_EQ(mine[i]->channels, other[i]->channels);
    }
    if (type == "Video" && anamorphic && !mine.empty()) {
      EXPECT_NEAR(mine[0]->displayAspectRatio, kAnamorphicDisplay, 0.002) << "display aspect";
    }
  }
}

void CompareTsReport(const Outputs& files) {
  SCOPED_TRACE("tsreport -b");
  const TsReport ours = TsBufferReport(files.muxferry);
  const TsReport theirs = TsBufferReport(files.commandLine);
  ASSERT_TRUE(ours.ok);
  ASSERT_TRUE(theirs.ok);
  ASSERT_EQ(ours.streams.size(), theirs.streams.size());
  for (size_t i = 0; i < ours.streams.size(); ++i) {
    SCOPED_TRACE("PID " + std::to_string(ours.streams[i].pid));
    EXPECT_EQ(ours.streams[i].description, theirs.streams[i].description);
    EXPECT_EQ(ours.streams[i].dtsBeforePcr, 0);
  }
  const double ourSize = static_cast<double>(ReadFile(files.muxferry).size());
  const double theirSize = static_cast<double>(ReadFile(files.commandLine).size());
  EXPECT_LE(ourSize, theirSize * 1.02)
      << "muxferry's file " << ourSize << " bytes, the command line's " << theirSize;
}

struct Case {
  const char* input;
  const char* extension;
  bool anamorphic = false;  // every reader must show 16:11 pixels, a 16:9 display
  // H.264 from MP4 into AVI: the command line's plain copy stores the
  // length-prefixed NAL units under "avc1", which mkvmerge cannot read back
  // as video; with its start-code filter it makes the AVI that muxferry
  // makes, which is then the one to read at least as well as.
  bool startCodes = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.input << " -> " << c.extension; }

// Inputs with the containers that hold their codecs. The anamorphic inputs
// (16:11 pixels, 16:9 display) are checked for that aspect in every
// container that stores one; H.264 also carries it in its bitstream.
const Case kCases[] = {
    {"av.mp4", "mp4"},
    {"av.mp4", "mov"},
    {"av.mp4", "mkv"},
    {"av.mp4", "flv"},
    {"av.mp4", "ts"},
    {"av.mp4", "avi", false, true},
    {"h264_sar.mp4", "mp4", true},
    {"h264_sar.mp4", "mov", true},
    {"h264_sar.mp4", "mkv", true},
    {"h264_sar.mp4", "flv", true},
    {"h264_sar.mp4", "ts", true},
    {"h264_sar.mp4", "avi", true, true},
    {"prores_sar.mov", "mov", true},
    {"prores_sar.mov", "mkv", true},
    {"vp9_sar.webm", "webm", true},
    {"vp9_sar.webm", "mkv", true},
    {"vp9_sar.webm", "mp4", true},
    {"vp9_opus.webm", "webm"},
    {"vp9_opus.webm", "mkv"},
    {"vp9_opus.webm", "mp4"},
    {"hevc_aac51.mp4", "mp4"},
    {"hevc_aac51.mp4", "mov"},
    {"hevc_aac51.mp4", "mkv"},
    {"hevc_aac51.mp4", "ts"},
    {"h264_ac3.mkv", "mp4"},
    {"h264_ac3.mkv", "mov"},
    {"h264_ac3.mkv", "mkv"},
    {"h264_ac3.mkv", "ts"},
    {"h264_pcm.mov", "mov"},
    {"h264_pcm.mov", "mkv"},
    {"h264_pcm.mov", "avi", false, true},
    {"mpeg4_mp3.avi", "avi"},
    {"mpeg4_mp3.avi", "mkv"},
    {"mpeg4_mp3.avi", "mp4"},
    {"mpeg4_mp3.avi", "ts"},
    {"mpeg4_ac3.avi", "avi"},
    {"mpeg4_ac3.avi", "mkv"},
    {"mpeg4_ac3.avi", "mp4"},
    {"mjpeg.avi", "avi"},
    {"mjpeg.avi", "mkv"},
    {"mjpeg.avi", "mov"},
    {"aac.m4a", "m4a"},
    {"aac.m4a", "mp4"},
    {"aac.m4a", "mka"},
    {"aac.m4a", "flv"},
    {"aac.m4a", "ts"},
    {"audio.mp3", "mp3"},
    {"audio.mp3", "mka"},
    {"audio.mp3", "mp4"},
    {"audio.mp3", "avi"},
    {"audio.mp3", "flv"},
    {"mp3.wav", "mp3"},
    {"mp3.wav", "avi"},
    {"mp3.wav", "mkv"},
    {"mp3.wav", "mp4"},
    {"ac3.wav", "avi"},
    {"ac3.wav", "mka"},
    {"ac3.wav", "mp4"},
    {"ac3.wav", "ts"},
    {"opus.webm", "ogg"},
    {"opus.webm", "mka"},
    {"opus.webm", "webm"},
    {"opus.webm", "mp4"},
};

class Interop : public testing::TestWithParam<Case> {};

TEST_P(Interop, ReadsAtLeastAsWellAsTheCommandLinesFile) {
  const Case& c = GetParam();
  TempDir dir;
  const std::string input = Fixture(c.input);
  const Outputs files{dir.Path(std::string("muxferry.") + c.extension),
                      dir.Path(std::string("command-line.") + c.extension)};
  const RunResult ours = RunMuxferry({input, files.muxferry});
  ASSERT_EQ(ours.status, 0) << ours.err;
  std::vector<std::string> commandLine = {"ffmpeg", "-nostdin", "-v",   "error",  "-i", input,
                                          "-map",   "0:v?",     "-map", "0:a:0?", "-c", "copy"};
  if (c.startCodes) {
    commandLine.insert(commandLine.end(), {"-bsf:v", "h264_mp4toannexb"});
  }
  commandLine.push_back(files.commandLine);
  const RunResult theirs = testing_support::Run(commandLine);
  ASSERT_EQ(theirs.status, 0) << theirs.err;

  int videoStreams = 0;
  int audioStreams = 0;
  CompareDiscovery(input, files, c.anamorphic, videoStreams, audioStreams);
  CompareDecoding(input, files, videoStreams, audioStreams);
  CompareMkvmerge(files);
  CompareMediaInfo(input, files, c.anamorphic);
  if (std::string(c.extension) == "ts") {
    CompareTsReport(files);
  }
}

INSTANTIATE_TEST_SUITE_P(Remux, Interop, testing::ValuesIn(kCases), CaseName<Case>);

}  // namespace
}  // namespace testing_support
