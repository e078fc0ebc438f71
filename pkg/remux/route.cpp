#include "route.h"

#include <utility>

#include "damage_gate.h"
#include "filter_stage.h"
#include "fragment_gate.h"
#include "frame_order_stage.h"
#include "timeline_stage.h"

namespace remux {

Route BuildRoute(RouteSpec spec, timeline::Timeline& tl, Stage& end, LogFn log) {
  Route route;
  const auto add = [&route](std::unique_ptr<Stage> stage) {
    route.entry_ = stage.get();
    route.stages_.push_back(std::move(stage));
  };
  add(std::make_unique<TimelineStage>(tl, spec.outStream, end));
  if (spec.frameParser) {
    add(std::make_unique<FrameOrderStage>(std::move(spec.frameParser), spec.frameOrder,
                                          spec.inputIdx, log, *route.entry_));
  }
  if (spec.filter) {
    add(std::make_unique<FilterStage>(std::move(spec.filter), log, *route.entry_));
  }
  if (spec.wholeFramesOf) {
    add(std::make_unique<FragmentGate>(*spec.wholeFramesOf, spec.inputIdx, log, *route.entry_));
  }
  if (spec.damagedOf) {
    add(std::make_unique<DamageGate>(*spec.damagedOf, spec.inputIdx, log, *route.entry_));
  }
  return route;
}

}  // namespace remux
