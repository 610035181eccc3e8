#pragma once
// The clean-up steps of the audio task, run one after another: a failing
// step neither stops the others nor gets lost (its text is recorded as a
// clean-up error in its own build scope, else in the task's).

#include <functional>
#include <optional>
#include <vector>

#include <asio/awaitable.hpp>

#include "rix/base/error.h"
#include "rix/recording/output_pipeline/core/build_scope.h"

namespace rix::recording {

struct CleanupStep {
  std::function<asio::awaitable<std::optional<Error>>()> run;
  ScopeRef scope;
};

asio::awaitable<void> run_cleanup_steps(std::vector<CleanupStep> steps, ScopeRef default_scope);

}  // namespace rix::recording
