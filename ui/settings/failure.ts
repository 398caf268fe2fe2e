// The message of a failure that is an error object (the platform's own failures
// are DOMExceptions, which are not Errors everywhere), else the caller's text.
export function failureMessage(failure: unknown, fallback: string): string {
  const isErrorObject = failure instanceof Error || (typeof DOMException !== "undefined" && failure instanceof DOMException);
  return isErrorObject && failure.message !== "" ? failure.message : fallback;
}
