#include <algorithm>
#include <cstring>
#include <span>

#include "bitstream/timestamps.h"
#include "bitstream/ts.h"
#include "bitstream/ts_watch.h"
#include "internal/ts_pid_changes.h"
#include "parser.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ffmpeg::internal {

namespace {

constexpr int kPids = 8192;

// Sets the key flag as the demuxer's parser would: for codecs of key frames
// only, and for frames that the codec's parser calls key frames.
void FlagKeyFrame(AVCodecParameters* par, AVPacket* pkt) {
  const AVCodecDescriptor* desc = avcodec_descriptor_get(par->codec_id);
  if (desc && (desc->props & AV_CODEC_PROP_INTRA_ONLY) != 0) {
    pkt->flags |= AV_PKT_FLAG_KEY;
    return;
  }
  auto [parser, err] = AllocFrameParser(CodecParameters{par});
  if (!err && parser.KeyFrame({pkt->data, static_cast<size_t>(pkt->size)})) {
    pkt->flags |= AV_PKT_FLAG_KEY;
  }
}

// The elementary stream's bytes of a PES packet: after its header, up to
// the length it states; none when its header cannot be read.
std::optional<std::span<const uint8_t>> FrameBytes(std::span<const uint8_t> pes,
                                                   bitstream::PesHeader* header) {
  const auto [read, status] = bitstream::ReadPesHeader(pes);
  if (!status.ok()) {
    return std::nullopt;
  }
  size_t end = pes.size();
  if (read.packetLength > 0) {
    end = std::min(end, 6 + read.packetLength);
  }
  if (end < read.dataOffset) {
    return std::nullopt;
  }
  *header = read;
  return pes.subspan(read.dataOffset, end - read.dataOffset);
}

}  // namespace

TsPidChanges::TsPidChanges(const AVFormatContext* ctx, bitstream::TsWatch& watch) : watch_(watch) {
  (void)VersionsChanged(ctx);
}

TsPidChanges::~TsPidChanges() {
  for (AVPacket*& pkt : ready_) {
    av_packet_free(&pkt);
  }
  for (StreamState& state : streams_) {
    for (AVPacket*& pkt : state.waiting) {
      av_packet_free(&pkt);
    }
  }
}

bool TsPidChanges::VersionsChanged(const AVFormatContext* ctx) {
  const size_t count = ctx->nb_programs;
  bool changed = count != versions_.size();
  for (size_t i = 0; i < count && !changed; ++i) {
    changed = versions_[i] != ctx->programs[i]->pmt_version;
  }
  if (changed) {
    versions_.resize(count);
    for (size_t i = 0; i < count; ++i) {
      versions_[i] = ctx->programs[i]->pmt_version;
    }
  }
  return changed;
}

void TsPidChanges::Streams(const AVFormatContext* ctx) {
  const size_t known = streams_.size();
  if (ctx->nb_streams <= known) {
    return;
  }
  streams_.resize(ctx->nb_streams);
  for (size_t i = known; i < streams_.size(); ++i) {
    streams_[i].video = ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (changed_) {
      MapPid(ctx, i);
    }
  }
}

void TsPidChanges::MapPid(const AVFormatContext* ctx, size_t index) {
  // A stream begins on the PID it is named by; the PIDs that a new PMT
  // moves it to show with its frames.
  const int pid = ctx->streams[index]->id;
  if (streams_[index].video && pid >= 0 && pid < kPids &&
      pidStreams_[static_cast<size_t>(pid)] < 0) {
    pidStreams_[static_cast<size_t>(pid)] = static_cast<int>(index);
  }
}

void TsPidChanges::Track(const AVPacket* pkt) {
  if (pkt->stream_index < 0 || static_cast<size_t>(pkt->stream_index) >= streams_.size()) {
    return;
  }
  StreamState& state = streams_[static_cast<size_t>(pkt->stream_index)];
  // A frame that does not begin a PES packet (it has no position of its
  // own) or begins the one before shares that PES packet with another.
  if (state.video && !changed_ && (pkt->pos < 0 || pkt->pos == state.lastPos)) {
    state.framesSharePes = true;
  }
  if (pkt->pos >= 0) {
    state.lastPos = std::max(state.lastPos, pkt->pos);
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    state.lastDts = pkt->dts;
  }
  if (pkt->duration > 0) {
    state.lastDuration = pkt->duration;
  }
}

