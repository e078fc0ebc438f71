// One remux, phase by phase: open the input, set up the output, copy the
// packets, finish the output. The tool runs these phases; so can any other
// program, with its own ways of printing and of asking it to stop.
//
//   remux::Run run(callbacks);
//   bool ok = run.Open("in.mp4") && run.SetUpOutput("out.mkv");
//   if (ok) {
//     run.Copy();
//     ok = run.Finish();
//   }
//   // run.Result() holds the counts and the warnings either way.
//
// A phase that fails logs one line through Callbacks::log and returns
// false; the phases after it are not to be called. Nothing here prints or
// exits: every line goes through the callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "plan.h"
#include "route.h"
#include "stage.h"
#include "timeline/timeline.h"

namespace remux {

// How a run talks to its caller. Every member may be left empty.
struct Callbacks {
  // Receives the report as it goes (the input and output summaries, one
  // line per stream, the completion lines), as text to print as it stands:
  // lines end in "\n", and blank lines between sections are part of it.
  std::function<void(std::string_view text)> report;
  // Receives each log line, without its newline: the warnings, and the one
  // line of a failure that ends the run.
  LogFn log;
  // Asked between packets and while the library waits on the input; once it
  // returns true the copy stops, the output is finished and the run fails.
  std::function<bool()> stopRequested;
  // Called with the number of packets counted so far at every 100th.
  std::function<void(long long counted)> progress;
};

// What a run did, complete or not.
struct Report {
  Flow flow;                      // the copied streams' packets
  long long coverPackets = 0;     // of those written, cover pictures'
  long long adjustedPackets = 0;  // packets whose timestamps the timeline moved
  bool interrupted = false;       // the copy stopped on a stop request
  std::vector<std::string> warnings;
  // The packets the report counts: written, or meant for the output and
  // lost.
  [[nodiscard]] long long Counted() const { return flow.Counted(); }
};

class Run {
 public:
  explicit Run(Callbacks callbacks);
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Opens and probes `inputURL`, any file or URL the library opens, then
  // reports it and has the library describe it on its log. Fails when the
  // input cannot be opened or probed, or when a stop came first.
  [[nodiscard]] bool Open(const std::string& inputURL);
  // Chooses the streams to copy, creates the output for the container that
  // `outputURL`'s extension names, opens it and writes its header. Fails
  // when the output is the input itself, names no container the library
  // writes, would hold no stream, or cannot be opened or given its header.
  [[nodiscard]] bool SetUpOutput(const std::string& outputURL);
  // Copies every packet of the copied streams until the input ends, a read
  // fails or a stop is requested, then writes what the stages still hold.
  // Fails nothing itself: Finish says how it ended. `packetRead`, when
  // given, is called after each packet read, for a caller that shows how
  // far the copy has come (MediaSeconds, BytesWritten).
  void Copy(const std::function<void()>& packetRead = {});
  // Writes the trailer, even after a read failure or a stop, so that what
  // was copied stays a playable file, which puts the output in its place
  // (OutputFormatContext::WriteTrailer): a file already at the output's
  // name is replaced by a complete output and by nothing else; a stop keeps
  // it and removes the new file. Reports the completion lines.
  // Returns true when the output is complete: the whole input read, no stop
  // before its end, and every packet written. Fails at once, writing
  // nothing more, when the output failed during the copy.
  [[nodiscard]] bool Finish();

  [[nodiscard]] const Report& Result() const { return report_; }

  // The furthest time reached on the output timeline, in seconds from its
  // start; none before any packet is placed.
  [[nodiscard]] std::optional<double> MediaSeconds() const;
  // The input's duration; none when unknown.
  [[nodiscard]] std::optional<double> DurationSeconds() const { return ic_.DurationSeconds(); }
  // Bytes of the output written so far.
  [[nodiscard]] int64_t BytesWritten() const { return ofc_.BytesWritten(); }

 private:
  [[nodiscard]] bool Fail(std::string_view message);
  [[nodiscard]] bool FailWrite(std::string_view what, const ffmpeg::Error& err);
  // Once the trailer is written: the report counts the packets the
  // output's writer stored rather than those it was handed, with a warning
  // where it stored fewer.
  void TakeStoredCounts();
  struct Refusal;
  struct ConfigurationChange;
  [[nodiscard]] bool FailRefused(const Refusal& refused);
  [[nodiscard]] bool FailConfigurationChange(const ConfigurationChange& change);
  void Say(const std::string& text) const;
  void Log(std::string_view line);
  [[nodiscard]] bool StopRequested() const;
  static int Interrupted(void* opaque);
  void SaySkipped(int inputIdx, ffmpeg::CodecParameters cp, Choice choice,
                  const ffmpeg::OutputFormat& of) const;
  void SelectStreams(const ffmpeg::OutputFormat& of, const std::string& outputURL);
  [[nodiscard]] bool SetUpStream(int inputIdx, ffmpeg::Stream is, const RoutePlan& plan,
                                 ffmpeg::Stream os, RouteStages& stages);
  void AddCoverAttachment(int inputIdx, ffmpeg::Stream is, const Attachment& attachment);
  void KeepStreamProperties(int inputIdx, ffmpeg::Stream is, ffmpeg::Stream os);
  void KeepContainerProperties();
  void Count(const Flow& flow);

  Callbacks callbacks_;
  // The stages' warnings, which go into the report as they are logged.
  LogFn stageLog_;
  std::string inputURL_;
  std::string outputURL_;
  ffmpeg::FormatContext ic_;
  ffmpeg::OutputFormatContext ofc_;
  ffmpeg::OutputFormat of_;  // the output's writer
  // What each input stream's packets go through; a route whose output
  // stream is -1 belongs to a stream that is not copied.
  std::vector<RouteStages> routes_;
  int streamCount_ = 0;
  bool audioTaken_ = false;
  // The first video and the first audio stream that the output's container
  // cannot store.
  struct Refusal {
    int inputIdx;
    ffmpeg::CodecParameters cp;
  };
  std::optional<Refusal> refusedVideo_;
  std::optional<Refusal> refusedAudio_;
  // Where a stream of AAC in LATM framing, unwrapped for an output that
  // states one configuration per stream, changed its configuration.
  struct ConfigurationChange {
    int inputIdx;
    ffmpeg::CodecParameters cp;
    double seconds;
  };
  std::optional<ConfigurationChange> latmChange_;
  timeline::Timeline timeline_{false};
  ffmpeg::Error readErr_;    // end of input after a full read
  ffmpeg::Error outputErr_;  // the write that found the output failed
  bool replacing_ = false;   // the output is written beside a file it is to replace
  long long nextProgress_ = 100;
  Report report_;
};

// Runs every phase of a remux from `inputURL` into `outputURL`; returns true
// when the output is complete.
[[nodiscard]] bool RemuxFile(const std::string& inputURL, const std::string& outputURL,
                             Callbacks callbacks);

}  // namespace remux
