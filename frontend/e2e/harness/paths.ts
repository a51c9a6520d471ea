import { fileURLToPath } from "node:url";
import { dirname, resolve } from "node:path";

const here = dirname(fileURLToPath(import.meta.url));
export const frontendDir = resolve(here, "../..");
export const repoDir = resolve(frontendDir, "..");
export const distDir = resolve(frontendDir, "dist");
export const artifactsDir = resolve(frontendDir, "e2e/artifacts");
export const policyFile = resolve(repoDir, "launcher/data/content-security-policy.txt");
// The same pages built in test mode (e2e/harness/testBuild.ts): they keep the hooks the browser
// tests drive the fake back-end's pages through.
export const testDistDir = resolve(frontendDir, "dist-test");
