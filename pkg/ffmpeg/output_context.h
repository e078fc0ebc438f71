// The owning handle of an output context: streams, the output's I/O,
// header, packets and trailer, metadata and chapters. Move-only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.h"
#include "format_context.h"
#include "output_format.h"
#include "stream.h"
#include "types.h"

namespace ffmpeg {

// A format context created for writing one container. Owns the context and,
// once OpenOutput succeeded, the output's I/O; Free or destruction closes and
// releases both but writes no trailer, so call WriteTrailer first (before a
// header was written, they leave the file as a failed WriteHeader does).
class OutputFormatContext : public FormatContext {
 public:
  // An empty handle.
  OutputFormatContext() = default;

  // Adds a stream, numbered from 0 in the order added; the context owns it
  // and the view is valid until the context is freed. `codec` is passed to
  // the library, which currently ignores it. ErrInvalidOutput for an empty
  // handle, ErrInvalidCodec when the library made no stream.
  [[nodiscard]] Result<Stream> AddStream(std::optional<Codec> codec = std::nullopt);
  // Adds an attachment, a file that the container carries beside its
  // streams (Matroska's attachments): `data` under the name `filename`, of
  // MIME type `mimeType`. The writer stores it with the header; it takes no
  // packets. ErrInvalidOutput for an empty handle, ErrInvalidCodec when
  // the library made no stream, or the library's failure to copy the data.
  [[nodiscard]] Result<Stream> AddAttachment(std::string_view filename, std::string_view mimeType,
                                             std::span<const uint8_t> data);
  // Opens the output's I/O for writing; the context owns the I/O. A local
  // file (a plain path or a file: URL naming a regular file or nothing yet)
  // is not written at its name: a new file in the same directory, without a
  // name where the file system allows it (else ".NAME.muxferry-PID-XXXXXXXX",
  // which a later run to the name removes once its process is gone),
  // receives the output, and WriteTrailer puts it in the name's place once
  // it is finished; until then the name keeps what it had, and a context
  // freed or closed (CloseOutput) first removes the new file. A file it
  // replaces hands on its owner, group, ACLs and extended attributes, and
  // its permission bits less set-ID and sticky bits. The file is written
  // in place where the rename could not keep that, could not replace the
  // name (a bind-mounted file, another's file in a sticky directory), where
  // the directory takes no new file, and behind a symbolic link, which the
  // kernel follows with its protections: it is opened without being
  // truncated, and the header goes to memory until WriteHeader has
  // succeeded. Other outputs (pipes, devices, links into /dev or /proc,
  // network URLs) are opened as they are, an existing file replaced at
  // once. Muxers that open their own files (image sequences) get no I/O of
  // their own. ErrInvalidOutput for an empty handle.
  [[nodiscard]] Error OpenOutput(std::string_view url);
  // Writes the container header; the muxer may change stream time bases.
  // For a local file (see OpenOutput) the header is written to the file
  // only when the writer has accepted it; when it fails, or the file cannot
  // take it, the file is removed if OpenOutput created it, and an existing
  // file is left as it was unless the failure came while writing to it.
  // ErrInvalidOutput for an empty handle.
  [[nodiscard]] Error WriteHeader();
  // Flushes interleaved packets and writes the container trailer, then puts
  // a finished output in its place: an output written beside its name (see
  // OpenOutput) is synced when it replaces a file, given its name, and the
  // directory synced after. On failure the name keeps what it had and the
  // new file is removed (see LeftBehind). ErrInvalidOutput for an empty
  // handle, and for an output without a file to write to (see WritePacket).
  [[nodiscard]] Error WriteTrailer() { return WriteTrailer(nullptr); }
  // Decides whether a finished file is put in its place; gets a path that
  // reads it.
  using KeepFinished = std::function<bool(const std::string& path)>;
  // WriteTrailer that first asks `keep`, for a local file (see OpenOutput),
  // whether the finished file is to be put in its place: when it says no,
  // the output is closed as CloseOutput closes it, which leaves the name as
  // it was and removes the new file, and `*kept` (if given) becomes false.
  [[nodiscard]] Error WriteTrailer(const KeepFinished& keep, bool* kept = nullptr);
  // Writes every packet the interleaving writer holds, then has a writer
  // that gathers packets (MPEG-TS gathers audio frames into one PES packet)
  // write what it has gathered, so that the next packet begins anew. Writers
  // that gather nothing only write what was held. ErrInvalidOutput for an
  // empty handle, and for an output without a file to write to (see
  // WritePacket).
  [[nodiscard]] Error WriteGathered();
  // Returns true when the output is written beside a file that WriteTrailer
  // would replace.
  [[nodiscard]] bool ReplacesExistingFile() const;
  // Returns the path of a finished output that a failed WriteTrailer could
  // neither put in its place nor remove; empty otherwise.
  [[nodiscard]] std::string LeftBehind() const;
  // Returns true once the output's I/O has failed (a full disk, a device
  // error, a pipe whose reader went away): every later write fails too.
  [[nodiscard]] bool OutputFailed() const;
  // Sets the muxing delay in microseconds, by which a writer that paces
  // packets may send them ahead of their decoding time: the MPEG-TS writer
  // then does so and gathers small audio frames into larger PES packets
  // (and starts its timestamps later by twice the delay). Writers that do
  // not pace packets ignore it. Before WriteHeader. ErrInvalidOutput for an
  // empty handle or a delay out of the library's range.
  [[nodiscard]] Error SetMaxDelay(int64_t microseconds);
  // Sets an option of the container's writer (the muxer's private options,
  // as `ffmpeg -h muxer=NAME` lists them), before WriteHeader.
  // ErrInvalidOutput for an empty handle; the library's failure for an
  // option the writer does not have or a value it does not take.
  [[nodiscard]] Error SetWriterOption(std::string_view name, std::string_view value);
  // The delay SetMaxDelay stored; -1 (the library's "none") for an empty
  // handle.
  [[nodiscard]] int64_t MaxDelay() const;
  // Returns the position of the output's I/O, which is the number of bytes
  // written so far (those still in its buffer included) until a muxer seeks
  // back to fill in a size; 0 when no I/O is open (before OpenOutput, after
  // CloseOutput, muxers that open their own files) or for an empty handle.
  [[nodiscard]] int64_t BytesWritten() const;
  // Closes the output's I/O now, reporting a failed final flush, and keeps
  // the context. Before a header was written to a local file, the file is
  // left as WriteHeader leaves it after a failure. ErrInvalidOutput for an
  // empty handle; no error when no I/O is open.
  [[nodiscard]] Error CloseOutput();

