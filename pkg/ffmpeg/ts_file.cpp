#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "internal/ts_file.h"
#include "parser.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace ffmpeg::internal {

namespace {

constexpr TsFraming kTsFramings[] = {{188, 0}, {192, 4}, {204, 0}};
constexpr int64_t kTimestampWrap = int64_t{1} << 33;
// The TS packets read from the file at a time while looking for a frame.
constexpr int64_t kScanPackets = 256;
// How far back from the demuxer's position a frame is looked for.
constexpr int64_t kScanLimit = int64_t{64} << 20;

// The bytes of one TS packet's payload, after its adaptation field; none
// for a packet without payload or with a broken adaptation field.
std::span<const uint8_t> PayloadOf(const uint8_t* p) {
  const int control = (p[3] >> 4) & 3;
  if (control == 0 || control == 2) {
    return {};
  }
  size_t at = 4;
  if (control == 3) {
    at += 1 + size_t{p[4]};
  }
  return at < 188 ? std::span<const uint8_t>(p + at, 188 - at) : std::span<const uint8_t>();
}

// A PES time stamp of 33 bits, spread over 5 bytes with marker bits.
int64_t PesTime(const uint8_t* p) {
  return (int64_t{p[0] & 0x0E} << 29) | (int64_t{p[1]} << 22) | (int64_t{p[2] & 0xFE} << 14) |
         (int64_t{p[3]} << 7) | (int64_t{p[4]} >> 1);
}

// The time of a 33-bit stamp that lies nearest to `near` (a time of the
// stream the demuxer has already unwrapped).
int64_t Unwrapped(int64_t stamp, int64_t near) {
  // Far from any time the demuxer unwraps to, a time stays as it is.
  if (near == INT64_MIN || near < -(int64_t{1} << 60) || near > (int64_t{1} << 60)) {
    return stamp;
  }
  const int64_t base = near - (near % kTimestampWrap + kTimestampWrap) % kTimestampWrap;
  int64_t best = base + stamp;
  for (const int64_t candidate : {best - kTimestampWrap, best + kTimestampWrap}) {
    if (std::abs(candidate - near) < std::abs(best - near)) {
      best = candidate;
    }
  }
  return best;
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

bool ReadAt(AVIOContext* pb, int64_t offset, uint8_t* out, int size) {
  return avio_seek(pb, offset, SEEK_SET) == offset && avio_read(pb, out, size) == size;
}

AVIOContext* SeekableTransportStream(const AVFormatContext* ctx) {
  if (!ctx || !ctx->iformat || std::strcmp(ctx->iformat->name, "mpegts") != 0 || !ctx->pb ||
      (ctx->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0) {
    return nullptr;
  }
  return ctx->pb;
}

std::optional<TsFraming> FramingOf(AVIOContext* pb, int64_t size) {
  for (const TsFraming framing : kTsFramings) {
    uint8_t sync[2] = {0, 0};
    if (size >= 2 * framing.packetSize && ReadAt(pb, framing.syncOffset, &sync[0], 1) &&
        ReadAt(pb, framing.packetSize + framing.syncOffset, &sync[1], 1) && sync[0] == kTsSync &&
        sync[1] == kTsSync) {
      return framing;
    }
  }
  return std::nullopt;
}

std::optional<TsHeader> HeaderOf(const uint8_t* p) {
  if (p[0] != kTsSync) {
    return std::nullopt;
  }
  return TsHeader{((p[1] & 0x1F) << 8) | p[2], (p[1] & 0x40) != 0, p[3] & 0x0F};
}

TsPidChanges::TsPidChanges(const AVFormatContext* ctx) {
  AVIOContext* pb = SeekableTransportStream(ctx);
  const int64_t resumeAt = pb ? avio_tell(pb) : -1;
  const int64_t size = pb ? avio_size(pb) : -1;
  if (!pb || resumeAt < 0 || size <= 0) {
    return;
  }
  const std::optional<TsFraming> framing = FramingOf(pb, size);
  usable_ = avio_seek(pb, resumeAt, SEEK_SET) == resumeAt && framing.has_value();
  framing_ = framing.value_or(framing_);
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

bool TsPidChanges::UnfinishedFrame(AVFormatContext* ctx, int streamIndex, int pid,
                                   const StreamState& state, int64_t until, AVPacket* out) {
  AVIOContext* pb = ctx->pb;
  const auto stride = static_cast<size_t>(framing_.packetSize);
  std::vector<uint8_t> chunk(static_cast<size_t>(kScanPackets) * stride);
  std::vector<uint8_t> pes;
  int64_t pesPos = -1;
  bool ended = false;
  // A frame begins after the stream's packet before, and not much before
  // the demuxer's position: a PID that fell silent long before the change
  // left no frame behind worth reading the file for.
  int64_t from = state.lastPos + framing_.packetSize;
  if (until - from > kScanLimit) {
    from += (until - from - kScanLimit) / framing_.packetSize * framing_.packetSize;
  }
  for (int64_t at = from; at < until && !ended; at += kScanPackets * framing_.packetSize) {
    const int64_t count = std::min(kScanPackets, (until - at) / framing_.packetSize);
    if (count <= 0 ||
        !ReadAt(pb, at, chunk.data(), static_cast<int>(count * framing_.packetSize))) {
      break;
    }
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* p = &chunk[static_cast<size_t>(i) * stride];
      const std::optional<TsHeader> header = HeaderOf(p);
      if (!header || header->pid != pid || (p[1] & 0x80) != 0) {
        continue;
      }
      if (header->unitStart) {
        if (pesPos >= 0) {
          ended = true;  // a later PES packet: the demuxer has the first
          break;
        }
        pesPos = at + i * framing_.packetSize;
      }
      if (pesPos >= 0) {
        const std::span<const uint8_t> payload = PayloadOf(p);
        pes.insert(pes.end(), payload.begin(), payload.end());
      }
    }
  }
  // A PES packet with a header of time stamps: 00 00 01, stream id, length,
  // two flag bytes, the header's length.
  if (ended || pes.size() < 9 || pes[0] != 0 || pes[1] != 0 || pes[2] != 1 ||
      (pes[6] & 0xC0) != 0x80) {
    return false;
  }
  const size_t timeFlags = pes[7] >> 6;
  const size_t dataAt = 9 + size_t{pes[8]};
  // The header holds the stamps it flags: 5 bytes of PTS, 5 more of DTS.
  if (timeFlags < 2 || pes.size() <= dataAt || dataAt < (timeFlags == 3 ? 19u : 14u)) {
    return false;
  }
  size_t end = pes.size();
  if (const size_t length = (size_t{pes[4]} << 8) | pes[5]; length > 0) {
    end = std::min(end, 6 + length);
  }
  if (end <= dataAt || av_new_packet(out, static_cast<int>(end - dataAt)) < 0) {
    return false;
  }
  std::memcpy(out->data, &pes[dataAt], end - dataAt);
  out->stream_index = streamIndex;
  out->pts = Unwrapped(PesTime(&pes[9]), state.lastDts);
  out->dts = timeFlags == 3 ? Unwrapped(PesTime(&pes[14]), state.lastDts) : out->pts;
  out->pos = pesPos;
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
    if (const int result = av_read_frame(ctx, pkt); result < 0 || !usable_) {
      return result;
    }
    const auto idx = static_cast<size_t>(pkt->stream_index);
    // A copy comes from further back in the file than the stream's packet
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
    AVIOContext* pb = ctx->pb;
    if (VersionsChanged(ctx)) {
      watchUntil_ = std::max(watchUntil_, avio_tell(pb));
    }
    if (pkt->pos < 0 || pkt->pos >= watchUntil_ || idx >= streams_.size() ||
        streams_[idx].lastPos < 0 ||
        ctx->streams[idx]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
      Track(pkt);
      return 0;
    }
    const int64_t readTo = avio_tell(pb);
    uint8_t here[4] = {0, 0, 0, 0};
    uint8_t before[4] = {0, 0, 0, 0};
    const std::optional<TsHeader> now =
        ReadAt(pb, pkt->pos, here, 4) ? HeaderOf(here) : std::nullopt;
    const std::optional<TsHeader> was =
        ReadAt(pb, streams_[idx].lastPos, before, 4) ? HeaderOf(before) : std::nullopt;
    AVPacket* frame = nullptr;
    if (now && was && now->pid != was->pid) {
      frame = av_packet_alloc();
      if (frame &&
          !UnfinishedFrame(ctx, pkt->stream_index, was->pid, streams_[idx], readTo, frame)) {
        av_packet_free(&frame);
      }
    }
    // The demuxer reads on from where it was.
    if (avio_seek(pb, readTo, SEEK_SET) != readTo) {
      av_packet_free(&frame);
      av_packet_unref(pkt);
      return AVERROR(EIO);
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
