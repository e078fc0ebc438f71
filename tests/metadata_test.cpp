// What a viewer sees besides the codecs: side data (rotation, stereo 3D, HDR
// mastering), stream metadata and dispositions, container metadata, chapters
// and cover art. The layer's operations are tested on real files; the tool's
// outputs are read back with ffprobe and judged against what
// `ffmpeg -c copy` keeps for the same input and container.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "ffmpeg/ffmpeg.h"
#include "ffmpeg/packet.h"
#include "readers.h"
#include "support.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mastering_display_metadata.h>
#include <libavutil/stereo3d.h>
}

namespace {

using testing_support::Fixture;
using testing_support::LogMessages;
using testing_support::OpenFixture;
using testing_support::Probe;
using testing_support::ProbedStream;
using testing_support::RunMuxferry;
using testing_support::RunResult;
using testing_support::TempDir;

// ---- Reading side data the way the installed library keeps it ----

using SideData = std::vector<std::pair<int, std::string>>;  // type, bytes

// Returns a stream's side data sorted by type. FFmpeg 6.1 moved it from the
// stream into the codec parameters.
SideData SideDataOf(const AVStream* st) {
  SideData entries;
  const AVPacketSideData* array = nullptr;
  int count = 0;
#if LIBAVFORMAT_VERSION_MAJOR < 61 && !defined(FF_API_AVSTREAM_SIDE_DATA)
  array = st->side_data;
  count = st->nb_side_data;
#else
  array = st->codecpar->coded_side_data;
  count = st->codecpar->nb_coded_side_data;
#endif
  for (int i = 0; i < count; ++i) {
    entries.emplace_back(array[i].type,
                         std::string(reinterpret_cast<const char*>(array[i].data), array[i].size));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Attaches `size` bytes of side data to a stream and returns them to fill.
uint8_t* AddSideData(AVStream* st, AVPacketSideDataType type, size_t size) {
#if LIBAVFORMAT_VERSION_MAJOR < 61 && !defined(FF_API_AVSTREAM_SIDE_DATA)
  return av_stream_new_side_data(st, type, size);
#else
  AVPacketSideData* entry = av_packet_side_data_new(
      &st->codecpar->coded_side_data, &st->codecpar->nb_coded_side_data, type, size, 0);
  return entry ? entry->data : nullptr;
#endif
}

// Gives a stream HDR mastering metadata, a content light level and a
// top-and-bottom 3D layout, the kinds of side data Matroska stores.
void AddHdrAndStereo(AVStream* st) {
  AVMasteringDisplayMetadata mastering{};
  mastering.display_primaries[0][0] = av_make_q(34000, 50000);
  mastering.display_primaries[0][1] = av_make_q(16000, 50000);
  mastering.display_primaries[1][0] = av_make_q(13250, 50000);
  mastering.display_primaries[1][1] = av_make_q(34500, 50000);
  mastering.display_primaries[2][0] = av_make_q(7500, 50000);
  mastering.display_primaries[2][1] = av_make_q(3000, 50000);
  mastering.white_point[0] = av_make_q(15635, 50000);
  mastering.white_point[1] = av_make_q(16450, 50000);
  mastering.min_luminance = av_make_q(50, 10000);
  mastering.max_luminance = av_make_q(10000000, 10000);
  mastering.has_primaries = 1;
  mastering.has_luminance = 1;
  AVContentLightMetadata light{};
  light.MaxCLL = 1000;
  light.MaxFALL = 400;
  AVStereo3D stereo{};
  stereo.type = AV_STEREO3D_TOPBOTTOM;

  uint8_t* data = AddSideData(st, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof mastering);
  ASSERT_NE(data, nullptr);
  std::memcpy(data, &mastering, sizeof mastering);
  data = AddSideData(st, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof light);
  ASSERT_NE(data, nullptr);
  std::memcpy(data, &light, sizeof light);
  data = AddSideData(st, AV_PKT_DATA_STEREO3D, sizeof stereo);
  ASSERT_NE(data, nullptr);
  std::memcpy(data, &stereo, sizeof stereo);
}

// Opens `path`, writes the header, every packet of input stream 0 as output
// stream `os`, and the trailer.
void WriteStreamZero(ffmpeg::FormatContext& ic, ffmpeg::OutputFormatContext& ofc,
                     const std::string& path, ffmpeg::Stream is, ffmpeg::Stream os) {
  ASSERT_FALSE(ofc.OpenOutput(path));
  ASSERT_FALSE(ofc.WriteHeader());
  ffmpeg::Packet pkt = ffmpeg::AllocPacket();
  while (!ic.ReadPacket(pkt)) {
    if (pkt.StreamIndex() == 0) {
      pkt.RescaleTimestamps(is.TimeBase(), os.TimeBase());
      ASSERT_FALSE(ofc.WritePacket(pkt));
    }
    pkt.Unref();
  }
  ASSERT_FALSE(ofc.WriteTrailer());
}

// Copies the first stream of `ic` into `path` through the layer, with the
// side data of that stream, and writes every packet of it.
void WriteFirstStream(ffmpeg::FormatContext& ic, const std::string& path) {
  auto [ofc, err] = ffmpeg::AllocOutputContext(path, std::nullopt);
  ASSERT_FALSE(err) << err.Text();
  const ffmpeg::Stream is = ic.Streams()[0];
  auto [os, addErr] = ofc.AddStream();
  ASSERT_FALSE(addErr);
  ASSERT_FALSE(os.SetCodecParameters(is.CodecParameters()));
  os.CodecParameters()->SetCodecTag(0);
  ASSERT_FALSE(os.CopySideDataFrom(is));
  os.SetTimeBase(is.TimeBase());
  ASSERT_NO_FATAL_FAILURE(WriteStreamZero(ic, ofc, path, is, os));
}

// ---- Reading the kept properties back ----

constexpr const char* kAbsent = "(absent)";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Returns what ffprobe reports of a file's stream tags, dispositions and
// side data, container tags and chapters, keyed by stream kind and rank
// ("video0.tags.language", "audio0.disposition.default",
// "video0.side_data_list.side_data.0.rotation", "format.tags.title",
// "chapter1.start_time"), keys in lower case. Streams are named by kind so
// that outputs whose streams come in another order compare alike.
// Matroska's DURATION tags are left out: its writer computes them from the
// packet times it is given, so they are written, not copied.
std::map<std::string, std::string> KeptProperties(const std::string& file) {
  const RunResult probe = testing_support::Run(
      {"ffprobe", "-v", "error", "-show_entries",
       "stream=index,codec_type:stream_tags:stream_disposition:stream_side_data_list:"
       "format_tags:chapter=id,time_base,start,end,start_time,end_time:chapter_tags",
       "-of", "flat", file});
  EXPECT_EQ(probe.status, 0) << probe.err;
  static const std::regex line(
      R"re(^(streams\.stream|chapters\.chapter)\.(\d+)\.(.*)=(.*)$|^(format)\.(.*)=(.*)$)re");
  const std::vector<std::string> lines = testing_support::Lines(probe.out);
  std::map<std::string, std::string> streamNames;  // index -> "video0"
  std::map<std::string, int> kindCounts;
  for (const std::string& text : lines) {
    std::smatch match;
    if (std::regex_match(text, match, line) && match[1] == "streams.stream" &&
        match[3] == "codec_type") {
      const std::string kind = std::regex_replace(match[4].str(), std::regex("\""), "");
      streamNames[match[2]] = kind + std::to_string(kindCounts[kind]++);
    }
  }
  std::map<std::string, std::string> kept;
  for (const std::string& text : lines) {
    std::smatch match;
    if (!std::regex_match(text, match, line)) {
      continue;
    }
    std::string key;
    std::string value;
    if (match[5].matched) {
      key = "format." + match[6].str();
      value = match[7];
    } else if (match[1] == "streams.stream") {
      if (match[3] == "index" || match[3] == "codec_type") {
        continue;
      }
      key = streamNames[match[2]] + "." + match[3].str();
      value = match[4];
    } else {
      key = "chapter" + match[2].str() + "." + match[3].str();
      value = match[4];
    }
    key = Lower(key);
    if (key.ends_with(".tags.duration")) {
      continue;
    }
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    kept[key] = value;
  }
  return kept;
}

// Returns the MD5 of every packet's data, per stream in file order, keyed
// like KeptProperties ("video0", "audio0").
std::map<std::string, std::vector<std::string>> PacketHashes(const std::string& file) {
  const std::vector<ProbedStream> streams = Probe(file);
  std::vector<std::string> names;
  std::map<std::string, int> kindCounts;
  for (const ProbedStream& stream : streams) {
    names.push_back(stream.type + std::to_string(kindCounts[stream.type]++));
  }
  // The flat format names each value by its packet, so that packets with
  // side data (whose sections break other formats' lines) read alike.
  const RunResult probe =
      testing_support::Run({"ffprobe", "-v", "error", "-show_data_hash", "MD5", "-show_entries",
                            "packet=stream_index,data_hash", "-of", "flat", file});
  static const std::regex field(
      R"re(^packets\.packet\.(\d+)\.(stream_index|data_hash)="?([^"]*)"?$)re");
  std::map<long, std::pair<size_t, std::string>> packets;  // number -> stream, hash
  for (const std::string& text : testing_support::Lines(probe.out)) {
    std::smatch match;
    if (!std::regex_match(text, match, field)) {
      continue;
    }
    auto& packet = packets[std::stol(match[1])];
    if (match[2] == "stream_index") {
      packet.first = std::stoul(match[3]);
    } else {
      packet.second = match[3];
    }
  }
  std::map<std::string, std::vector<std::string>> hashes;
  for (const auto& [number, packet] : packets) {
    if (packet.first < names.size()) {
      hashes[names[packet.first]].push_back(packet.second);
    }
  }
  return hashes;
}

// Returns the fields ffprobe reports for one kind of side data of a stream
// ("Stereo 3D", "Mastering display metadata"), whatever its place in the
// list.
std::map<std::string, std::string> SideDataFields(const std::map<std::string, std::string>& kept,
                                                  const std::string& stream,
                                                  const std::string& type) {
  const std::string prefix = stream + ".side_data_list.side_data.";
  std::map<std::string, std::map<std::string, std::string>> entries;  // position -> fields
  for (const auto& [key, value] : kept) {
    if (key.rfind(prefix, 0) == 0) {
      const std::string rest = key.substr(prefix.size());
      const size_t dot = rest.find('.');
      entries[rest.substr(0, dot)][rest.substr(dot + 1)] = value;
    }
  }
  for (const auto& [position, fields] : entries) {
    const auto found = fields.find("side_data_type");
    if (found != fields.end() && found->second == type) {
      return fields;
    }
  }
  return {};
}

// Returns the value of a fraction ffprobe prints ("3127/10000"), 0 for
// none.
double Ratio(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  if (fraction.empty() || slash == std::string::npos) {
    return 0;
  }
  return std::stod(fraction.substr(0, slash)) / std::stod(fraction.substr(slash + 1));
}

// Returns the value of one property, or kAbsent.
std::string Property(const std::map<std::string, std::string>& kept, const std::string& key) {
  const auto found = kept.find(key);
  return found == kept.end() ? kAbsent : found->second;
}

// Makes the command line's stream copy of the same streams muxferry copies,
// the reference for what is kept. Both move packets and chapters alike to
// an output timeline that starts at the input's start time (25 ms for an
// MP3's encoder delay).
RunResult RunReference(const std::string& input, const std::string& output) {
  return testing_support::Run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", input, "-map",
                               "0:v", "-map", "0:a:0?", "-c", "copy", output});
}

// Returns the start time of a file, in seconds, as ffprobe reads it.
double InputStart(const std::string& file) {
  const RunResult probe = testing_support::Run(
      {"ffprobe", "-v", "error", "-show_entries", "format=start_time", "-of", "csv=p=0", file});
  EXPECT_EQ(probe.status, 0) << probe.err;
  return std::stod(probe.out);
}

// Returns the time muxferry's output timeline starts at for `file` copied
// into an `extension` file, in seconds: the input's start, except that a
// Matroska or WebM writer stores an audio stream's codec delay (its priming
// samples) itself, so that stream counts as starting that much later.
double OutputStart(const std::string& file, const std::string& extension) {
  if (extension != "mkv" && extension != "webm") {
    return InputStart(file);
  }
  const RunResult probe = testing_support::Run(
      {"ffprobe", "-v", "error", "-show_entries",
       "stream=codec_type,start_time,initial_padding,sample_rate", "-of", "csv=p=0", file});
  EXPECT_EQ(probe.status, 0) << probe.err;
  std::optional<double> earliest;
  bool audioSeen = false;
  for (const auto& row : testing_support::CsvRows(probe.out)) {
    // Audio rows: codec_type, sample_rate, initial_padding, start_time.
    const bool audio = row.at(0) == "audio";
    if (row.back() == "N/A" || (audio && audioSeen) || (row.at(0) != "video" && !audio)) {
      continue;  // muxferry copies the video streams and the first audio stream
    }
    audioSeen = audioSeen || audio;
    double start = std::stod(row.back());
    if (audio && row.size() == 4 && std::stod(row.at(1)) > 0) {
      start += std::stod(row.at(2)) / std::stod(row.at(1));
    }
    earliest = earliest ? std::min(*earliest, start) : start;
  }
  return earliest.value_or(0);
}

// The chapter times of ffprobe's listing.
void EraseChapterTimes(std::map<std::string, std::string>& properties) {
  static const std::regex kChapterTime(R"(chapter\d+\.(start|end|start_time|end_time))");
  std::erase_if(properties, [](const auto& property) {
    return std::regex_match(property.first, kChapterTime);
  });
}

// FFmpeg 7.1 (libavformat 61.7) writes the views of a stereo 3D layout into
// MOV, and into MP4 beside the layout, and reads them back as a layout of
// unspecified type. Earlier series write the layout alone, into MP4 only.
constexpr bool kStereoViewsHideTheLayout = LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(61, 7, 100);

// Checks that a stream holds what AddHdrAndStereo gave it, with its 3D
// layout read back as `stereoType` (or kAbsent). Containers
// store the mastering values in their own units (Matroska as numbers, MP4
// in fixed steps), so the values are compared, not the fractions.
void ExpectHdrAndStereo(const std::map<std::string, std::string>& kept,
                        const std::string& stereoType) {
  auto mastering = SideDataFields(kept, "video0", "Mastering display metadata");
  EXPECT_DOUBLE_EQ(Ratio(mastering["max_luminance"]), 1000.0);
  EXPECT_DOUBLE_EQ(Ratio(mastering["min_luminance"]), 0.005);
  EXPECT_DOUBLE_EQ(Ratio(mastering["white_point_x"]), 0.3127);
  EXPECT_DOUBLE_EQ(Ratio(mastering["red_x"]), 0.68);
  EXPECT_DOUBLE_EQ(Ratio(mastering["blue_y"]), 0.06);
  auto light = SideDataFields(kept, "video0", "Content light level metadata");
  EXPECT_EQ(light["max_content"], "1000");
  EXPECT_EQ(light["max_average"], "400");
  auto stereo = SideDataFields(kept, "video0", "Stereo 3D");
  EXPECT_EQ(stereo.empty() ? kAbsent : stereo["type"], stereoType);
}

// ---- The layer ----

TEST(StreamProperties, EmptyHandlesReturnTheirSentinel) {
  const ffmpeg::FormatContext ic = OpenFixture("rotated.mp4");
  const ffmpeg::Stream real = ic.Streams()[0];
  auto [ofc, err] = ffmpeg::AllocOutputContext("never.mkv", std::nullopt);
  ASSERT_FALSE(err);
  ffmpeg::Stream empty;
  ffmpeg::FormatContext emptyInput;
  ffmpeg::OutputFormatContext emptyOutput;
  struct Case {
    const char* name;
    ffmpeg::Error err;
    const ffmpeg::Sentinel& want;
  } cases[] = {
      {"Stream::CopyMetadataFrom onto an empty stream", empty.CopyMetadataFrom(real),
       ffmpeg::ErrInvalidOutput},
      {"CopySideDataFrom onto an empty stream", empty.CopySideDataFrom(real),
       ffmpeg::ErrInvalidOutput},
      {"CopyMetadataFrom an empty context", ofc.CopyMetadataFrom(emptyInput),
       ffmpeg::ErrInvalidInput},
      {"CopyMetadataFrom onto an empty context", emptyOutput.CopyMetadataFrom(ic),
       ffmpeg::ErrInvalidOutput},
      {"SetMetadata", emptyOutput.SetMetadata("title", "x"), ffmpeg::ErrInvalidOutput},
      {"DeleteMetadata", emptyOutput.DeleteMetadata("title"), ffmpeg::ErrInvalidOutput},
      {"CopyChaptersFrom an empty context", ofc.CopyChaptersFrom(emptyInput),
       ffmpeg::ErrInvalidInput},
      {"CopyChaptersFrom onto an empty context", emptyOutput.CopyChaptersFrom(ic),
       ffmpeg::ErrInvalidOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(c.err == c.want) << c.err.Text();
  }

  // A real stream copying from an empty one names the missing input.
  auto [os, addErr] = ofc.AddStream();
  ASSERT_FALSE(addErr);
  EXPECT_TRUE(os.CopyMetadataFrom(empty) == ffmpeg::ErrInvalidInput);
  EXPECT_TRUE(os.CopySideDataFrom(empty) == ffmpeg::ErrInvalidInput);

  // Reads of empty handles are empty, and writes leave them alone.
  EXPECT_FALSE(empty.Metadata("title").has_value());
  EXPECT_EQ(empty.Disposition(), 0);
  empty.SetDisposition(ffmpeg::DispositionDefault);
  EXPECT_EQ(empty.Disposition(), 0);
  EXPECT_FALSE(emptyInput.Metadata("title").has_value());
  EXPECT_EQ(emptyInput.NbChapters(), 0);
}

TEST(StreamProperties, MetadataAndDispositionGoToTheOtherStream) {
  const ffmpeg::FormatContext ic = OpenFixture("chapters.mkv");
  const std::vector<ffmpeg::Stream> streams = ic.Streams();
  ASSERT_EQ(streams.size(), 4u);
  const ffmpeg::Stream commentary = streams[2];
  ASSERT_EQ(commentary.Disposition(), ffmpeg::DispositionDefault | ffmpeg::DispositionForced);

  auto [ofc, err] = ffmpeg::AllocOutputContext("never.mkv", std::nullopt);
  ASSERT_FALSE(err);
  auto [os, addErr] = ofc.AddStream();
  ASSERT_FALSE(addErr);
  // A tag of the same key is replaced; the others stay.
  ASSERT_EQ(av_dict_set(&os.ptr->metadata, "title", "Old title", 0), 0);
  ASSERT_EQ(av_dict_set(&os.ptr->metadata, "mine", "kept", 0), 0);
  ASSERT_FALSE(os.CopyMetadataFrom(commentary));
  EXPECT_EQ(os.Metadata("language"), "fra");
  EXPECT_EQ(os.Metadata("TITLE"), "Commentary");  // keys match regardless of case
  EXPECT_EQ(os.Metadata("mine"), "kept");
  EXPECT_FALSE(os.Metadata("missing").has_value());
  EXPECT_EQ(commentary.Metadata("title"), "Commentary");  // the source is unchanged
  const int tags = av_dict_count(os.ptr->metadata);
  ASSERT_FALSE(os.CopyMetadataFrom(commentary));
  ASSERT_FALSE(os.CopyMetadataFrom(os));
  EXPECT_EQ(av_dict_count(os.ptr->metadata), tags);

  EXPECT_EQ(os.Disposition(), 0);
  os.SetDisposition(commentary.Disposition());
  EXPECT_EQ(os.ptr->disposition, AV_DISPOSITION_DEFAULT | AV_DISPOSITION_FORCED);
  os.SetDisposition(0);
  EXPECT_EQ(os.Disposition(), 0);

  const ffmpeg::FormatContext songs = OpenFixture("cover.mp3");
  EXPECT_EQ(songs.Streams()[1].Disposition() & ffmpeg::DispositionAttachedPic,
            ffmpeg::DispositionAttachedPic);
  EXPECT_EQ(songs.Streams()[0].Disposition() & ffmpeg::DispositionAttachedPic, 0);
}

TEST(StreamProperties, SideDataIsCopiedByteForByte) {
  struct Case {
    const char* fixture;
    bool addHdr;  // also attach HDR and 3D side data to the input stream
    std::vector<int> types;
  } cases[] = {
      {"rotated.mp4", false, {AV_PKT_DATA_DISPLAYMATRIX}},
      {"stereo.mp4", false, {AV_PKT_DATA_STEREO3D}},
      {"rotated.mp4",
       true,
       {AV_PKT_DATA_DISPLAYMATRIX, AV_PKT_DATA_STEREO3D, AV_PKT_DATA_MASTERING_DISPLAY_METADATA,
        AV_PKT_DATA_CONTENT_LIGHT_LEVEL}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + (c.addHdr ? " with HDR" : ""));
    ffmpeg::FormatContext ic = OpenFixture(c.fixture);
    const ffmpeg::Stream is = ic.Streams()[0];
    if (c.addHdr) {
      ASSERT_NO_FATAL_FAILURE(AddHdrAndStereo(is.ptr));
    }
    const SideData source = SideDataOf(is.ptr);
    std::vector<int> types;
    for (const auto& entry : source) {
      types.push_back(entry.first);
    }
    std::vector<int> want = c.types;
    std::sort(want.begin(), want.end());
    ASSERT_EQ(types, want);

    auto [ofc, err] = ffmpeg::AllocOutputContext("never.mp4", std::nullopt);
    ASSERT_FALSE(err);
    auto [os, addErr] = ofc.AddStream();
    ASSERT_FALSE(addErr);
    ASSERT_FALSE(os.SetCodecParameters(is.CodecParameters()));
    ASSERT_FALSE(os.CopySideDataFrom(is));
    EXPECT_EQ(SideDataOf(os.ptr), source);
    // A second copy replaces entries of the same types; a copy onto itself
    // changes nothing.
    ASSERT_FALSE(os.CopySideDataFrom(is));
    ASSERT_FALSE(os.CopySideDataFrom(os));
    EXPECT_EQ(SideDataOf(os.ptr), source);
    EXPECT_EQ(SideDataOf(is.ptr), source);
  }
  // Without side data in the input, none appears in the output.
  const ffmpeg::FormatContext plain = OpenFixture("av.mp4");
  auto [ofc, err] = ffmpeg::AllocOutputContext("never.mp4", std::nullopt);
  ASSERT_FALSE(err);
  auto [os, addErr] = ofc.AddStream();
  ASSERT_FALSE(addErr);
  ASSERT_FALSE(os.CopySideDataFrom(plain.Streams()[0]));
  EXPECT_TRUE(SideDataOf(os.ptr).empty());
}

TEST(StreamProperties, MatroskaStoresCopiedHdrSideData) {
  TempDir dir;
  const std::string path = dir.Path("hdr.mkv");
  ffmpeg::FormatContext ic = OpenFixture("av.mp4");
  ASSERT_NO_FATAL_FAILURE(AddHdrAndStereo(ic.Streams()[0].ptr));
  ASSERT_NO_FATAL_FAILURE(WriteFirstStream(ic, path));
  ExpectHdrAndStereo(KeptProperties(path), "top and bottom");
}

TEST(ContainerMetadata, CopySetAndDelete) {
  const ffmpeg::FormatContext ic = OpenFixture("rotated.mp4");
  EXPECT_EQ(ic.Metadata("title"), "Portrait clip");
  EXPECT_EQ(ic.Metadata("ARTIST"), "Some Artist");
  EXPECT_FALSE(ic.Metadata("album").has_value());

  auto [ofc, err] = ffmpeg::AllocOutputContext("never.mkv", std::nullopt);
  ASSERT_FALSE(err);
  ASSERT_FALSE(ofc.SetMetadata("album", "Mine"));
  ASSERT_FALSE(ofc.SetMetadata("title", "Replaced by the copy"));
  ASSERT_FALSE(ofc.CopyMetadataFrom(ic));
  for (const char* key : {"title", "artist", "date", "comment", "creation_time", "encoder"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ofc.Metadata(key), ic.Metadata(key));
  }
  EXPECT_EQ(ofc.Metadata("album"), "Mine");

  ASSERT_FALSE(ofc.SetMetadata("title", "Another title"));
  EXPECT_EQ(ofc.Metadata("title"), "Another title");
  EXPECT_EQ(ic.Metadata("title"), "Portrait clip");
  ASSERT_FALSE(ofc.DeleteMetadata("CREATION_TIME"));
  EXPECT_FALSE(ofc.Metadata("creation_time").has_value());
  EXPECT_FALSE(ofc.DeleteMetadata("never-there"));
  EXPECT_EQ(ofc.Metadata("artist"), "Some Artist");
}

TEST(Chapters, CopiedWithTheirOwnTimeBase) {
  TempDir dir;
  const std::string path = dir.Path("chapters.mkv");
  ffmpeg::FormatContext ic = OpenFixture("chapters.mkv");
  ASSERT_EQ(ic.NbChapters(), 2);
  auto [ofc, err] = ffmpeg::AllocOutputContext(path, std::nullopt);
  ASSERT_FALSE(err);
  // An input without chapters adds none.
  ASSERT_FALSE(ofc.CopyChaptersFrom(OpenFixture("av.mp4")));
  EXPECT_EQ(ofc.NbChapters(), 0);
  ASSERT_FALSE(ofc.CopyChaptersFrom(ic));
  ASSERT_EQ(ofc.NbChapters(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const AVChapter* want = ic.CPtr()->chapters[i];
    const AVChapter* got = ofc.CPtr()->chapters[i];
    EXPECT_NE(got, want);
    EXPECT_EQ(got->id, want->id);
    EXPECT_EQ(got->time_base.num, want->time_base.num);
    EXPECT_EQ(got->time_base.den, want->time_base.den);
    EXPECT_EQ(got->start, want->start);
    EXPECT_EQ(got->end, want->end);
    EXPECT_STREQ(av_dict_get(got->metadata, "title", nullptr, 0)->value,
                 i == 0 ? "Opening" : "Second part");
  }
  // Matroska counts chapter times in nanoseconds.
  EXPECT_EQ(ofc.CPtr()->chapters[1]->start, 800000000);
  EXPECT_EQ(ofc.CPtr()->chapters[1]->time_base.den, 1000000000);

  // The chapters are written with the header and read back as they were.
  auto [os, addErr] = ofc.AddStream();
  ASSERT_FALSE(addErr);
  const ffmpeg::Stream is = ic.Streams()[0];
  ASSERT_FALSE(os.SetCodecParameters(is.CodecParameters()));
  os.SetTimeBase(is.TimeBase());
  ASSERT_NO_FATAL_FAILURE(WriteStreamZero(ic, ofc, path, is, os));
  ofc.Free();
  const auto kept = KeptProperties(path);
  EXPECT_EQ(Property(kept, "chapter0.end_time"), "0.800000");
  EXPECT_EQ(Property(kept, "chapter1.start_time"), "0.800000");
  EXPECT_EQ(Property(kept, "chapter1.end_time"), "2.000000");
  EXPECT_EQ(Property(kept, "chapter1.tags.title"), "Second part");
  EXPECT_EQ(Property(kept, "chapter2.id"), kAbsent);
}

TEST(Chapters, CopiesAppendAndAreFreedWithTheContext) {
  const ffmpeg::FormatContext ic = OpenFixture("cover.mp3");
  ASSERT_EQ(ic.NbChapters(), 2);
  auto [ofc, err] = ffmpeg::AllocOutputContext("never.mp3", std::nullopt);
  ASSERT_FALSE(err);
  for (int round = 1; round <= 3; ++round) {
    ASSERT_FALSE(ofc.CopyChaptersFrom(ic));
    ASSERT_EQ(ofc.NbChapters(), 2 * round);
  }
  ASSERT_FALSE(ofc.CopyChaptersFrom(ofc));  // onto itself: nothing to add
  EXPECT_EQ(ofc.NbChapters(), 6);
  const AVChapter* fifth = ofc.CPtr()->chapters[4];
  EXPECT_EQ(fifth->start, 0);
  EXPECT_EQ(fifth->end, 800);
  EXPECT_EQ(fifth->time_base.den, 1000);
  EXPECT_STREQ(av_dict_get(fifth->metadata, "title", nullptr, 0)->value, "Opening");
  // The context frees the chapters it holds (a leak checker sees it).
  ofc.Free();
  EXPECT_EQ(ofc.NbChapters(), 0);
}

// ---- The tool ----

// The lines muxferry prints for each input fixture's streams.
const std::map<std::string, std::vector<std::string>> kStreamLines = {
    {"rotated.mp4", {"Stream 0: video (stream copy)", "Stream 1: audio (stream copy)"}},
    {"foreign_encoder.mp4", {"Stream 0: video (stream copy)", "Stream 1: audio (stream copy)"}},
    {"chapters.mkv",
     {"Stream 0: video (stream copy)", "Stream 2: audio (stream copy)",
      "Stream 3: audio (skipped - duplicate)"}},
    {"stereo.mp4", {"Stream 0: video (stream copy)"}},
    {"stereo_views.mp4", {"Stream 0: video (stream copy)"}},
    {"cover.m4a", {"Stream 0: audio (stream copy)", "Stream 1: video (stream copy)"}},
    {"cover.mp3", {"Stream 0: audio (stream copy)", "Stream 1: video (stream copy)"}},
};

// Returns muxferry's whole standard output for a complete run.
std::string ExpectedReport(const std::string& fixture, const std::string& input,
                           const std::string& output) {
  const std::vector<ProbedStream> probed = Probe(input);
  std::string report = "Input: " + input + "\n";
  long packets = 0;
  int copied = 0;
  static const std::regex copyLine(R"(Stream (\d+): \w+ \(stream copy\))");
  for (const std::string& line : kStreamLines.at(fixture)) {
    report += "\n" + line + "\n";
    std::smatch match;
    if (std::regex_match(line, match, copyLine)) {
      packets += probed.at(std::stoul(match[1])).packets;
      ++copied;
    }
  }
  report += "\nOutput: " + output + "\nOutput has " + std::to_string(copied) + " streams\n";
  return report + testing_support::CopyReport(packets, output);
}

struct KeptCase {
  const char* input;
  const char* extension;
  std::vector<std::pair<std::string, std::string>> kept;  // property, value or kAbsent
  // Chapter times as the input has them, in seconds: the output has them
  // moved by the input's start, which differs between FFmpeg series (an AAC
  // track written by 6.1 and later starts before 0, by its priming samples).
  std::vector<std::pair<std::string, double>> moved = {};

  friend void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.input << " -> " << c.extension;
  }
};

// The Matroska writer of FFmpeg 6.1 (libavformat 60.16) and later stores a
// display matrix.
constexpr bool kMatroskaStoresRotation = LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 16, 100);

// The inputs and containers, with what a viewer must find in each output.
std::vector<KeptCase> KeptCases() {
  const std::string rotation = "video0.side_data_list.side_data.0.rotation";
  const std::vector<std::pair<std::string, std::string>> clip = {
      {"format.tags.title", "Portrait clip"}, {"format.tags.artist", "Some Artist"},
      {"format.tags.date", "2021"},           {"format.tags.comment", "Shot on a phone"},
      {"format.tags.creation_time", kAbsent}, {"audio0.tags.language", "eng"},
  };
  const std::vector<std::pair<std::string, std::string>> chapters = {
      {"format.tags.title", "Chaptered film"},
      {"format.tags.artist", "A Director"},
      {"audio0.tags.language", "fra"},
      {"audio0.disposition.default", "1"},
      {"chapter0.tags.title", "Opening"},
      {"chapter1.tags.title", "Second part"},
      {"chapter2.id", kAbsent},
  };
  const std::vector<std::pair<std::string, double>> laterChapterTimes = {
      {"chapter0.end_time", 0.8},
      {"chapter1.start_time", 0.8},
      {"chapter1.end_time", 2.0},
  };
  std::vector<std::pair<std::string, double>> chapterTimes = {{"chapter0.start_time", 0.0}};
  chapterTimes.insert(chapterTimes.end(), laterChapterTimes.begin(), laterChapterTimes.end());
  const std::vector<std::pair<std::string, std::string>> song = {
      {"format.tags.title", "A Song"},
      {"format.tags.artist", "A Band"},
      {"video0.disposition.attached_pic", "1"},
  };
  const std::string stereoType = "video0.side_data_list.side_data.0.side_data_type";
  const std::vector<std::pair<std::string, std::string>> sideBySide = {
      {stereoType, "Stereo 3D"}, {"video0.side_data_list.side_data.0.type", "side by side"}};
  const std::vector<std::pair<std::string, std::string>> noStereo = {{stereoType, kAbsent}};
  auto with = [](std::vector<std::pair<std::string, std::string>> base,
                 std::vector<std::pair<std::string, std::string>> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  return {
      {"rotated.mp4", "mp4", with(clip, {{rotation, "90"}})},
      {"rotated.mp4", "mov", with(clip, {{rotation, "90"}})},
      // Matroska stores the rotation (as its projection's roll) from FFmpeg
      // 6.1 on; 5.1 writes none.
      {"rotated.mp4", "mkv", with(clip, {{rotation, kMatroskaStoresRotation ? "90" : kAbsent}})},
      {"chapters.mkv", "mkv",
       with(chapters, {{"audio0.tags.title", "Commentary"},
                       {"audio0.disposition.forced", "1"},
                       {"video0.tags.title", "Main picture"}}),
       chapterTimes},
      // MP4 keeps a track's language but not its title, and its writer
      // starts the first chapter at 0.
      {"chapters.mkv", "mp4", with(chapters, {{"chapter0.start_time", "0.000000"}}),
       laterChapterTimes},
      {"chapters.mkv", "mov", with(chapters, {{"chapter0.start_time", "0.000000"}}),
       laterChapterTimes},
      {"stereo.mp4", "mkv", sideBySide},
      // The MP4 writer of FFmpeg 7.1 also names the layout's views, and its
      // reader then leaves the layout unspecified, which Matroska cannot
      // store: from such a file neither tool's output has stereo 3D. Other
      // series write and read the layout alone.
      {"stereo_views.mp4", "mkv", kStereoViewsHideTheLayout ? noStereo : sideBySide},
      {"cover.m4a", "m4a", with(song, {{"format.tags.album", "An Album"}})},
      {"cover.m4a", "mp4", song},
      // The chapters move with the packets by the encoder delay, 25 ms.
      {"cover.mp3",
       "mp3",
       with(song, {{"format.tags.comment", "Live"},
                   {"video0.tags.title", "Album cover"},
                   {"video0.tags.comment", "Cover (front)"},
                   {"chapter1.tags.title", "Second part"}}),
       {{"chapter1.start_time", 0.8}}},
      {"cover.mp3", "mp4", song},
      // Matroska stores the picture as an attachment (CoverArt below).
  };
}

class ViewerProperties : public testing::TestWithParam<KeptCase> {};

// For each input and container: muxferry's output keeps what the command
// line's stream copy keeps, property for property; the properties a viewer
// relies on are there (or, for creation times and devices, gone); the report
// and every packet are what they were.
TEST_P(ViewerProperties, MatchTheCommandLineAndShowWhatAViewerSees) {
  const KeptCase& c = GetParam();
  TempDir dir;
  const std::string input = Fixture(c.input);
  const std::string output = dir.Path(std::string("out.") + c.extension);
  const std::string reference = dir.Path(std::string("reference.") + c.extension);
  const RunResult run = RunMuxferry({input, output});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
  EXPECT_EQ(run.out, ExpectedReport(c.input, input, output));
  const RunResult cli = RunReference(input, reference);
  ASSERT_EQ(cli.status, 0) << cli.err;

  // The input's start as this series' ffprobe reads it becomes 0, as in
  // the command line's file; but where the writer stores a codec delay
  // (AAC's priming in Matroska from FFmpeg 6 on), muxferry counts it once and
  // keeps the input's timeline as it is, so its chapter times are checked
  // against the input's alone. They are stored in steps down to a
  // millisecond (MP3, MP4).
  const double start = OutputStart(input, c.extension);
  const auto kept = KeptProperties(output);
  auto compared = kept;
  auto referenceKept = KeptProperties(reference);
  if (start != InputStart(input)) {
    EraseChapterTimes(compared);
    EraseChapterTimes(referenceKept);
  }
  EXPECT_EQ(compared, referenceKept);
  for (const auto& [key, value] : c.kept) {
    EXPECT_EQ(Property(kept, key), value) << key;
  }
  for (const auto& [key, seconds] : c.moved) {
    const std::string value = Property(kept, key);
    ASSERT_NE(value, kAbsent) << key;
    EXPECT_NEAR(std::stod(value), seconds - start, 0.0005)
        << key << " with the input starting at " << start;
  }
  // Same packet data in each copied stream, cover pictures included.
  const auto inputPackets = PacketHashes(input);
  const auto outputPackets = PacketHashes(output);
  for (const auto& [stream, hashes] : outputPackets) {
    if (stream.rfind("data", 0) == 0) {
      continue;  // MP4's chapter track, written by the muxer
    }
    SCOPED_TRACE(stream);
    ASSERT_TRUE(inputPackets.count(stream));
    EXPECT_EQ(hashes, inputPackets.at(stream));
  }
}

INSTANTIATE_TEST_SUITE_P(Remux, ViewerProperties, testing::ValuesIn(KeptCases()),
                         testing_support::CaseName<KeptCase>);

// Cover art goes into Matroska as an attachment, named by its picture type,
// with its title as the description, as mkvmerge stores it and players
// show it; and back from Matroska into MP4 and MP3 as their cover art. The
// picture's bytes stay as they are.
TEST(CoverArt, MatroskaStoresItAsAnAttachmentAndBack) {
  const struct Case {
    const char* input;
    const char* extension;
    const char* fileName;
    const char* contentType;
  } cases[] = {
      {"cover.mp3", "mkv", "cover.jpg", "image/jpeg"},
      {"cover.mp3", "mka", "cover.jpg", "image/jpeg"},
      {"cover.m4a", "mkv", "cover.png", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " -> " + c.extension);
    const std::string input = Fixture(c.input);
    const auto remux = testing_support::RemuxInto(input, c.extension);
    const std::string& output = remux->output;
    const RunResult& run = remux->run;
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
    EXPECT_NE(run.out.find("\nStream 1: video (cover art as an attachment)\n\nOutput: " + output +
                           "\nOutput has 1 streams\n"),
              std::string::npos)
        << run.out;
    ffmpeg::FormatContext in = OpenFixture(c.input);
    const std::vector<std::string> picture = testing_support::PayloadsOfStream(in, 1);
    ASSERT_EQ(picture.size(), 1u);

    const testing_support::MkvIdentification mkv = testing_support::MkvmergeIdentify(output);
    ASSERT_TRUE(mkv.ran && mkv.recognized && mkv.supported);
    ASSERT_EQ(mkv.tracks.size(), 1u);
    EXPECT_EQ(mkv.tracks[0].type, "audio");
    ASSERT_EQ(mkv.attachments.size(), 1u);
    EXPECT_EQ(mkv.attachments[0].fileName, c.fileName);
    EXPECT_EQ(mkv.attachments[0].contentType, c.contentType);
    EXPECT_EQ(mkv.attachments[0].size, static_cast<long>(picture[0].size()));
    const testing_support::GstDiscovery gst = testing_support::GstDiscover(output);
    EXPECT_TRUE(gst.ok) << gst.error;

    // The library reads the attachment back as cover art, byte for byte,
    // and muxferry takes it from there into MP4 and MP3 as their cover.
    ffmpeg::FormatContext stored = ffmpeg::AllocFormatContext();
    ASSERT_FALSE(stored.OpenInput(output));
    ASSERT_FALSE(stored.FindStreamInfo());
    ASSERT_EQ(stored.Streams().size(), 2u);
    EXPECT_NE(stored.Streams()[1].Disposition() & ffmpeg::DispositionAttachedPic, 0);
    EXPECT_EQ(testing_support::PayloadsOfStream(stored, 1), picture);
    if (std::string(c.input) == "cover.mp3") {
      for (const char* back : {"mp4", "mp3"}) {
        SCOPED_TRACE(back);
        const std::string again = remux->dir.Path(std::string("again.") + back);
        const RunResult backRun = RunMuxferry({output, again});
        ASSERT_EQ(backRun.status, 0) << backRun.err;
        ffmpeg::FormatContext cover = ffmpeg::AllocFormatContext();
        ASSERT_FALSE(cover.OpenInput(again));
        ASSERT_FALSE(cover.FindStreamInfo());
        // MP4 adds a track of its own for the chapters.
        int pictures = 0;
        int at = -1;
        for (const ffmpeg::Stream s : cover.Streams()) {
          if ((s.Disposition() & ffmpeg::DispositionAttachedPic) != 0) {
            ++pictures;
            at = s.Index();
          }
        }
        ASSERT_EQ(pictures, 1);
        EXPECT_EQ(testing_support::PayloadsOfStream(cover, at), picture);
      }
    }
  }
}

// The library's writers sign a file "Lavf<version>" in its encoder tag: the
// input's signature is not handed on (the output's writer signs it anew),
// while another program's name is. Only the output's description on
// standard error shows what was handed to the writer, which then signs
// every output itself.
TEST(KeptTags, EncoderTagOfTheLibraryIsNotHandedOn) {
  struct Case {
    const char* input;
    const char* handedOn;  // null: no container encoder tag handed on
  } cases[] = {{"rotated.mp4", nullptr}, {"foreign_encoder.mp4", "OtherEncoder"}};
  static const std::regex containerTag(R"(^    (\w+) *: (.*)$)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    TempDir dir;
    const std::string output = dir.Path("out.mkv");
    const RunResult run = RunMuxferry({Fixture(c.input), output});
    ASSERT_EQ(run.status, 0) << run.err;
    const size_t outputSection = run.err.find("Output #0, matroska");
    ASSERT_NE(outputSection, std::string::npos) << run.err;
    std::vector<std::string> handedOn;
    std::vector<std::string> containerTags;
    bool inContainerMetadata = false;
    for (const std::string& line : testing_support::Lines(run.err.substr(outputSection))) {
      if (line == "  Metadata:") {
        inContainerMetadata = true;
      } else if (line.rfind("    ", 0) != 0) {
        inContainerMetadata = false;
      }
      std::smatch match;
      if (!inContainerMetadata || !std::regex_match(line, match, containerTag)) {
        continue;
      }
      containerTags.push_back(match[1]);
      if (match[1] == "encoder") {
        handedOn.push_back(match[2]);
      }
    }
    if (c.handedOn == nullptr) {
      EXPECT_TRUE(handedOn.empty()) << handedOn.front();
    } else {
      ASSERT_EQ(handedOn.size(), 1u);
      EXPECT_EQ(handedOn[0].rfind(c.handedOn, 0), 0u) << handedOn[0];
    }
    // Tags that describe the making of the input are not handed on either.
    EXPECT_EQ(std::count(containerTags.begin(), containerTags.end(), "creation_time"), 0);
    const auto kept = KeptProperties(output);
    EXPECT_EQ(Property(kept, "format.tags.encoder").rfind("Lavf", 0), 0u);
    EXPECT_EQ(Property(kept, "format.tags.comment"), "Shot on a phone");
  }
}

// HDR mastering data and a 3D layout, which only side data carries, survive
// a remux into every container that stores them, as with the command line.
TEST(KeptSideData, HdrAndStereoSideData) {
  TempDir dir;
  const std::string input = dir.Path("hdr.mkv");
  {
    ffmpeg::FormatContext ic = OpenFixture("av.mp4");
    ASSERT_NO_FATAL_FAILURE(AddHdrAndStereo(ic.Streams()[0].ptr));
    ASSERT_NO_FATAL_FAILURE(WriteFirstStream(ic, input));
  }
  struct Case {
    const char* extension;
    const char* stereoType;  // the 3D layout read back, or kAbsent
  } cases[] = {
      {"mkv", "top and bottom"},
      {"mp4", kAbsent},  // MP4 writes its 3D boxes only at the unofficial level
      {"mov", kStereoViewsHideTheLayout ? "unspecified" : kAbsent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    const std::string output = dir.Path(std::string("out.") + c.extension);
    const RunResult run = RunMuxferry({input, output});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(LogMessages(run.err).empty()) << run.err;
    const std::string reference = dir.Path(std::string("reference.") + c.extension);
    ASSERT_EQ(RunReference(input, reference).status, 0);
    const auto kept = KeptProperties(output);
    EXPECT_EQ(kept, KeptProperties(reference));
    ExpectHdrAndStereo(kept, c.stereoType);
  }
}

}  // namespace
