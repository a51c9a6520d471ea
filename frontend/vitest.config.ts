import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";

// Two suites: `unit` (jsdom, the modules of src/) and `e2e` (Node, driving Debian's Chromium and
// the real launcher). The scripts in package.json pin TZ=UTC and LANG=en_US.UTF-8.
export default defineConfig({
  plugins: [react()],
  test: {
    projects: [
      {
        extends: true,
        test: {
          name: "unit",
          environment: "jsdom",
          include: ["src/**/*.test.{ts,tsx}", "e2e/fake/**/*.test.ts"],
          setupFiles: ["src/testSetup.ts"],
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
          // One browser at a time: CI has two cores.
          fileParallelism: false,
        },
      },
      {
        // Figures only, never part of `npm test`.
        test: { name: "bench", environment: "node", include: ["bench/**/*.bench.ts"], testTimeout: 180_000, fileParallelism: false },
      },
    ],
  },
});
