// A static server on 127.0.0.1 (ephemeral port) for the built pages, with the launcher's
// content-security policy as a header and a fresh style nonce per page, as the launcher serves
// them. Extra routes let a test serve things from this or a second origin.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import { existsSync, readFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join, normalize } from "node:path";
import type { AddressInfo } from "node:net";
import { distDir, policyFile } from "./paths";

export const policy = readFileSync(policyFile, "utf8").trim();
export const noncePlaceholder = "__TARVO_STYLE_NONCE__";

const types: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".png": "image/png",
};

export interface Route {
  type: string;
  body: Buffer | string;
  headers?: Record<string, string>;
}

export interface StaticServer {
  origin: string;
  port: number;
  routes: Map<string, Route>;
  requests: string[];
  close(): Promise<void>;
}

function typeOf(path: string): string {
  const dot = path.lastIndexOf(".");
  return types[dot >= 0 ? path.slice(dot) : ""] ?? "application/octet-stream";
}

// Serves `root` (frontend/dist unless given; null for routes only) on 127.0.0.1.
export async function startServer(root: string | null = distDir): Promise<StaticServer> {
  if (root && !existsSync(join(root, "index.html"))) {
    throw new Error(`${root} has no build: run \`npm run build\` in frontend/ (or \`make build\`)`);
  }
  const routes = new Map<string, Route>();
  const requests: string[] = [];
  const handle = (req: IncomingMessage, res: ServerResponse) => {
    const path = new URL(req.url ?? "/", "http://127.0.0.1").pathname;
    requests.push(path);
    const route = routes.get(path);
    if (route) {
      res.writeHead(200, { "Content-Type": route.type, ...route.headers });
      res.end(route.body);
      return;
    }
    const key = path === "/" ? "/index.html" : path;
    const file = root ? normalize(join(root, key)) : "";
    if (!root || !file.startsWith(root + "/")) {
      res.writeHead(404).end();
      return;
    }
    let body: Buffer;
    try {
      body = readFileSync(file);
    } catch {
      res.writeHead(404).end();
      return;
    }
    const headers: Record<string, string> = { "Content-Type": typeOf(key), "Cache-Control": "no-store" };
    if (key.endsWith(".html")) {
      headers["Content-Security-Policy"] = policy;
      const nonce = randomBytes(16).toString("base64");
      body = Buffer.from(body.toString("utf8").split(noncePlaceholder).join(nonce));
    }
    res.writeHead(200, headers);
    res.end(body);
  };
  const server: Server = createServer(handle);
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    routes,
    requests,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
