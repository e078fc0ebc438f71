// Reading an MPEG-TS input's bytes beside its demuxer: the packet framing,
// TS packet headers, and the frames that a PMT change leaves inside the
// demuxer until the end of the file.
#pragma once

#include <climits>
#include <cstdint>
#include <optional>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace ffmpeg::internal {

// The MPEG-TS packet framings the library reads: plain, with a 4-byte
// timecode before each packet (M2TS), and with 16 bytes of FEC after it.
struct TsFraming {
  int64_t packetSize;
  int64_t syncOffset;
};
inline constexpr uint8_t kTsSync = 0x47;

// The header fields of one TS packet.
struct TsHeader {
  int pid = -1;
  bool unitStart = false;
  int counter = 0;
};

// Reads `size` bytes at `offset` of `pb` into `out`; false when they cannot
// all be read. The position is left after them.
[[nodiscard]] bool ReadAt(AVIOContext* pb, int64_t offset, uint8_t* out, int size);
// Returns the input's I/O when it is an MPEG-TS file that can seek, null
// otherwise.
[[nodiscard]] AVIOContext* SeekableTransportStream(const AVFormatContext* ctx);
// Returns the framing whose first two packets begin with the sync byte.
[[nodiscard]] std::optional<TsFraming> FramingOf(AVIOContext* pb, int64_t size);
// Reads the header of the packet whose sync byte `p` points to.
[[nodiscard]] std::optional<TsHeader> HeaderOf(const uint8_t* p);

// Hands out the packets of an MPEG-TS input in file order across PMT
// changes. The demuxer ends a video PES packet of unbounded length only
// when the next one on its PID starts; when a new PMT moves a stream to a
// new PID (and the demuxer continues the stream from there), the old PID's
// last frame stays inside it until the end of the file, and would come out
// after the whole rest of the stream. While packets read before a change of
// the PMT versions come out, a video stream's first packet from another PID
// than its packet before is preceded by that frame, read from the file's
// bytes; the copy that the demuxer flushes at the end is dropped.
class TsPidChanges {
 public:
  // `ctx` is an opened MPEG-TS input that can seek.
  explicit TsPidChanges(const AVFormatContext* ctx);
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
  // Fills `out` with the frame of `pid` that starts after `lastPos` and was
  // read by the demuxer before `until`; false when there is none.
  [[nodiscard]] bool UnfinishedFrame(AVFormatContext* ctx, int streamIndex, int pid,
                                     const StreamState& state, int64_t until, AVPacket* out);
  void Track(const AVPacket* pkt);

  std::vector<int> versions_;
  std::vector<StreamState> streams_;
  std::vector<Handed> handed_;
  int64_t watchUntil_ = -1;   // packets that start before this are checked
  AVPacket* held_ = nullptr;  // the packet read, behind the frame handed out first
  TsFraming framing_{188, 0};
  bool usable_ = false;
};

}  // namespace ffmpeg::internal
