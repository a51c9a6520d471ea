// `npm run dev`: the pages on Vite's development server with the fake back-end in place of the
// launcher, for front-end work only. The launcher never loads a development server.
import { defineConfig, mergeConfig, type Plugin } from "vite";
import base from "./vite.config";
import { fakeInitScript } from "./e2e/fake";

function fakeBackend(): Plugin {
  return {
    name: "tarvo-fake-backend",
    apply: "serve",
    transformIndexHtml: () => [{ tag: "script", children: fakeInitScript(), injectTo: "head-prepend" }],
  };
}

export default mergeConfig(base, defineConfig({ plugins: [fakeBackend()], server: { host: "127.0.0.1", port: 1420 } }));
