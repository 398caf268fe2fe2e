// The service's API, imported by the interface and by the development service: paths and
// methods, request and answer types, limits, the reaction set and the readers of answers.
// Plain TypeScript only, with no imports from outside this folder.
export * from "./endpoints.ts";
export * from "./limits.ts";
export * from "./readers.ts";
export type * from "./types.ts";
