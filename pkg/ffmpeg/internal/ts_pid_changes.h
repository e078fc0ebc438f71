// Reading an MPEG-TS input across PMT changes: each video frame once, with
// its own bytes, in the order of the input.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

struct AVFormatContext;
struct AVPacket;

namespace bitstream {
class TsWatch;
}

namespace ffmpeg::internal {

// Hands out the packets of an MPEG-TS input in the order of its bytes
// across PMT changes. Until a program's PMT version first changes, the
// demuxer's packets go out as they come. From then on, the demuxer's video
// frames are not to be trusted: it ends a video PES packet of unbounded
// length only when the next one on its PID starts, so a stream moved to a
// new PID leaves its last frame inside the demuxer until the end of the
// input (where it lands inside another frame), a frame whose start the
// demuxer handed on in parts loses its tail, and a table that changes all
// the time makes it hand frames out twice or out of order. Each video
// frame then takes its bytes from the PES packet that the input's watch
// kept, whole, and goes out once, in the order the PES packets begin;
// where the demuxer skipped or held back one of them, it is made from the
// kept bytes and its PES header.
class TsPidChanges {
 public:
  // `ctx` is an opened MPEG-TS input read through `watch`, which outlives
  // this.
  TsPidChanges(const AVFormatContext* ctx, bitstream::TsWatch& watch);
  ~TsPidChanges();
  TsPidChanges(const TsPidChanges&) = delete;
  TsPidChanges& operator=(const TsPidChanges&) = delete;

  // Reads the next packet into `pkt` (blank) as av_read_frame does, with
  // the library's status.
  [[nodiscard]] int Read(AVFormatContext* ctx, AVPacket* pkt);

 private:
  struct StreamState {
    bool video = false;
    int64_t lastPos = -1;  // of the frame handed out last
    int64_t lastDts = INT64_MIN;
    int64_t lastDuration = 0;
    // The demuxer made two frames of one PES packet: the stream's PES
    // packets are no frames, and its frames stay the demuxer's.
    bool framesSharePes = false;
    // The demuxer's frames not handed out yet, in the order they came,
    // once the PMT changed.
    std::deque<AVPacket*> waiting;
  };

  [[nodiscard]] bool VersionsChanged(const AVFormatContext* ctx);
  // Follows the streams that the demuxer added since.
  void Streams(const AVFormatContext* ctx);
  // Takes the PID that stream `index` began on as one of its own.
  void MapPid(const AVFormatContext* ctx, size_t index);
  void Track(const AVPacket* pkt);
  // Lets the watch drop the PES packets that every video stream has gone
  // past.
  void Release();
  // Takes a video frame of the demuxer's, after a PMT change, leaving
  // `pkt` blank; false, with `pkt` as it was, when out of memory.
  [[nodiscard]] bool Arrange(const AVFormatContext* ctx, AVPacket* pkt);
  // Hands out the frames of stream `index` that are ready, in order; with
  // `end`, all that are left.
  void Advance(const AVFormatContext* ctx, int index, bool end);
  // Returns true when the kept PES packet `kept` (an index into the
  // watch's) has all its bytes: it ended, or a later one of its stream
  // began on another PID.
  [[nodiscard]] bool Complete(size_t kept, int index) const;
  [[nodiscard]] int StreamOfPid(int pid) const;
  // Fills `out` with the frame of kept PES packet `kept` for stream
  // `index`, its times from its header; false when it has none.
  [[nodiscard]] bool FrameOf(const AVFormatContext* ctx, size_t kept, int index,
                             AVPacket* out) const;
  // Gives `pkt` the bytes of kept PES packet `kept` (out of memory, it
  // keeps the demuxer's).
  void TakeBytes(size_t kept, AVPacket* pkt) const;
  // Hands out the frame of kept PES packet `kept` for stream `index`, when
  // it has one.
  void ReadyKept(const AVFormatContext* ctx, size_t kept, int index);
  // Puts `pkt`, next in its stream's order, behind the frames to hand out.
  void Ready(AVPacket* pkt);

  bitstream::TsWatch& watch_;
  std::vector<int> versions_;
  std::vector<StreamState> streams_;
  bool changed_ = false;         // a PMT version changed
  std::vector<int> pidStreams_;  // PID to the stream its frames belong to, -1 for none
  std::deque<AVPacket*> ready_;  // frames to hand out, in order
};

}  // namespace ffmpeg::internal
