#include "route.h"

#include <string>
#include <utility>
#include <variant>

#include "damage_gate.h"
#include "filter_stage.h"
#include "fragment_gate.h"
#include "frame_duration_stage.h"
#include "frame_order_stage.h"
#include "latm_stage.h"
#include "parameter_set_stage.h"
#include "timeline_stage.h"

namespace remux {

namespace {

// The library's filter that gives each frame of a packed MPEG-4 Part 2
// stream a packet of its own and drops the placeholder packets.
constexpr std::string_view kUnpackFilter = "mpeg4_unpack_bframes";

// Returns the filter `name` initialised for `is`.
ffmpeg::Result<ffmpeg::BitstreamFilter> MakeFilter(std::string_view name, ffmpeg::Stream is) {
  auto [filter, err] = ffmpeg::AllocBitstreamFilter(name);
  if (!err) {
    err = filter.Init(is);
  }
  if (err) {
    return {ffmpeg::BitstreamFilter(), err};
  }
  return {std::move(filter), ffmpeg::Error()};
}

}  // namespace

RouteStages MakeRouteStages(const RoutePlan& plan, ffmpeg::Stream is, int inputIdx, int outStream,
                            const LogFn& log) {
  RouteStages stages;
  stages.inputIdx = inputIdx;
  stages.outStream = outStream;
  stages.times = plan.times;
  if (plan.dropDamaged) {
    stages.damagedOf = is;
  }
  if (plan.dropFragments) {
    stages.wholeFramesOf = is.CodecParameters();
  }
  if (plan.newConfigurations) {
    stages.parameterSetsOf = is.CodecParameters();
  }
  std::optional<ffmpeg::CodecParameters> parsed = is.CodecParameters();
  if (plan.durationsFromFrames && parsed) {
    // A codec without a parser keeps its packets' durations as read.
    if (auto [parser, err] = ffmpeg::AllocFrameParser(*parsed); !err) {
      stages.durationParser = std::move(parser);
      stages.sampleRate = parsed->SampleRate();
      stages.timeBase = is.TimeBase();
    }
  }
  const std::string idx = std::to_string(inputIdx);
  if (std::holds_alternative<UnpackFrames>(plan.filter)) {
    auto [filter, err] = MakeFilter(kUnpackFilter, is);
    if (err) {
      log("Warning: stream " + idx + ": failed to unpack frames: " + err.Text());
      return stages;  // copied as read, times and all
    }
    stages.filter = std::move(filter);
    parsed = stages.filter.OutputParameters();
  } else if (std::holds_alternative<UnwrapLatm>(plan.filter)) {
    if (const std::optional<ffmpeg::CodecParameters> cp = is.CodecParameters()) {
      auto [unwrapper, err] = ffmpeg::MakeLatmUnwrapper(*cp);
      if (err) {
        log("Warning: stream " + idx + ": failed to unwrap LATM: " + err.Text());
      }
      stages.latm = std::move(unwrapper);
    }
  } else if (const auto* startCodes = std::get_if<StartCodes>(&plan.filter)) {
    auto [filter, err] = MakeFilter(startCodes->filter, is);
    if (err) {
      log("Warning: stream " + idx + ": failed to convert to start codes: " + err.Text());
    }
    stages.filter = std::move(filter);
  }
  if (!plan.configurationFilter.empty()) {
    // The filters before it hand out the stream's own parameters.
    auto [filter, err] = MakeFilter(plan.configurationFilter, is);
    if (err) {
      log("Warning: stream " + idx + ": failed to repeat the decoder configuration: " + err.Text());
    }
    stages.configuration = std::move(filter);
  }
  if (!std::holds_alternative<KeepTimes>(plan.times) && parsed) {
    auto [parser, err] = ffmpeg::AllocFrameParser(*parsed);
    if (err) {
      log("Warning: stream " + idx + ": failed to read frame types: " + err.Text());
    } else {
      stages.frameParser = std::move(parser);
    }
  }
  return stages;
}

Route BuildRoute(RouteStages stages, TimelineStage& timeline, const LogFn& log) {
  Route route;
  const auto add = [&route](std::unique_ptr<Stage> stage) {
    route.entry_ = stage.get();
    route.stages_.push_back(std::move(stage));
  };
  add(timeline.Input(stages.outStream));
  if (stages.frameParser) {
    add(std::make_unique<FrameOrderStage>(std::move(stages.frameParser), stages.times,
                                          stages.inputIdx, log, *route.entry_));
  }
  if (stages.configuration) {
    add(std::make_unique<FilterStage>(std::move(stages.configuration), log, *route.entry_));
  }
  if (stages.filter) {
    add(std::make_unique<FilterStage>(std::move(stages.filter), log, *route.entry_));
  }
  if (stages.latm) {
    add(std::make_unique<LatmStage>(std::move(stages.latm), stages.inputIdx, log,
                                    std::move(stages.latmChanged), *route.entry_));
  }
  if (stages.durationParser) {
    add(std::make_unique<FrameDurationStage>(std::move(stages.durationParser), stages.sampleRate,
                                             stages.timeBase, *route.entry_));
  }
  if (stages.wholeFramesOf) {
    add(std::make_unique<FragmentGate>(*stages.wholeFramesOf, stages.inputIdx, log, *route.entry_));
  }
  if (stages.parameterSetsOf) {
    add(std::make_unique<ParameterSetStage>(*stages.parameterSetsOf, stages.inputIdx, log,
                                            *route.entry_));
  }
  if (stages.damagedOf) {
    add(std::make_unique<DamageGate>(*stages.damagedOf, stages.inputIdx, stages.cutAtEnd,
                                     stages.recordingStart, log, *route.entry_));
  }
  return route;
}

}  // namespace remux