void TsPidChanges::Release() {
  int64_t behind = INT64_MAX;
  // A video stream with no frame yet holds nothing back before a PMT
  // change (it may never have one); after one, it keeps what it may need,
  // as much as the watch keeps at most.
  bool unstarted = false;
  for (const StreamState& state : streams_) {
    if (state.video && state.lastPos >= 0) {
      behind = std::min(behind, state.lastPos);
    }
    unstarted = unstarted || (state.video && state.lastPos < 0);
  }
  if (behind != INT64_MAX && !(changed_ && unstarted)) {
    watch_.Release(behind);
  }
}

int TsPidChanges::StreamOfPid(int pid) const {
  return pid >= 0 && static_cast<size_t>(pid) < pidStreams_.size()
             ? pidStreams_[static_cast<size_t>(pid)]
             : -1;
}

bool TsPidChanges::Complete(size_t kept, int index) const {
  const bitstream::TsWatch::Pes pes = watch_.KeptPesAt(kept);
  if (pes.ended) {
    return true;
  }
  // The frames of one stream follow each other: one that began after it,
  // on the stream's new PID, ended it.
  for (size_t i = kept + 1; i < watch_.KeptPes(); ++i) {
    const bitstream::TsWatch::Pes later = watch_.KeptPesAt(i);
    if (later.pid != pes.pid && StreamOfPid(later.pid) == index) {
      return true;
    }
  }
  return false;
}

bool TsPidChanges::FrameOf(const AVFormatContext* ctx, size_t kept, int index,
                           AVPacket* out) const {
  const bitstream::TsWatch::Pes pes = watch_.KeptPesAt(kept);
  bitstream::PesHeader header;
  const std::optional<std::span<const uint8_t>> bytes = FrameBytes(pes.bytes, &header);
  if (!bytes || bytes->empty() || !header.pts ||
      av_new_packet(out, static_cast<int>(bytes->size())) < 0) {
    return false;
  }
  std::memcpy(out->data, bytes->data(), bytes->size());
  const StreamState& state = streams_[static_cast<size_t>(index)];
  out->stream_index = index;
  out->pts = bitstream::UnwrapMpegTimestamp(*header.pts, state.lastDts);
  out->dts = bitstream::UnwrapMpegTimestamp(header.dts.value_or(*header.pts), state.lastDts);
  out->pos = pes.pos;
  out->duration = state.lastDuration;
  FlagKeyFrame(ctx->streams[index]->codecpar, out);
  return true;
}

