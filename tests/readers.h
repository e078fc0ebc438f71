// Readers of media files that do not share the FFmpeg libraries: GStreamer's
// discoverer and decoders, mkvmerge's identification, mediainfo and tsreport.
// Each function runs one program on a file and returns what it reported.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// One stream as GStreamer's discoverer sees it.
struct GstStream {
  std::string type;       // "video", "audio", "subtitles", ...
  std::string caps;       // the stream's caps as printed, e.g. "video/x-h264, width=(int)96, ..."
  std::string mediaType;  // the caps' media type alone, e.g. "video/x-h264"
  int width = 0;
  int height = 0;
  std::string pixelAspectRatio;  // "16/11"; empty when not reported
  std::string frameRate;         // "25/1"
  int channels = 0;
  int sampleRate = 0;
};

// A warning or error GStreamer logged while reading a file.
struct GstWarning {
  std::string where;    // "category function", e.g. "qtdemux qtdemux_parse_trak"
  std::string message;  // the text after the element's name
};

struct GstDiscovery {
  bool ok = false;        // the discoverer ran and found the file readable
  std::string error;      // its complaint when it did not
  std::string container;  // the container's caps media type, e.g. "video/quicktime"
  double duration = 0;    // seconds
  std::vector<GstStream> streams;
  std::vector<GstWarning> warnings;
};

// Runs gst-discoverer-1.0 on the file.
GstDiscovery GstDiscover(const std::string& file);

// What one decoding branch of a GStreamer pipeline received.
struct GstDecodedStream {
  std::string type;    // "video" or "audio"
  long buffers = 0;    // decoded buffers (frames, for video)
  double first = 0;    // seconds: start of the first buffer
  double last = 0;     // seconds: end of the last buffer that has one
  long backwards = 0;  // buffers that start before the one before them
};

struct GstDecoding {
  bool ok = false;  // the pipeline ran to its end without an error
  std::string error;
  std::vector<GstDecodedStream> streams;  // video branches first, then audio
  std::vector<GstWarning> warnings;
};

// Returns the warnings in `ours` logged where `theirs` has none (places
// compared, "category function"), as "place: message".
std::vector<std::string> ExtraGstWarnings(const std::vector<GstWarning>& ours,
                                          const std::vector<GstWarning>& theirs);

// Decodes the file with a decodebin pipeline that has `videoStreams` video
// and `audioStreams` audio branches, and counts what each branch receives.
GstDecoding GstDecode(const std::string& file, int videoStreams, int audioStreams);

// One track of mkvmerge's identification.
struct MkvTrack {
  std::string type;               // "video", "audio", "subtitles"
  std::string codec;              // e.g. "AVC/H.264/MPEG-4p10"
  std::string pixelDimensions;    // "352x288"
  std::string displayDimensions;  // "512x288"; empty when the file states none
  int audioChannels = 0;
  int audioSamplingFrequency = 0;
};

// One attachment of mkvmerge's identification.
struct MkvAttachment {
  std::string fileName;
  std::string contentType;
  long size = 0;
};

struct MkvIdentification {
  bool ran = false;  // mkvmerge ran and printed its identification
  bool recognized = false;
  bool supported = false;
  std::string containerType;  // e.g. "QuickTime/MP4", "Matroska"
  std::vector<MkvTrack> tracks;
  std::vector<MkvAttachment> attachments;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

// Returns the number of CRC-32 elements in a Matroska or WebM file's
// segment and its clusters (EBML element 0xBF), read from its bytes; -1
// when the file is no Matroska file this reader can walk.
int MatroskaChecksums(const std::string& file);

// Runs `mkvmerge -J` on the file.
MkvIdentification MkvmergeIdentify(const std::string& file);

// Returns the messages about `ourFile` that have no equal among the
// messages about `theirFile`, each file's name read as "FILE".
std::vector<std::string> ExtraMessages(const std::vector<std::string>& ours,
                                       const std::string& ourFile,
                                       const std::vector<std::string>& theirs,
                                       const std::string& theirFile);

// One track of mediainfo's report; the values it does not state stay as
// they are initialised.
struct MediaInfoTrack {
  std::string type;     // "General", "Video", "Audio", "Text", "Menu", ...
  std::string format;   // e.g. "AVC", "AAC", "MPEG-4"
  double duration = 0;  // seconds
  long frameCount = -1;
  double displayAspectRatio = 0;  // e.g. 1.778
  double pixelAspectRatio = 0;
  int width = 0;
  int height = 0;
  double frameRate = 0;
  int channels = 0;
  std::map<std::string, std::string> fields;  // every field as mediainfo names it
};

struct MediaInfoReport {
  bool ok = false;                     // mediainfo ran and recognised the file
  std::vector<MediaInfoTrack> tracks;  // the "General" track first
};

// Runs mediainfo on the file.
MediaInfoReport MediaInfo(const std::string& file);

// One elementary stream in tsreport's buffering report.
struct TsStream {
  int pid = 0;
  std::string description;  // e.g. "H.264/14496-10 video (MPEG-4/AVC)"
  long dtsBeforePcr = 0;    // packets whose decoding time came before their arrival
  long bytes = 0;
};

struct TsReport {
  bool ok = false;  // tsreport ran and found a program
  std::vector<TsStream> streams;
};

// Runs `tsreport -b` on an MPEG-TS file.
TsReport TsBufferReport(const std::string& file);

}  // namespace testing_support
