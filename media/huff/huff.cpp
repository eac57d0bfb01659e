// Huff: the two-pass Huffman encoder and its tree writer.
#include "kyrhuff.h"

#include "media/huff/huff_tree.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

// Two-pass Huffman coding of bytes or 16-bit words. The first pass counts values with HuffAddStat;
// HuffStartEncode then builds a tree, writes it to the output and turns the count table into a
// code table, so HuffEncode can write the values in the second pass. A word encoder owns two byte
// encoders, which code the low and high halves of its tree's leaves, and it can also code a repeat
// of one of the last three values through an escape symbol. HuffInitStats has to come before
// counting for another tree, because codes have replaced the counts.
static_assert(offsetof(Huff, coded) == 0 && offsetof(Huff, bits_written) == 4);
static_assert(offsetof(Huff, output) == 8 && offsetof(Huff, low) == 16 && offsetof(Huff, high) == 24);
static_assert(offsetof(Huff, recent) == 32 && offsetof(Huff, escapes) == 44);
static_assert(offsetof(Huff, codes) == 56 && offsetof(Huff, lengths) == 64);
static_assert(offsetof(Huff, has_counts) == 72 && offsetof(Huff, too_deep) == 73);

namespace {

using kyr::HuffTree;
using kyr::kHuffNode;

constexpr uint32_t kByteSymbols = 256;
constexpr uint32_t kWordSymbols = 65536;
// The reader's limit on the distance from a node to its right child.
constexpr uint64_t kLargestSubtreeBits = 524280;

// The low pointer doubles as the kind marker, so a word encoder counts as a byte encoder until
// HuffOpen has attached its low half.
bool IsWordEncoder(const Huff *h) { return h->low != nullptr; }
uint32_t Symbols(const Huff *h) { return IsWordEncoder(h) ? kWordSymbols : kByteSymbols; }

// The recent-value rule of both passes, which the reader follows too.
void HuffNoteRecent(Huff *h, uint32_t v) {
  // A plain shift, not a move to front: from {5, 3, 9}, the value 3 gives {3, 5, 3} and drops 9.
  // Counting and encoding have to share this exact rule so that slots mean the same in both.
  if (v == h->recent[0]) return;
  h->recent[2] = h->recent[1];
  h->recent[1] = h->recent[0];
  h->recent[0] = v;
}

Huff *OpenEncoder(bool byte_values) {
  Huff *h = static_cast<Huff *>(kyrmalloc(sizeof(Huff)));
  if (!h) return nullptr;
  std::memset(h, 0, sizeof(Huff));
  const uint32_t symbols = byte_values ? kByteSymbols : kWordSymbols;
  // One block holds a length byte per symbol, then a 32-bit code per symbol, so freeing lengths
  // frees codes too. Both symbol counts are multiples of 4, which keeps the codes aligned.
  uint8_t *tables = static_cast<uint8_t *>(kyrmalloc(symbols * 5));
  if (!tables) {
    kyrfree(h);
    return nullptr;
  }
  std::memset(tables, HUFF_NO_CODE, symbols);
  std::memset(tables + symbols, 0, symbols * 4);
  h->lengths = tables;
  h->codes = reinterpret_cast<uint32_t *>(tables + symbols);
  return h;
}

void ForgetCodes(Huff *h) { std::memset(h->lengths, HUFF_NO_CODE, Symbols(h)); }

// Gives each leaf its path from the root, first branch in bit 0. Stops below
// the deepest allowed level, so the walk is at most that deep.
void HuffAssignCodes(Huff *h, const HuffTree &tree, uint32_t ref, uint32_t depth, uint32_t code) {
  if (ref < kHuffNode) {
    h->lengths[ref] = static_cast<uint8_t>(depth);
    h->codes[ref] = code;
    return;
  }
  // Leaves are handled above, so a leaf exactly at the limit is still accepted; only a node there
  // fails.
  if (depth == HUFF_MAX_CODE_BITS) {
    h->too_deep = 1;
    return;
  }
  const uint32_t k = ref - kHuffNode;
  HuffAssignCodes(h, tree, tree.zero[k], depth + 1, code);
  // Taking one, zero, one from the root sets bits 0 and 2: code 5, length 3.
  HuffAssignCodes(h, tree, tree.one[k], depth + 1, code | 1u << depth);
}

// 8 per internal node of the subtree (codes are assigned, so it is shallow).
uint64_t HuffSubtreeBits(const HuffTree &tree, uint32_t ref) {
  if (ref < kHuffNode) return 0;
  const uint32_t k = ref - kHuffNode;
  return 8 + HuffSubtreeBits(tree, tree.zero[k]) + HuffSubtreeBits(tree, tree.one[k]);
}

bool HuffTreeTooBig(const HuffTree &tree) {
  // Following only the 1-side is enough: any other node lies inside a 0-side subtree already
  // measured here, and its own subtrees are smaller still.
  for (uint32_t ref = tree.root; ref >= kHuffNode; ref = tree.one[ref - kHuffNode])
    if (HuffSubtreeBits(tree, tree.zero[ref - kHuffNode]) > kLargestSubtreeBits) return true;
  return false;
}

void WriteLeaf(Huff *h, uint32_t value) {
  if (IsWordEncoder(h)) {
    // Needs the byte encoders' codes, so WriteByteTrees has to run before any leaf of a word tree
    // is written.
    HuffEncode(h->low, value & 0xFF);
    HuffEncode(h->high, value >> 8);
  } else {
    KYRFilePutBits(h->output, value, 8);
  }
}

void HuffWriteTree(Huff *h, const HuffTree &tree, uint32_t node) {
  const uint32_t k = node - kHuffNode;
  for (uint32_t child : {tree.zero[k], tree.one[k]}) {
    if (child >= kHuffNode) {
      KYRFilePutBits(h->output, 1, 1);
      HuffWriteTree(h, tree, child);
    } else {
      KYRFilePutBits(h->output, 0, 1);
      WriteLeaf(h, child);
    }
  }
  h->bits_written += 8;
}

// The smallest three symbols without a count, in rising order; false when
// there are fewer than three.
bool FindEscapes(const Huff *h, uint32_t escapes[3]) {
  uint32_t v = 0;
  for (int i = 0; i < 3; ++i, ++v) {
    while (v < kWordSymbols && h->codes[v]) ++v;
    if (v == kWordSymbols) return false;
    escapes[i] = v;
  }
  return true;
}

int32_t StartEncode(Huff *h, uint8_t *work);

// The byte trees of the listed symbols' low and high bytes.
bool WriteByteTrees(Huff *h, uint8_t *byte_work) {
  HuffInitStats(h->low);
  HuffInitStats(h->high);
  for (uint32_t v = 0; v < kWordSymbols; ++v) {
    // codes still holds counts here. Each listed symbol is added once whatever its count, since
    // its leaf is written once.
    if (!h->codes[v]) continue;
    HuffAddStat(h->low, v & 0xFF);
    HuffAddStat(h->high, v >> 8);
  }
  return StartEncode(h->low, byte_work) >= 0 && StartEncode(h->high, byte_work) >= 0;
}

void WriteEscapes(Huff *h) {
  for (uint32_t e : h->escapes) KYRFilePutBits(h->output, e, 16);
}

int32_t Fail(Huff *h) {
  ForgetCodes(h);
  return -1;
}

// The build; `work` holds the tree work of this encoder's size and, for a
// 16-bit encoder, that of a byte tree after it.
int32_t StartEncode(Huff *h, uint8_t *work) {
  h->too_deep = 0;
  h->recent[0] = h->recent[1] = h->recent[2] = 0;
  if (!h->has_counts) {
    KYRFilePutBits(h->output, 0, 1);
    return 12;
  }
  const bool word = IsWordEncoder(h);
  uint32_t escapes[3];
  if (word && !FindEscapes(h, escapes)) return Fail(h);
  KYRFilePutBits(h->output, 1, 1);
  if (word) {
    for (int i = 0; i < 3; ++i) {
      // Until now escapes[i] counted hits on recent slot i; from here it names the symbol standing
      // for that slot. With 7 the smallest unused symbol and enough hits on slot 0, codes[7] takes
      // that hit count and escapes[0] becomes 7. A slot with too few hits gets no leaf, so its
      // escape has no code.
      if (h->escapes[i] > HUFF_ESCAPE_MIN_USES) h->codes[escapes[i]] = h->escapes[i];
      h->escapes[i] = escapes[i];
    }
  }
  const uint32_t symbols = Symbols(h);
  HuffTree tree;
  kyr::HuffMakeTree(h->codes, symbols, work, &tree);
  ForgetCodes(h);
  // Has to precede HuffAssignCodes, which overwrites the counts read here. The byte builds use the
  // area behind this tree's own, because the tree's child arrays still live in work.
  if (word && !WriteByteTrees(h, work + kyr::HuffTreeWorkBytes(symbols))) return Fail(h);

  if (tree.root < kHuffNode) {
    // A lone symbol needs no bits: its length of 0 still passes the limit check in HuffEncode.
    h->lengths[tree.root] = 0;
    h->codes[tree.root] = 0;
    if (word) WriteEscapes(h);
    KYRFilePutBits(h->output, 0, 1);
    WriteLeaf(h, tree.root);
    KYRFilePutBits(h->output, 0, 1);
    return 20;
  }
  HuffAssignCodes(h, tree, tree.root, 0, 0);
  if (h->too_deep) return Fail(h);
  if (word) WriteEscapes(h);
  KYRFilePutBits(h->output, 1, 1);
  if (HuffTreeTooBig(tree)) return Fail(h);
  h->bits_written = 0;
  HuffWriteTree(h, tree, tree.root);
  KYRFilePutBits(h->output, 0, 1);
  const int32_t size = static_cast<int32_t>(16 + h->bits_written);
  // The count served to size the tree; from here it measures coded values.
  h->bits_written = 0;
  h->coded = 0;
  return size;
}

}  // namespace

