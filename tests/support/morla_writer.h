// Test-only writers of Morlane trees, tree blocks and sound chunk framing,
// built from the format's description (trees in preorder, a 1 bit per
// internal node, a 0 bit and the value per leaf, a final 0 bit), so that the
// readers are not checked against themselves and tests can write what the
// encoder never does. Header-only for the benchmarks.
#pragma once

#include "support/plane_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <queue>
#include <string>
#include <utility>
#include <vector>

namespace kyrtest {

// A code tree: node 0 is the root; no nodes means the tree is absent.
struct MorlaCodeTree {
  struct Node {
    bool leaf = true;
    uint32_t value = 0;
    int child[2] = {-1, -1};  // 0-side (next in preorder), 1-side
  };
  std::vector<Node> nodes;
  std::map<uint32_t, std::string> codes;  // leaf value -> its bits from the root

  bool Present() const { return !nodes.empty(); }
  size_t NodeCount() const { return nodes.size(); }

  void Code(BitWriter &w, uint32_t value) const { w.Codeword(codes.at(value).c_str()); }

  // Preorder: 1 and both children for a node, 0 and `leaf` for a leaf.
  void PutNodes(BitWriter &w, const std::function<void(BitWriter &, uint32_t)> &leaf) const {
    std::vector<int> stack{0};
    while (!stack.empty()) {
      const Node &n = nodes[stack.back()];
      stack.pop_back();
      w.Bit(n.leaf ? 0 : 1);
      if (n.leaf) {
        leaf(w, n.value);
      } else {
        stack.push_back(n.child[1]);
        stack.push_back(n.child[0]);
      }
    }
  }

  void FillCodes() {
    codes.clear();
    std::vector<std::pair<int, std::string>> stack{{0, ""}};
    while (!stack.empty()) {
      auto [i, path] = stack.back();
      stack.pop_back();
      if (nodes[i].leaf) {
        codes[nodes[i].value] = path;
      } else {
        stack.push_back({nodes[i].child[1], path + "1"});
        stack.push_back({nodes[i].child[0], path + "0"});
      }
    }
  }
};

// From explicit codes ("0", "10", "11" ...) that form a full prefix tree;
// a single leaf has the empty code.
inline MorlaCodeTree TreeFromCodes(const std::vector<std::pair<std::string, uint32_t>> &leaves) {
  MorlaCodeTree t;
  if (leaves.empty()) return t;
  t.nodes.emplace_back();
  for (const auto &[code, value] : leaves) {
    int at = 0;
    for (char c : code) {
      t.nodes[at].leaf = false;
      const int side = c == '1';
      if (t.nodes[at].child[side] < 0) {
        t.nodes[at].child[side] = static_cast<int>(t.nodes.size());
        t.nodes.emplace_back();
      }
      at = t.nodes[at].child[side];
    }
    t.nodes[at].value = value;
  }
  t.FillCodes();
  return t;
}

// Huffman codes for counts indexed by value: absent without counts, one
// leaf of empty code for a single symbol.
inline MorlaCodeTree TreeFromCounts(const std::vector<uint64_t> &counts) {
  MorlaCodeTree t;
  using Item = std::pair<uint64_t, int>;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> queue;
  for (size_t v = 0; v < counts.size(); ++v) {
    if (!counts[v]) continue;
    MorlaCodeTree::Node n;
    n.value = static_cast<uint32_t>(v);
    queue.push({counts[v], static_cast<int>(t.nodes.size())});
    t.nodes.push_back(n);
  }
  if (t.nodes.empty()) return t;
  while (queue.size() > 1) {
    const Item a = queue.top();
    queue.pop();
    const Item b = queue.top();
    queue.pop();
    MorlaCodeTree::Node n;
    n.leaf = false;
    n.child[0] = a.second;
    n.child[1] = b.second;
    queue.push({a.first + b.first, static_cast<int>(t.nodes.size())});
    t.nodes.push_back(n);
  }
  // The root goes first: swap it with node 0.
  const int root = queue.top().second;
  std::swap(t.nodes[0], t.nodes[root]);
  for (auto &n : t.nodes)
    for (int &c : n.child)
      if (c == 0)
        c = root;
      else if (c == root)
        c = 0;
  t.FillCodes();
  return t;
}

// An 8-bit tree: the presence bit, the nodes, the final 0 bit.
inline void PutByteTree(BitWriter &w, const MorlaCodeTree &t) {
  w.Bit(t.Present());
  if (!t.Present()) return;
  t.PutNodes(w, [](BitWriter &out, uint32_t v) { out.Put(v, 8); });
  w.Bit(0);
}

// A 16-bit tree: its leaves' values are coded with the low-byte and the
// high-byte trees (an absent byte tree codes nothing: the byte must be 0).
struct MorlaWordTree {
  MorlaCodeTree low, high, big;
  std::array<uint32_t, 3> escape = {0, 0, 0};

