import { render } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, it } from "vitest";
import { useFieldSizing } from "./fieldSizing";

// jsdom lays nothing out: the field's scroll height follows the number of lines here.
function Field({ text, supported }: { text: string; supported: boolean }) {
  const field = useRef<HTMLTextAreaElement | null>(null);
  useFieldSizing(field, text, supported);
  return (
    <textarea
      ref={(element) => {
        field.current = element;
        if (!element) return;
        Object.defineProperty(element, "scrollHeight", { configurable: true, get: () => 19 * element.value.split("\n").length + 18 });
        Object.defineProperty(element, "clientHeight", { configurable: true, get: () => parseFloat(element.style.height) || 0 });
      }}
      style={{ boxSizing: "border-box", padding: "9px", border: "0" }}
      value={text}
      readOnly
    />
  );
}

describe("useFieldSizing", () => {
  it("sizes the field to its text where the engine cannot, again after every change", () => {
    const view = render(<Field text="one line" supported={false} />);
    const field = view.container.querySelector("textarea")!;
    expect(field.style.height).toBe("37px");
    view.rerender(<Field text={"three\nlines\nhere"} supported={false} />);
    expect(field.style.height).toBe("75px");
    view.rerender(<Field text="" supported={false} />);
    expect(field.style.height).toBe("37px");
  });

  it("typing at the end refits only once the text no longer fits; any other change refits", () => {
    const view = render(<Field text="one" supported={false} />);
    const field = view.container.querySelector("textarea")!;
    // A height of its own that a refit would put back to 37px.
    field.style.height = "40px";
    view.rerender(<Field text="one two" supported={false} />);
    expect(field.style.height).toBe("40px");
    view.rerender(<Field text={"one two\nthree"} supported={false} />);
    expect(field.style.height).toBe("56px");
    view.rerender(<Field text="one" supported={false} />);
    expect(field.style.height).toBe("37px");
  });

  it("refits when the window changes its size", () => {
    const view = render(<Field text="a" supported={false} />);
    const field = view.container.querySelector("textarea")!;
    field.value = "a\nb";
    window.dispatchEvent(new Event("resize"));
    expect(field.style.height).toBe("56px");
  });

  it("leaves the field to the style sheet where the engine sizes it itself", () => {
    const view = render(<Field text={"two\nlines"} supported />);
    expect(view.container.querySelector("textarea")!.style.height).toBe("");
  });
});
