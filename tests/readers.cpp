#include "readers.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <variant>

#include "child.h"
#include "support.h"

namespace testing_support {

namespace {

// A JSON value, enough of one for the identifications mkvmerge and mediainfo
// print: numbers are kept as doubles.
struct Json {
  using Object = std::map<std::string, Json>;
  using Array = std::vector<Json>;
  // Arrays and objects sit behind pointers because Json is still incomplete here. Copies of a Json
  // therefore share their containers.
  std::variant<std::nullptr_t, bool, double, std::string, std::shared_ptr<Array>,
               std::shared_ptr<Object>>
      value = nullptr;

  // A missing key, or a value that is not an object, gives a static null instead of failing.
  // Chains such as (*json)["media"]["track"].Items() thus end in an empty list at whichever step
  // is missing. The reference points into this value's object, so the document must outlive it.
  const Json& operator[](const std::string& key) const {
    static const Json kNull;
    if (const auto* object = std::get_if<std::shared_ptr<Object>>(&value)) {
      const auto it = (*object)->find(key);
      return it == (*object)->end() ? kNull : it->second;
    }
    return kNull;
  }
  // Any other type gives an empty list, so a loop over a missing "errors" runs zero times.
  const Array& Items() const {
    static const Array kEmpty;
    const auto* array = std::get_if<std::shared_ptr<Array>>(&value);
    return array ? **array : kEmpty;
  }
  const Object& Members() const {
    static const Object kEmpty;
    const auto* object = std::get_if<std::shared_ptr<Object>>(&value);
    return object ? **object : kEmpty;
  }
  // Does not convert: a number or a flag gives an empty string, just as an absent value does.
  std::string String() const {
    const auto* text = std::get_if<std::string>(&value);
    return text ? *text : "";
  }
  double Number() const {
    if (const auto* number = std::get_if<double>(&value)) {
      return *number;
    }
    return 0;
  }
  bool Bool() const {
    const auto* flag = std::get_if<bool>(&value);
    return flag && *flag;
  }
};

// Recursive descent over the text with a single cursor, pos_. A failed step returns nothing
// without moving the cursor back, and each caller passes the failure up, so one instance serves
// for one Parse.
class JsonParser {
 public:
  explicit JsonParser(const std::string& text) : text_(text) {}

  // Returns the document's value, or nothing when the text is not JSON.
  std::optional<Json> Parse() {
    std::optional<Json> value = Value();
    SkipSpace();
    // Only white space may follow the value: "{} x" is rejected although its first part parses.
    if (!value || pos_ != text_.size()) {
      return std::nullopt;
    }
    return value;
  }

 private:
  void SkipSpace() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) {
      ++pos_;
    }
  }
  // Skips white space before it looks, so callers need not. On a mismatch the space stays skipped
  // but the other character is left for the next attempt.
  bool Consume(char ch) {
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ch) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool ConsumeWord(const std::string& word) {
    // compare() clips at the end of the text, so a cut "tru" simply does not match "true".
    if (text_.compare(pos_, word.size(), word) == 0) {
      pos_ += word.size();
      return true;
    }
    return false;
  }

  // Expects the opening quote next, after optional space, and returns the content with its escapes
  // resolved. Bytes outside ASCII are copied as they are.
  std::optional<std::string> StringLiteral() {
    if (!Consume('"')) {
      return std::nullopt;
    }
    std::string out;
    while (pos_ < text_.size() && text_[pos_] != '"') {
      char ch = text_[pos_++];
      if (ch == '\\' && pos_ < text_.size()) {
        const char escaped = text_[pos_++];
        switch (escaped) {
          case 'n':
            ch = '\n';
            break;
          case 't':
            ch = '\t';
            break;
          case 'r':
            ch = '\r';
            break;
          case 'b':
            ch = '\b';
            break;
          case 'f':
            ch = '\f';
            break;
          case 'u': {
            // Only ASCII is needed from the readers' escapes; others become '?'.
            const unsigned long code = std::strtoul(text_.substr(pos_, 4).c_str(), nullptr, 16);
            pos_ += 4;
            ch = code < 0x80 ? static_cast<char>(code) : '?';
            break;
          }
          default:
            ch = escaped;
            break;
        }
      }
      out.push_back(ch);
    }
    if (pos_ >= text_.size()) {
      return std::nullopt;
    }
    ++pos_;
    return out;
  }

