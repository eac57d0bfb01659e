// An owned Huffman encoder for tests.
#pragma once

#include "kyrhuff.h"

#include <memory>

namespace kyrtest {

struct HuffDeleter {
  void operator()(Huff *h) const { HuffClose(h); }
};
using HuffPtr = std::unique_ptr<Huff, HuffDeleter>;

}  // namespace kyrtest
