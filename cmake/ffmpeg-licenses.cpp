// Prints the license that each FFmpeg library reports, one
// "name version: license" line each, for the packages' copyright file.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

#include <cstdio>

namespace {

void PrintLicense(const char* name, unsigned version, const char* license) {
  std::printf("%s %u.%u.%u: %s\n", name, version >> 16, (version >> 8) & 0xffu, version & 0xffu,
              license);
}

}  // namespace

int main() {
  PrintLicense("libavformat", avformat_version(), avformat_license());
  PrintLicense("libavcodec", avcodec_version(), avcodec_license());
  PrintLicense("libavutil", avutil_version(), avutil_license());
  return 0;
}