  // The first character after any space decides the type; whatever fits none of the others is
  // tried as a number. Members and items recurse into this method.
  std::optional<Json> Value() {
    SkipSpace();
    if (pos_ >= text_.size()) {
      return std::nullopt;
    }
    Json json;
    const char ch = text_[pos_];
    if (ch == '{') {
      ++pos_;
      auto object = std::make_shared<Json::Object>();
      if (!Consume('}')) {
        // A comma demands another member, so a trailing one as in {"a":1,} fails at the missing
        // key. When a key repeats, the later value replaces the earlier one.
        do {
          std::optional<std::string> key = StringLiteral();
          if (!key || !Consume(':')) {
            return std::nullopt;
          }
          std::optional<Json> member = Value();
          if (!member) {
            return std::nullopt;
          }
          (*object)[*key] = std::move(*member);
        } while (Consume(','));
        if (!Consume('}')) {
          return std::nullopt;
        }
      }
      json.value = object;
    } else if (ch == '[') {
      ++pos_;
      auto array = std::make_shared<Json::Array>();
      if (!Consume(']')) {
        do {
          std::optional<Json> item = Value();
          if (!item) {
            return std::nullopt;
          }
          array->push_back(std::move(*item));
        } while (Consume(','));
        if (!Consume(']')) {
          return std::nullopt;
        }
      }
      json.value = array;
    } else if (ch == '"') {
      std::optional<std::string> text = StringLiteral();
      if (!text) {
        return std::nullopt;
      }
      json.value = std::move(*text);
    } else if (ConsumeWord("true")) {
      json.value = true;
    } else if (ConsumeWord("false")) {
      json.value = false;
    } else if (ConsumeWord("null")) {
      json.value = nullptr;
    } else {
      // strtod stops at the first character that does not belong to the number and reports it in
      // end, which gives the length to skip. Nothing consumed means that no value starts here.
      const char* start = text_.c_str() + pos_;
      char* end = nullptr;
      const double number = std::strtod(start, &end);
      if (end == start) {
        return std::nullopt;
      }
      pos_ += static_cast<size_t>(end - start);
      json.value = number;
    }
    return json;
  }

  // Held by reference: the text must outlive the parser, which rules out passing a temporary
  // string to a parser that is kept.
  const std::string& text_;
  size_t pos_ = 0;
};

// Parses GStreamer's "H:MM:SS.nnnnnnnnn"; an unset time ("99:99:99...")
// gives -1.
double GstSeconds(const std::string& text) {
  static const std::regex clock(R"((\d+):(\d+):(\d+(\.\d+)?))");
  std::smatch match;
  // The unset time fits the pattern too and would otherwise read as 99 * 3600 + 99 * 60 + 99 =
  // 362439 seconds. A set one such as "0:01:02.500000000" gives 62.5.
  if (!std::regex_match(text, match, clock) || text.starts_with("99:99:99")) {
    return -1;
  }
  return std::stod(match[1]) * 3600 + std::stod(match[2]) * 60 + std::stod(match[3]);
}

// GStreamer's log lines at WARN and ERROR level, without their times,
// threads and element numbers. The regular expressions here match a line's
// head and take the rest as it is: the library's matcher recurses once per
// character of a ".*", and caps with stream headers run to kilobytes.
std::vector<GstWarning> GstWarnings(const std::string& err) {
  // The groups are the level, the category, the function and the optional element in angle
  // brackets. The message is what follows the match. DEBUG lines in the same log do not match.
  static const std::regex logHead(
      R"(^\S+\s+\d+\s+0x[0-9a-f]+\s+(WARN|ERROR)\s+(\S+)\s+[^:\s]+:\d+:([^:]+):(<[^>]*>)? ?)");
  std::vector<GstWarning> warnings;
  for (const std::string& line : Lines(err)) {
    std::smatch match;
    if (std::regex_search(line, match, logHead)) {
      warnings.push_back({std::string(match[2]) + " " + std::string(match[3]), match.suffix()});
    }
  }
  return warnings;
}

