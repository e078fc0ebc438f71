// muxferry: copies an input's video streams and its first audio stream into
// a new container chosen from the output name, without re-encoding.
//
//   muxferry <input> <output>
//
// Report and progress lines go to standard output; dated log lines and the
// library's descriptions of the input and output go to standard error. Exit
// status 0 after a complete run, 1 on a usage error or any failure.
//
// SIGINT or SIGTERM stops the copy: the output is finished so that what was
// copied plays, and the run fails. A second signal ends the process at once.
//
// When standard error is a terminal, a status line at its foot shows how far
// the copy has come while it runs; it is taken away before any other line
// reaches the terminal and drawn again after, and gone when the copy ends,
// so that the terminal holds the same lines as a file would.
//
// Defining MUXFERRY_NO_MAIN leaves `main` out, so that a test program can
// include this file and run the tool's code in-process.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/status_line.h"
#include "ffmpeg/bsf.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/log.h"
#include "ffmpeg/packet.h"
#include "ffmpeg/parser.h"
#include "remux/muxer_sink.h"
#include "remux/route.h"
#include "remux/stage.h"
#include "remux/timeline_stage.h"
#include "timeline/timeline.h"

namespace {

// The first SIGINT or SIGTERM; 0 while none arrived. The copy loop tests it
// between packets, and the library polls it while a read blocks.
volatile std::sig_atomic_t gStopSignal = 0;

int StopRequested(void* /*opaque*/) { return gStopSignal != 0 ? 1 : 0; }

std::string InterruptedLine(long long packetCount) {
  return "Interrupted after " + std::to_string(packetCount) + " packets";
}

// ---- The status line ----

// The status line changes at most this often; the clock is read once every
// so many packets (a read costs tens of nanoseconds, a packet's copy some
// microseconds).
constexpr auto kStatusInterval = std::chrono::milliseconds(250);
constexpr int kPacketsPerClockRead = 16;
// The widest line drawn, whatever the terminal's width.
constexpr size_t kStatusMaxWidth = 120;

// Columns of the status line now on the terminal, 0 when none is. The first
// stop signal blanks them at once (BlankStatusLine), so that a second one,
// which ends the process where it stands, leaves no status behind.
volatile std::sig_atomic_t gStatusWidth = 0;

// "\r", then enough blanks for the widest status line.
constexpr auto kBlanks = [] {
  std::array<char, kStatusMaxWidth + 1> blanks{};
  blanks.fill(' ');
  blanks[0] = '\r';
  return blanks;
}();

// Blanks the status line's columns and returns to the start of its line.
// Only write(2): the stop signal's handler calls it.
void BlankStatusLine() {
  const auto width = static_cast<size_t>(gStatusWidth);
  if (width == 0) {
    return;
  }
  gStatusWidth = 0;
  if (write(STDERR_FILENO, kBlanks.data(), width + 1) < 0 || write(STDERR_FILENO, "\r", 1) < 0) {
    return;  // nothing to be done about a terminal that went away
  }
}

// The status line of a copy, at the foot of the terminal: on only when
// standard error is a terminal, and then only during the copy. While it is
// on, the library's log goes through it, so that its lines, like the tool's
// own, take the status line away before they are printed.
class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Turns the line on for a copy from `ic` into `ofc` when standard error is
  // a terminal; otherwise every call below does nothing.
  void Begin(const ffmpeg::FormatContext& ic, const ffmpeg::OutputFormatContext& ofc) {
    if (isatty(STDERR_FILENO) != 1) {
      return;
    }
    ofc_ = &ofc;
    timeBases_.clear();
    for (const ffmpeg::Stream os : ofc.Streams()) {
      timeBases_.push_back(os.TimeBase());
    }
    duration_ = ic.DurationSeconds();
    stdoutIsTerminal_ = isatty(STDOUT_FILENO) == 1;
    began_ = Clock::now();
    pacer_.Start(began_);
    ffmpeg::SetLogCallback(PrintLibraryLog, this);
  }

  // Counts a packet read; now and then redraws the line with the time
  // reached on the output timeline `tl`, which starts at 0 and runs on
  // across the input's clock restarts and jumps.
  void Tick(const timeline::Timeline& tl) {
    if (ofc_ != nullptr && pacer_.CountPacket()) {
      Refresh(tl);
    }
  }

