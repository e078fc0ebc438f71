/*
 * Pins down how errors read as text and how they are told apart. An `Error` is seen here in three
 * states: no error, a library failure with operation, message and code, or a sentinel. The tests
 * check that truth value, accessors, comparison and text agree in each state, and finally that one
 * `Error` fed several results keeps the first failure.
 */
#include "ffmpeg/errors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(Itoa, RendersSignedDecimal) {
  // The minimum is the hard row: its magnitude, 9223372036854775808, does not fit in int64_t, so
  // negating the value first would overflow.
  struct Case {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {7, "7"},
      {1234567890, "1234567890"},
      {-2, "-2"},
      {-541478725, "-541478725"},
      {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ffmpeg::itoa(c.value), c.text);
  }
}

TEST(Uitoa, RendersUnsignedDecimal) {
  EXPECT_EQ(ffmpeg::uitoa(0), "0");
  EXPECT_EQ(ffmpeg::uitoa(10), "10");
  // This value is above the int64_t maximum, so a detour through the signed type would lose it.
  EXPECT_EQ(ffmpeg::uitoa(std::numeric_limits<uint64_t>::max()), "18446744073709551615");
}

TEST(FFmpegError, TextIsOpMessageAndCode) {
  struct Case {
    ffmpeg::FFmpegError error;
    const char* text;
  } cases[] = {
      {{-2, "failed to open input", "OpenInput"}, "OpenInput: failed to open input (code: -2)"},
      {{-541478725, "failed to read packet", "ReadPacket"},
       "ReadPacket: failed to read packet (code: -541478725)"},
      {{std::numeric_limits<int64_t>::min(), "failed to write header", "WriteHeader"},
       "WriteHeader: failed to write header (code: -9223372036854775808)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.error.Error(), c.text);
    // The conversion to `Error` must keep the failure reachable: same code, same text, and not a
    // sentinel.
    const ffmpeg::Error err = c.error;
    EXPECT_TRUE(err);
    EXPECT_FALSE(err.IsSentinel());
    ASSERT_NE(err.AsFFmpegError(), nullptr);
    EXPECT_EQ(err.AsFFmpegError()->Code, c.error.Code);
    EXPECT_EQ(err.Text(), c.text);
  }
}

TEST(Sentinel, TextsAndIdentity) {
  struct Case {
    const ffmpeg::Sentinel& sentinel;
    const char* text;
  } cases[] = {
      {ffmpeg::ErrInvalidInput, "invalid input"},
      {ffmpeg::ErrInvalidOutput, "invalid output"},
      {ffmpeg::ErrInvalidCodec, "invalid codec"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ffmpeg::Error err = c.sentinel;
    EXPECT_TRUE(err);
    EXPECT_TRUE(err.IsSentinel());
    EXPECT_EQ(err.AsFFmpegError(), nullptr);
    EXPECT_EQ(err.Text(), c.text);
    // Each sentinel is itself and none of the others.
    for (const Case& other : cases) {
      // Equality must follow the object's address: of the nine pairs, only the three that match a
      // sentinel with itself are equal.
      EXPECT_EQ(err == other.sentinel, &other.sentinel == &c.sentinel) << other.text;
    }
  }
}

TEST(Error, NoErrorIsFalseAndEmpty) {
  const ffmpeg::Error none = ffmpeg::NoError;
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.IsSentinel());
  EXPECT_EQ(none.AsFFmpegError(), nullptr);
  EXPECT_FALSE(none == ffmpeg::ErrInvalidInput);
  EXPECT_EQ(none.Text(), "");
}

TEST(Error, FFmpegErrorIsNoSentinel) {
  // A library failure never compares equal to a sentinel, even when the
  // texts could be confused.
  const ffmpeg::Error err = ffmpeg::FFmpegError{-22, "invalid input", "invalid input"};
  EXPECT_FALSE(err == ffmpeg::ErrInvalidInput);
  // End of file is one particular failure: another code, a sentinel and no error must all answer
  // false, or a read loop could take them for a normal end.
  EXPECT_FALSE(ffmpeg::IsEndOfFile(err));
  EXPECT_FALSE(ffmpeg::IsEndOfFile(ffmpeg::ErrInvalidInput));
  EXPECT_FALSE(ffmpeg::IsEndOfFile(ffmpeg::NoError));
}

TEST(Error, UpdateKeepsTheFirstError) {
  ffmpeg::Error err;
  err.Update(ffmpeg::NoError);
  EXPECT_FALSE(err);
  // The earlier `NoError` left the slot free, so -12 is stored here; neither the sentinel nor the
  // `NoError` after it may replace or clear it.
  err.Update(ffmpeg::FFmpegError{-12, "failed to copy metadata", "CopyMetadataFrom"});
  err.Update(ffmpeg::ErrInvalidOutput);
  err.Update(ffmpeg::NoError);
  EXPECT_EQ(err.Text(), "CopyMetadataFrom: failed to copy metadata (code: -12)");
}

}  // namespace