// What GStreamer needs to log warnings in a form GstWarnings reads.
std::vector<std::string> GstLogEnv(const std::string& levels) {
  // Colour codes around the level would keep the pattern in GstWarnings from matching.
  return {"GST_DEBUG=" + levels, "GST_DEBUG_NO_COLOR=1"};
}

RunResult RunWithEnv(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     int timeoutSeconds = 60) {
  return Child(argv, env).Wait(timeoutSeconds);
}

int ToInt(const std::string& text) {
  // Reads the leading digits and ignores what follows; text without a number, the empty string
  // included, gives 0.
  return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

}  // namespace

// Walks the tool's indented report once. After "Properties:" a stream's heading makes it the
// current one, and the property lines below fill it in until the next heading.
GstDiscovery GstDiscover(const std::string& file) {
  // The tool's own limit of 30 seconds is shorter than the default 60 of RunWithEnv, so it can
  // report a timeout itself.
  const RunResult run = RunWithEnv({"gst-discoverer-1.0", "-v", "-t", "30", file}, GstLogEnv("2"));
  GstDiscovery discovery;
  discovery.warnings = GstWarnings(run.err);
  // For example, "  video #1: video/x-h264, width=..." gives the kind "video" and leaves the caps
  // as the rest of the line.
  static const std::regex streamHead(R"(^\s*(\w+) #\d+: )");
  static const std::regex propertyHead(R"(^\s+([A-Za-z ]+): )");
  bool sawProperties = false;
  bool failed = false;
  GstStream* current = nullptr;
  const std::vector<std::string> lines = Lines(run.out);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "Properties:") {
      sawProperties = true;
      continue;
    }
    if (line.starts_with("An error was encountered")) {
      failed = true;
      // The reason stands on the line after this one; if the output ends here, the heading has to
      // do.
      discovery.error = i + 1 < lines.size() ? lines[i + 1] : line;
      continue;
    }
    if (line.starts_with("Missing plugins")) {
      failed = true;
      discovery.error = line;
      continue;
    }
    std::smatch match;
    if (sawProperties && std::regex_search(line, match, streamHead)) {
      const std::string caps = match.suffix();
      const std::string mediaType = caps.substr(0, caps.find(','));
      if (match[1] == "container") {
        // Only the first container is kept. Clearing current keeps a container's properties from
        // landing on the stream before it.
        if (discovery.container.empty()) {
          discovery.container = mediaType;
        }
        current = nullptr;
      } else {
        discovery.streams.push_back({match[1], caps, mediaType});
        // A push_back may move the streams, so the pointer is taken anew after each one.
        current = &discovery.streams.back();
      }
      continue;
    }
    if (!sawProperties || !std::regex_search(line, match, propertyHead)) {
      continue;
    }
    const std::string key = match[1];
    const std::string value = match.suffix();
    // Only a duration printed ahead of the first stream counts as the file's. An unset one comes
    // back from GstSeconds as -1 and is stored as 0.
    if (key == "Duration" && !current && discovery.streams.empty()) {
      discovery.duration = std::max(0.0, GstSeconds(value));
    } else if (current && key == "Width") {
      current->width = ToInt(value);
    } else if (current && key == "Height") {
      current->height = ToInt(value);
    } else if (current && key == "Pixel aspect ratio") {
      current->pixelAspectRatio = value;
    } else if (current && key == "Frame rate") {
      current->frameRate = value;
    } else if (current && key == "Channels") {
      current->channels = ToInt(value);
    } else if (current && key == "Sample rate") {
      current->sampleRate = ToInt(value);
    }
  }
  discovery.ok = run.status == 0 && sawProperties && !failed;
  if (!discovery.ok && discovery.error.empty()) {
    discovery.error =
        "gst-discoverer-1.0 exited with status " + std::to_string(run.status) + ": " + run.err;
  }
  return discovery;
}