  // The node-array size a header declares: nodes and three spare words.
  uint32_t NodeArraySize() const { return static_cast<uint32_t>(4 * big.NodeCount() + 12); }
};

inline void PutValue(BitWriter &w, const MorlaWordTree &t, uint32_t value) {
  if (t.low.Present()) t.low.Code(w, value & 0xFF);
  if (t.high.Present()) t.high.Code(w, value >> 8);
}

inline void PutWordTree(BitWriter &w, const MorlaWordTree &t) {
  w.Bit(1);
  PutByteTree(w, t.low);
  PutByteTree(w, t.high);
  for (uint32_t e : t.escape) w.Put(e, 16);
  t.big.PutNodes(w, [&t](BitWriter &out, uint32_t v) { PutValue(out, t, v); });
  w.Bit(0);
}

// Byte trees that can code every leaf value of `big` (balanced by count).
inline MorlaWordTree WordTree(MorlaCodeTree big, std::array<uint32_t, 3> escape) {
  MorlaWordTree t;
  std::vector<uint64_t> low(256), high(256);
  for (const auto &n : big.nodes)
    if (n.leaf) ++low[n.value & 0xFF], ++high[n.value >> 8];
  t.low = TreeFromCounts(low);
  t.high = TreeFromCounts(high);
  t.big = std::move(big);
  t.escape = escape;
  return t;
}

// A tree block of the four video trees (pattern, colour, full, type; an
// empty optional is an absent tree) with the sizes a header would declare.
struct MorlaTreeBlock {
  std::vector<uint8_t> bytes;
  std::array<uint32_t, 4> size = {12, 12, 12, 12};
};

inline MorlaTreeBlock MakeTreeBlock(const std::array<std::optional<MorlaWordTree>, 4> &trees) {
  MorlaTreeBlock block;
  BitWriter w;
  for (int t = 0; t < 4; ++t) {
    if (!trees[t]) {
      w.Bit(0);
      continue;
    }
    PutWordTree(w, *trees[t]);
    block.size[t] = trees[t]->NodeArraySize();
  }
  block.bytes = w.Bytes();
  return block;
}

inline void PutLE32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A raw chunk: the length word, the PCM, zero bytes to a multiple of 4.
inline std::vector<uint8_t> MakeRawChunk(const std::vector<uint8_t> &pcm) {
  std::vector<uint8_t> out;
  PutLE32(out, static_cast<uint32_t>(4 + (pcm.size() + 3) / 4 * 4));
  out.insert(out.end(), pcm.begin(), pcm.end());
  out.resize((out.size() + 3) / 4 * 4, 0);
  return out;
}

// A compressed chunk around a bitstream of whole 32-bit words: length,
// decoded count, the stream.
inline std::vector<uint8_t> ChunkFromBytes(uint32_t count, const std::vector<uint8_t> &payload) {
  std::vector<uint8_t> out;
  PutLE32(out, static_cast<uint32_t>(8 + payload.size()));
  PutLE32(out, count);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline std::vector<uint8_t> ChunkFromBits(uint32_t count, const BitWriter &bits) {
  return ChunkFromBytes(count, bits.Bytes());
}

}  // namespace kyrtest
