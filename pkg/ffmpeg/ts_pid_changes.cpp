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

// The time of a 33-bit stamp that lies nearest to `near` (a time of the
// stream the demuxer has already unwrapped).
int64_t Unwrapped(int64_t stamp, int64_t near) {
  return bitstream::UnwrapMpegTimestamp(stamp, near);
}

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

}  // namespace

TsPidChanges::TsPidChanges(const AVFormatContext* ctx, const bitstream::TsWatch& watch)
    : watch_(watch) {
  (void)VersionsChanged(ctx);
}

TsPidChanges::~TsPidChanges() { av_packet_free(&held_); }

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

void TsPidChanges::Track(const AVPacket* pkt) {
  if (pkt->stream_index < 0) {
    return;
  }
  const auto idx = static_cast<size_t>(pkt->stream_index);
  if (idx >= streams_.size()) {
    streams_.resize(idx + 1);
  }
  StreamState& state = streams_[idx];
  if (pkt->pos >= 0) {
    state.lastPos = pkt->pos;
  }
  if (pkt->dts != AV_NOPTS_VALUE) {
    state.lastDts = pkt->dts;
  }
  if (pkt->duration > 0) {
    state.lastDuration = pkt->duration;
  }
}

bool TsPidChanges::UnfinishedFrame(const AVFormatContext* ctx, int streamIndex, int pid,
                                   const StreamState& state, int64_t until, AVPacket* out) const {
  // The PID's frame after the stream's packet before, with no other begun
  // between them (the demuxer has that one, whole).
  const std::optional<bitstream::TsWatch::Pes> pes = watch_.PesInProgress(pid);
  if (!pes || pes->pos <= state.lastPos || pes->pos >= until ||
      watch_.PesStartedBetween(pid, state.lastPos, pes->pos)) {
    return false;
  }
  const auto [header, status] = bitstream::ReadPesHeader(pes->bytes);
  if (!status.ok() || !header.pts) {
    return false;
  }
  size_t end = pes->bytes.size();
  if (header.packetLength > 0) {
    end = std::min(end, 6 + header.packetLength);
  }
  if (end <= header.dataOffset ||
      av_new_packet(out, static_cast<int>(end - header.dataOffset)) < 0) {
    return false;
  }
  std::memcpy(out->data, &pes->bytes[header.dataOffset], end - header.dataOffset);
  out->stream_index = streamIndex;
  out->pts = Unwrapped(*header.pts, state.lastDts);
  out->dts = Unwrapped(*header.dts, state.lastDts);
  out->pos = pes->pos;
  out->duration = state.lastDuration;
  FlagKeyFrame(ctx->streams[streamIndex]->codecpar, out);
  return true;
}

int TsPidChanges::Read(AVFormatContext* ctx, AVPacket* pkt) {
  if (held_) {
    av_packet_move_ref(pkt, held_);
    av_packet_free(&held_);
    Track(pkt);
    return 0;
  }
  for (;;) {
    if (const int result = av_read_frame(ctx, pkt); result < 0) {
      return result;
    }
    const auto idx = static_cast<size_t>(pkt->stream_index);
    // A copy comes from further back in the input than the stream's packet
    // before.
    if (!handed_.empty() && idx < streams_.size() && pkt->pos >= 0 &&
        pkt->pos < streams_[idx].lastPos) {
      const auto copy = std::find_if(handed_.begin(), handed_.end(), [pkt](const Handed& h) {
        return h.streamIndex == pkt->stream_index && h.pos == pkt->pos;
      });
      if (copy != handed_.end()) {
        av_packet_unref(pkt);
        continue;
      }
    }
    // Where the demuxer has read to: its I/O's position, which asks the
    // input for nothing.
    const int64_t readTo = avio_tell(ctx->pb);
    if (VersionsChanged(ctx)) {
      watchUntil_ = std::max(watchUntil_, readTo);
    }
    if (pkt->pos < 0 || pkt->pos >= watchUntil_ || idx >= streams_.size() ||
        streams_[idx].lastPos < 0 ||
        ctx->streams[idx]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      Track(pkt);
      return 0;
    }
    const int now = watch_.PidOfPesStart(pkt->pos);
    const int was = watch_.PidOfPesStart(streams_[idx].lastPos);
    AVPacket* frame = nullptr;
    if (now >= 0 && was >= 0 && now != was) {
      frame = av_packet_alloc();
      if (frame && !UnfinishedFrame(ctx, pkt->stream_index, was, streams_[idx], readTo, frame)) {
        av_packet_free(&frame);
      }
    }
    if (frame) {
      // Without room for the packet read, the frame waits for the demuxer.
      held_ = av_packet_alloc();
      if (held_) {
        handed_.push_back(Handed{pkt->stream_index, frame->pos});
        av_packet_move_ref(held_, pkt);
        av_packet_move_ref(pkt, frame);
      }
      av_packet_free(&frame);
    }
    Track(pkt);
    return 0;
  }
}

}  // namespace ffmpeg::internal