GstDecoding GstDecode(const std::string& file, int videoStreams, int audioStreams) {
  // The sinks log the times of every buffer they get at basesink's DEBUG
  // level; each branch is a sink named after its kind and number.
  std::vector<std::string> argv = {
      "gst-launch-1.0", "-q", "filesrc", "location=\"" + file + "\"", "!", "decodebin", "name=d"};
  std::vector<std::string> sinks;
  for (const auto& [kind, count] : {std::pair{"video", videoStreams}, {"audio", audioStreams}}) {
    for (int n = 0; n < count; ++n) {
      const std::string sink = std::string(kind) + std::to_string(n);
      sinks.push_back(sink);
      argv.insert(argv.end(), {"d.", "!", "queue", "!", std::string(kind) + "/x-raw", "!",
                               "fakesink", "sync=false", "name=" + sink});
    }
  }
  const RunResult run = RunWithEnv(argv, GstLogEnv("2,basesink:5"), 60);
  GstDecoding decoding;
  decoding.warnings = GstWarnings(run.err);
  std::map<std::string, GstDecodedStream> bySink;
  for (const std::string& sink : sinks) {
    bySink[sink] = {sink.substr(0, 5), 0, -1, -1, 0};
  }
  std::map<std::string, double> previousStart;
  static const std::regex bufferTimes(
      R"(gst_base_sink_chain_unlocked:<(\w+)> got times start: ([0-9:.]+), end: ([0-9:.]+))");
  static const std::regex endOfStream(R"(gst_base_sink_default_event:<(\w+)> Now posting EOS)");
  std::set<std::string> ended;
  for (const std::string& line : Lines(run.err)) {
    std::smatch match;
    if (std::regex_search(line, match, endOfStream)) {
      ended.insert(match[1]);
      continue;
    }
    if (!std::regex_search(line, match, bufferTimes)) {
      continue;
    }
    const auto it = bySink.find(match[1]);
    if (it == bySink.end()) {
      continue;
    }
    GstDecodedStream& stream = it->second;
    const double start = GstSeconds(match[2]);
    const double end = GstSeconds(match[3]);
    if (stream.buffers++ == 0 || (start >= 0 && (stream.first < 0 || start < stream.first))) {
      stream.first = start;
    }
    stream.last = std::max(stream.last, std::max(start, end));
    if (start >= 0) {
      const auto [previous, first] = previousStart.try_emplace(it->first, start);
      if (!first) {
        stream.backwards += start < previous->second ? 1 : 0;
        previous->second = start;
      }
    }
  }
  for (const std::string& sink : sinks) {
    decoding.streams.push_back(bySink[sink]);
  }
  // gst-launch-1.0 of GStreamer 1.22 now and then misses the end of a
  // pipeline whose sinks have all reached it, and waits until it is killed
  // (a few runs in a hundred on a busy machine, whatever the file): the file
  // was decoded to its end all the same.
  const bool allEnded = std::all_of(sinks.begin(), sinks.end(),
                                    [&](const std::string& sink) { return ended.contains(sink); });
  const bool finished = run.status == 0 || (run.status == 124 && allEnded);
  decoding.ok = finished && run.out.find("ERROR") == std::string::npos;
  if (!decoding.ok) {
    decoding.error =
        "gst-launch-1.0 exited with status " + std::to_string(run.status) + ": " + run.out;
  }
  return decoding;
}