  // Takes the line off the terminal before a line written to `stream`;
  // lines of a standard output that is no terminal never meet it.
  void Hide(std::FILE* stream) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (stream == stderr || stdoutIsTerminal_) {
      BlankStatusLine();
    }
  }

  // Draws the line again after such a line, if it went.
  void Show() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (gStatusWidth == 0) {
      Draw();
    }
  }

  // Takes the line away for good, and gives the library its own log back.
  void End() {
    if (ofc_ == nullptr) {
      return;
    }
    ffmpeg::SetLogCallback(nullptr, nullptr);
    const std::lock_guard<std::mutex> lock(mutex_);
    BlankStatusLine();
    ofc_ = nullptr;
    text_.clear();
  }

 private:
  void Refresh(const timeline::Timeline& tl) {
    for (size_t stream = 0; stream < timeBases_.size(); ++stream) {
      if (const std::optional<double> time =
              Seconds(stream, tl.LastDts(static_cast<int>(stream)))) {
        reached_ = std::max(reached_.value_or(0), *time);
      }
    }
    const Clock::time_point now = Clock::now();
    if (!pacer_.Due(now)) {
      return;
    }
    const console::Progress progress{reached_, duration_, ofc_->BytesWritten(),
                                     std::chrono::duration<double>(now - began_).count()};
    const std::lock_guard<std::mutex> lock(mutex_);
    text_ = console::FormatStatus(progress, Width());
    Draw();
  }

  // Draws the current text, over what was drawn before, unless a line of
  // the library's log is half written or a stop is under way.
  void Draw() {
    if (ofc_ == nullptr || text_.empty() || libraryLineOpen_ || gStopSignal != 0) {
      return;
    }
    // One write, so that the old line and the new never show together.
    std::string line(kBlanks.data(), static_cast<size_t>(gStatusWidth) + 1);
    line += '\r';
    line += text_;
    gStatusWidth = 0;
    std::fwrite(line.data(), 1, line.size(), stderr);
    gStatusWidth = static_cast<std::sig_atomic_t>(text_.size());
  }

  // Returns `time` of output stream `stream` in seconds; none when unset.
  [[nodiscard]] std::optional<double> Seconds(size_t stream, int64_t time) const {
    if (time == timeline::kNoTime) {
      return std::nullopt;
    }
    const ffmpeg::Rational tb = timeBases_[stream];
    if (tb.num <= 0 || tb.den <= 0) {
      return std::nullopt;
    }
    return static_cast<double>(time) * static_cast<double>(tb.num) / static_cast<double>(tb.den);
  }

  // Leaves the terminal's last column alone: a line that reached it would
  // wrap, and "\r" would then go back to the start of the wrapped part.
  static size_t Width() {
    winsize size{};
    const size_t columns =
        ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
    return std::min(columns - 1, kStatusMaxWidth);
  }

  // Prints a message of the library's log where the library would have,
  // with the status line out of its way until the message ends a line.
  static void PrintLibraryLog(void* opaque, int /*level*/, std::string_view text) {
    auto& status = *static_cast<StatusLine*>(opaque);
    const std::lock_guard<std::mutex> lock(status.mutex_);
    BlankStatusLine();
    std::fwrite(text.data(), 1, text.size(), stderr);
    status.libraryLineOpen_ = !text.ends_with('\n');
    status.Draw();
  }

  const ffmpeg::OutputFormatContext* ofc_ = nullptr;  // set while the line is on
  std::vector<ffmpeg::Rational> timeBases_;           // of the output streams
  std::optional<double> duration_;
  std::optional<double> reached_;
  bool stdoutIsTerminal_ = false;
  Clock::time_point began_;
  console::RedrawPacer pacer_{kStatusInterval, kPacketsPerClockRead};
  // Guards what follows, and the terminal, against the library logging
  // from a thread of its own.
  std::mutex mutex_;
  std::string text_;  // the line as last formatted
  bool libraryLineOpen_ = false;
};

StatusLine gStatus;

// Keeps the status line off the terminal while a line goes to `stream`.
class StatusHidden {
 public:
  explicit StatusHidden(std::FILE* stream) { gStatus.Hide(stream); }
  ~StatusHidden() { gStatus.Show(); }
  StatusHidden(const StatusHidden&) = delete;
  StatusHidden& operator=(const StatusHidden&) = delete;
};

