import { parseArgs } from "node:util";
import { demoData } from "./demo.ts";
import { FixtureError, loadFixture, readFixtureFile } from "./fixture.ts";
import { startService } from "./server.ts";
import { Store } from "./store.ts";

const USAGE = `Usage: npm start -- [--host HOST] [--port PORT] [--demo] [--fixture FILE]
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

const port = Number(args.port);
if (!/^\d+$/.test(args.port!) || port > 65535) exit(`Invalid port "${args.port}".\n${USAGE}`);

const store = new Store();
try {
  if (args.demo) loadFixture(store, demoData);
  if (args.fixture) loadFixture(store, readFixtureFile(args.fixture));
} catch (error) {
  if (error instanceof FixtureError) exit(`Cannot load the data set: ${error.message}`);
  throw error;
}

const voice = {
  url: args["livekit-url"] ?? process.env.ORVEX_LIVEKIT_URL ?? "ws://127.0.0.1:7880",
  apiKey: args["livekit-key"] ?? process.env.ORVEX_LIVEKIT_API_KEY,
  apiSecret: args["livekit-secret"] ?? process.env.ORVEX_LIVEKIT_API_SECRET,
};

try {
  const service = await startService({ host: args.host!, port, voice, store });
  process.stdout.write(`Orvex development service listening on ${service.url}\n`);
  if (!voice.apiKey || !voice.apiSecret) {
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
