// Drops the video packets that the demuxer marks as damaged.
#pragma once

#include <utility>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "ffmpeg/ffmpeg.h"
#include "stage.h"

namespace remux {

// A demuxer marks the data it could not read whole as damaged
// (ffmpeg::PacketFlagCorrupt): a frame cut short by the end of the data (a
// file cut partway, its last chunk incomplete), or a PES packet that lost
// MPEG-TS packets that never arrived (a recording whose signal dropped).
// Decoders meet errors in such a frame, so the gate drops it, after a
// warning, as mkvmerge does; the frames around it are copied.
//
// Where the demuxer's parser splits the stream's frames out of its chunks
// (MPEG-TS and MPEG-PS video), a frame takes the mark of the chunk in
// which the parser found its end: the chunk that begins with the next
// frame. A mark then stands for the frame after the one that carries it,
// and that one goes, unless the clock shows that the continuity counters
// broke at a join: recordings put one after the other (`cat a.ts b.ts`)
// break them with no packet lost, and then the frame before the join is
// whole. The frame the mark stands for waits for the next one, which tells
// by its decoding time: one that goes back, or forward by more than 10 s, is
// in another recording, and the frame is kept; so is one whose first TS
// packet begins a recording, as the file's bytes show (its tables and its
// counters start anew: ffmpeg::FormatContext::TsRecordingStartsAt), where
// the clock runs on or steps forward across the join. Otherwise a frame
// that runs on shows the packets that the signal lost, and the frame goes.
//
// The frames that follow a lost one may refer to it, or to the pictures
// lost with it. Where the next random-access point is a keyframe that
// starts decoding anew (an H.264 IDR picture; any keyframe of another
// codec), the decoder shows those frames from what it had instead, and at
// that keyframe hands out the picture it held from before the loss after
// them: one picture back in time. So after a frame dropped for damage
// (where no join explains it) the gate holds the frames that follow, up to
// the next keyframe, and drops them; of the frames after the keyframe,
// those shown before it (leading pictures of an open group of pictures)
// refer to pictures before it, and go too. H.264 that refreshes its
// picture gradually has no IDR picture after the first: its next
// random-access point is a recovery point (a keyframe to the demuxer's
// parser) without one, and the decoder decodes the frames before it, in
// order, as it decodes every frame of a refresh; they are passed on, then.
// One warning counts what went, once the stream is whole again or ends.
//
// An MPEG-TS input cut inside a TS packet hands out the PES packet that the
// cut ends as the stream's last packet, unmarked, and only after its end
// was read (ffmpeg::FormatContext::StreamCutAtEnd): from the packet that
// comes once the end shows the stream cut, the gate holds each packet until
// the next one comes, and drops the last.
class DamageGate final : public Stage {
 public:
  // Tells whether the input's end has been read and cut the stream's last
  // packet short; empty where the input cannot tell.
  using CutAtEnd = std::function<bool()>;
  // Tells whether the packet whose data begins at this byte of the input
  // begins a recording put after another; empty where the input cannot
  // tell.
  using RecordingStart = std::function<bool(int64_t pos)>;

  // `stream` is the input stream, which tells with its first packet whether
  // the demuxer's parser splits its frames (the demuxer may set the parser
  // up again after probing, so it is asked only then). `inputIdx` names the
  // stream in warnings.
  DamageGate(ffmpeg::Stream stream, int inputIdx, CutAtEnd cutAtEnd, RecordingStart recordingStart,
             LogFn log, Stage& next)
      : stream_(stream),
        inputIdx_(inputIdx),
        cutAtEnd_(std::move(cutAtEnd)),
        recordingStart_(std::move(recordingStart)),
        log_(std::move(log)),
        next_(next) {}

  [[nodiscard]] Flow Push(ffmpeg::Packet& pkt) override;
  [[nodiscard]] Flow Finish() override;

 private:
  // Push for a packet that is marked, or comes after a mark, or first.
  [[nodiscard]] Flow PushAfterMark(ffmpeg::Packet& pkt, bool marked);
  // Drops `pkt` after a warning.
  [[nodiscard]] Flow Drop(ffmpeg::Packet& pkt);
  // Push for a frame that came after a loss, while the stream recovers.
  [[nodiscard]] Flow PushRecovering(ffmpeg::Packet& pkt);
  // Returns true when the keyframe `pkt` starts decoding anew, so that the
  // frames held before it go.
  [[nodiscard]] bool StartsAnew(const ffmpeg::Packet& pkt) const;
  // Passes on the frames held since the loss (`keep`), or drops them.
  [[nodiscard]] Flow EndHolding(bool keep);
  // Warns of the frames dropped after a loss, if any, and ends recovering.
  void EndRecovery();
  // Returns true when `next` belongs to another recording than `before`,
  // the frame before it.
  [[nodiscard]] bool Joined(const ffmpeg::Packet& before, const ffmpeg::Packet& next) const;

  ffmpeg::Stream stream_;
  int inputIdx_;
  CutAtEnd cutAtEnd_;
  bool lastIsCut_ = false;  // the input's end showed the last packet cut
  RecordingStart recordingStart_;
  // The latest packet of a stream whose last is cut, until the next comes.
  ffmpeg::Packet latest_ = ffmpeg::AllocPacket();
  bool holdingLatest_ = false;
  std::optional<bool> markLags_;  // known from the first packet on
  bool nextDamaged_ = false;      // the packet before carried a lagging mark
  int64_t maxStep_ = 0;           // 10 s in the stream's time base
  // The frame a lagging mark stands for, while it waits for the next one.
  ffmpeg::Packet suspect_ = ffmpeg::AllocPacket();
  bool holding_ = false;
  // After a loss: holding the frames up to the next random-access point,
  // then past its leading pictures (those shown before `recoveryPts_`).
  enum class Recovery { Whole, ToRandomAccess, PastLeading };
  Recovery recovery_ = Recovery::Whole;
  int64_t recoveryPts_ = 0;
  long long droppedAfterLoss_ = 0;
  bool h264_ = false;  // known from the first packet on
  PacketQueue sinceLoss_;
  LogFn log_;
  Stage& next_;
};

}  // namespace remux