// Writes "YYYY/MM/DD HH:MM:SS message" in local time to standard error,
// adding the newline when the message lacks one. Standard output is flushed
// first so that lines already reported come before the log line.
void LogLine(std::string_view message) {
  const StatusHidden hidden(stderr);
  std::fflush(stdout);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  const size_t stampLength = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp, stampLength);
  line.append(message);
  if (line.back() != '\n') {
    line.push_back('\n');
  }
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Logs the one fatal line of a failure and returns false: each phase of a
// run returns false after its failure. Handles still alive are released as
// the run unwinds: freeing a context only closes what it opened and never
// adds to or removes from the output.
[[nodiscard]] bool Fail(std::string_view message) {
  LogLine(message);
  return false;
}

// Strips the library's "file:" protocol prefix, which names the same file.
std::string_view FilePath(std::string_view url) {
  constexpr std::string_view kFileProtocol = "file:";
  if (url.substr(0, kFileProtocol.size()) == kFileProtocol) {
    url.remove_prefix(kFileProtocol.size());
  }
  return url;
}

// Returns true when both names lead to one existing file (same device and
// inode), whatever paths or links they take.
bool SameFile(std::string_view inputURL, std::string_view outputURL) {
  struct stat input {};
  struct stat output {};
  return stat(std::string(FilePath(inputURL)).c_str(), &input) == 0 &&
         stat(std::string(FilePath(outputURL)).c_str(), &output) == 0 &&
         input.st_dev == output.st_dev && input.st_ino == output.st_ino;
}

// Returns the time base to propose for a copied stream. Containers that store
// one constant rate per stream (AVI) get one tick per frame; handing them a
// fine-grained time base makes them claim a huge rate and pad with empty
// chunks. The library's guess of the rate comes first: a stream's average
// rate may be a demuxer's default (raw H.264 from FFmpeg 6.1 on).
ffmpeg::Rational TimeBaseHint(ffmpeg::Stream is, ffmpeg::CodecType streamType,
                              const ffmpeg::OutputFormat& of) {
  if (streamType == ffmpeg::CodecTypeVideo && of.NeedsConstantFrameRate()) {
    for (const ffmpeg::Rational rate :
         {is.GuessedFrameRate(), is.AvgFrameRate(), is.RFrameRate()}) {
      if (rate.num > 0 && rate.den > 0) {
        return ffmpeg::Rational{rate.den, rate.num};
      }
    }
  }
  return is.TimeBase();
}

// Keeps what a viewer sees of a copied stream beyond its codec: side data
// (rotation, stereo 3D, HDR mastering), metadata (language, title) and
// disposition (default, forced, cover art). A cover's picture needs nothing
// more: it arrives as the stream's one packet, and the attached-picture
// disposition tells the muxer to store it as cover art. Containers store
// what they can; a failure costs only that property, so it is a warning.
void KeepStreamProperties(int inputIdx, ffmpeg::Stream is, ffmpeg::Stream os) {
  const std::string idx = std::to_string(inputIdx);
  if (auto err = os.CopySideDataFrom(is)) {
    LogLine("Warning: stream " + idx + ": failed to copy side data: " + err.Text());
  }
  if (auto err = os.CopyMetadataFrom(is)) {
    LogLine("Warning: stream " + idx + ": failed to copy metadata: " + err.Text());
  }
  os.SetDisposition(is.Disposition());
}

// Tags that describe how and when the input file was made rather than what
// it holds. The output is a new file: its writer signs it itself.
constexpr std::string_view kInputOnlyTags[] = {"creation_time", "company_name", "product_name",
                                               "product_version"};

// Keeps the container's metadata (title, artist, date, comment, ...) and its
// chapters, before the header that stores them.
void KeepContainerProperties(const ffmpeg::FormatContext& ic, ffmpeg::OutputFormatContext& ofc) {
  ffmpeg::Error err = ofc.CopyMetadataFrom(ic);
  for (const std::string_view tag : kInputOnlyTags) {
    err.Update(ofc.DeleteMetadata(tag));
  }
  // The library's writers sign as "Lavf<version>"; such a tag is replaced by
  // this output's writer. Other encoder tags are the input's to keep.
  if (const std::optional<std::string> encoder = ofc.Metadata("encoder");
      encoder && encoder->starts_with("Lavf")) {
    err.Update(ofc.DeleteMetadata("encoder"));
  }
  if (err) {
    LogLine("Warning: failed to copy container metadata: " + err.Text());
  }
  if (auto chapterErr = ofc.CopyChaptersFrom(ic)) {
    LogLine("Warning: failed to copy chapters: " + chapterErr.Text());
  }
}

