// Linked into the tool only with mimalloc, whose realloc this replaces for
// the whole process, the libraries' calls included.

#include <mimalloc.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// Blocks from this size on grow with room to spare.
constexpr std::size_t kLargeBlock = std::size_t{1} << 20;

}  // namespace

// Grows a large block that has to move to half as large again as asked. The
// libraries grow some arrays a small step at a time (av_fast_realloc adds a
// sixteenth): a Matroska header's track list, an index. glibc's realloc
// extends such a block in place (mremap); mimalloc's copies it to a new
// block at every step, so that a header declaring a million tracks copied a
// 2 GB array sixteen times over, at ten times the library's own cost.
// mi_realloc keeps a block that the new size still fits, so the steps after
// a move land in its room, and the bytes copied stay within three times the
// final size, whatever the step.
extern "C" void* realloc(void* block, std::size_t size) noexcept {
  if (block == nullptr || size < kLargeBlock) {
    return mi_realloc(block, size);
  }
  const std::size_t usable = mi_usable_size(block);
  if (size <= usable || size > SIZE_MAX / 3 * 2) {
    return mi_realloc(block, size);
  }
  void* moved = mi_malloc(size + size / 2);
  if (moved == nullptr) {
    return mi_realloc(block, size);
  }
  std::memcpy(moved, block, usable);
  mi_free(block);
  return moved;
}
