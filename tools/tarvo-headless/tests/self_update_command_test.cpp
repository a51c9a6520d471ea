// tarvo-headless self-update as a child process against a loopback TLS server: what the shell's
// two commands answer, with the settings on the command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "http_server.hpp"
#include "minisign_signer.hpp"
#include "test_ca.hpp"
#include "test_support.hpp"
#include "tarvo/testing/tool_process.hpp"

namespace tarvo::test {
namespace {

// This is the only update document the server holds; of the two --endpoint values in args, only
// the second, with {{target}} filled in as live/linux, can reach it.
constexpr std::string_view kDocPath = "/tarvo-launcher/updates/live/linux/latest.json";

class HeadlessSelfUpdate : public ::testing::Test {
 protected:
  TempDir certs;
  TestCa ca = make_test_ca(certs.path());
  HttpServer server{ca.server};
  TempDir keys;
  MinisignSigner signer{keys.path()};
  TempDir work;
  std::filesystem::path target = work / "TarvoLauncher";
  // The package is 200,000 bytes, the size the last progress line reports as both downloaded and
  // total.
  std::string package = std::string(200'000, 'p');

  void SetUp() override {
    write_file(target, "old");
    server.put("/pkg/TarvoLauncher", package);
    // The signature is made over the version and the package bytes; the notes carry escaped quotes
    // that check must print back.
    server.put(std::string(kDocPath), R"({"version":"0.2.0","notes":"New \"pet\"","url":")" + server.url() +
                                          R"(/pkg/TarvoLauncher","signature":")" + signer.sign_release("0.2.0", package) +
                                          R"("})");
  }

  // The tests rely on positions: index 3 holds the first endpoint, 10 and 11 are --ca and its
  // path, and the last two are --exe and the target.
  std::vector<std::string> args(std::string action, std::string version = "0.1.23") {
    return {"self-update",       action,
            "--endpoint",        server.url() + "/nothing/updates/here.json",
            "--endpoint",        server.url() + "/tarvo-launcher/updates/{{target}}/latest.json",
            "--pubkey",          signer.public_key_b64(),
            "--running-version", version,
            "--ca",              ca.ca_certificate.string(),
            "--exe",             target.string()};
  }
};

TEST_F(HeadlessSelfUpdate, CheckPrintsTheOfferOrNull) {
  ToolResult r = run_tool(TARVO_HEADLESS_EXE, args("check"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\"version\":\"0.2.0\",\"notes\":\"New \\\"pet\\\"\"}\n");

  // Running the offered version gives no offer, printed as null.
  r = run_tool(TARVO_HEADLESS_EXE, args("check", "0.2.0"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "null\n");
}

TEST_F(HeadlessSelfUpdate, InstallPrintsProgressThenTheRestart) {
  const ToolResult r = run_tool(TARVO_HEADLESS_EXE, args("install"));
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = json_lines(r.out);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "{\"downloaded\":200000,\"total\":200000}");
  EXPECT_EQ(lines.back(), "{\"restart\":\"" + target.string() + "\"}");
  EXPECT_EQ(read_file(target), package);
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The installed file's permission bits must be exactly 0755, so every account can execute it.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(HeadlessSelfUpdate, FailuresGoToStandardErrorWithStatus1) {
  std::vector<std::string> http = args("install");
  // Replacing the first endpoint with a plain http URL makes the run fail with status 1 and
  // nothing on standard output.
  http[3] = "http://127.0.0.1:9/updates/x.json";
  ToolResult r = run_tool(TARVO_HEADLESS_EXE, http);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "The configured updater endpoint must use a secure protocol like `https`.\n");

  // Without --ca the loopback CA is not trusted.
  std::vector<std::string> untrusted = args("check");
  // Removes --ca and its path (indices 10 and 11); the failed check must leave the target
  // unchanged.
  untrusted.erase(untrusted.begin() + 10, untrusted.begin() + 12);
  r = run_tool(TARVO_HEADLESS_EXE, untrusted);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("certificate"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(target), "old");

  // install never replaces the tool itself: --exe is required.
  std::vector<std::string> no_exe = args("install");
  // Removes --exe and its value; status 2 is the argument-error status.
  no_exe.resize(no_exe.size() - 2);
  EXPECT_EQ(run_tool(TARVO_HEADLESS_EXE, no_exe).status, 2);
}

}  // namespace
}  // namespace tarvo::test
