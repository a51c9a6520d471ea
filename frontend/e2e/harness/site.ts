// The pages of the test build on the static test server, opened in one Chromium per test file:
// both start before the file's tests and close after them.
import { afterAll, beforeAll } from "vitest";
import type { Browser } from "puppeteer-core";
import { launchChromium } from "./browser";
import { testDistDir } from "./paths";
import { startServer, type StaticServer } from "./server";

export interface Site {
  readonly browser: Browser;
  readonly server: StaticServer;
}

// Call at the top of a test file; the fields are set once its tests run.
export function useSite(): Site {
  const site = {} as { browser: Browser; server: StaticServer };
  beforeAll(async () => {
    site.server = await startServer(testDistDir);
    site.browser = await launchChromium();
  });
  afterAll(async () => {
    await site.browser?.close();
    await site.server?.close();
  });
  return site;
}