MkvIdentification MkvmergeIdentify(const std::string& file) {
  // Exit status 1 means warnings and 2 errors; either way the
  // identification is printed.
  const RunResult run = Run({"mkvmerge", "-J", file});
  MkvIdentification identification;
  const std::optional<Json> json = JsonParser(run.out).Parse();
  if (!json) {
    return identification;
  }
  identification.ran = true;
  const Json& container = (*json)["container"];
  identification.recognized = container["recognized"].Bool();
  identification.supported = container["supported"].Bool();
  identification.containerType = container["type"].String();
  for (const Json& track : (*json)["tracks"].Items()) {
    const Json& properties = track["properties"];
    identification.tracks.push_back(
        {track["type"].String(), track["codec"].String(), properties["pixel_dimensions"].String(),
         properties["display_dimensions"].String(),
         static_cast<int>(properties["audio_channels"].Number()),
         static_cast<int>(properties["audio_sampling_frequency"].Number())});
  }
  for (const Json& attachment : (*json)["attachments"].Items()) {
    identification.attachments.push_back({attachment["file_name"].String(),
                                          attachment["content_type"].String(),
                                          static_cast<long>(attachment["size"].Number())});
  }
  for (const Json& error : (*json)["errors"].Items()) {
    identification.errors.push_back(error.String());
  }
  for (const Json& warning : (*json)["warnings"].Items()) {
    identification.warnings.push_back(warning.String());
  }
  return identification;
}

// Unlike mkvmerge's, this output is parsed only when the tool exits with status 0.
MediaInfoReport MediaInfo(const std::string& file) {
  const RunResult run = Run({"mediainfo", "--Output=JSON", file});
  MediaInfoReport report;
  const std::optional<Json> json = run.status == 0 ? JsonParser(run.out).Parse() : std::nullopt;
  if (!json) {
    return report;
  }
  for (const Json& track : (*json)["media"]["track"].Items()) {
    MediaInfoTrack parsed;
    for (const auto& [key, value] : track.Members()) {
      // Nested objects and other values that are not strings are left out of the fields.
      if (std::holds_alternative<std::string>(value.value)) {
        parsed.fields[key] = value.String();
      }
    }
    const auto field = [&](const std::string& key) {
      const auto it = parsed.fields.find(key);
      return it == parsed.fields.end() ? std::string() : it->second;
    };
    parsed.type = field("@type");
    parsed.format = field("Format");
    parsed.duration = std::strtod(field("Duration").c_str(), nullptr);
    // Without a FrameCount the member keeps its initial value, whereas the other numbers become 0
    // when their field is absent.
    if (!field("FrameCount").empty()) {
      parsed.frameCount = std::strtol(field("FrameCount").c_str(), nullptr, 10);
    }
    parsed.displayAspectRatio = std::strtod(field("DisplayAspectRatio").c_str(), nullptr);
    parsed.pixelAspectRatio = std::strtod(field("PixelAspectRatio").c_str(), nullptr);
    parsed.width = ToInt(field("Width"));
    parsed.height = ToInt(field("Height"));
    parsed.frameRate = std::strtod(field("FrameRate").c_str(), nullptr);
    parsed.channels = ToInt(field("Channels"));
    report.tracks.push_back(std::move(parsed));
  }
  // The first track describes the file as a whole. If it names no format, the report fails even
  // though there are tracks.
  report.ok = !report.tracks.empty() && report.tracks.front().type == "General" &&
              !report.tracks.front().format.empty();
  return report;
}

// Collects what tsreport prints about each stream; the detail lines carry no PID, so they go to
// the stream whose heading came last.
TsReport TsBufferReport(const std::string& file) {
  const RunResult run = Run({"tsreport", "-b", file});
  TsReport report;
  // The PID is printed in hex and then in decimal, and the decimal one is captured: "PID 0100 (
  // 256)" gives 256.
  static const std::regex streamHeader(R"(^Stream \d+: PID [0-9a-f]+ \(\s*(\d+)\), (.*)$)");
  static const std::regex dtsBeforePcr(R"(^\s+### DTS < PCR \* (\d+)$)");
  static const std::regex streamBytes(R"(^\s+Stream: (\d+) bytes.*$)");
  bool sawProgram = false;
  for (const std::string& line : Lines(run.out)) {
    std::smatch match;
    if (line.starts_with("Program map")) {
      sawProgram = true;
    } else if (std::regex_match(line, match, streamHeader)) {
      report.streams.push_back({ToInt(match[1]), match[2]});
    } else if (!report.streams.empty() && std::regex_match(line, match, dtsBeforePcr)) {
      // The check for an empty list in this branch and the next skips detail lines ahead of the
      // first heading, where back() would be undefined.
      report.streams.back().dtsBeforePcr = std::strtol(match.str(1).c_str(), nullptr, 10);
    } else if (!report.streams.empty() && std::regex_match(line, match, streamBytes)) {
      report.streams.back().bytes = std::strtol(match.str(1).c_str(), nullptr, 10);
    }
  }
  report.ok = run.status == 0 && sawProgram && !report.streams.empty();
  return report;
}

