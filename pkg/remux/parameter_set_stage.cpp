#include "parameter_set_stage.h"

#include <algorithm>
#include <string>
#include <vector>

#include "ffmpeg/packet.h"

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace remux {

Flow ParameterSetStage::Push(ffmpeg::Packet& pkt) {
  const std::span<const uint8_t> record = ffmpeg::NewExtradata(pkt);
  if (record.empty()) {
    return next_.Push(pkt);
  }
  const AVCodecParameters* own = codec_.ptr;
  if (own != nullptr && own->extradata != nullptr &&
      std::equal(record.begin(), record.end(), own->extradata,
                 own->extradata + own->extradata_size)) {
    ffmpeg::DropNewExtradata(pkt);
  } else if (lengthSize_ > 0) {
    auto [units, err] = ffmpeg::ParameterSetsAsNalUnits(codec_, record, lengthSize_);
    ffmpeg::DropNewExtradata(pkt);
    if (!err) {
      err = ffmpeg::PrependData(pkt, units);
    }
    if (err) {
      log_("Warning: stream " + std::to_string(inputIdx_) +
           ": dropped new parameter sets: " + err.Text());
    }
  }
  return next_.Push(pkt);
}

}  // namespace remux