KYR_API Huff *HuffOpen(uint32_t kind) {
  // Only the low 8 bits choose, so a kind of 256 opens a word encoder.
  const bool byte_values = (kind & 0xFF) != 0;
  Huff *h = OpenEncoder(byte_values);
  if (!h || byte_values) return h;
  h->low = OpenEncoder(true);
  h->high = h->low ? OpenEncoder(true) : nullptr;
  if (!h->high) {
    HuffClose(h);
    return nullptr;
  }
  return h;
}

KYR_API void HuffSetOutput(Huff *h, KYRFile *file) {
  if (!h) return;
  h->output = file;
  if (h->low) h->low->output = file;
  if (h->high) h->high->output = file;
}

KYR_API void HuffClose(Huff *h) {
  if (!h) return;
  HuffClose(h->low);
  HuffClose(h->high);
  kyrfree(h->lengths);
  kyrfree(h);
}

KYR_API void HuffInitStats(Huff *h) {
  if (!h) return;
  std::memset(h->codes, 0, Symbols(h) * 4);
  h->has_counts = 0;
  std::memset(h->recent, 0, sizeof h->recent);
  std::memset(h->escapes, 0, sizeof h->escapes);
}

KYR_API void HuffInitLasts(Huff *h) {
  if (h) std::memset(h->recent, 0, sizeof h->recent);
}

