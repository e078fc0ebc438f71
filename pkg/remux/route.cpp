/*
 * Builds a stream's chain backwards, from the timeline up to the entry, because each stage needs a
 * reference to its successor when it is constructed.
 */
#include "route.h"

#include <utility>

#include "damage_gate.h"
#include "filter_stage.h"
#include "fragment_gate.h"
#include "frame_order_stage.h"
#include "timeline_stage.h"

namespace remux {

Route BuildRoute(RouteStages stages, TimelineStage& timeline, LogFn log) {
  Route route;
  const auto add = [&route](std::unique_ptr<Stage> stage) {
    // Each call below reads entry_ before this replaces it, so it gets the stage added last.
    // Stages live on the heap, so these references survive vector growth and moves of the Route.
    route.entry_ = stage.get();
    route.stages_.push_back(std::move(stage));
  };
  add(timeline.Input(stages.outStream));
  if (stages.frameParser) {
    add(std::make_unique<FrameOrderStage>(std::move(stages.frameParser), stages.frameOrder,
                                          stages.inputIdx, log, *route.entry_));
  }
  if (stages.filter) {
    add(std::make_unique<FilterStage>(std::move(stages.filter), log, *route.entry_));
  }
  if (stages.wholeFramesOf) {
    add(std::make_unique<FragmentGate>(*stages.wholeFramesOf, stages.inputIdx, log, *route.entry_));
  }
  if (stages.damagedOf) {
    add(std::make_unique<DamageGate>(*stages.damagedOf, stages.inputIdx, log, *route.entry_));
  }
  return route;
}

}  // namespace remux
