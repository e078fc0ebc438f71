// Helpers shared by the tests: fixture paths, running programs, and reading
// media files back with ffprobe and ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/packet.h"

namespace testing_support {

// Returns the path of a generated fixture (see media/make_fixtures.sh).
std::string Fixture(const std::string& name);

// Some fixtures are real files that the scripts take from Debian packages
// when apt can fetch them: Megamind.avi, cityCC0.mpg, default.mpv,
// homer.avi, dummy_video.avi and rmvb.rmvb. Returns why such a
// file is missing, for GTEST_SKIP; an empty string when it is there or when
// `name` is a fixture made from scratch, which must be there.
std::string NotFetched(const std::string& name);

// Opens and probes a fixture with the handle layer, failing the test when
// that does not work.
ffmpeg::FormatContext OpenFixture(const std::string& name);

// Reads the rest of `ic` and returns the packets of input stream `stream`,
// as read, each in a handle of its own.
std::vector<ffmpeg::Packet> PacketsOfStream(ffmpeg::FormatContext& ic, int stream);

// Returns a packet's payload as bytes.
std::string Payload(const ffmpeg::Packet& pkt);

// Reads the rest of `ic` and returns the payloads of input stream `stream`,
// in order.
std::vector<std::string> PayloadsOfStream(ffmpeg::FormatContext& ic, int stream);

// Returns a packet of stream `stream` that holds `bytes`, and no times.
ffmpeg::Packet PacketOf(std::string_view bytes, int stream = 0);

// Returns the pattern, for the fault shim's MUXFERRY_FAULT_PATH, of the file
// that muxferry writes beside `output` (an absolute path without links)
// until it puts it in its place.
std::string BesideOutput(const std::string& output);

// Returns the path of the muxferry binary under test.
std::string MuxferryBinary();

struct RunResult {
  int status = -1;  // exit status; 128+N when killed by signal N, 124 on timeout
  std::string out;
  std::string err;
  std::string terminal;  // what reached a pseudo-terminal, for a Child given one
};

// Runs a program with the given arguments (argv[0] first), no shell, stdin
// from /dev/null, killed after `timeoutSeconds`.
RunResult Run(const std::vector<std::string>& argv, int timeoutSeconds = 60);

// Runs muxferry with the given arguments.
RunResult RunMuxferry(const std::vector<std::string>& args, int timeoutSeconds = 60);

// Returns the number of video packets of a file that the demuxer marks as
// damaged (cut short, or missing lost MPEG-TS packets), which muxferry drops.
long DamagedVideoPackets(const std::string& file);

// Returns the lines muxferry prints on standard output from "Remuxing..."
// on, for a run that ends after `packets` counted packets.
std::string CopyReport(long packets, const std::string& outputURL);

// Splits text into lines without their newlines.
std::vector<std::string> Lines(const std::string& text);

// Returns the log lines of standard error ("YYYY/MM/DD HH:MM:SS message") as
// their messages, in order; other lines (library descriptions) are skipped.
std::vector<std::string> LogMessages(const std::string& err);

// A fresh directory, removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

// A run of muxferry into a file `out.EXT` of a directory of its own.
struct Remux {
  TempDir dir;
  std::string output;  // the output's path
  RunResult run;
};

// Runs muxferry on `input` into out.`extension` in a fresh directory, which
// goes with the returned run.
std::unique_ptr<Remux> RemuxInto(const std::string& input, const std::string& extension);

// What ffmpeg's decoders say about a file: nothing when every frame of
// every stream decodes cleanly.
std::string DecoderComplaints(const std::string& file);

// The frames that ffmpeg decodes from one stream (`stream` as ffprobe
// selects it: "v:0", "a:0"); -1 when it cannot tell.
long DecodedFrames(const std::string& file, const std::string& stream = "v:0");

// One stream of a media file as ffprobe sees it.
struct ProbedStream {
  std::string type;  // "video", "audio", "subtitle", "data", ...
  std::string codec;
  long packets = 0;
  double span = 0;           // seconds from the first pts to the last pts + duration
  double longestPacket = 0;  // seconds
};

// Returns the streams of a file with their packet counts, or an empty list
// when ffprobe cannot read it.
std::vector<ProbedStream> Probe(const std::string& file);

// Splits comma-separated lines (ffprobe's csv output) into their fields;
// empty lines give no row.
std::vector<std::vector<std::string>> CsvRows(const std::string& text);

// MPEG's 33-bit clock in seconds (2^33 ticks of 90 kHz), which the reader
// unwraps only where the file's first times announce the wrap: `seconds`
// moved by the whole wraps that bring it nearest to `near` (a NaN `near`
// leaves it as it is).
double NearestByMpegWraps(double seconds, double near);

// Returns the number of MPEG-4 Part 2 pictures (VOP start codes) in a
// packet's payload: more than one in a packed packet, none in a placeholder.
int CountVops(const std::string& data);

// Returns the packets of the probed streams at `indexes`, of all of them
// when `indexes` is empty.
long TotalPackets(const std::vector<ProbedStream>& streams, const std::vector<int>& indexes = {});

// Returns N of muxferry's "Remuxing complete! Processed N packets." line,
// -1 when the report has none.
long CompletedPackets(const std::string& out);

// Returns an MD5 of every decoded frame of one stream ("v:0", "a:0"), in
// decoding order and without timestamps, so that containers which store the
// same bitstream give the same value. Edit lists and encoder-delay trimming
// are ignored so that every sample counts alike in every container.
std::string DecodedHash(const std::string& file, const std::string& streamSpec);

// Names a parameterized case after the `input` and `extension` of its
// parameter, e.g. "av_mp4_to_flv".
template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& param) {
  std::string name = std::string(param.param.input) + "_to_" + param.param.extension;
  for (char& ch : name) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) {
      ch = '_';
    }
  }
  return name;
}

// Returns the file's bytes.
std::string ReadFile(const std::string& file);

}  // namespace testing_support
