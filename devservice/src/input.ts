import { badRequest } from "./errors.ts";

/** A parsed JSON request body. Readers below refuse wrong types with a clear message. */
export type Body = Record<string, unknown>;

export function asBody(value: unknown): Body {
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    throw badRequest("The request body must be a JSON object.");
  }
  return value as Body;
}

function present(body: Body, name: string): boolean {
  return body[name] !== undefined && body[name] !== null;
}

export function text(body: Body, name: string): string {
  if (!present(body, name)) throw badRequest(`Missing "${name}".`);
  const value = body[name];
  if (typeof value !== "string") throw badRequest(`"${name}" must be a text.`);
  return value;
}

export function optionalText(body: Body, name: string): string | undefined {
  return present(body, name) ? text(body, name) : undefined;
}

export function flag(body: Body, name: string): boolean {
  if (!present(body, name)) throw badRequest(`Missing "${name}".`);
  const value = body[name];
  if (typeof value !== "boolean") throw badRequest(`"${name}" must be true or false.`);
  return value;
}

export function postId(body: Body, name: string): number {
  if (!present(body, name)) throw badRequest(`Missing "${name}".`);
  const value = body[name];
  if (typeof value !== "number" || !Number.isSafeInteger(value) || value < 1) {
    throw badRequest(`"${name}" must be a post id (a whole number).`);
  }
  return value;
}

export function optionalPostId(body: Body, name: string): number | undefined {
  return present(body, name) ? postId(body, name) : undefined;
}

export function oneOf<T extends string>(body: Body, name: string, allowed: readonly T[]): T {
  const value = text(body, name);
  if (!(allowed as readonly string[]).includes(value)) {
    throw badRequest(`"${name}" must be one of: ${allowed.join(", ")}.`);
  }
  return value as T;
}

/** Length as the browser's form fields count it (UTF-16 code units). */
export function checkLength(value: string, min: number, max: number, message: string): void {
  if (value.length < min || value.length > max) throw badRequest(message);
}

/** A name typed into a form: not blank, at most `max` characters, no control characters. */
export function displayName(value: string, what: string, max: number): string {
  if (value.trim() === "") throw badRequest(`${what} cannot be empty.`);
  if (value.length > max) throw badRequest(`${what} can be at most ${max} characters.`);
  if (/[\u0000-\u001f\u007f]/.test(value)) throw badRequest(`${what} cannot contain control characters.`);
  return value;
}
