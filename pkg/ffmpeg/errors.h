// Error values returned by every fallible operation of the handle layer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace ffmpeg {

// A process-wide error with a fixed text. Sentinels are compared by identity,
// so they can be neither copied nor moved; an Error refers to one by address,
// so a sentinel must outlive every Error made from it (the layer's own are
// constants that live for the whole program).
class Sentinel {
 public:
  explicit constexpr Sentinel(std::string_view text) : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  // Returns the fixed text: a view of the text the sentinel was made with (a
  // string literal for the layer's own sentinels).
  [[nodiscard]] constexpr std::string_view Text() const { return text_; }

 private:
  std::string_view text_;
};

// An input-side operation met an empty handle, or no input context could be
// allocated.
inline constexpr Sentinel ErrInvalidInput{"invalid input"};
// An output-side operation met an empty handle.
inline constexpr Sentinel ErrInvalidOutput{"invalid output"};
// The library created no stream, or codec parameters were missing for a copy.
inline constexpr Sentinel ErrInvalidCodec{"invalid codec"};
// A bitstream filter operation met an empty handle.
inline constexpr Sentinel ErrInvalidFilter{"invalid filter"};
// The library has no parser for the stream's codec.
inline constexpr Sentinel ErrNoParser{"no parser for this codec"};

// The failure of one library call: its negative return code and what failed.
// Message and Op always point at string literals of the layer, so the record
// is trivially copyable and never dangles.
struct FFmpegError {
  int64_t Code = 0;
  std::string_view Message;
  std::string_view Op;

  // Returns "Op: Message (code: Code)".
  [[nodiscard]] std::string Error() const;
};

// Either no error, a sentinel, or an FFmpegError. Converts to true when it
// holds an error, so `if (auto err = ...)` reads as "if it failed". A small
// value that owns nothing: copy it freely; it refers only to sentinels and to
// string literals, which never go away.
class [[nodiscard]] Error {
 public:
  // No error.
  constexpr Error() = default;
  // Implicit so that operations can `return ErrInvalidInput;`.
  constexpr Error(const Sentinel& sentinel)
      : value_(&sentinel) {}                             // NOLINT(google-explicit-constructor)
  constexpr Error(FFmpegError error) : value_(error) {}  // NOLINT(google-explicit-constructor)

  // Returns true when this holds an error of either kind.
  [[nodiscard]] constexpr explicit operator bool() const {
    return !std::holds_alternative<std::monostate>(value_);
  }
  // Returns true when this error is one of the sentinels.
  [[nodiscard]] constexpr bool IsSentinel() const {
    return std::holds_alternative<const Sentinel*>(value_);
  }
  // Returns true when this error is that very sentinel.
  [[nodiscard]] constexpr bool Is(const Sentinel& sentinel) const {
    const auto* held = std::get_if<const Sentinel*>(&value_);
    return held != nullptr && *held == &sentinel;
  }
  // Returns the library failure, or null when this is not one. The pointer
  // points into this Error and is valid as long as it is, unchanged.
  [[nodiscard]] constexpr const FFmpegError* AsFFmpegError() const {
    return std::get_if<FFmpegError>(&value_);
  }
  // Returns the text users see: the sentinel's text, the FFmpegError's text,
  // or an empty string for no error.
  [[nodiscard]] std::string Text() const;
  // Keeps this error when there is one, else takes `next`: a sequence of
  // steps that should all run reports its first failure.
  constexpr void Update(const Error& next) {
    if (!*this) {
      *this = next;
    }
  }

  // Same as error.Is(sentinel), so that `err == ErrInvalidInput` reads well.
  friend constexpr bool operator==(const Error& error, const Sentinel& sentinel) {
    return error.Is(sentinel);
  }

 private:
  std::variant<std::monostate, const Sentinel*, FFmpegError> value_;
};

// The "no error" value, for readers who prefer a name to `Error{}`.
inline constexpr Error NoError{};

// Returns true when the error is the library's end-of-file code, which
// ReadPacket reports at the end of the input.
[[nodiscard]] bool IsEndOfFile(const Error& error);

// Returns true when the error is a full disk or an exhausted quota (ENOSPC,
// EDQUOT).
[[nodiscard]] bool IsOutOfSpace(const Error& error);

// Returns true when the error is the library's "try again" code (EAGAIN),
// with which a filter asks for more input before it has output.
[[nodiscard]] bool IsTryAgain(const Error& error);

// Renders a signed value in decimal: "-" and the magnitude's digits for a
// negative value, no sign for others, no leading zeros.
[[nodiscard]] std::string itoa(int64_t value);
// Renders an unsigned value in decimal, most significant digit first.
[[nodiscard]] std::string uitoa(uint64_t value);

}  // namespace ffmpeg
