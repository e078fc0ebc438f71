#include "errors.h"

extern "C" {
#include <libavutil/error.h>
}

namespace ffmpeg {

std::string uitoa(uint64_t value) {
  char digits[20];  // UINT64_MAX has 20 digits
  size_t begin = sizeof digits;
  do {
    digits[--begin] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return {digits + begin, sizeof digits - begin};
}

std::string itoa(int64_t value) {
  if (value >= 0) {
    return uitoa(static_cast<uint64_t>(value));
  }
  // Negating in unsigned arithmetic keeps INT64_MIN's magnitude exact. The
  // sign is appended to, not inserted before, the digits: GCC 12 at -O3
  // reports a false overlap (-Wrestrict) for the insertion.
  std::string text(1, '-');
  text.append(uitoa(0 - static_cast<uint64_t>(value)));
  return text;
}

std::string FFmpegError::Error() const {
  std::string text;
  text.reserve(Op.size() + Message.size() + 32);
  text.append(Op).append(": ").append(Message).append(" (code: ").append(itoa(Code)).append(")");
  return text;
}

std::string Error::Text() const {
  if (const auto* sentinel = std::get_if<const Sentinel*>(&value_)) {
    return std::string((*sentinel)->Text());
  }
  if (const auto* failure = AsFFmpegError()) {
    return failure->Error();
  }
  return {};
}

bool IsEndOfFile(const Error& error) {
  const auto* failure = error.AsFFmpegError();
  return failure != nullptr && failure->Code == AVERROR_EOF;
}

bool IsOutOfSpace(const Error& error) {
  const auto* failure = error.AsFFmpegError();
  return failure != nullptr &&
         (failure->Code == AVERROR(ENOSPC) || failure->Code == AVERROR(EDQUOT));
}

bool IsTryAgain(const Error& error) {
  const auto* failure = error.AsFFmpegError();
  return failure != nullptr && failure->Code == AVERROR(EAGAIN);
}

}  // namespace ffmpeg
