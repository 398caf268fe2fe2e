import { isIP } from "node:net";
import { parseArgs } from "node:util";
import { demoData } from "./demo.ts";
import { FixtureError, loadFixture, readFixtureFile } from "./fixture.ts";
import { startService } from "./server.ts";
import { Store } from "./store.ts";

const USAGE = `Usage: npm start -- [--host HOST] [--port PORT] [--demo] [--fixture FILE]
                    [--media-port PORT] [--media-advertise ADDRESS]
                    [--livekit-url URL] [--livekit-key KEY] [--livekit-secret SECRET]`;

function exit(message: string): never {
  process.stderr.write(`${message}\n`);
  process.exit(2);
}

let args;
try {
  args = parseArgs({
    options: {
      host: { type: "string", default: "127.0.0.1" },
      port: { type: "string", default: "3000" },
      demo: { type: "boolean", default: false },
      fixture: { type: "string" },
      "media-port": { type: "string", default: "0" },
      "media-advertise": { type: "string" },
      "livekit-url": { type: "string" },
      "livekit-key": { type: "string" },
      "livekit-secret": { type: "string" },
      help: { type: "boolean", default: false },
    },
    strict: true,
  }).values;
} catch (error) {
  exit(`${(error as Error).message}\n${USAGE}`);
}
if (args.help) {
  process.stdout.write(`${USAGE}\n`);
  process.exit(0);
}

function portOption(name: string, value: string): number {
  const port = Number(value);
  if (!/^\d+$/.test(value) || port > 65535) exit(`Invalid ${name} "${value}".\n${USAGE}`);
  return port;
}
const port = portOption("port", args.port!);
const mediaPort = portOption("media port", args["media-port"]!);
const advertise = args["media-advertise"];
if (advertise !== undefined && isIP(advertise) === 0) exit(`Invalid media address "${advertise}": give an IP address.\n${USAGE}`);

const store = new Store();
try {
  if (args.demo) loadFixture(store, demoData);
  if (args.fixture) loadFixture(store, readFixtureFile(args.fixture));
} catch (error) {
  if (error instanceof FixtureError) exit(`Cannot load the data set: ${error.message}`);
  throw error;
}

// Any of these means a real media server; without them the built-in one starts.
const livekit = {
  url: args["livekit-url"] ?? process.env.ORVEX_LIVEKIT_URL,
  apiKey: args["livekit-key"] ?? process.env.ORVEX_LIVEKIT_API_KEY,
  apiSecret: args["livekit-secret"] ?? process.env.ORVEX_LIVEKIT_API_SECRET,
};
const external = livekit.url !== undefined || livekit.apiKey !== undefined || livekit.apiSecret !== undefined;
const voice = external ? { ...livekit, url: livekit.url ?? "ws://127.0.0.1:7880" } : undefined;

try {
  const service = await startService({
    host: args.host!,
    port,
    voice,
    media: { port: mediaPort, advertise: advertise ?? (isIP(args.host!) ? args.host! : "127.0.0.1") },
    store,
  });
  const mediaLine = service.media ? `; media server on ${service.media.url}` : `; media server ${voice!.url} (not started here)`;
  process.stdout.write(`Orvex development service listening on ${service.url}${mediaLine}\n`);
  if (voice && (!voice.apiKey || !voice.apiSecret)) {
    process.stderr.write("Voice tokens are off: no media-server API key and secret were given.\n");
  }
  let stopping = false;
  const stop = () => {
    if (stopping) return;
    stopping = true;
    service.close().then(() => process.exit(0));
  };
  process.on("SIGINT", stop);
  process.on("SIGTERM", stop);
} catch (error) {
  exit(`Cannot listen on ${args.host}:${port}: ${(error as Error).message}`);
}