// The output as set up: what each input stream's packets go through (a
// route whose output stream is -1 belongs to a stream that is not copied),
// how many output streams of each kind were made, and the timeline their
// packets go on.
struct OutputPlan {
  std::vector<remux::RouteStages> routes;
  int videoIdx = -1;
  int audioIdx = -1;
  int streamCount = 0;
  timeline::Timeline timeline{false};
};

// How the copy loop ended.
struct CopyOutcome {
  remux::Flow flow;
  long long nextProgress = 100;  // the count of the next progress line
  long long adjustedPackets = 0;
  ffmpeg::Error readErr;  // end of input after a full read
};

// An audio stream that probing could not describe carries no data (a dead
// PID of a broadcast): copying it would fail the header or play nothing.
bool IsDeadAudio(ffmpeg::CodecParameters cp) {
  return cp.CodecType() == ffmpeg::CodecTypeAudio && (cp.SampleRate() <= 0 || cp.Channels() <= 0);
}

// How far ahead of its decoding time a packet may be written, for the
// writers that buffer and pace packets.
constexpr int64_t kMuxingDelay = 700000;  // microseconds

// Opens and probes the input, then reports it.
[[nodiscard]] bool OpenInput(const std::string& inputURL, ffmpeg::FormatContext& ic) {
  ic = ffmpeg::AllocFormatContext();
  // Set before opening, so that a stop also frees a run that waits on a
  // pipe or a network input before its first byte.
  if (auto err = ic.SetInterruptCallback(StopRequested, nullptr)) {
    return Fail("Failed to open input " + inputURL + ": " + err.Text());
  }
  if (auto err = ic.OpenInput(inputURL)) {
    if (gStopSignal != 0) {
      return Fail(InterruptedLine(0));
    }
    return Fail("Failed to open input " + inputURL + ": " + err.Text());
  }
  if (auto err = ic.FindStreamInfo()) {
    if (gStopSignal != 0) {
      return Fail(InterruptedLine(0));
    }
    return Fail("Failed to find stream info: " + err.Text());
  }
  std::printf("Input: %s\n", inputURL.c_str());
  ic.DumpFormat(0, inputURL, false);
  return true;
}

// The library's filter that gives each frame of a packed MPEG-4 Part 2
// stream a packet of its own and drops the placeholder packets.
constexpr std::string_view kUnpackFilter = "mpeg4_unpack_bframes";

// Returns true when the stream must be unpacked on its way into this output.
// DivX and Xvid writers stored B-frames packed, several frames to a packet
// with placeholder packets in between; only AVI keeps them that way, every
// other container stores one frame per packet. The filter leaves a stream
// that is not packed as it is.
bool NeedsUnpacking(ffmpeg::CodecParameters cp, const ffmpeg::OutputFormat& of) {
  return cp.CodecName() == "mpeg4" && of.Name() != "avi";
}

// Chooses the stages that give a packed stream one frame per packet and
// every frame a presentation time: AVI stores decode times only, and its
// readers fill in presentation times for some frames at most. A stage that
// cannot be made is left out with a warning, and the stream is copied as it
// is read.
void SetUpUnpacking(int inputIdx, ffmpeg::Stream is, remux::RouteStages& route) {
  const std::string idx = std::to_string(inputIdx);
  auto [filter, err] = ffmpeg::AllocBitstreamFilter(kUnpackFilter);
  if (!err) {
    err = filter.Init(is);
  }
  if (err) {
    LogLine("Warning: stream " + idx + ": failed to unpack frames: " + err.Text());
    return;
  }
  auto [parser, parserErr] = ffmpeg::AllocFrameParser(*filter.OutputParameters());
  if (parserErr) {
    LogLine("Warning: stream " + idx + ": failed to read frame types: " + parserErr.Text());
  }
  route.filter = std::move(filter);
  route.frameParser = std::move(parser);
}

// The longest step from one decode time to the next that continues an
// MPEG-1/2 stream's clock: a frame is never a second after the one before,
// so a longer step is a join or a jump.
constexpr int64_t kMaxFrameStepMicros = 1000000;

