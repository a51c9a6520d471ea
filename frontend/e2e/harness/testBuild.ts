// Before the browser tests: the pages built in test mode into dist-test, which the fake back-end's
// pages are served from. The product build (dist) has no test hooks; the launcher's own tests
// and the build's checks read that one.
import { spawnSync } from "node:child_process";
import { join } from "node:path";
import { frontendDir, testDistDir } from "./paths";

export default function buildTestPages(): void {
  const vite = join(frontendDir, "node_modules", ".bin", "vite");
  // A production bundle in every other respect: React's development build behaves differently.
  const result = spawnSync(vite, ["build", "--mode", "test", "--outDir", testDistDir, "--logLevel", "warn"], {
    cwd: frontendDir,
    env: { ...process.env, NODE_ENV: "production" },
    stdio: "inherit",
  });
  if (result.status !== 0) throw new Error(`the test build of the pages failed (${result.error ?? `status ${result.status}`})`);
}
