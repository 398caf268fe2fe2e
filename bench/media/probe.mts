// Loaded into the development service by the media benchmark (node --import): listens to the
// forwarder's delay and prints its figure on stderr when the service exits.
import { forwardingProbe } from "../../devservice/src/media/forward.ts";

const MAX_SAMPLES = 200_000;
const delays: number[] = [];
forwardingProbe.delay = (microseconds) => {
  if (delays.length < MAX_SAMPLES) delays.push(microseconds);
};

process.once("exit", () => {
  const sorted = delays.sort((a, b) => a - b);
  const at = (q: number) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
  process.stderr.write(
    `media forwarding delay: ${sorted.length} packets, median ${at(0.5).toFixed(0)} µs, p99 ${at(0.99).toFixed(0)} µs, max ${(sorted.at(-1) ?? 0).toFixed(0)} µs\n`,
  );
});
