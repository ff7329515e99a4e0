// The block operations of FarMemory: string instructions over ES (and FS for
// a far source), in pieces that keep every offset below 64 KB.
#include "platform/dos/far_memory.h"

namespace pellum {
namespace {

uint32_t Piece(uint32_t bytes) {
  constexpr uint32_t kPiece = 0xFFF0;  // FarMemory's
  return bytes < kPiece ? bytes : kPiece;
}

// Each copies four bytes a step, then the rest a byte at a time: a string
// instruction costs per step, whatever it moves.

// FS:ESI far source, ES:EDI far destination.
void CopyFarToFar(uint16_t toSegment, uint32_t toOffset, uint16_t fromSegment, uint32_t fromOffset,
                  uint32_t bytes) {
  uint32_t words = bytes / 4;
  asm volatile(
      "movw %w4, %%fs\n\t"
      "movw %w3, %%es\n\t"
      "rep movsl %%fs:(%%esi), %%es:(%%edi)\n\t"
      "movl %5, %%ecx\n\t"
      "rep movsb %%fs:(%%esi), %%es:(%%edi)\n\t"
      "movw %%ds, %w3\n\t"
      "movw %w3, %%es"
      : "+D"(toOffset), "+S"(fromOffset), "+c"(words), "+r"(toSegment)
      : "rm"(fromSegment), "rm"(bytes % 4)
      : "memory");
}

void FillWords(uint16_t segment, uint32_t offset, uint32_t words, uint16_t value) {
  asm volatile(
      "movw %w2, %%es\n\t"
      "rep stosw\n\t"
      "movw %%ds, %w2\n\t"
      "movw %w2, %%es"
      : "+D"(offset), "+c"(words), "+r"(segment)
      : "a"(value)
      : "memory");
}

// ES:EDI, four bytes a step, then the rest.
void FillBytes(uint16_t segment, uint32_t offset, uint32_t bytes, uint8_t value) {
  uint32_t words = bytes / 4;
  asm volatile(
      "movw %w2, %%es\n\t"
      "rep stosl\n\t"
      "movl %4, %%ecx\n\t"
      "rep stosb\n\t"
      "movw %%ds, %w2\n\t"
      "movw %w2, %%es"
      : "+D"(offset), "+c"(words), "+r"(segment)
      : "a"(value * 0x01010101u), "rm"(bytes % 4)
      : "memory");
}

}  // namespace

void FarMemory::FillCells(uint32_t offset, uint32_t cells, uint8_t character, uint8_t attribute) {
  auto cell = static_cast<uint16_t>(character | (attribute << 8));
  while (cells > 0) {
    // Whole cells per piece, so a cell never straddles two pieces.
    uint32_t count = cells < kPiece / 2 ? cells : kPiece / 2;
    FillWords(SegmentOf(offset), OffsetOf(offset), count, cell);
    offset += count * 2;
    cells -= count;
  }
}

void FarMemory::Move(uint32_t to, uint32_t from, uint32_t bytes) {
  while (bytes > 0) {
    uint32_t count = Piece(bytes);
    CopyFarToFar(SegmentOf(to), OffsetOf(to), SegmentOf(from), OffsetOf(from), count);
    to += count;
    from += count;
    bytes -= count;
  }
}

void FarMemory::ReadPieces(uint32_t offset, void* out, uint32_t bytes) const {
  auto* to = static_cast<uint8_t*>(out);
  while (bytes > 0) {
    uint32_t count = Piece(bytes);
    CopyToNear(to, SegmentOf(offset), OffsetOf(offset), count);
    to += count;
    offset += count;
    bytes -= count;
  }
}

void FarMemory::WritePieces(uint32_t offset, const void* in, uint32_t bytes) {
  const auto* from = static_cast<const uint8_t*>(in);
  while (bytes > 0) {
    uint32_t count = Piece(bytes);
    CopyFromNear(SegmentOf(offset), OffsetOf(offset), from, count);
    from += count;
    offset += count;
    bytes -= count;
  }
}

bool FarMemory::EqualPieces(uint32_t offset, const void* in, uint32_t bytes) const {
  const auto* near = static_cast<const uint8_t*>(in);
  while (bytes > 0) {
    uint32_t count = Piece(bytes);
    if (!CompareWithNear(SegmentOf(offset), OffsetOf(offset), near, count)) return false;
    offset += count;
    near += count;
    bytes -= count;
  }
  return true;
}

void FarMemory::Fill(uint32_t offset, uint32_t bytes, uint8_t value) {
  while (bytes > 0) {
    uint32_t count = Piece(bytes);
    FillBytes(SegmentOf(offset), OffsetOf(offset), count, value);
    offset += count;
    bytes -= count;
  }
}

}  // namespace pellum
