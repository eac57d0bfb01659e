// Fields of the media file formats, read and written byte by byte.
#pragma once

#include <cstdint>

namespace kyr::media {

inline uint32_t LoadLE16(const uint8_t *p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t LoadLE32(const uint8_t *p) { return LoadLE16(p) | LoadLE16(p + 2) << 16; }
inline uint32_t LoadBE16(const uint8_t *p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }
inline uint32_t LoadBE32(const uint8_t *p) { return LoadBE16(p) << 16 | LoadBE16(p + 2); }
inline void StoreLE16(uint8_t *p, uint32_t v) { p[0] = uint8_t(v), p[1] = uint8_t(v >> 8); }
inline void StoreLE32(uint8_t *p, uint32_t v) { StoreLE16(p, v), StoreLE16(p + 2, v >> 16); }

}  // namespace kyr::media