KYR_API void HuffAddStat(Huff *h, uint32_t value) {
  if (!h) return;
  h->has_counts = 1;
  if (!IsWordEncoder(h)) {
    ++h->codes[value & 0xFF];
    return;
  }
  const uint32_t v = value & 0xFFFF;
  int slot = 0;
  while (slot < 3 && v != h->recent[slot]) ++slot;
  if (slot < 3) {
    ++h->escapes[slot];
    // A repeat still needs a count of its own, so that the value has a code if the escape gets
    // none and is not itself picked as an escape. The recent slots start at 0, so a first value of
    // 0 already lands here.
    if (!h->codes[v]) h->codes[v] = 1;
  } else {
    ++h->codes[v];
  }
  HuffNoteRecent(h, v);
}

KYR_API int32_t HuffStartEncode(Huff *h) {
  if (!h) return -1;
  uint64_t bytes = kyr::HuffTreeWorkBytes(Symbols(h));
  if (IsWordEncoder(h)) bytes += kyr::HuffTreeWorkBytes(kByteSymbols);
  uint8_t *work = nullptr;
  if (h->has_counts) {
    work = static_cast<uint8_t *>(kyrmalloc(static_cast<uint32_t>(bytes)));
    if (!work) return Fail(h);
  }
  const int32_t answer = StartEncode(h, work);
  kyrfree(work);
  return answer;
}

KYR_API void HuffEncode(Huff *h, uint32_t value) {
  if (!h) return;
  if (!IsWordEncoder(h)) {
    const uint32_t v = value & 0xFF;
    const uint32_t length = h->lengths[v];
    // A symbol the tree did not list, or any symbol after a failed build, is dropped without
    // writing or counting.
    if (length > HUFF_MAX_CODE_BITS) return;
    ++h->coded;
    h->bits_written += length;
    KYRFilePutBits(h->output, h->codes[v], length);
    return;
  }
  const uint32_t v = value & 0xFFFF;
  uint32_t code = h->codes[v];
  uint32_t length = h->lengths[v];
  for (int i = 0; i < 3; ++i) {
    const uint32_t e = h->escapes[i];
    // The first matching slot with a strictly shorter code wins, even if a later one is shorter
    // still. With 9 bits for the value and 4 for the escape, 4 are written.
    if (v == h->recent[i] && h->lengths[e] < length) {
      code = h->codes[e];
      length = h->lengths[e];
      break;
    }
  }
  if (length > HUFF_MAX_CODE_BITS) return;
  HuffNoteRecent(h, v);
  h->coded += 2;
  h->bits_written += length;
  KYRFilePutBits(h->output, code, length);
}
