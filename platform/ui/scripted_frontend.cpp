#include "platform/ui/scripted_frontend.h"

namespace kyr::ui {

ScriptedFrontEnd::ScriptedFrontEnd(std::vector<Answer> answers)
    : answers_(answers.begin(), answers.end()), previous_(Install(this)) {}

ScriptedFrontEnd::~ScriptedFrontEnd() { Install(previous_); }

Answer ScriptedFrontEnd::Show(const Box &box) {
  std::lock_guard lock(mutex_);
  shown_.push_back(box);
  if (answers_.empty()) return DefaultAnswer(box);
  const Answer a = answers_.front();
  answers_.pop_front();
  return a;
}

std::vector<Box> ScriptedFrontEnd::Shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace kyr::ui
