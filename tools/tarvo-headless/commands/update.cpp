// update: one update job of the update engine; see update_job.hpp for the arguments and output.
#include "commands.hpp"
#include "update_job.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage =
    "update --source LOCATION --key KID=BASE64PUBLIC [--key ...] --game G --channel C [--platform P] --dir DIR "
    "[--connections N] [--limit-kbps N] [--reuse DIR]";

int run(std::span<const std::string> args) { return run_update_job(args, core::JobKind::Update, kUsage); }

constexpr std::string_view kSummary = "Brings the game folder to the build that the channel offers, downloading only what changed.";

const Registration reg{Command{"update", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
