import { createHash } from "node:crypto";
import { createReadStream } from "node:fs";
import { readdir, stat } from "node:fs/promises";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { buildDir, repoRoot } from "./paths.ts";
import { run } from "./processes.ts";

// Builds the interface for one service address into its own folder under the
// build folder and gives that folder.
export async function buildInterface(apiBaseUrl: string, name?: string, uiDir = join(repoRoot, "ui")): Promise<string> {
  const folder = join(buildDir(), "e2e-ui", name ?? createHash("sha256").update(apiBaseUrl).digest("hex").slice(0, 12));
  await run("npm", ["--prefix", uiDir, "run", "build", "--silent", "--", "--outDir", folder], {
    cwd: repoRoot,
    env: { ...process.env, ORVEX_API_BASE_URL: apiBaseUrl },
  });
  return folder;
}

// Every file of a built folder, relative, with "/" separators.
export async function listFiles(folder: string, prefix = ""): Promise<string[]> {
  const entries = await readdir(folder, { withFileTypes: true });
  const files: string[] = [];
  for (const entry of entries) {
    if (entry.isDirectory()) files.push(...(await listFiles(join(folder, entry.name), `${prefix}${entry.name}/`)));
    else files.push(prefix + entry.name);
  }
  return files.sort();
}

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".png": "image/png",
  ".svg": "image/svg+xml",
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

// Serves a built folder on loopback: "/" is index.html, anything else its file.
export async function serveFolder(folder: string): Promise<StaticServer> {
  const root = normalize(folder + sep);
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname);
    const file = normalize(join(root, path === "/" ? "index.html" : path));
    if (!file.startsWith(root)) {
      response.writeHead(403).end();
      return;
    }
    try {
      if (!(await stat(file)).isFile()) throw new Error("not a file");
    } catch {
      response.writeHead(404, { "Content-Type": "text/plain" }).end("Not found");
      return;
    }
    response.writeHead(200, { "Content-Type": contentTypes[extname(file)] ?? "application/octet-stream", "Cache-Control": "no-store" });
    createReadStream(file).pipe(response);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}
