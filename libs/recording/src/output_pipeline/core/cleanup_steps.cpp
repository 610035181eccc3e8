#include "rix/recording/output_pipeline/core/cleanup_steps.h"

namespace rix::recording {

asio::awaitable<void> run_cleanup_steps(std::vector<CleanupStep> steps, ScopeRef default_scope) {
  for (auto& step : steps) {
    std::optional<Error> error;
    {
      auto op = step.run();
      error = co_await std::move(op);
    }
    ScopeRef scope = std::exchange(step.scope, nullptr);
    if (error) {
      const ScopeRef& target = scope ? scope : default_scope;
      if (target) target->record_cleanup_error(error->display());
    }
  }
}

}  // namespace rix::recording
