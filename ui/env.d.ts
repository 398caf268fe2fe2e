// Replaced by the build with the service address it was given.
declare const __ORVEX_API_BASE_URL__: string;

// Runs a package's deferred code once; see deferredModule.ts.
declare module "deferred:livekit-client" {
  export function evaluate(): void;
}