// Chooses where the frames of a video stream get their presentation times
// when the input leaves them out: MPEG-1 and MPEG-2 with B-frames from
// their frame types, for each frame without one (raw streams, and the
// frames that share an MPEG-PS packet); H.264 and HEVC from their order
// counts, for streams that have none at all (raw streams, in which probing
// finds no start time). Other streams,
// and streams into AVI, which stores decode times only, keep the times they
// are read with. A parser that cannot be made leaves the stage out, after a
// warning.
void SetUpFrameOrder(int inputIdx, ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                     const ffmpeg::OutputFormat& of, remux::RouteStages& route) {
  if (of.NeedsConstantFrameRate()) {
    return;
  }
  const std::string_view codec = cp.CodecName();
  remux::FrameOrderPlan order;
  if ((codec == "mpeg1video" || codec == "mpeg2video") && cp.VideoDelay() > 0) {
    order.rule = remux::FrameOrderRule::MissingFromFrameTypes;
    order.maxStep = timeline::Rescale(kMaxFrameStepMicros, timeline::Rational{1, 1000000},
                                      remux::ToTimeline(is.TimeBase()));
  } else if ((codec == "h264" || codec == "hevc") && is.StartTime() == ffmpeg::NoTimestamp) {
    // Probing found no time in the stream (a raw stream): only then may its
    // first packet come without one, and the stage cost anything at all.
    order.rule = remux::FrameOrderRule::OrderCounts;
    order.reorderDepth = cp.VideoDelay();
  } else {
    return;
  }
  auto [parser, err] = ffmpeg::AllocFrameParser(cp);
  if (err) {
    LogLine("Warning: stream " + std::to_string(inputIdx) +
            ": failed to read frame types: " + err.Text());
    return;
  }
  route.frameParser = std::move(parser);
  route.frameOrder = order;
}

// Gives a stream whose H.264 or HEVC comes as length-prefixed NAL units
// (from MP4 or Matroska) start codes, for a writer that stores them so
// (AVI, which would refuse the packets or store them unplayable). When the
// filter cannot be made, the stream is copied as it is read, after a
// warning.
void SetUpStartCodes(int inputIdx, ffmpeg::Stream is, std::string_view filterName,
                     remux::RouteStages& route) {
  auto [filter, err] = ffmpeg::AllocBitstreamFilter(filterName);
  if (!err) {
    err = filter.Init(is);
  }
  if (err) {
    LogLine("Warning: stream " + std::to_string(inputIdx) +
            ": failed to convert to start codes: " + err.Text());
    return;
  }
  route.filter = std::move(filter);
}

// Returns true when the stream's packets that hold no whole frame are to be
// dropped. AVI and WAV store MPEG audio and AC-3 in chunks that need not
// begin or end with a frame; the demuxer then finds the frames with the
// library's parser, and hands out the bytes before the first frame and a
// last frame cut short as packets of their own. Decoders reject such data
// and containers that store one frame per packet would store it as a frame,
// so these packets go (remux::FragmentGate). Only streams that the demuxer
// splits, and only codecs whose frames begin with a sync word and state
// their size: packets that a container stores as frames, and other codecs,
// are copied as they are.
bool MayHoldFragments(ffmpeg::CodecParameters cp, ffmpeg::Stream is) {
  return cp.FramesSelfDelimited() && is.FramesSplitByParser();
}

// Gives one copied stream its codec parameters, time base, frame rates and
// the properties a viewer sees. Returns false, after printing the stream's
// line, when its parameters could not be copied.
[[nodiscard]] bool SetUpStream(int inputIdx, ffmpeg::Stream is, ffmpeg::CodecParameters cp,
                               ffmpeg::CodecType streamType, const ffmpeg::OutputFormat& of,
                               ffmpeg::Stream os, remux::RouteStages& route) {
  std::optional<ffmpeg::CodecParameters> outParameters = cp;
  const std::string_view startCodes = of.StartCodeFilter(cp);
  if (NeedsUnpacking(cp, of)) {
    SetUpUnpacking(inputIdx, is, route);
  } else if (!startCodes.empty()) {
    SetUpStartCodes(inputIdx, is, startCodes, route);
  } else if (streamType == ffmpeg::CodecTypeVideo) {
    SetUpFrameOrder(inputIdx, is, cp, of, route);
  }
  if (route.filter) {
    outParameters = route.filter.OutputParameters();
  }
  // A stream whose parameters fail to copy stays in the output (the
  // library cannot take a stream back) but gets no packets; the header
  // writer then judges it.
  if (auto copyErr = os.SetCodecParameters(outParameters)) {
    std::printf("\nStream %d: failed to set codec parameters: %s\n", inputIdx,
                copyErr.Text().c_str());
    return false;
  }
  // A tag means different things in different containers (MP4's "avc1"
  // is unknown to FLV and Matroska): one the output cannot store is
  // cleared, which lets the muxer pick its own, or replaced by the one its
  // readers know where the library has none (HEVC in AVI). Start codes make
  // the stream another bitstream than the one its tag names ("avc1" is for
  // length-prefixed units).
  if (std::optional<ffmpeg::CodecParameters> ocp = os.CodecParameters()) {
    if (!startCodes.empty() && route.filter) {
      ocp->SetCodecTag(0);
    }
    ocp->SetCodecTag(of.TagToStore(*ocp));
  }
  // A block size copied from an AVI or WAV input would tell the AVI writer
  // that the stream comes in blocks of that size, and it would then state a
  // duration from the byte count; these codecs' frames differ in size.
  if (std::optional<ffmpeg::CodecParameters> ocp = os.CodecParameters();
      ocp && ocp->FramesVaryInSize()) {
    ocp->SetBlockAlign(0);
  }
  if (streamType == ffmpeg::CodecTypeAudio && MayHoldFragments(cp, is)) {
    route.wholeFramesOf = cp;
  }
  if (streamType == ffmpeg::CodecTypeVideo) {
    route.damagedOf = is;
  }
  os.SetTimeBase(TimeBaseHint(is, streamType, of));
  os.SetAvgFrameRate(is.AvgFrameRate());
  os.SetRFrameRate(is.RFrameRate());
  // Non-square pixels: the input may state the ratio only in its container
  // (ProRes in MOV, VP9 in WebM), and writers read it from the stream or
  // from the codec parameters.
  if (streamType == ffmpeg::CodecTypeVideo) {
    os.SetSampleAspectRatio(is.SampleAspectRatio());
  }
  KeepStreamProperties(inputIdx, is, os);
  return true;
}

