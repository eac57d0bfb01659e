// Handing jobs to the batch scheduler: finding its window (starting it when
// there is none) and sending it job lines.
#pragma once

#include "launcher/launcher.h"

#include <optional>
#include <string>
#include <vector>

namespace kyr::launcher {

// What one job's lines share: it starts the scheduler at most once.
struct BatchJob {
  bool started_scheduler = false;
};

// The scheduler's window, brought to the front; starts the scheduler when
// no window answers (once per job) and then waits for it a while longer.
std::optional<uint32_t> LauncherFindBatchEditor(LauncherState &state, BatchJob &job);
// The scheduler's answer to one line (non-zero: taken), or 0. A line goes
// again only while no receiver took it, never after a time-out.
uint32_t LauncherSendBatchLine(LauncherState &state, const std::string &text, BatchJob &job);
// Sends a job's lines in order; the first line not taken stops the rest
// (no tool line without its "cd") and posts a notice. True when all went.
bool LauncherSendBatchJob(LauncherState &state, const std::vector<std::string> &lines);
// The main window's "Bat&ch": a .klst selection opens in the scheduler,
// anything else brings the scheduler up.
void LauncherOpenBatchEditor(LauncherState &state, const std::string &selection);

inline constexpr const char *kBatchNotTaken = "The KYR scheduler did not take the job.";

}  // namespace kyr::launcher
