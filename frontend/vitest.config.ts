import { availableParallelism } from "node:os";
import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Two suites: `unit` (jsdom, the modules of src/) and `e2e` (Node, driving Debian's Chromium and
// the real launcher). The scripts in package.json pin TZ=UTC and LANG=en_US.UTF-8.
export default defineConfig({
  plugins: [react()],
  test: {
    // At least two files at a time, on a two-core machine too: a browser test spends most of its
    // time waiting on the page or the real launcher, and each file has its own browser, launcher,
    // folders and loopback ports. (The worker count is the run's, never a project's.)
    maxWorkers: Math.max(2, availableParallelism() - 1),
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "jsdom",
          include: ["src/**/*.test.{ts,tsx}", "e2e/fake/**/*.test.ts"],
          setupFiles: ["src/testSetup.ts"],
          // These tests run on fake timers and wait on nothing real, but rendering the whole App
          // in jsdom takes seconds on a loaded two-core machine: the limit catches a hang, never
          // a slow machine.
          testTimeout: 60_000,
        },
      },
      {
        test: {
          name: "e2e",
          environment: "node",
          include: ["e2e/**/*.test.ts"],
          exclude: ["e2e/fake/**", "**/node_modules/**"],
          globalSetup: ["e2e/harness/testBuild.ts"],
          // Above the harness's limit for the real program (realProgramLimit), so a wait that
          // runs out says what it awaited.
          testTimeout: 300_000,
          hookTimeout: 300_000,
        },
      },
      {
        // Figures only, never part of `npm test`.
        test: { name: "bench", environment: "node", include: ["bench/**/*.bench.ts"], testTimeout: 180_000, fileParallelism: false },
      },
    ],
  },
});