// Returns true, after the stream's line, when the output cannot store the
// stream's codec as itself: its writer would refuse it at the header, or
// write it as data that names no codec (a private data stream of MPEG-TS),
// or under a tag that no reader but the library's knows. Where the writer
// does not say, the header decides. Cover art is the writer's to keep or
// leave out, outside its streams of frames (MP4 and MP3 store the picture
// as a tag, Matroska as an attachment), so the header judges it too.
bool Refused(int inputIdx, ffmpeg::Stream is, ffmpeg::CodecParameters cp,
             const ffmpeg::OutputFormat& of, const std::string& outputURL) {
  if ((is.Disposition() & ffmpeg::DispositionAttachedPic) != 0 ||
      of.Stores(cp, outputURL) != ffmpeg::CodecStorage::NotStored) {
    return false;
  }
  const std::string codec(cp.CodecName());
  const std::string container(of.Name());
  std::printf("\nStream %d: %s (skipped - %s cannot be stored in %s)\n", inputIdx,
              cp.CodecType() == ffmpeg::CodecTypeAudio ? "audio" : "video", codec.c_str(),
              container.c_str());
  return true;
}

// Chooses the streams to copy, every video stream and the first audio
// stream that the output can store, and makes an output stream for each.
OutputPlan SelectStreams(const ffmpeg::FormatContext& ic, const ffmpeg::OutputFormat& of,
                         const std::string& outputURL, ffmpeg::OutputFormatContext& ofc) {
  const std::vector<ffmpeg::Stream> inputStreams = ic.Streams();
  OutputPlan plan;
  plan.timeline = timeline::Timeline(ic.HasDiscontinuousTimestamps());
  plan.routes.resize(inputStreams.size());
  for (int i = 0; i < static_cast<int>(inputStreams.size()); ++i) {
    const ffmpeg::Stream is = inputStreams[static_cast<size_t>(i)];
    const std::optional<ffmpeg::CodecParameters> cp = is.CodecParameters();
    if (!cp) {
      continue;
    }
    const ffmpeg::CodecType streamType = cp->CodecType();
    if (streamType != ffmpeg::CodecTypeVideo && streamType != ffmpeg::CodecTypeAudio) {
      continue;
    }
    if (streamType == ffmpeg::CodecTypeAudio && plan.audioIdx >= 0) {
      std::printf("\nStream %d: audio (skipped - duplicate)\n", i);
      continue;
    }
    if (IsDeadAudio(*cp)) {
      std::printf("\nStream %d: audio (skipped - no data)\n", i);
      continue;
    }
    // Like a dead one, an audio stream refused leaves the place of the
    // first audio stream to the next.
    if (Refused(i, is, *cp, of, outputURL)) {
      continue;
    }
    auto [os, addErr] = ofc.AddStream();
    if (addErr) {
      std::printf("\nStream %d: failed to add stream: %s\n", i, addErr.Text().c_str());
      continue;
    }
    remux::RouteStages route;
    if (!SetUpStream(i, is, *cp, streamType, of, os, route)) {
      continue;
    }
    if (streamType == ffmpeg::CodecTypeAudio) {
      std::printf("\nStream %d: audio (stream copy)\n", i);
      plan.audioIdx = plan.streamCount;
    } else {
      std::printf("\nStream %d: video (stream copy)\n", i);
      plan.videoIdx = plan.streamCount;
    }
    // A filter hands out its packets in a time base of its own.
    const ffmpeg::Rational inTimeBase =
        route.filter ? route.filter.OutputTimeBase() : is.TimeBase();
    plan.timeline.SetStream(os.Index(), remux::ClockOf(is, *cp, inTimeBase, of));
    route.inputIdx = i;
    route.outStream = os.Index();
    plan.routes[static_cast<size_t>(i)] = std::move(route);
    ++plan.streamCount;
  }
  return plan;
}