  // ---- Container metadata and chapters (before WriteHeader) ----

  // Adds every container metadata tag of `from`, replacing tags of the
  // same key. ErrInvalidOutput for an empty handle, ErrInvalidInput for an
  // empty `from`.
  [[nodiscard]] Error CopyMetadataFrom(const FormatContext& from);
  // Stores one container metadata tag, replacing one of the same key.
  // ErrInvalidOutput for an empty handle.
  [[nodiscard]] Error SetMetadata(std::string_view key, std::string_view value);
  // Removes a container metadata tag; a missing tag is no error.
  // ErrInvalidOutput for an empty handle.
  [[nodiscard]] Error DeleteMetadata(std::string_view key);
  // Appends copies of the chapters of `from`: id, time base, start and end
  // (in that time base) and metadata. Each chapter goes in whole or not at
  // all; on a failure the chapters copied so far stay. Sentinels as for
  // CopyMetadataFrom.
  [[nodiscard]] Error CopyChaptersFrom(const FormatContext& from);
  // Moves every chapter's start and end by `amount` ticks of `timeBase`
  // (negative: earlier), converted to each chapter's own time base; times
  // that would fall before 0 become 0. ErrInvalidOutput for an empty
  // handle, ErrInvalidInput for a time base that is not positive.
  [[nodiscard]] Error ShiftChapters(int64_t amount, Rational timeBase);

 private:
  friend Result<OutputFormatContext> AllocOutputContext(std::string_view url,
                                                        std::optional<OutputFormat> fmt);
  explicit OutputFormatContext(AVFormatContext* ptr) : FormatContext(ptr) {}
};

// Creates an output context for `fmt`, or for the format that `url`'s name
// suggests when `fmt` is absent or empty. Nothing is opened yet. On success
// the returned handle owns the context; on failure it is empty and `err`
// holds the library's failure.
[[nodiscard]] Result<OutputFormatContext> AllocOutputContext(std::string_view url,
                                                             std::optional<OutputFormat> fmt);

}  // namespace ffmpeg
