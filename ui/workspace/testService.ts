import type { Community, Relationship, WorkspaceState } from "../api/service";

export interface RecordedRequest {
  method: string;
  path: string;
  authorization: string | null;
  bodyText: string | null;
}

type Reply = { status: number; body: unknown };
type Route = (request: RecordedRequest) => Reply | Promise<Reply>;

/**
 * A small stand-in for the service at the fetch level, so the real request
 * helper and typed service module build every path and body.
 */
export class FakeService {
  state: WorkspaceState = { communities: [], relationships: [], call: null };
  requests: RecordedRequest[] = [];
  private routes = new Map<string, Route>();
  private held = new Map<string, Array<(reply: Reply) => void>>();

  constructor() {
    this.on("GET /state", () => ({ status: 200, body: structuredClone(this.state) }));
    for (const path of ["/friends", "/friends/respond", "/channels", "/invites"]) {
      this.on("POST " + path, () => ({ status: 200, body: {} }));
    }
  }

  on(route: string, reply: Route) {
    this.routes.set(route, reply);
  }

  fail(route: string, status: number, message?: string) {
    this.on(route, () => ({ status, body: message === undefined ? {} : { message } }));
  }

  // Answers of this route wait until `release` hands them out, oldest first.
  hold(route: string) {
    this.on(
      route,
      () =>
        new Promise<Reply>((resolve) => {
          const queue = this.held.get(route) ?? [];
          queue.push(resolve);
          this.held.set(route, queue);
        }),
    );
  }

  release(route: string, index: number, body: unknown, status = 200) {
    this.held.get(route)![index]({ status, body });
  }

  sent(route: string): RecordedRequest[] {
    return this.requests.filter((request) => request.method + " " + request.path === route);
  }

  fetch = async (input: RequestInfo | URL, init?: RequestInit): Promise<Response> => {
    const url = new URL(typeof input === "string" ? input : input instanceof URL ? input.href : input.url);
    const headers = new Headers(init?.headers);
    const request: RecordedRequest = {
      method: (init?.method ?? "GET").toUpperCase(),
      path: url.pathname + url.search,
      authorization: headers.get("Authorization"),
      bodyText: typeof init?.body === "string" ? init.body : null,
    };
    this.requests.push(request);
    const route = this.routes.get(request.method + " " + url.pathname);
    const reply = route ? await route(request) : { status: 404, body: { message: "Not found." } };
    return new Response(JSON.stringify(reply.body), {
      status: reply.status,
      headers: { "Content-Type": "application/json" },
    });
  };
}

export const alice = { id: "u-alice", username: "alice", admin: false };

export function community(id: string, ownerId: string, channels: Community["channels"], memberIds: string[] = []): Community {
  return {
    id,
    name: "Community " + id,
    ownerId,
    channels,
    members: memberIds.map((memberId) => ({ id: memberId, username: memberId.replace("u-", ""), online: false })),
  };
}

export function friend(id: number, peerId: string, accepted = true, incoming = false): Relationship {
  return { id, peer: { id: peerId, username: peerId.replace("u-", ""), online: true }, accepted, incoming };
}