void TsPidChanges::TakeBytes(size_t kept, AVPacket* pkt) const {
  bitstream::PesHeader header;
  const std::optional<std::span<const uint8_t>> bytes =
      FrameBytes(watch_.KeptPesAt(kept).bytes, &header);
  if (!bytes || (static_cast<size_t>(pkt->size) == bytes->size() &&
                 std::memcmp(pkt->data, bytes->data(), bytes->size()) == 0)) {
    return;
  }
  AVBufferRef* buf = av_buffer_alloc(bytes->size() + AV_INPUT_BUFFER_PADDING_SIZE);
  if (!buf) {
    return;
  }
  std::memcpy(buf->data, bytes->data(), bytes->size());
  std::memset(buf->data + bytes->size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
  av_buffer_unref(&pkt->buf);
  pkt->buf = buf;
  pkt->data = buf->data;
  pkt->size = static_cast<int>(bytes->size());
}

void TsPidChanges::ReadyKept(const AVFormatContext* ctx, size_t kept, int index) {
  AVPacket* frame = av_packet_alloc();
  if (frame && FrameOf(ctx, kept, index, frame)) {
    Ready(frame);
  } else {
    av_packet_free(&frame);
  }
}

void TsPidChanges::Ready(AVPacket* pkt) {
  streams_[static_cast<size_t>(pkt->stream_index)].lastPos = pkt->pos;
  ready_.push_back(pkt);
}

bool TsPidChanges::Arrange(const AVFormatContext* ctx, AVPacket* pkt) {
  const int index = pkt->stream_index;
  StreamState& state = streams_[static_cast<size_t>(index)];
  const std::optional<size_t> kept = watch_.KeptPesStartingAt(pkt->pos);
  bool learned = false;
  if (kept) {
    const int pid = watch_.KeptPesAt(*kept).pid;
    learned = StreamOfPid(pid) != index;
    pidStreams_[static_cast<size_t>(pid)] = index;
  }
  AVPacket* held = av_packet_alloc();
  if (!held) {
    return false;
  }
  av_packet_move_ref(held, pkt);
  if (held->pos <= state.lastPos) {
    // Handed out already, unless it is the first seen of a PID that the
    // frames handed out since did not know of: then late, but once.
    if (learned) {
      ready_.push_back(held);
    } else {
      av_packet_free(&held);
    }
    return true;
  }
  state.waiting.push_back(held);
  Advance(ctx, index, false);
  return true;
}

void TsPidChanges::Advance(const AVFormatContext* ctx, int index, bool end) {
  StreamState& state = streams_[static_cast<size_t>(index)];
  while (!state.waiting.empty()) {
    AVPacket* next = state.waiting.front();
    if (next->pos <= state.lastPos) {
      av_packet_free(&next);
      state.waiting.pop_front();
      continue;
    }
    // The stream's PES packets from the frame handed out last to this one:
    // those the demuxer skipped or holds back go first.
    for (size_t i = watch_.FirstKeptPesAfter(state.lastPos); i < watch_.KeptPes(); ++i) {
      const bitstream::TsWatch::Pes pes = watch_.KeptPesAt(i);
      if (pes.pos > next->pos) {
        break;
      }
      if (!pes.whole || StreamOfPid(pes.pid) != index) {
        continue;
      }
      if (!end && !Complete(i, index)) {
        return;
      }
      if (pes.pos == next->pos) {
        TakeBytes(i, next);
        break;
      }
      ReadyKept(ctx, i, index);
    }
    state.waiting.pop_front();
    Ready(next);
  }
  if (!end) {
    return;
  }
  // The input ended: the stream's PES packets that the demuxer never
  // handed out.
  for (size_t i = watch_.FirstKeptPesAfter(state.lastPos); i < watch_.KeptPes(); ++i) {
    const bitstream::TsWatch::Pes pes = watch_.KeptPesAt(i);
    if (pes.whole && StreamOfPid(pes.pid) == index) {
      ReadyKept(ctx, i, index);
    }
  }
}

int TsPidChanges::Read(AVFormatContext* ctx, AVPacket* pkt) {
  for (;;) {
    if (!ready_.empty()) {
      AVPacket* next = ready_.front();
      ready_.pop_front();
      av_packet_move_ref(pkt, next);
      av_packet_free(&next);
      Track(pkt);
      Release();
      return 0;
    }
    if (const int result = av_read_frame(ctx, pkt); result < 0) {
      // What the stream's frames still wait for has come, or will not.
      for (size_t i = 0; changed_ && i < streams_.size(); ++i) {
        if (!streams_[i].framesSharePes) {
          Advance(ctx, static_cast<int>(i), true);
        }
      }
      if (!ready_.empty()) {
        continue;
      }
      return result;
    }
    Streams(ctx);
    if (!changed_ && VersionsChanged(ctx)) {
      changed_ = true;
      pidStreams_.assign(kPids, -1);
      for (size_t i = 0; i < streams_.size(); ++i) {
        MapPid(ctx, i);
      }
    }
    const StreamState* state =
        pkt->stream_index >= 0 ? &streams_[static_cast<size_t>(pkt->stream_index)] : nullptr;
    const bool video = state != nullptr && state->video;
    if (changed_ && video && !state->framesSharePes && pkt->pos < 0) {
      // A frame inside a PES packet whose bytes went out whole with the
      // frame that began it.
      av_packet_unref(pkt);
      continue;
    }
    // Out of memory to hold it, or of a stream whose PES packets hold more
    // than one frame, a frame goes as the demuxer made it.
    if (!changed_ || pkt->pos < 0 || !video || state->framesSharePes || !Arrange(ctx, pkt)) {
      Track(pkt);
      if (video) {
        Release();
      }
      return 0;
    }
  }
}

}  // namespace ffmpeg::internal
