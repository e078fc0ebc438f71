// Reading an MPEG-TS input across PMT changes: the frames that a change
// leaves inside the demuxer until the end of the input.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace bitstream {
class TsWatch;
}

namespace ffmpeg::internal {

// Hands out the packets of an MPEG-TS input in the order of its bytes
// across PMT changes. The demuxer ends a video PES packet of unbounded
// length only when the next one on its PID starts; when a new PMT moves a
// stream to a new PID (and the demuxer continues the stream from there),
// the old PID's last frame stays inside it until the end of the input, and
// would come out after the whole rest of the stream. While packets read
// before a change of the PMT versions come out, a video stream's first
// packet from another PID than its packet before is preceded by that
// frame, whose bytes the input's watch kept as they passed; the copy that
// the demuxer flushes at the end is dropped.
class TsPidChanges {
 public:
  // `ctx` is an opened MPEG-TS input read through `watch`, which outlives
  // this.
  TsPidChanges(const AVFormatContext* ctx, const bitstream::TsWatch& watch);
  ~TsPidChanges();
  TsPidChanges(const TsPidChanges&) = delete;
  TsPidChanges& operator=(const TsPidChanges&) = delete;

  // Reads the next packet into `pkt` (blank) as av_read_frame does, with
  // the library's status.
  [[nodiscard]] int Read(AVFormatContext* ctx, AVPacket* pkt);

 private:
  struct StreamState {
    int64_t lastPos = -1;
    int64_t lastDts = INT64_MIN;
    int64_t lastDuration = 0;
  };
  // A frame handed out ahead of the demuxer: its copy is dropped.
  struct Handed {
    int streamIndex;
    int64_t pos;
  };

  [[nodiscard]] bool VersionsChanged(const AVFormatContext* ctx);
  // Fills `out` with the frame of `pid` that starts after the stream's
  // packet before and that the demuxer read before `until`, unfinished;
  // false when there is none.
  [[nodiscard]] bool UnfinishedFrame(const AVFormatContext* ctx, int streamIndex, int pid,
                                     const StreamState& state, int64_t until, AVPacket* out) const;
  void Track(const AVPacket* pkt);

  const bitstream::TsWatch& watch_;
  std::vector<int> versions_;
  std::vector<StreamState> streams_;
  std::vector<Handed> handed_;
  int64_t watchUntil_ = -1;   // packets that start before this are checked
  AVPacket* held_ = nullptr;  // the packet read, behind the frame handed out first
};

}  // namespace ffmpeg::internal
