// The soak's samples and the limits its run must hold.

export interface Sample {
  /** Milliseconds after the start of the run. */
  at: number;
  mainRss: number;
  rendererPss: number;
  heap: number;
  nodes: number;
  serviceRss: number;
  serviceHeap: number;
  reconnects: number;
  errors: number;
}

/** Growth from one sample to a later one, as a fraction (0.05 is 5 %). */
export function growth(from: number, to: number): number {
  return from > 0 ? to / from - 1 : Number.POSITIVE_INFINITY;
}

const mean = (values: number[]) => (values.length > 0 ? values.reduce((sum, value) => sum + value, 0) / values.length : Number.NaN);

/** The mean of one figure over the samples of minute 5 (5:00 to 6:00), where the checks start. */
export function startLevel(samples: Sample[], figure: (sample: Sample) => number): number {
  return mean(samples.filter((s) => s.at >= FROM_MS - 1000 && s.at <= FROM_MS + 60_000 + 1000).map(figure));
}

/**
 * The growth of one figure from minute 5 to the end: the mean of the samples of minute 5
 * against the mean of those of the last minute, so that one sample taken while a
 * collection or a decoder's buffers were under way does not decide it alone.
 */
export function windowGrowth(samples: Sample[], figure: (sample: Sample) => number, endAt: number): number {
  const last = mean(samples.filter((s) => s.at >= endAt - 60_000 - 1000).map(figure));
  const first = startLevel(samples, figure);
  return Number.isNaN(first) || Number.isNaN(last) ? Number.POSITIVE_INFINITY : growth(first, last);
}

/** Where the memory checks start. */
export const FROM_MS = 5 * 60_000;

/** The largest distance of any value from `base`, as a fraction of it. */
export function spread(values: number[], base: number): number {
  return Math.max(0, ...values.map((value) => Math.abs(growth(base, value))));
}

export const LIMITS = { renderer: 0.05, heap: 0.05, main: 0.05, service: 0.1, nodes: 0.1 } as const;

export interface Outcome {
  minutes: number;
  figures?: { renderer: number; heap: number; main: number; service: number; nodes: number };
  errors: number;
  reconnects: number;
  people: number;
  /** Cameras shown and arriving at the end. */
  cameras: number;
  audio: boolean;
  /** Other checks that failed (lost or doubled posts, a loop that stopped). */
  failures: number;
}

const percent = (fraction: number) => (fraction >= 0 ? "+" : "") + (fraction * 100).toFixed(1) + " %";

/** The one line that ends the run, and whether the run held. */
export function verdictOf(outcome: Outcome): { line: string; held: boolean } {
  const { figures } = outcome;
  const held =
    figures !== undefined &&
    figures.renderer <= LIMITS.renderer &&
    figures.heap <= LIMITS.heap &&
    figures.main <= LIMITS.main &&
    figures.service <= LIMITS.service &&
    figures.nodes <= LIMITS.nodes &&
    outcome.errors === 0 &&
    outcome.reconnects === 0 &&
    outcome.people === 4 &&
    outcome.cameras === 3 &&
    outcome.audio &&
    outcome.failures === 0;
  const memory = figures
    ? `(minute 5 to the last minute) renderer PSS ${percent(figures.renderer)}, JS heap ${percent(figures.heap)}, main ${percent(figures.main)}, service ${percent(figures.service)}, DOM nodes within ±${(figures.nodes * 100).toFixed(1)} %`
    : "memory not measured";
  const line =
    `soak: ${outcome.minutes} min: ${memory}; ${outcome.errors} page errors, ${outcome.reconnects} reconnects, ` +
    `${outcome.people} in the call, ${outcome.cameras} cameras and ${outcome.audio ? "audio" : "no audio"} arriving, ` +
    `${outcome.failures} other checks failed: ${held ? "held" : "did not hold"}`;
  return { line, held };
}
