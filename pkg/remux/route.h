// The packet path of one copied stream: its stages, in order, from the
// packet read to the muxer.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "damage_gate.h"
#include "ffmpeg/bsf.h"
#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/latm.h"
#include "ffmpeg/parser.h"
#include "frame_order_stage.h"
#include "latm_stage.h"
#include "plan.h"
#include "stage.h"
#include "timeline_stage.h"

namespace remux {

// The stages that one copied stream needs besides the timeline and the
// muxer, as made for its plan (MakeRouteStages), each left out where empty.
struct RouteStages {
  int inputIdx = -1;   // names the stream in warnings
  int outStream = -1;  // the output stream made for it
  // The input stream, when its packets that the demuxer marks as damaged
  // are dropped (DamageGate): a video stream.
  std::optional<ffmpeg::Stream> damagedOf;
  // Where the input's end tells that it cut the stream's last packet.
  DamageGate::CutAtEnd cutAtEnd;
  // Where the input tells a join of recordings from its bytes.
  DamageGate::RecordingStart recordingStart;
  // The stream's codec, when the packets at its ends that hold no whole
  // frame are dropped (FragmentGate).
  std::optional<ffmpeg::CodecParameters> wholeFramesOf;
  // A bitstream filter, initialised for the stream (FilterStage): unpacking
  // packed MPEG-4 Part 2, or start codes for H.264 and HEVC in AVI.
  ffmpeg::BitstreamFilter filter;
  // A bitstream filter after it, which puts the decoder configuration
  // before every keyframe (FilterStage), for outputs that keep none out of
  // band.
  ffmpeg::BitstreamFilter configuration;
  // The stream's codec, when its new decoder configurations are handled
  // (ParameterSetStage).
  std::optional<ffmpeg::CodecParameters> parameterSetsOf;
  // The unwrapper of AAC from LATM framing (LatmStage), and who is told
  // when the stream's configuration changes.
  ffmpeg::LatmUnwrapper latm;
  ConfigurationChangeFn latmChanged;
  // A parser of the (filtered) packets' frames, for streams whose frames
  // may have no presentation times (FrameOrderStage), and where their
  // times are to come from.
  ffmpeg::FrameParser frameParser;
  TimesRule times;
  // A parser of the audio frames, for packets that come without a duration
  // (FrameDurationStage), with the stream's sample rate and time base.
  ffmpeg::FrameParser durationParser;
  int sampleRate = 0;
  ffmpeg::Rational timeBase;
};

// Makes the stages that `plan` asks for, for input stream `is` (numbered
// `inputIdx` in warnings) into output stream `outStream`. A filter or a
// parser that cannot be made is left out with a warning, and the stream is
// copied as it is read: unpacked MPEG-4 without its presentation times when
// only the parser failed.
[[nodiscard]] RouteStages MakeRouteStages(const RoutePlan& plan, ffmpeg::Stream is, int inputIdx,
                                          int outStream, const LogFn& log);

// A copied stream's chain of stages. Move-only; an empty route (the
// default) belongs to a stream that is not copied.
class Route {
 public:
  Route() = default;

  [[nodiscard]] explicit operator bool() const { return entry_ != nullptr; }

  // Pushes one packet read from the input into the chain; see Stage::Push.
  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) { return entry_->Push(pkt); }
  // Ends the stream, down the whole chain; see Stage::Finish.
  [[nodiscard]] Flow Finish() { return entry_->Finish(); }

 private:
  friend Route BuildRoute(RouteStages stages, TimelineStage& timeline, const LogFn& log);

  // Stages in order from the muxer up; the last is the entry.
  std::vector<std::unique_ptr<Stage>> stages_;
  Stage* entry_ = nullptr;
};

// Builds the route of one copied stream, in the order that every route
// follows, into the output's shared timeline stage (which ends in its
// MuxerSink):
//
//   damage gate -> fragment gate -> filter -> frame order -> timeline -> muxer
//
// Damaged packets and fragments go before the filter sees them; the frame
// order reads the frames the filter hands out; the timeline places what is
// left, with the packets of the output's other routes.
[[nodiscard]] Route BuildRoute(RouteStages stages, TimelineStage& timeline, const LogFn& log);

}  // namespace remux
