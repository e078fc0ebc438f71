/*
 * Prints the index, kind and time base of each stream in one media input. Exit status is 2 for
 * wrong usage, 1 when the input can't be opened or probed, else 0.
 */
#include <ffmpeg/ffmpeg.h>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: list_streams <input>\n";
    return 2;
  }
  ffmpeg::FormatContext input = ffmpeg::AllocFormatContext();
  ffmpeg::Error err = input.OpenInput(argv[1]);
  // Probing runs only after a successful open, so `err` keeps the first failure for the single
  // report below.
  if (!err) err = input.FindStreamInfo();
  if (err) {
    std::cerr << argv[1] << ": " << err.Text() << '\n';
    return 1;
  }
  for (const ffmpeg::Stream& stream : input.Streams()) {  // views owned by `input`
    const ffmpeg::CodecType type = stream.CodecParameters()->CodecType();
    const char* name = type == ffmpeg::CodecTypeVideo      ? "video"
                       : type == ffmpeg::CodecTypeAudio    ? "audio"
                       : type == ffmpeg::CodecTypeSubtitle ? "subtitle"
                                                           : "other";
    const ffmpeg::Rational tb = stream.TimeBase();
    std::cout << stream.Index() << ' ' << name << ' ' << tb.num << '/' << tb.den << '\n';
  }
}  // `input` closes the file here
