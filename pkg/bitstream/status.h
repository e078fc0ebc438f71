// What a byte reader of this unit made of its bytes: the unit's own small
// status, so that it needs nothing of the media libraries.
#pragma once

#include <cstdint>
#include <string_view>

namespace bitstream {

class [[nodiscard]] Status {
 public:
  enum class Code : uint8_t {
    kOk,
    kTruncated,    // the structure runs past the bytes given
    kMalformed,    // the bytes are not the structure
    kUnsupported,  // a layout of the structure that is not read
  };

  constexpr Status() = default;
  constexpr explicit Status(Code code) : code_(code) {}
  static constexpr Status Ok() { return Status(); }
  static constexpr Status Truncated() { return Status(Code::kTruncated); }
  static constexpr Status Malformed() { return Status(Code::kMalformed); }
  static constexpr Status Unsupported() { return Status(Code::kUnsupported); }

  [[nodiscard]] constexpr bool ok() const { return code_ == Code::kOk; }
  [[nodiscard]] constexpr Code code() const { return code_; }
  // Returns the status in a few words ("truncated"), for messages.
  [[nodiscard]] constexpr std::string_view Text() const {
    switch (code_) {
      case Code::kOk:
        return "ok";
      case Code::kTruncated:
        return "truncated";
      case Code::kMalformed:
        return "malformed";
      case Code::kUnsupported:
        return "unsupported";
    }
    return "unknown";
  }
  friend constexpr bool operator==(Status a, Status b) = default;

 private:
  Code code_ = Code::kOk;
};

// A value read and the status of the reading; the value means something
// only when the status is ok.
template <typename T>
struct [[nodiscard]] Parsed {
  T value{};
  Status status;
};

}  // namespace bitstream
