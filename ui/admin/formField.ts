import type { FormEvent } from "react";

// The named field of a submitted form, exactly as typed.
export function fieldValue(form: HTMLFormElement, name: string): string {
  const field = form.elements.namedItem(name);
  return field instanceof HTMLInputElement || field instanceof HTMLSelectElement ? field.value : "";
}

// The page's own submission never runs; the form element is taken before any wait.
export function submitted(event: FormEvent<HTMLFormElement>): HTMLFormElement {
  event.preventDefault();
  return event.currentTarget;
}
