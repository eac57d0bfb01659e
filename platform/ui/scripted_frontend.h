// A front end for tests: records every box and answers from a script, then
// with each box's default button.
#pragma once

#include "platform/ui/frontend.h"

#include <deque>
#include <mutex>
#include <vector>

namespace kyr::ui {

class ScriptedFrontEnd : public FrontEnd {
 public:
  // Installs itself for its lifetime.
  explicit ScriptedFrontEnd(std::vector<Answer> answers = {});
  ~ScriptedFrontEnd() override;
  ScriptedFrontEnd(const ScriptedFrontEnd &) = delete;
  ScriptedFrontEnd &operator=(const ScriptedFrontEnd &) = delete;

  Answer Show(const Box &box) override;
  std::vector<Box> Shown() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Answer> answers_;
  std::vector<Box> shown_;
  FrontEnd *previous_;
};

}  // namespace kyr::ui
