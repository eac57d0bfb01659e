// What the status window and the dialog shell share inside kyrutil.
#pragma once

#include "platform/ui/frontend.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

namespace kyr {

// text cut to at most max bytes, at a character boundary, ending in "..."
// when cut; whole texts stay as they are.
std::string ShortenText(std::string_view text, size_t max);

// "KYRSTATUS" and a letter ('A' plus the group) for each 4-bit group of the
// module address's low 16 bits, most significant first.
std::string StatusClassName(uintptr_t module);

// Tests: forgets the cancelled flag, which otherwise stays set for the rest
// of the process once set.
void ResetStatusCancelled();

// Runs f on the front end's GUI thread and answers its result. Callers on
// no GUI thread at all (none exists yet) are kept apart by a lock, which the
// GUI thread takes again when a box's wait runs a handed-over call.
std::recursive_mutex &UiStateLock();

template <class F>
auto OnGuiThread(kyr::ui::FrontEnd &front_end, F &&f) -> decltype(f()) {
  std::recursive_mutex &lock = UiStateLock();
  using Result = decltype(f());
  if constexpr (std::is_void_v<Result>) {
    kyr::ui::RunOnGuiThread(front_end, [&] {
      std::lock_guard guard(lock);
      f();
    });
  } else {
    Result result{};
    kyr::ui::RunOnGuiThread(front_end, [&] {
      std::lock_guard guard(lock);
      result = f();
    });
    return result;
  }
}

}  // namespace kyr