std::vector<std::string> ExtraGstWarnings(const std::vector<GstWarning>& ours,
                                          const std::vector<GstWarning>& theirs) {
  std::set<std::string> known;
  for (const GstWarning& warning : theirs) {
    known.insert(warning.where);
  }
  std::vector<std::string> extra;
  for (const GstWarning& warning : ours) {
    if (!known.contains(warning.where)) {
      extra.push_back(warning.where + ": " + warning.message);
    }
  }
  return extra;
}

namespace {

std::vector<std::string> WithoutName(std::vector<std::string> messages, const std::string& file) {
  for (std::string& message : messages) {
    for (size_t at; !file.empty() && (at = message.find(file)) != std::string::npos;) {
      message.replace(at, file.size(), "FILE");
    }
  }
  return messages;
}

}  // namespace

std::vector<std::string> ExtraMessages(const std::vector<std::string>& ours,
                                       const std::string& ourFile,
                                       const std::vector<std::string>& theirs,
                                       const std::string& theirFile) {
  const std::vector<std::string> known = WithoutName(theirs, theirFile);
  std::vector<std::string> extra;
  for (const std::string& message : WithoutName(ours, ourFile)) {
    if (std::find(known.begin(), known.end(), message) == known.end()) {
      extra.push_back(message);
    }
  }
  return extra;
}

namespace {

// Reads an EBML variable-length number at `at`: an element ID keeps its
// length marker, a size loses it. Returns its length in bytes, 0 on error.
size_t ReadVint(const std::string& data, size_t at, bool keepMarker, uint64_t& value) {
  if (at >= data.size()) {
    return 0;
  }
  const auto first = static_cast<uint8_t>(data[at]);
  size_t length = 1;
  while (length <= 8 && (first & (0x80 >> (length - 1))) == 0) {
    ++length;
  }
  if (length > 8 || at + length > data.size()) {
    return 0;
  }
  value = keepMarker ? first : (first & (0xFFu >> length));
  for (size_t i = 1; i < length; ++i) {
    value = (value << 8) | static_cast<uint8_t>(data[at + i]);
  }
  return length;
}

// Counts the CRC-32 elements among the children of the master element
// whose content is data[begin, end), going into segments and clusters.
int CountChecksums(const std::string& data, size_t begin, size_t end, int depth) {
  constexpr uint64_t kSegment = 0x18538067;
  constexpr uint64_t kCluster = 0x1F43B675;
  constexpr uint64_t kCrc32 = 0xBF;
  int count = 0;
  for (size_t at = begin; at < end;) {
    uint64_t id = 0;
    uint64_t size = 0;
    const size_t idLength = ReadVint(data, at, true, id);
    const size_t sizeLength = idLength == 0 ? 0 : ReadVint(data, at + idLength, false, size);
    if (sizeLength == 0) {
      return -1;
    }
    const size_t content = at + idLength + sizeLength;
    const size_t next = size > end - std::min(end, content) ? end : content + size;
    if (id == kCrc32) {
      ++count;
    } else if ((id == kSegment || id == kCluster) && depth < 2) {
      const int inner = CountChecksums(data, content, next, depth + 1);
      if (inner < 0) {
        return -1;
      }
      count += inner;
    }
    at = next;
  }
  return count;
}

}  // namespace

int MatroskaChecksums(const std::string& file) {
  const std::string data = ReadFile(file);
  if (data.size() < 4 || data.compare(0, 4, "\x1A\x45\xDF\xA3") != 0) {
    return -1;
  }
  return CountChecksums(data, 0, data.size(), 0);
}

}  // namespace testing_support
