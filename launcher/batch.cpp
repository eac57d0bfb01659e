/*
 * Finds the batch scheduler among the open windows, starts it when none answers, and sends it job
 * lines one message at a time. LauncherSendBatchJob shares one BatchJob among its lines; the
 * window is looked up again for each line, while the flag in the job keeps the scheduler from
 * being started twice.
 */
#include "launcher/batch.h"

#include "kyrbatch.h"
#include "launcher/commands.h"
#include "launcher/names.h"
#include "platform/copydata/copydata.h"

#include <thread>

namespace kyr::launcher {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char *kSchedulerNotice = "Error loading the KYR scheduler.";

// Being found by title is not enough: a window counts only if it answers the recognize notice with
// KYR_BATCH_IDENTITY.
bool IsScheduler(const LauncherState &state, uint32_t window) {
  return copydata::SendWithin(window, state.frame, copydata::kNoticeTag + KYR_BATCH_RECOGNIZE, nullptr, 0,
                              state.batch_send_limit)
             .answer == KYR_BATCH_IDENTITY;
}

}  // namespace

std::optional<uint32_t> LauncherFindBatchEditor(LauncherState &state, BatchJob &job) {
  const Clock::time_point start = Clock::now();
  Clock::duration limit = state.batch_search_limit;
  for (;;) {
    for (uint32_t window : copydata::FindWindows(KYR_BATCH_TITLE)) {
      if (!IsScheduler(state, window)) continue;
      copydata::SendWithin(window, state.frame, copydata::kNoticeTag + KYR_BATCH_COME_TO_FRONT, nullptr, 0,
                           state.batch_send_limit);
      return window;
    }
    if (!job.started_scheduler) {
      // Set before the attempt, so a failed start is not repeated on the next round.
      job.started_scheduler = true;
      // A scheduler just started needs time to open its window.
      if (LauncherStart(state, BatchFreshCommand(state), kSchedulerNotice)) limit = state.batch_start_wait;
    }
    // Tested after a search, so at least one takes place even with a zero limit. Time counts from
    // the first search, so batch_start_wait includes what was spent before the start.
    if (Clock::now() - start >= limit) return std::nullopt;
    std::this_thread::sleep_for(state.batch_round_pause);
  }
}

uint32_t LauncherSendBatchLine(LauncherState &state, const std::string &text, BatchJob &job) {
  const std::optional<uint32_t> window = LauncherFindBatchEditor(state, job);
  if (!window) return 0;
  const Clock::time_point deadline = Clock::now() + state.batch_send_limit;
  const uint32_t count = static_cast<uint32_t>(text.size() + 1);  // the nul goes too
  for (;;) {
    // Retries share one deadline: each send gets only what is left of batch_send_limit.
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const copydata::Sent sent =
        copydata::SendWithin(*window, state.frame, KYR_BATCH_LINE_TAG, text.c_str(), count,
                             std::chrono::duration_cast<std::chrono::milliseconds>(left));
    // A zero answer is passed on as it is, so to the caller a refused line looks like an
    // undelivered one.
    if (sent.delivery == copydata::Delivery::kAnswered) return sent.answer;
    // It may have taken a line it did not answer in time: never twice.
    if (sent.delivery == copydata::Delivery::kTimedOut) return 0;
    std::this_thread::sleep_for(state.batch_round_pause);
  }
}

bool LauncherSendBatchJob(LauncherState &state, const std::vector<std::string> &lines) {
  BatchJob job;
  for (const std::string &line : lines) {
    if (LauncherSendBatchLine(state, line, job) != 0) continue;
    state.notices->Post(kBatchNotTaken);
    return false;
  }
  return true;
}

void LauncherOpenBatchEditor(LauncherState &state, const std::string &selection) {
  // Only the first name of a .klst selection is opened.
  if (!selection.empty() && LauncherSelectionHasExtension(selection, ".klst")) {
    std::string name;
    LauncherNextToken(selection, &name);
    if (LauncherNamesCarriable(state, {name})) LauncherStart(state, BatchListCommand(state, name), kSchedulerNotice);
    return;
  }
  BatchJob job;
  LauncherFindBatchEditor(state, job);
}

}  // namespace kyr::launcher
