import type { Duplex } from "node:stream";

/**
 * Answers a connection that never became an HTTP exchange (a refused upgrade, a request the
 * parser gave up on) and closes it. The peer may already have reset the connection, so a
 * write error only ends this socket, never the service.
 */
export function refuseRaw(socket: Duplex, status: string, message: string): void {
  socket.on("error", () => socket.destroy());
  if (!socket.writable) {
    socket.destroy();
    return;
  }
  const body = JSON.stringify({ message });
  socket.end(
    `HTTP/1.1 ${status}\r\nContent-Type: application/json\r\nContent-Length: ${Buffer.byteLength(body)}\r\nConnection: close\r\n\r\n${body}`,
  );
}
