// Replaced by the build with the service address it was given.
declare const __ORVEX_API_BASE_URL__: string;
