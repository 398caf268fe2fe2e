import { useLayoutEffect, useRef, type RefObject } from "react";

// The style sheet sizes the composer to its text with `field-sizing: content`, which the
// desktop program's engine (Chromium 102) lacks; there the field is sized from its scroll
// height instead, within the same minimum and maximum heights.
const sizesItself = typeof CSS !== "undefined" && typeof CSS.supports === "function" && CSS.supports("field-sizing", "content");

export function fitToText(field: HTMLTextAreaElement) {
  // Collapsed first, or a field that holds fewer lines now would keep its height.
  field.style.height = "auto";
  const style = getComputedStyle(field);
  const borders = style.boxSizing === "border-box" ? parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth) : 0;
  const padding = style.boxSizing === "border-box" ? 0 : parseFloat(style.paddingTop) + parseFloat(style.paddingBottom);
  field.style.height = `${field.scrollHeight + (borders || 0) - (padding || 0)}px`;
}

/** Keeps a text field as tall as its text where the engine cannot do it itself. */
export function useFieldSizing(field: RefObject<HTMLTextAreaElement | null>, text: string, supported = sizesItself) {
  const fitted = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (supported || !field.current) return;
    const before = fitted.current;
    fitted.current = text;
    // Typing at the end only adds lines: while the field does not scroll it
    // is tall enough, and one layout tells, where a refit costs two with the
    // styles worked out between them, for every key.
    if (before !== null && text.startsWith(before) && field.current.scrollHeight <= field.current.clientHeight) return;
    fitToText(field.current);
  }, [field, text, supported]);
  useLayoutEffect(() => {
    if (supported) return;
    // A narrower window wraps the text onto more lines.
    const refit = () => {
      if (field.current) fitToText(field.current);
    };
    window.addEventListener("resize", refit);
    return () => window.removeEventListener("resize", refit);
  }, [field, supported]);
}
