// Starting the apply pass's threads when memory runs out on the way: whichever allocation of the
// starting thread fails, the threads already running are joined and the pass ends with the
// thread-pool error instead of taking the process down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "apply_support.hpp"
#include "tarvo/core/applier.hpp"

namespace {

// Allocations of this thread still allowed before one fails; negative: none fails.
thread_local long allocations_before_failure = -1;

void* allocate(std::size_t size) {
  if (allocations_before_failure == 0) {
    allocations_before_failure = -1;
    throw std::bad_alloc();
  }
  if (allocations_before_failure > 0) --allocations_before_failure;
  if (void* p = std::malloc(size != 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace tarvo::core {
namespace {

TEST(ApplyThreadStart, AnAllocationFailureWhileStartingEndsThePassWithTheThreadError) {
  test::TempDir dir;
  test::FakeClock clock;
  UpdatePlan plan;
  plan.manifest = std::make_shared<const Manifest>();  // the workers look at it as they start
  test::HookedSource source(dir.path());
  std::size_t failures = 0;
  for (long k = 0;; ++k) {
    SCOPED_TRACE(k);
    ProgressState progress(nullptr, JobKind::Install, clock);
    ApplyContext context{.files = {},
                         .pending = {},
                         .plan = plan,
                         .source = source,
                         .install_dir = dir.path(),
                         .progress = progress,
                         .done_log = nullptr};
    const ApplyOptions options{std::make_shared<TransferControl>(), progress, 3, 3};
    allocations_before_failure = k;
    run_apply_pipeline({}, {}, context, options);
    const bool failed_inside = allocations_before_failure < 0;
    allocations_before_failure = -1;
    if (!failed_inside) {
      EXPECT_FALSE(context.failure) << context.failure->display();
      break;
    }
    ++failures;
    ASSERT_TRUE(context.failure);
    EXPECT_EQ(context.failure->display(), "invalid data: thread pool: std::bad_alloc");
  }
  EXPECT_GE(failures, 7u) << "one thread-state allocation per thread at least";
}

}  // namespace
}  // namespace tarvo::core
