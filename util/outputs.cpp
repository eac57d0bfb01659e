// Checks made before writing an output file, and messages to other programs.
#include "kyrstatus.h"
#include "util/strings.h"

#include "platform/copydata/copydata.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace {

// Full and lexically normal; the name as given when there is none.
std::filesystem::path Normal(const char *name) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(name, ec);
  return ec ? std::filesystem::path(name) : full.lexically_normal();
}

bool SameFile(const char *a, const char *b) {
  const std::filesystem::path pa = Normal(a), pb = Normal(b);
  if (pa == pb) return true;
  std::error_code ec;
  // Two names of one file: links, or folders reached through a link.
  if (std::filesystem::equivalent(pa, pb, ec) && !ec) return true;
  // Neither exists yet: the same name once links in the folders are followed.
  const std::filesystem::path ca = std::filesystem::weakly_canonical(pa, ec);
  if (ec) return false;
  const std::filesystem::path cb = std::filesystem::weakly_canonical(pb, ec);
  return !ec && ca == cb;
}

}  // namespace

// Asks whenever the name exists, readable or not: a file we cannot read is
// still someone's file.
KYR_API int32_t overwrite(const char *name, int32_t use_dialog) {
  struct stat st;
  if (::lstat(name, &st) != 0) return 1;
  const std::string question = std::string("File ") + name + " exists, overwrite?";
  if (use_dialog) return KYRDialogAsk(question.c_str(), 0) == KYR_ASK_YES;
  return StatusAsk(question.c_str(), 1) != 0;
}

KYR_API int32_t CheckForDup(const char *input, const char *output) {
  if (!SameFile(input, output)) return 1;
  StatusMessage("Output filename must be different than the input filename.", 1);
  return 0;
}

KYR_API uint32_t CopyData(KYRWindow target, KYRWindow sender, uint32_t tag, uint32_t count,
                          const void *data) {
  return kyr::copydata::Send(target, sender, tag, data, count);
}
