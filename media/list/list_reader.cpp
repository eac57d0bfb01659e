#include "media/list/list_reader.h"

#include "media/list/list_line.h"
#include "util/strings.h"

#include <algorithm>

namespace kyr::media {

namespace {

// A whole line, any length, without its LF or CRLF (a lone CR stays). False
// at the end of the file with nothing read.
bool ReadWholeLine(KYRFile *f, std::string &line) {
  line.clear();
  if (KYRFileAtEnd(f)) return false;
  while (!KYRFileAtEnd(f)) {
    const char c = static_cast<char>(KYRFileGet8(f));
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// The number after '*' or '-': leading blanks and a sign allowed, the digits
// up to the first other character. *end is where it stopped.
int64_t SequenceNumber(const std::string &text, size_t from, size_t *end) {
  const char *start = text.c_str() + from;
  const char *stop;
  const int32_t value = ParseLong(start, &stop);
  *end = from + static_cast<size_t>(stop - start);
  return value;
}

std::string NextMember(ListState &state) {
  state.sequence_ran = true;
  const int64_t n = state.counter++;
  return SequenceMember(state.pattern, static_cast<uint64_t>(n));
}

}  // namespace

std::string SequenceMember(const std::string &pattern, uint64_t n) {
  std::string name = pattern;
  for (size_t i = name.size(); i-- > 0;) {
    if (name[i] != '?') continue;
    name[i] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  return name;
}

bool ReadListLine(ListState &state, ListSyntax syntax, std::string *name, int32_t *first,
                  int32_t *last) {
  *first = *last = 0;
  const bool repeating = state.repeat > 0;
  state.repeat = std::max(state.repeat - 1, -1);
  if (repeating) {
    *name = state.saved;
    *first = state.saved_first, *last = state.saved_last;
    return true;
  }
  if (state.counter < state.end) {
    *name = NextMember(state);
    return true;
  }
  const bool graphics = syntax == ListSyntax::Graphics;
  std::string raw;
  for (;;) {
    if (state.list) {
      ReadWholeLine(state.list, raw);
    } else {
      raw = state.own_name;
    }
    ListLine line = ParseListLine(raw);
    int64_t lo = line.has_first ? line.first : (graphics ? 1 : 0);
    int64_t hi = line.has_last ? line.last : (graphics ? kListLastDefault : 0);
    state.repeat = (line.has_repeat ? line.repeat : 0) - 1;
    if (line.comment) line.name.clear();
    // Nothing to repeat in a comment or an empty line.
    if (line.name.empty()) state.repeat = -1;
    state.repeat = std::max(state.repeat, -1);

    const size_t q = line.name.find('?');
    if (q != std::string::npos) {
      // A sequence repeats by its members, never by /L.
      state.repeat = -1;
      const size_t star = line.name.find('*', q);
      if (star != std::string::npos) {
        size_t at;
        const int64_t f = SequenceNumber(line.name, star + 1, &at);
        if (graphics) {
          lo += f - 1, hi += f - 1;
        } else {
          lo = hi = f;
        }
        const size_t dash = line.name.find('-', at);
        if (dash != std::string::npos) {
          const int64_t l = SequenceNumber(line.name, dash + 1, &at);
          if (!graphics || l < hi) hi = l;
        }
        line.name.resize(star);
      }
      state.pattern = line.name;
      state.counter = std::max<int64_t>(lo, 0);
      state.end = hi == 0 ? 0 : hi + 1;
      if (state.list || !state.sequence_ran) {
        *name = NextMember(state);
        return true;
      }
      // A sequence given as the name has run: this is its end, and reading
      // on starts it again, as a list file starts again after its end.
      state.sequence_ran = false;
      name->clear();
      return false;
    }

    if (graphics && lo == 1 && hi == kListLastDefault) lo = hi = 0;
    if (line.name.empty() && state.list && !KYRFileAtEnd(state.list)) continue;
    if (line.name.empty() && state.list) KYRFileSetPos(state.list, 0);
    *first = Clamp32(lo), *last = Clamp32(hi);
    if (state.repeat > 0) {
      state.saved = line.name;
      state.saved_first = *first, state.saved_last = *last;
    }
    *name = std::move(line.name);
    return false;
  }
}

void RewindList(ListState &state) {
  if (state.list) KYRFileSetPos(state.list, 0);
  state.counter = state.end = 0;
  state.sequence_ran = false;
  state.repeat = -1;
}

}  // namespace kyr::media
