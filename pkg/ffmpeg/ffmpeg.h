// Handles over the library's format contexts, output formats, streams and
// codec parameters. Owning handles (FormatContext, OutputFormatContext) are
// move-only and release their object in Free or on destruction; views
// (OutputFormat, Stream, CodecParameters) are plain pointers that own nothing
// and must not outlive the context they point into.
#pragma once

// One header per handle; this one brings them all, as it always has.
#include "codec.h"
#include "errors.h"
#include "format_context.h"
#include "output_context.h"
#include "output_format.h"
#include "stream.h"
#include "types.h"