// Creates the output for the name's container, with the copied streams and
// the container's properties, opens it and writes its header.
[[nodiscard]] bool SetUpOutput(const std::string& inputURL, const std::string& outputURL,
                               const ffmpeg::FormatContext& ic, ffmpeg::OutputFormatContext& ofc,
                               OutputPlan& plan) {
  // Opening the output for writing truncates it, which would destroy an
  // input read through another name.
  if (SameFile(inputURL, outputURL)) {
    return Fail("Output " + outputURL + " is the same file as the input");
  }
  const std::optional<ffmpeg::OutputFormat> of = ffmpeg::GuessFormat("", outputURL);
  if (!of) {
    return Fail("Failed to guess output format");
  }
  auto [allocated, allocErr] = ffmpeg::AllocOutputContext(outputURL, of);
  if (allocErr) {
    return Fail("Failed to allocate output context: " + allocErr.Text());
  }
  ofc = std::move(allocated);
  // Lets the MPEG-TS writer send packets ahead of their decoding time and
  // gather audio frames into larger PES packets; without it packets arrive
  // too late for the format's buffer model. Other writers ignore it.
  if (auto err = ofc.SetMaxDelay(kMuxingDelay)) {
    return Fail("Failed to allocate output context: " + err.Text());
  }

  plan = SelectStreams(ic, *of, outputURL, ofc);
  KeepContainerProperties(ic, ofc);
  // Chapters go on the output timeline like the packets.
  constexpr ffmpeg::Rational kMicros{1, 1000000};
  if (auto err = ofc.ShiftChapters(-plan.timeline.Start(remux::ToTimeline(kMicros)), kMicros)) {
    LogLine("Warning: failed to copy chapters: " + err.Text());
  }

  if (plan.videoIdx < 0 && plan.audioIdx < 0) {
    return Fail("No supported streams found");
  }
  std::printf("\nOutput: %s\n", outputURL.c_str());
  std::printf("Output has %d streams\n", plan.streamCount);
  ofc.DumpFormat(0, outputURL, true);
  if (auto err = ofc.OpenOutput(outputURL)) {
    return Fail("Failed to open output: " + err.Text());
  }
  if (auto err = ofc.WriteHeader()) {
    return Fail("Failed to write header: " + err.Text());
  }
  // The header may have replaced the output time bases (FLV and Matroska
  // count in milliseconds, MPEG-TS in 90 kHz ticks): packets are converted
  // to what the muxer now expects.
  const std::vector<ffmpeg::Stream> outputStreams = ofc.Streams();
  for (const remux::RouteStages& route : plan.routes) {
    if (route.outStream >= 0) {
      const ffmpeg::Stream os = outputStreams[static_cast<size_t>(route.outStream)];
      plan.timeline.SetOutputTimeBase(route.outStream, remux::ToTimeline(os.TimeBase()));
    }
  }
  return true;
}

// Counts what became of the packets pushed into a route, with a progress
// line for every 100 packets counted.
void Count(const remux::Flow& flow, CopyOutcome& outcome) {
  outcome.flow += flow;
  while (outcome.flow.Counted() >= outcome.nextProgress) {
    const StatusHidden hidden(stdout);
    std::printf("Processed %lld packets...\n", outcome.nextProgress);
    // Shown as it happens also when standard output is a file or a pipe.
    std::fflush(stdout);
    outcome.nextProgress += 100;
  }
}

