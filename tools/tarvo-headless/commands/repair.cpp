// repair: one repair job of the update engine; see update_job.hpp for the arguments and output.
#include "commands.hpp"
#include "update_job.hpp"

namespace tarvo::headless {

namespace {

constexpr std::string_view kUsage =
    "repair --source LOCATION --key KID=BASE64PUBLIC [--key ...] --game G --channel C [--platform P] --dir DIR "
    "[--connections N] [--limit-kbps N] [--reuse DIR]";

int run(std::span<const std::string> args) { return run_update_job(args, core::JobKind::Repair, kUsage); }

constexpr std::string_view kSummary = "Checks every file of the installed build and downloads again what is damaged or missing.";

const Registration reg{Command{"repair", kUsage, kSummary, run}};

}  // namespace

}  // namespace tarvo::headless
