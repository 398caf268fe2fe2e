import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LiveConnection, reconnectDelay, type LiveEnvironment, type LiveSocket } from "./live";

class FakeSocket implements LiveSocket {
  onopen: LiveSocket["onopen"] = null;
  onmessage: LiveSocket["onmessage"] = null;
  onclose: LiveSocket["onclose"] = null;
  sent: string[] = [];
  closeCalls = 0;
  constructor(readonly url: string) {}
  send(data: string) {
    this.sent.push(data);
  }
  close() {
    this.closeCalls += 1;
  }
  // What the service does to it.
  open() {
    this.onopen?.({});
  }
  frame(data: unknown = "changed") {
    this.onmessage?.({ data });
  }
  drop(code = 1006) {
    this.onclose?.({ code });
  }
}

function harness() {
  const sockets: FakeSocket[] = [];
  const environment: LiveEnvironment = {
    createSocket: (url) => {
      const socket = new FakeSocket(url);
      sockets.push(socket);
      return socket;
    },
    setTimer: (callback, delay) => setTimeout(callback, delay),
    clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
  const state = { liveConnected: false, firstConnect: true, refreshTick: 0 };
  const connection = new LiveConnection(
    "tok-en_43",
    {
      setLiveConnected: (value) => (state.liveConnected = value),
      setFirstConnect: (value) => (state.firstConnect = value),
      raiseRefresh: () => (state.refreshTick += 1),
    },
    environment,
    "ws://service.test/live",
  );
  const last = () => sockets[sockets.length - 1];
  return { sockets, state, connection, last };
}

// Advances the clock by `ms` and reports whether a new socket was created exactly then.
function reconnectsAfter(h: ReturnType<typeof harness>, ms: number): boolean {
  const before = h.sockets.length;
  vi.advanceTimersByTime(ms - 1);
  if (h.sockets.length !== before) return false;
  vi.advanceTimersByTime(1);
  return h.sockets.length === before + 1;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("reconnectDelay", () => {
  it.each([
    [0, 1_000],
    [1, 2_000],
    [2, 4_000],
    [3, 8_000],
    [4, 15_000],
    [5, 15_000],
    [30, 15_000],
  ])("attempt %i waits %i ms", (attempt, delay) => {
    expect(reconnectDelay(attempt)).toBe(delay);
  });
});

describe("LiveConnection", () => {
  it("opens the live address and sends the token once, as the only frame, after opening", () => {
    const h = harness();
    h.connection.start();
    expect(h.sockets).toHaveLength(1);
    expect(h.last().url).toBe("ws://service.test/live");
    expect(h.last().sent).toEqual([]);
    h.last().open();
    h.last().frame();
    h.last().frame(new Uint8Array([1, 2]));
    expect(h.last().sent).toEqual(["tok-en_43"]);
  });

  it("stays Connecting without a refresh while the service accepts the token but says nothing", () => {
    const h = harness();
    h.connection.start();
    h.last().open();
    vi.advanceTimersByTime(60_000);
    expect(h.state).toEqual({ liveConnected: false, firstConnect: true, refreshTick: 0 });
    expect(h.sockets).toHaveLength(1);
  });

  it("raises one refresh per frame, whatever the frame holds", () => {
    const h = harness();
    h.connection.start();
    h.last().open();
    for (const data of ["", "x", new ArrayBuffer(3), null]) h.last().frame(data);
    expect(h.state).toEqual({ liveConnected: true, firstConnect: false, refreshTick: 4 });
  });

  it.each([
    ["an ordinary close", 1006, 0],
    ["a policy close", 1008, 1],
  ])("before any frame, %s turns to Reconnecting, raises %i refresh and retries after a second", (_name, code, refreshes) => {
    const h = harness();
    h.connection.start();
    h.last().open();
    h.last().drop(code);
    expect(h.state).toEqual({ liveConnected: false, firstConnect: false, refreshTick: refreshes });
    expect(reconnectsAfter(h, 1_000)).toBe(true);
  });

  it("backs off 1, 2, 4, 8 and then 15 seconds while no frame arrives", () => {
    const h = harness();
    h.connection.start();
    for (const delay of [1_000, 2_000, 4_000, 8_000, 15_000, 15_000, 15_000]) {
      h.last().open(); // Opening without a frame does not reset the back-off.
      h.last().drop();
      expect(reconnectsAfter(h, delay)).toBe(true);
    }
  });

  it("starts the back-off again at one second after a frame", () => {
    const h = harness();
    h.connection.start();
    for (const delay of [1_000, 2_000, 4_000]) {
      h.last().drop();
      expect(reconnectsAfter(h, delay)).toBe(true);
    }
    h.last().open();
    h.last().frame();
    expect(h.state.liveConnected).toBe(true);
    h.last().drop();
    expect(h.state).toMatchObject({ liveConnected: false, firstConnect: false });
    expect(reconnectsAfter(h, 1_000)).toBe(true);
    h.last().drop();
    expect(reconnectsAfter(h, 2_000)).toBe(true);
  });

  it("holds one socket at a time: the next one only comes from the previous close", () => {
    const h = harness();
    h.connection.start();
    h.connection.start();
    expect(h.sockets).toHaveLength(1);
    vi.advanceTimersByTime(100_000);
    expect(h.sockets).toHaveLength(1);
  });

  it("stopping during a pending reconnect makes no further connection", () => {
    const h = harness();
    h.connection.start();
    h.last().drop();
    h.connection.stop();
    vi.advanceTimersByTime(100_000);
    expect(h.sockets).toHaveLength(1);
  });

  it("ignores every event of a stopped run, its own close included", () => {
    const h = harness();
    h.connection.start();
    const socket = h.last();
    socket.open();
    socket.frame();
    h.connection.stop();
    expect(socket.closeCalls).toBe(1);
    const before = { ...h.state };
    socket.frame();
    socket.drop(1008);
    socket.open();
    vi.advanceTimersByTime(100_000);
    expect(h.state).toEqual(before);
    expect(socket.sent).toEqual(["tok-en_43"]);
    expect(h.sockets).toHaveLength(1);
  });

  it("a new run starts again from Connecting's back-off at one second", () => {
    const h = harness();
    h.connection.start();
    for (const delay of [1_000, 2_000, 4_000]) {
      h.last().drop();
      expect(reconnectsAfter(h, delay)).toBe(true);
    }
    h.connection.stop();
    h.connection.start();
    h.last().drop();
    expect(reconnectsAfter(h, 1_000)).toBe(true);
  });

  it("treats a socket the platform refuses to create as a failed attempt", () => {
    let calls = 0;
    const sockets: FakeSocket[] = [];
    const state = { connected: true, first: true };
    const connection = new LiveConnection(
      "t",
      { setLiveConnected: (v) => (state.connected = v), setFirstConnect: (v) => (state.first = v), raiseRefresh: () => {} },
      {
        createSocket: (url) => {
          calls += 1;
          if (calls === 1) throw new SyntaxError("bad address");
          const socket = new FakeSocket(url);
          sockets.push(socket);
          return socket;
        },
        setTimer: (callback, delay) => setTimeout(callback, delay),
        clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
      },
      "ws://x/live",
    );
    connection.start();
    expect(state).toEqual({ connected: false, first: false });
    vi.advanceTimersByTime(1_000);
    expect(sockets).toHaveLength(1);
  });
});