// Reads every packet and pushes those of the copied streams into their
// routes, until the input ends, fails or a stop is requested; then ends
// every route, which writes what its stages still hold.
CopyOutcome CopyPackets(ffmpeg::FormatContext& ic, ffmpeg::OutputFormatContext& ofc,
                        OutputPlan& plan) {
  std::printf("\nRemuxing...\n");
  remux::MuxerSink sink(ofc, LogLine);
  remux::TimelineStage timeline(plan.timeline, sink);
  std::vector<remux::Route> routes;
  for (remux::RouteStages& stages : plan.routes) {
    routes.push_back(stages.outStream >= 0 ? remux::BuildRoute(std::move(stages), timeline, LogLine)
                                         : remux::Route());
  }
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  CopyOutcome outcome;
  gStatus.Begin(ic, ofc);
  while (gStopSignal == 0) {
    if (ffmpeg::Error err = ic.ReadPacket(pkt)) {
      outcome.readErr = err;
      break;
    }
    // Packets of streams not copied, and of streams that appeared after the
    // set-up, are dropped uncounted.
    const auto idx = static_cast<size_t>(pkt.StreamIndex());
    if (idx >= routes.size() || !routes[idx]) {
      pkt.Unref();
      continue;
    }
    Count(routes[idx].Push(pkt), outcome);
    gStatus.Tick(plan.timeline);
  }
  for (remux::Route& route : routes) {
    if (route) {
      Count(route.Finish(), outcome);
    }
  }
  gStatus.End();
  outcome.adjustedPackets = plan.timeline.AdjustedPackets();
  return outcome;
}

// Writes the trailer and reports how the run ended; returns true when the
// output is complete. The trailer is written even after a read failure or a
// stop, so that what was copied stays a playable file. A stop that comes
// once the whole input was read changes nothing.
[[nodiscard]] bool Finish(const std::string& outputURL, ffmpeg::OutputFormatContext& ofc,
                          const CopyOutcome& outcome) {
  if (auto err = ofc.WriteTrailer()) {
    return Fail("Failed to write trailer: " + err.Text());
  }
  const long long packetCount = outcome.flow.Counted();
  if (gStopSignal != 0 && !ffmpeg::IsEndOfFile(outcome.readErr)) {
    return Fail(InterruptedLine(packetCount));
  }
  if (!ffmpeg::IsEndOfFile(outcome.readErr)) {
    return Fail("Failed to read packet: " + outcome.readErr.Text());
  }
  std::printf("\nRemuxing complete! Processed %lld packets.\n", packetCount);
  std::printf("Output saved to: %s\n", outputURL.c_str());
  if (outcome.adjustedPackets > 0) {
    LogLine("Warning: adjusted timestamps of " + std::to_string(outcome.adjustedPackets) +
            " packets");
  }
  if (outcome.flow.failed > 0) {
    return Fail("Failed to write " + std::to_string(outcome.flow.failed) + " of " +
                std::to_string(packetCount) + " packets");
  }
  return true;
}

// Runs one remux and returns the exit status. The handles are released in
// reverse order of acquisition as they go out of scope: the packet (inside
// the copy), ofc, ic.
int Remux(const std::string& inputURL, const std::string& outputURL) {
  ffmpeg::FormatContext ic;
  if (!OpenInput(inputURL, ic)) {
    return 1;
  }
  ffmpeg::OutputFormatContext ofc;
  OutputPlan plan;
  if (!SetUpOutput(inputURL, outputURL, ic, ofc, plan)) {
    return 1;
  }
  const CopyOutcome outcome = CopyPackets(ic, ofc, plan);
  return Finish(outputURL, ofc, outcome) ? 0 : 1;
}

}  // namespace

#ifndef MUXFERRY_NO_MAIN

namespace {

// Records the first stop, takes the status line away and restores the
// default actions, so that a second SIGINT or SIGTERM ends the process at
// once.
void OnStopSignal(int sig) {
  gStopSignal = sig;
  BlankStatusLine();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
}

void InstallSignalHandlers() {
  // An output pipe whose reader went away is a failed write like a full
  // disk, reported as such, rather than a silent death by SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  // Both stay blocked while the handler runs, so that a second signal meets
  // the default action. No SA_RESTART: a read blocked on a pipe returns
  // EINTR, and the library then asks StopRequested.
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("Usage: muxferry <input> <output>\nExample: muxferry input.mp4 output.flv\n",
               stdout);
    return 1;
  }
  InstallSignalHandlers();
  return Remux(argv[1], argv[2]);
}

#endif  // MUXFERRY_NO_MAIN
