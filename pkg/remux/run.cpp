#include "run.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "ffmpeg/packet.h"
#include "muxer_sink.h"
#include "plan.h"
#include "timeline_stage.h"

namespace remux {

namespace {

// How far ahead of its decoding time a packet may be written, for the
// writers that buffer and pace packets.
constexpr int64_t kMuxingDelay = 700000;  // microseconds

// Tags that describe how and when the input file was made rather than what
// it holds. The output is a new file: its writer signs it itself.
constexpr std::string_view kInputOnlyTags[] = {"creation_time", "company_name", "product_name",
                                               "product_version"};

std::string InterruptedLine(long long packetCount) {
  return "Interrupted after " + std::to_string(packetCount) + " packets";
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

// Names the output's container for a refusal: its writer's name, and for
// an output written without seeking back, where it goes, which is what a
// writer such as MP4's refuses.
std::string ContainerName(const ffmpeg::OutputFormat& of, std::string_view outputURL) {
  std::string name(of.Name());
  if (!ffmpeg::OutputSeeks(outputURL)) {
    name += " on a pipe";
  }
  return name;
}

// Returns true when the finished file at `path` gives no packet when its
// head is read back: its writer stored nothing that a reader finds (its own
// filter dropped every frame it was handed, or the header it wrote is one
// no reader takes). Only the head is read: opening and the first packet.
bool HoldsNoPacket(const std::string& path) {
  ffmpeg::FormatContext readBack = ffmpeg::AllocFormatContext();
  if (readBack.OpenInput(path, ffmpeg::NestedInputs::OnlyForPlaylistNames)) {
    return true;
  }
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  return pkt && static_cast<bool>(readBack.ReadPacket(pkt));
}

}  // namespace

Run::Run(Callbacks callbacks)
    : callbacks_(std::move(callbacks)), stageLog_([this](std::string_view line) { Log(line); }) {}

bool Run::Fail(std::string_view message) {
  if (callbacks_.log) {
    callbacks_.log(message);
  }
  return false;
}

// A write to the output failed: `what` and the error, and what is left. A
// full disk while a file is replaced says that both files need room,
// since the old one stays until the new one is complete.
bool Run::FailWrite(std::string_view what, const ffmpeg::Error& err) {
  std::string line = std::string(what) + ": " + err.Text();
  if (replacing_ && ffmpeg::IsOutOfSpace(err)) {
    line +=
        "; the old file is kept until the new one is complete, so both must fit: free space, "
        "or remove the old file first";
  }
  if (const std::string left = ofc_.LeftBehind(); !left.empty()) {
    line += "; the finished output is left at " + left;
  }
  return Fail(line);
}

void Run::Say(const std::string& text) const {
  if (callbacks_.report) {
    callbacks_.report(text);
  }
}

void Run::Log(std::string_view line) {
  report_.warnings.emplace_back(line);
  if (callbacks_.log) {
    callbacks_.log(line);
  }
}

bool Run::StopRequested() const { return callbacks_.stopRequested && callbacks_.stopRequested(); }

int Run::Interrupted(void* opaque) {
  return static_cast<const Run*>(opaque)->StopRequested() ? 1 : 0;
}

bool Run::Open(const std::string& inputURL) {
  inputURL_ = inputURL;
  ic_ = ffmpeg::AllocFormatContext();
  // Set before opening, so that a stop also frees a run that waits on a
  // pipe or a network input before its first byte.
  if (auto err = ic_.SetInterruptCallback(Interrupted, this)) {
    return Fail("Failed to open input " + inputURL + ": " + err.Text());
  }
  // An input opens nothing it does not name, unless its name declares a
  // playlist: a list or playlist uploaded under a media file's name would
  // otherwise copy whatever files it lists that this process can read.
  if (auto err = ic_.OpenInput(inputURL, ffmpeg::NestedInputs::OnlyForPlaylistNames)) {
    if (StopRequested()) {
      return Fail(InterruptedLine(0));
    }
    return Fail("Failed to open input " + inputURL + ": " + err.Text());
  }
  if (auto err = ic_.FindStreamInfo(ffmpeg::Parsers::WhereNeeded)) {
    if (StopRequested()) {
      return Fail(InterruptedLine(0));
    }
    return Fail("Failed to find stream info: " + err.Text());
  }
  Say("Input: " + inputURL + "\n");
  ic_.DumpFormat(0, inputURL, false);
  return true;
}

// Keeps what a viewer sees of a copied stream beyond its codec: side data
// (rotation, stereo 3D, HDR mastering), metadata (language, title) and
// disposition (default, forced, cover art). A cover's picture needs nothing
// more: it arrives as the stream's one packet, and the attached-picture
// disposition tells the muxer to store it as cover art. Containers store
// what they can; a failure costs only that property, so it is a warning.
void Run::KeepStreamProperties(int inputIdx, ffmpeg::Stream is, ffmpeg::Stream os) {
  const std::string idx = std::to_string(inputIdx);
  if (auto err = os.CopySideDataFrom(is)) {
    Log("Warning: stream " + idx + ": failed to copy side data: " + err.Text());
  }
  if (auto err = os.CopyMetadataFrom(is)) {
    Log("Warning: stream " + idx + ": failed to copy metadata: " + err.Text());
  }
  os.SetDisposition(is.Disposition());
}

// Keeps the container's metadata (title, artist, date, comment, ...) and its
// chapters, before the header that stores them.
void Run::KeepContainerProperties() {
  ffmpeg::Error err = ofc_.CopyMetadataFrom(ic_);
  for (const std::string_view tag : kInputOnlyTags) {
    err.Update(ofc_.DeleteMetadata(tag));
  }
  // The library's writers sign as "Lavf<version>"; such a tag is replaced by
  // this output's writer. Other encoder tags are the input's to keep.
  if (const std::optional<std::string> encoder = ofc_.Metadata("encoder");
      encoder && encoder->starts_with("Lavf")) {
    err.Update(ofc_.DeleteMetadata("encoder"));
  }
  if (err) {
    Log("Warning: failed to copy container metadata: " + err.Text());
  }
  if (auto chapterErr = ofc_.CopyChaptersFrom(ic_)) {
    Log("Warning: failed to copy chapters: " + chapterErr.Text());
  }
}

// Gives one copied stream the stages, codec parameters, time base, frame
// rates and properties its plan asks for. Returns false, after reporting
// the stream's line, when its parameters could not be copied.
bool Run::SetUpStream(int inputIdx, ffmpeg::Stream is, const RoutePlan& plan, ffmpeg::Stream os,
                      RouteStages& stages) {
  stages = MakeRouteStages(plan, is, inputIdx, os.Index(), stageLog_);
  if (stages.latm) {
    // The change is placed where the output has got to: a joined recording
    // starts its clock anew.
    const std::optional<ffmpeg::CodecParameters> cp = is.CodecParameters();
    stages.latmChanged = [this, inputIdx, cp]() {
      latmChange_ = ConfigurationChange{inputIdx, *cp, MediaSeconds().value_or(0.0)};
    };
  }
  if (stages.damagedOf) {
    const ffmpeg::FormatContext* input = &ic_;
    stages.recordingStart = [input](int64_t pos) { return input->TsRecordingStartsAt(pos); };
    if (plan.lastMayBeCut) {
      stages.cutAtEnd = [input, inputIdx] { return input->StreamCutAtEnd() == inputIdx; };
    }
  }
  const std::optional<ffmpeg::CodecParameters> outParameters =
      stages.latm     ? stages.latm.OutputParameters()
      : stages.filter ? stages.filter.OutputParameters()
                      : is.CodecParameters();
  // A stream whose parameters fail to copy stays in the output (the
  // library cannot take a stream back) but gets no packets; the header
  // writer then judges it.
  if (auto copyErr = os.SetCodecParameters(outParameters)) {
    Say("\nStream " + std::to_string(inputIdx) +
        ": failed to set codec parameters: " + copyErr.Text() + "\n");
    return false;
  }
  // A tag means different things in different containers (MP4's "avc1"
  // is unknown to FLV and Matroska): one the output cannot store is
  // cleared, which lets the muxer pick its own, or replaced by the one its
  // readers know where the library has none (HEVC in AVI). Start codes make
  // the stream another bitstream than the one its tag names ("avc1" is for
  // length-prefixed units).
  if (std::optional<ffmpeg::CodecParameters> ocp = os.CodecParameters()) {
    if (std::holds_alternative<StartCodes>(plan.filter) && stages.filter) {
      ocp->SetCodecTag(0);
    }
    ocp->SetCodecTag(of_.TagToStore(*ocp));
    if (plan.clearBlockAlign) {
      ocp->SetBlockAlign(0);
    }
  }
  os.SetTimeBase(plan.timeBase);
  os.SetAvgFrameRate(is.AvgFrameRate());
  os.SetRFrameRate(is.RFrameRate());
  // Non-square pixels: the input may state the ratio only in its container
  // (ProRes in MOV, VP9 in WebM), and writers read it from the stream or
  // from the codec parameters.
  if (const std::optional<ffmpeg::CodecParameters> cp = is.CodecParameters();
      cp && cp->CodecType() == ffmpeg::CodecTypeVideo) {
    os.SetSampleAspectRatio(is.SampleAspectRatio());
  }
  KeepStreamProperties(inputIdx, is, os);
  return true;
}

// Reports a stream that is not copied; a stream left out without a line
// (Choice::Ignore) gets none.
void Run::SaySkipped(int inputIdx, ffmpeg::CodecParameters cp, Choice choice,
                     const ffmpeg::OutputFormat& of) const {
  const std::string idx = std::to_string(inputIdx);
  const std::string codec(cp.CodecName());
  const std::string container = ContainerName(of, outputURL_);
  const bool audio = cp.CodecType() == ffmpeg::CodecTypeAudio;
  switch (choice) {
    case Choice::SkipDuplicate:
      Say("\nStream " + idx + ": audio (skipped - duplicate)\n");
      break;
    case Choice::SkipNoData:
      Say("\nStream " + idx + ": audio (skipped - no data)\n");
      break;
    case Choice::SkipNotStored:
      if (audio) {
        Say("\nStream " + idx + ": audio (skipped - " + codec + " cannot be stored in " +
            container + ")\n");
      } else {
        Say("\nStream " + idx + ": video (skipped - " + codec + " cannot be stored in " +
            container + ")\n");
      }
      break;
    case Choice::SkipAudioOnlyOutput:
      Say("\nStream " + idx + ": video (skipped - audio-only output)\n");
      break;
    case Choice::SkipCoverNotStored:
      Say("\nStream " + idx + ": video (skipped - " + codec + " cover art cannot be stored in " +
          container + ")\n");
      break;
    case Choice::SkipOtherProgram:
      Say("\nStream " + idx + ": audio (skipped - another program)\n");
      break;
    case Choice::Copy:
    case Choice::CopyAsAttachment:
    case Choice::Ignore:
      break;
  }
}

// Stores cover art as an attachment under the input's own file name, if it
// has one (an attachment of a Matroska input), or the one `attachment`
// gives; its title becomes the attachment's description. The picture is
// the header's: the stream's packet goes nowhere.
void Run::AddCoverAttachment(int inputIdx, ffmpeg::Stream is, const Attachment& attachment) {
  const std::string idx = std::to_string(inputIdx);
  auto [os, err] =
      ofc_.AddAttachment(attachment.filename, attachment.mimeType, is.AttachedPicture());
  if (err) {
    Say("\nStream " + idx + ": failed to add stream: " + err.Text() + "\n");
    return;
  }
  if (auto copyErr = os.CopyMetadataFrom(is)) {
    Log("Warning: stream " + idx + ": failed to copy metadata: " + copyErr.Text());
  }
  Say("\nStream " + idx + ": video (cover art as an attachment)\n");
}

// Chooses the streams to copy, every video stream and the first audio
// stream that the output can store, and makes an output stream for each.
void Run::SelectStreams(const ffmpeg::OutputFormat& of, const std::string& outputURL) {
  const std::vector<ffmpeg::Stream> inputStreams = ic_.Streams();
  timeline_ = timeline::Timeline(ic_.HasDiscontinuousTimestamps());
  routes_.resize(inputStreams.size());
  const std::vector<bool> otherProgram = AudioOfOtherPrograms(ic_);
  const bool endTellsCut = ic_.TellsCutAtEnd();
  const bool newConfigurations = ic_.SendsNewConfigurations();
  const std::vector<bool> noPackets = ic_.StreamsWithoutPackets();
  const std::optional<ffmpeg::CodecParameters> sound = SoundOf(ic_, noPackets);
  const InputClock input{.discontinuous = ic_.HasDiscontinuousTimestamps(),
                         .audioInSequence = ic_.PlaysAudioChunksInSequence()};
  for (int i = 0; i < static_cast<int>(inputStreams.size()); ++i) {
    const ffmpeg::Stream is = inputStreams[static_cast<size_t>(i)];
    const std::optional<ffmpeg::CodecParameters> cp = is.CodecParameters();
    if (!cp) {
      continue;
    }
    const StreamFacts facts{.audioTaken = audioTaken_,
                            .otherProgram = otherProgram[static_cast<size_t>(i)],
                            .endTellsCut = endTellsCut,
                            .newConfigurations = newConfigurations,
                            .audioWithoutDurations = input.audioInSequence,
                            .noPackets = noPackets[static_cast<size_t>(i)],
                            .sound = sound};
    const RoutePlan plan = PlanRoute(is, *cp, of, outputURL, facts);
    if (plan.choice == Choice::CopyAsAttachment) {
      AddCoverAttachment(i, is, *plan.attachment);
      continue;
    }
    if (plan.choice != Choice::Copy) {
      SaySkipped(i, *cp, plan.choice, of);
      // The first video stream the container cannot store, or the first
      // such audio stream, should no other take its place.
      std::optional<Refusal>& refused =
          cp->CodecType() == ffmpeg::CodecTypeAudio ? refusedAudio_ : refusedVideo_;
      if (plan.choice == Choice::SkipNotStored && !refused) {
        refused = Refusal{i, *cp};
      }
      continue;
    }
    auto [os, addErr] = ofc_.AddStream();
    if (addErr) {
      Say("\nStream " + std::to_string(i) + ": failed to add stream: " + addErr.Text() + "\n");
      continue;
    }
    RouteStages stages;
    if (!SetUpStream(i, is, plan, os, stages)) {
      continue;
    }
    if (cp->CodecType() == ffmpeg::CodecTypeAudio) {
      Say("\nStream " + std::to_string(i) + ": audio (stream copy)\n");
      audioTaken_ = true;
    } else {
      Say("\nStream " + std::to_string(i) + ": video (stream copy)\n");
    }
    // A filter hands out its packets in a time base of its own.
    const ffmpeg::Rational inTimeBase =
        stages.filter ? stages.filter.OutputTimeBase() : is.TimeBase();
    timeline_.SetStream(os.Index(), ClockOf(is, *cp, inTimeBase, of, input));
    routes_[static_cast<size_t>(i)] = std::move(stages);
    ++streamCount_;
  }
}

// Fails the run for a stream the output cannot store, saying where it can
// go, as the writers of the common containers answer.
bool Run::FailRefused(const Refusal& refused) {
  const std::string stream = std::to_string(refused.inputIdx);
  const std::string codec(refused.cp.CodecName());
  const std::string container = ContainerName(of_, outputURL_);
  std::string where;
  for (const std::string& other : ContainersStoring(refused.cp, outputURL_)) {
    where += (where.empty() ? "" : ", ") + other;
  }
  if (where.empty()) {
    return Fail("Failed to copy stream " + stream + ": " + codec + " cannot be stored in " +
                container + ", nor in mkv, webm, mp4, mov, ts, flv, avi or ogg");
  }
  return Fail("Failed to copy stream " + stream + ": " + codec + " cannot be stored in " +
              container + "; it can be stored in " + where);
}

// Fails the run for AAC in LATM framing whose configuration changes
// mid-stream (a stereo and a 5.1 recording joined), which the output states
// once per stream: every frame after the change would be undecodable.
// Containers that carry LATM as it is carry the new configuration with it.
bool Run::FailConfigurationChange(const ConfigurationChange& change) {
  std::string where;
  for (const std::string& other : ContainersStoring(change.cp)) {
    where += (where.empty() ? "" : ", ") + other;
  }
  char at[32];
  std::snprintf(at, sizeof at, "%.2f", change.seconds);
  const std::string stream = std::to_string(change.inputIdx);
  const std::string container(of_.Name());
  if (where.empty()) {
    return Fail("Failed to copy stream " + stream + ": its AAC configuration changes at " + at +
                " s, and " + container + " states one per stream");
  }
  return Fail("Failed to copy stream " + stream + ": its AAC configuration changes at " + at +
              " s, and " + container + " states one per stream; it can be stored as it is in " +
              where);
}

bool Run::SetUpOutput(const std::string& outputURL) {
  outputURL_ = outputURL;
  // The output takes the place of the file at its name, which would
  // destroy an input read through another name.
  if (SameFile(inputURL_, outputURL)) {
    return Fail("Output " + outputURL + " is the same file as the input");
  }
  const std::optional<ffmpeg::OutputFormat> of = ffmpeg::GuessFormat("", outputURL);
  if (!of) {
    return Fail("Failed to guess output format");
  }
  of_ = *of;
  auto [allocated, allocErr] = ffmpeg::AllocOutputContext(outputURL, of);
  if (allocErr) {
    return Fail("Failed to allocate output context: " + allocErr.Text());
  }
  ofc_ = std::move(allocated);
  // Lets the MPEG-TS writer send packets ahead of their decoding time and
  // gather audio frames into larger PES packets; without it packets arrive
  // too late for the format's buffer model. Other writers ignore it.
  if (auto err = ofc_.SetMaxDelay(kMuxingDelay)) {
    return Fail("Failed to allocate output context: " + err.Text());
  }
  // A CRC-32 element in every cluster costs the Matroska writer more than
  // all else on a high-bitrate copy (it hashes every byte once more), and
  // no reader checks it: other muxers write none by default. The output
  // loses nothing that a reader uses.
  if (of_.Name() == "matroska" || of_.Name() == "webm") {
    if (auto err = ofc_.SetWriterOption("write_crc32", "0")) {
      Log("Warning: failed to leave out cluster checksums: " + err.Text());
    }
  }

  SelectStreams(of_, outputURL);
  KeepContainerProperties();
  // Chapters go on the output timeline like the packets.
  constexpr ffmpeg::Rational kMicros{1, 1000000};
  if (auto err = ofc_.ShiftChapters(-timeline_.Start(ToTimeline(kMicros)), kMicros)) {
    Log("Warning: failed to copy chapters: " + err.Text());
  }

  // An output without a video stream of the input, or without its sound,
  // is not the copy that was asked for: the run fails before it makes one,
  // and says where the stream can go, also when nothing else was left.
  if (refusedVideo_) {
    return FailRefused(*refusedVideo_);
  }
  if (refusedAudio_ && !audioTaken_) {
    return FailRefused(*refusedAudio_);
  }
  if (streamCount_ == 0) {
    return Fail("No supported streams found");
  }
  Say("\nOutput: " + outputURL + "\nOutput has " + std::to_string(streamCount_) + " streams\n");
  ofc_.DumpFormat(0, outputURL, true);
  if (auto err = ofc_.OpenOutput(outputURL)) {
    return Fail("Failed to open output: " + err.Text());
  }
  replacing_ = ofc_.ReplacesExistingFile();
  if (auto err = ofc_.WriteHeader()) {
    return FailWrite("Failed to write header", err);
  }
  // The header may have replaced the output time bases (FLV and Matroska
  // count in milliseconds, MPEG-TS in 90 kHz ticks): packets are converted
  // to what the muxer now expects.
  const std::vector<ffmpeg::Stream> outputStreams = ofc_.Streams();
  for (const RouteStages& route : routes_) {
    if (route.outStream >= 0) {
      const ffmpeg::Stream os = outputStreams[static_cast<size_t>(route.outStream)];
      timeline_.SetOutputTimeBase(route.outStream, ToTimeline(os.TimeBase()));
    }
  }
  return true;
}

// Counts what became of the packets pushed into a route, with a progress
// call for every 100 packets counted.
void Run::Count(const Flow& flow) {
  report_.flow += flow;
  while (report_.flow.Counted() >= nextProgress_) {
    if (callbacks_.progress) {
      callbacks_.progress(nextProgress_);
    }
    nextProgress_ += 100;
  }
}

void Run::Copy(const std::function<void()>& packetRead) {
  Say("\nRemuxing...\n");
  // The MPEG-TS writer gathers audio frames into PES packets.
  std::vector<int> gathered;
  if (of_.Name() == "mpegts") {
    for (const ffmpeg::Stream os : ofc_.Streams()) {
      if (const std::optional<ffmpeg::CodecParameters> cp = os.CodecParameters();
          cp && cp->CodecType() == ffmpeg::CodecTypeAudio) {
        gathered.push_back(os.Index());
      }
    }
  }
  MuxerSink sink(ofc_, stageLog_, gathered);
  TimelineStage timeline(timeline_, sink);
  std::vector<Route> routes;
  routes.reserve(routes_.size());
  for (RouteStages& stages : routes_) {
    routes.push_back(stages.outStream >= 0 ? BuildRoute(std::move(stages), timeline, stageLog_)
                                           : Route());
  }
  // Cover pictures are counted apart (Report::coverPackets).
  std::vector<bool> cover(routes.size(), false);
  const std::vector<ffmpeg::Stream> inputStreams = ic_.Streams();
  for (size_t i = 0; i < cover.size() && i < inputStreams.size(); ++i) {
    cover[i] = (inputStreams[i].Disposition() & ffmpeg::DispositionAttachedPic) != 0;
  }
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!StopRequested()) {
    if (ffmpeg::Error err = ic_.ReadPacket(pkt)) {
      readErr_ = err;
      break;
    }
    // Packets of streams not copied, and of streams that appeared after the
    // set-up, are dropped uncounted.
    const auto idx = static_cast<size_t>(pkt.StreamIndex());
    if (idx >= routes.size() || !routes[idx]) {
      pkt.Unref();
      continue;
    }
    const Flow flow = routes[idx].Push(pkt);
    report_.coverPackets += cover[idx] ? flow.written : 0;
    Count(flow);
    // No packet after a change of configuration is the output's: the run
    // fails (FailConfigurationChange).
    if (latmChange_) {
      break;
    }
    if (packetRead) {
      packetRead();
    }
    if (sink.OutputError()) {
      break;
    }
  }
  // An output that failed takes nothing more: what the stages hold is lost
  // with it. What they hand on at the end may meet the failure too (a
  // full disk), which ends the run as the copy's writes do.
  if (!sink.OutputError()) {
    for (Route& route : routes) {
      if (route && !sink.OutputError()) {
        Count(route.Finish());
      }
    }
  }
  outputErr_ = sink.OutputError();
  report_.adjustedPackets = timeline_.AdjustedPackets();
}

std::optional<double> Run::MediaSeconds() const {
  std::optional<double> reached;
  const std::vector<ffmpeg::Stream> outputStreams = ofc_.Streams();
  for (const ffmpeg::Stream os : outputStreams) {
    const int64_t time = timeline_.LastDts(os.Index());
    const ffmpeg::Rational tb = os.TimeBase();
    if (time == timeline::kNoTime || tb.num <= 0 || tb.den <= 0) {
      continue;
    }
    const double seconds =
        static_cast<double>(time) * static_cast<double>(tb.num) / static_cast<double>(tb.den);
    reached = std::max(reached.value_or(seconds), seconds);
  }
  return reached;
}

void Run::TakeStoredCounts() {
  long long all = 0;
  long long covers = 0;
  for (const ffmpeg::Stream os : ofc_.Streams()) {
    const int64_t count = os.PacketCount();
    all += count;
    covers += (os.Disposition() & ffmpeg::DispositionAttachedPic) != 0 ? count : 0;
  }
  const long long handed = report_.flow.written;
  if (all >= handed) {
    return;
  }
  report_.flow.written = all;
  report_.coverPackets = covers;
  Log("Warning: the output's writer stored " + std::to_string(all) + " of the " +
      std::to_string(handed) +
      " packets it was handed; its own filters merged or dropped the rest");
}

bool Run::Finish() {
  // The output's trailer could not be written either; the file written so
  // far is removed, and a file that was at the output's name stays.
  if (outputErr_) {
    return FailWrite("Failed to write output", outputErr_);
  }
  // What was copied before the change holds the stream's start only.
  if (latmChange_) {
    (void)ofc_.CloseOutput();
    return FailConfigurationChange(*latmChange_);
  }
  const bool interrupted = StopRequested() && !ffmpeg::IsEndOfFile(readErr_);
  const bool readFailed = !interrupted && !ffmpeg::IsEndOfFile(readErr_);
  const bool replaces = ofc_.ReplacesExistingFile();
  // An output that holds no packet is no output, nor one that holds only a
  // cover picture: it is the file's tag, not its sound. What a run that
  // stopped early copied replaces no earlier file (a whole file is worth
  // more than part of its new copy), but is kept where there was none: a
  // stop keeps what was copied, and so does a failed read. An output not
  // kept gets no trailer: closing it removes what was written.
  const bool keep = report_.flow.written - report_.coverPackets > 0 &&
                    ((!interrupted && !readFailed) || !replaces);
  // What the writer was handed is not always what it stored: its own
  // filters merge packets or drop those they fail on. Once the trailer is
  // written, the output streams' counts are what the file holds, and a
  // finished file read back must give a packet too, or it is no output and
  // takes no file's place. (Checked where nothing is left to say why it
  // failed.)
  bool stored = true;
  if (!keep) {
    (void)ofc_.CloseOutput();
  } else if (auto err = ofc_.WriteTrailer(
                 [&](const std::string& path) {
                   TakeStoredCounts();
                   return report_.flow.written - report_.coverPackets > 0 &&
                          (interrupted || readFailed || !HoldsNoPacket(path));
                 },
                 &stored)) {
    return FailWrite("Failed to write trailer", err);
  } else {
    TakeStoredCounts();
  }
  const long long packetCount = report_.Counted();
  const long long copied = report_.flow.written - report_.coverPackets;
  if (interrupted) {
    report_.interrupted = true;
    if (replaces) {
      return Fail(InterruptedLine(packetCount) + "; " + outputURL_ +
                  " is kept as it was and the partial copy removed");
    }
    return Fail(InterruptedLine(packetCount));
  }
  if (readFailed) {
    return Fail("Failed to read packet: " + readErr_.Text());
  }
  if (copied <= 0 || !stored) {
    return Fail("No packets were copied");
  }
  Say("\nRemuxing complete! Processed " + std::to_string(packetCount) +
      " packets.\nOutput saved to: " + outputURL_ + "\n");
  if (report_.adjustedPackets > 0) {
    Log("Warning: adjusted timestamps of " + std::to_string(report_.adjustedPackets) + " packets");
  }
  if (report_.flow.failed > 0) {
    return Fail("Failed to write " + std::to_string(report_.flow.failed) + " of " +
                std::to_string(packetCount) + " packets");
  }
  return true;
}

bool RemuxFile(const std::string& inputURL, const std::string& outputURL, Callbacks callbacks) {
  Run run(std::move(callbacks));
  if (!run.Open(inputURL) || !run.SetUpOutput(outputURL)) {
    return false;
  }
  run.Copy();
  return run.Finish();
}

}  // namespace remux
