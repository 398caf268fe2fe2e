import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { SessionUser } from "../api/service";
import { deferred, type Deferred } from "../test/deferred";
import { fakeShell } from "../test/fakeShell";
import { FakeService, alice } from "../workspace/testService";
import type { DeviceCardMedia } from "./DeviceSettingsCard";
import { SettingsPage } from "./SettingsPage";
import { inSession } from "../test/session";

vi.mock("../shell", async () => (await import("../test/fakeShell")).fakeShellModule);

class FakeBitmap {
  closed = 0;
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  close() {
    this.closed += 1;
  }
}

interface DrawCall {
  image: unknown;
  left: number;
  top: number;
  width: number;
  height: number;
}

let service: FakeService;
let draws: DrawCall[];
let clears: number[][];
let decodes: { file: Blob; result: Deferred<FakeBitmap> }[];
let decodeNow: ((file: Blob) => FakeBitmap | Error) | null;
let shownWidth: number;
let captured: number[];
const dataAddress = "data:image/png;base64,UE5HREFUQQ==";

beforeEach(() => {
  service = new FakeService();
  vi.stubGlobal("fetch", service.fetch);
  fakeShell.reset();
  draws = [];
  clears = [];
  decodes = [];
  captured = [];
  shownWidth = 244;
  // Decodes a 1000 × 500 image unless a test decides otherwise.
  decodeNow = () => new FakeBitmap(1000, 500);
  vi.stubGlobal("createImageBitmap", (file: Blob) => {
    if (decodeNow) {
      const outcome = decodeNow(file);
      return outcome instanceof Error ? Promise.reject(outcome) : Promise.resolve(outcome);
    }
    const result = deferred<FakeBitmap>();
    decodes.push({ file, result });
    return result.promise;
  });
  const context = {
    clearRect: (...area: number[]) => clears.push(area),
    drawImage: (image: unknown, left: number, top: number, width: number, height: number) => draws.push({ image, left, top, width, height }),
  };
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation((() => context) as never);
  vi.spyOn(HTMLCanvasElement.prototype, "toDataURL").mockImplementation(() => dataAddress);
  Object.defineProperty(HTMLCanvasElement.prototype, "clientWidth", { configurable: true, get: () => shownWidth });
  HTMLCanvasElement.prototype.setPointerCapture = function (id: number) {
    captured.push(id);
  };
});

afterEach(() => {
  vi.unstubAllGlobals();
  delete (HTMLCanvasElement.prototype as { clientWidth?: number }).clientWidth;
});

const media: DeviceCardMedia = {
  devices: { audioinput: "default", audiooutput: "default", videoinput: "default" },
  available: [],
  selectDevice: () => Promise.resolve(),
  refreshDevices: () => Promise.resolve(),
};

function show(user: Partial<SessionUser> = {}) {
  const onProfile = vi.fn();
  const onSignOut = vi.fn();
  const onClose = vi.fn();
  const view = render(inSession(<SettingsPage media={media} onClose={onClose} />, { user: { ...alice, ...user }, onProfile, signedOut: onSignOut }));
  return { onProfile, onSignOut, onClose, view };
}

const fileInput = () => document.querySelector<HTMLInputElement>("input[type=file]")!;
const canvas = () => screen.getByLabelText("Profile photo crop. Use arrow keys to reposition.") as HTMLCanvasElement;
const errorLine = () => document.querySelector(".settings-card .error")?.textContent ?? null;
const statusLine = () => document.querySelector(".settings-status")?.textContent ?? null;
const lastDraw = () => draws[draws.length - 1];
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;

function photo(name: string, type: string, size = 1000): File {
  const file = new File(["x"], name, { type });
  Object.defineProperty(file, "size", { value: size });
  return file;
}

async function choose(file: File) {
  await userEvent.setup({ applyAccept: false }).upload(fileInput(), file);
  await act(async () => {});
}

async function openEditor(width = 1000, height = 500) {
  const bitmap = new FakeBitmap(width, height);
  decodeNow = () => bitmap;
  await choose(photo("photo.png", "image/png"));
  canvas();
  return bitmap;
}

function avatarRequests() {
  return service.sent("POST /profile/avatar").map((request) => ({
    authorization: request.authorization,
    body: JSON.parse(request.bodyText ?? "null") as unknown,
  }));
}

describe("settings page", () => {
  it("opens as a modal dialog with the bar, the heading and the three cards in order", () => {
    const showModal = vi.spyOn(HTMLDialogElement.prototype, "showModal");
    show({ username: "alice" });
    const dialog = screen.getByRole("dialog", { name: "Settings" }) as HTMLDialogElement;
    expect(dialog.className).toBe("settings-workspace");
    expect(dialog.open).toBe(true);
    expect(showModal).toHaveBeenCalledTimes(1);

    const bar = dialog.querySelector(":scope > header")!;
    expect(bar.className).toBe("workspace-title settings-bar");
    expect(bar.getAttribute("data-orvex-drag-region")).toBe("true");
    expect(within(bar as HTMLElement).getByRole("button", { name: "Back" }).textContent).toBe(" Back");
    expect(bar.querySelector("h2")!.id).toBe("settings-title");

    const content = dialog.querySelector(":scope > .settings-content")!;
    const heading = content.querySelector(":scope > .settings-heading")!;
    expect([...heading.children].map((child) => [child.tagName, child.textContent])).toEqual([
      ["SPAN", "YOUR ACCOUNT"],
      ["H1", "Profile settings"],
      ["P", "Choose how you appear in chats and communities."],
    ]);
    const cards = [...content.querySelectorAll(":scope > section.settings-card")];
    expect(cards.map((card) => card.querySelector("h3")!.textContent)).toEqual(["Profile photo", "Account", "Voice and video"]);
    expect(cards[1].querySelector(".settings-account strong")!.textContent).toBe("alice");
    const input = fileInput();
    expect(input.hidden).toBe(true);
    expect(input.accept).toBe("image/jpeg,image/png,image/webp");
  });

  it("shows window controls in its bar inside the desktop shell", () => {
    fakeShell.inside = true;
    show();
    expect(within(document.querySelector(".settings-bar") as HTMLElement).getByRole("group", { name: "Window controls" })).toBeTruthy();
  });

  it.each([
    ["Back", () => fireEvent.click(button("Back"))],
    ["Escape", () => fireEvent(screen.getByRole("dialog"), new Event("cancel", { cancelable: true }))],
    [
      "Escape that closes the dialog without a cancel event",
      () => {
        const dialog = screen.getByRole("dialog") as HTMLDialogElement;
        dialog.removeAttribute("open");
        fireEvent(dialog, new Event("close"));
      },
    ],
  ])("%s asks the workspace to close it", (_name, press) => {
    const { onClose } = show();
    press();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("keeps Escape from closing the dialog by itself, and closes it when it goes away", () => {
    const { view } = show();
    const dialog = screen.getByRole("dialog") as HTMLDialogElement;
    const cancel = new Event("cancel", { cancelable: true });
    fireEvent(dialog, cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(dialog.open).toBe(true);
    view.unmount();
    expect(dialog.open).toBe(false);
  });

  it("Sign out signs out with the service logout", () => {
    const { onSignOut } = show();
    fireEvent.click(button("Sign out"));
    expect(onSignOut.mock.calls).toEqual([[true]]);
  });
});

describe("photo row", () => {
  it.each([
    [undefined, ["Upload photo"]],
    [0, ["Upload photo"]],
    ["", ["Upload photo"]],
    [3, ["Change photo", "Remove photo"]],
    ["v7", ["Change photo", "Remove photo"]],
  ])("with avatarVersion %j offers %j", (avatarVersion, names) => {
    show({ avatarVersion });
    const row = document.querySelector(".profile-photo-row")!;
    expect(row.querySelector(".avatar")).toBeTruthy();
    expect(row.querySelector("p")!.textContent).toBe("JPEG, PNG, or WebP up to 12 MB.");
    const buttons = [...row.querySelectorAll(".settings-actions button")];
    expect(buttons.map((b) => b.textContent!.trim())).toEqual(names);
    expect(buttons.map((b) => b.className)).toEqual(names.length === 1 ? ["primary"] : ["primary", "button"]);
  });

  it("the upload button opens the file chooser", () => {
    show();
    const click = vi.spyOn(fileInput(), "click");
    fireEvent.click(button("Upload photo"));
    expect(click).toHaveBeenCalledTimes(1);
  });
});

describe("opening a photo", () => {
  it.each([
    ["a GIF", photo("a.gif", "image/gif")],
    ["a file without a type", photo("a", "")],
    ["a PNG one byte over 12 MB", photo("big.png", "image/png", 12 * 1024 * 1024 + 1)],
  ])("%s is refused before any decoding", async (_name, file) => {
    decodeNow = vi.fn(() => new FakeBitmap(10, 10));
    show();
    await choose(file);
    expect(errorLine()).toBe("Choose a JPEG, PNG, or WebP image under 12 MB.");
    expect(decodeNow).not.toHaveBeenCalled();
    expect(document.querySelector(".profile-photo-row")).toBeTruthy();
    expect(button("Upload photo").disabled).toBe(false);
  });

  it.each([
    ["a PNG of exactly 12 MB", photo("limit.png", "image/png", 12 * 1024 * 1024)],
    ["a JPEG", photo("a.jpg", "image/jpeg")],
    ["a WebP", photo("a.webp", "image/webp")],
  ])("%s opens the editor, centred at zoom 1", async (_name, file) => {
    show();
    await choose(file);
    expect(errorLine()).toBeNull();
    expect(document.querySelector(".profile-photo-row")).toBeNull();
    expect(canvas().width).toBe(256);
    expect(canvas().height).toBe(256);
    expect(canvas().tabIndex).toBe(0);
    expect((screen.getByLabelText("Zoom") as HTMLInputElement).value).toBe("1");
    expect(clears[clears.length - 1]).toEqual([0, 0, 256, 256]);
    expect(lastDraw()).toMatchObject({ left: -128, top: 0, width: 512, height: 256 });
  });

  it.each([
    [6000, 6000, null],
    [6001, 6000, "Choose an image under 36 megapixels."],
  ])("a decoded image of %d × %d: error %j", async (width, height, error) => {
    const bitmap = new FakeBitmap(width, height);
    decodeNow = () => bitmap;
    show();
    await choose(photo("huge.png", "image/png"));
    expect(errorLine()).toBe(error);
    expect(bitmap.closed).toBe(error === null ? 0 : 1);
    expect(document.querySelector(".avatar-editor") !== null).toBe(error === null);
  });

  it("an image the platform cannot decode is refused", async () => {
    decodeNow = () => new Error("The source image could not be decoded.");
    show();
    await choose(photo("broken.png", "image/png"));
    expect(errorLine()).toBe("That image could not be opened.");
    expect(button("Upload photo").disabled).toBe(false);
  });

  it("is busy while decoding", async () => {
    decodeNow = null;
    show();
    await choose(photo("slow.png", "image/png"));
    const upload = document.querySelector<HTMLButtonElement>(".profile-photo-row .primary")!;
    expect(upload.disabled).toBe(true);
    expect(upload.querySelector(".spinner")).toBeTruthy();
    await act(async () => decodes[0].result.resolve(new FakeBitmap(300, 300)));
    canvas();
  });

  it("a dismissed chooser changes nothing, and an earlier error stays", async () => {
    show();
    await choose(photo("a.gif", "image/gif"));
    fireEvent.change(fileInput(), { target: { files: [] } });
    await act(async () => {});
    expect(errorLine()).toBe("Choose a JPEG, PNG, or WebP image under 12 MB.");
  });

  it("a new choice clears both lines", async () => {
    show({ avatarVersion: 2 });
    service.on("POST /profile/avatar", () => ({ status: 200, body: { user: alice } }));
    await act(async () => fireEvent.click(button("Remove photo")));
    expect(statusLine()).toBe("Profile photo removed.");
    await choose(photo("a.gif", "image/gif"));
    expect(statusLine()).toBeNull();
    await choose(photo("a.png", "image/png"));
    expect(errorLine()).toBeNull();
  });

  it("after Cancel the same file opens again, and each bitmap is released when it goes", async () => {
    show();
    const file = photo("same.png", "image/png");
    const bitmaps: FakeBitmap[] = [];
    decodeNow = () => {
      bitmaps.push(new FakeBitmap(400, 300));
      return bitmaps[bitmaps.length - 1];
    };
    await choose(file);
    expect(fileInput().value).toBe("");
    fireEvent.click(button("Cancel"));
    expect(document.querySelector(".avatar-editor")).toBeNull();
    expect(bitmaps[0].closed).toBe(1);
    await choose(file);
    canvas();
    expect(bitmaps).toHaveLength(2);
    expect(bitmaps[1].closed).toBe(0);
    expect(service.sent("POST /profile/avatar")).toEqual([]);
  });
});

describe("crop editor", () => {
  it("arrow keys move the image by a tenth of the offset range and stop at the edges", async () => {
    show();
    await openEditor();
    const moves: [string, number][] = [
      ["ArrowRight", -115.2],
      ["ArrowLeft", -128],
      ["ArrowDown", -128],
    ];
    for (const [key, left] of moves) {
      const event = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true });
      act(() => canvas().dispatchEvent(event));
      expect(event.defaultPrevented).toBe(true);
      expect(lastDraw().left).toBeCloseTo(left);
      expect(lastDraw().top).toBe(0);
    }
    for (let n = 0; n < 15; n++) fireEvent.keyDown(canvas(), { key: "ArrowRight" });
    expect(lastDraw().left).toBeCloseTo(0);
    fireEvent.keyDown(canvas(), { key: "ArrowRight" });
    expect(lastDraw().left).toBeCloseTo(0);
    const other = new KeyboardEvent("keydown", { key: "a", bubbles: true, cancelable: true });
    canvas().dispatchEvent(other);
    expect(other.defaultPrevented).toBe(false);
  });

  it("zoom keeps the offset, and Reset crop returns to zoom 1 and the centre", async () => {
    show();
    await openEditor();
    for (let n = 0; n < 10; n++) fireEvent.keyDown(canvas(), { key: "ArrowRight" });
    expect(lastDraw().left).toBeCloseTo(0);
    const zoom = screen.getByLabelText("Zoom") as HTMLInputElement;
    expect([zoom.min, zoom.max, zoom.step]).toEqual(["1", "4", "0.05"]);
    fireEvent.change(zoom, { target: { value: "2" } });
    expect(lastDraw()).toMatchObject({ width: 1024, height: 512, top: -128 });
    expect(lastDraw().left).toBeCloseTo(0);
    fireEvent.click(button("Reset crop"));
    expect(zoom.value).toBe("1");
    expect(lastDraw()).toMatchObject({ left: -128, top: 0, width: 512, height: 256 });
  });

  it("the primary button drags the image with the pointer until the edge", async () => {
    show();
    await openEditor();
    shownWidth = 128; // shown at half size: one CSS pixel is two canvas pixels
    fireEvent.pointerDown(canvas(), { pointerId: 7, isPrimary: true, button: 0 });
    expect(captured).toEqual([7]);
    fireEvent.pointerMove(canvas(), { pointerId: 7, movementX: 10, movementY: 30 });
    expect(lastDraw().left).toBeCloseTo(-108);
    expect(lastDraw().top).toBe(0);
    fireEvent.pointerMove(canvas(), { pointerId: 8, movementX: 10 });
    expect(lastDraw().left).toBeCloseTo(-108);
    fireEvent.pointerMove(canvas(), { pointerId: 7, movementX: 500 });
    expect(lastDraw().left).toBeCloseTo(0);
    fireEvent(canvas(), new Event("lostpointercapture", { bubbles: true }));
    fireEvent.pointerMove(canvas(), { pointerId: 7, movementX: -40 });
    expect(lastDraw().left).toBeCloseTo(0);
  });

  it.each([
    ["the secondary button", { pointerId: 3, isPrimary: true, button: 2 }],
    ["a second touch", { pointerId: 4, isPrimary: false, button: 0 }],
  ])("%s does not drag", async (_name, down) => {
    show();
    await openEditor();
    fireEvent.pointerDown(canvas(), down);
    fireEvent.pointerMove(canvas(), { pointerId: down.pointerId, movementX: 40 });
    expect(captured).toEqual([]);
    expect(lastDraw().left).toBe(-128);
  });

  it("a square image has no room to move by drag, while keys still change the offset", async () => {
    show();
    await openEditor(500, 500);
    expect(lastDraw()).toMatchObject({ left: 0, top: 0, width: 256, height: 256 });
    fireEvent.keyDown(canvas(), { key: "ArrowRight" });
    fireEvent.keyDown(canvas(), { key: "ArrowRight" });
    fireEvent.change(screen.getByLabelText("Zoom"), { target: { value: "2" } });
    // The two key presses count once there is room: x is 0.2.
    expect(lastDraw().left).toBeCloseTo(-102.4);
    fireEvent.change(screen.getByLabelText("Zoom"), { target: { value: "1" } });
    fireEvent.pointerDown(canvas(), { pointerId: 1, isPrimary: true, button: 0 });
    fireEvent.pointerMove(canvas(), { pointerId: 1, movementX: 5, movementY: 5 });
    fireEvent.change(screen.getByLabelText("Zoom"), { target: { value: "2" } });
    expect(lastDraw()).toMatchObject({ left: -128, top: -128 });
  });
});

describe("saving and removing", () => {
  it("Save photo sends the canvas's PNG as bare Base64 and shows the new photo row", async () => {
    const { onProfile } = show();
    const bitmap = await openEditor();
    const updated = { ...alice, avatarVersion: 4 };
    service.on("POST /profile/avatar", () => ({ status: 200, body: { user: updated } }));
    await act(async () => fireEvent.click(button("Save photo")));
    expect(avatarRequests()).toEqual([{ authorization: "Bearer secret-token", body: { image: "UE5HREFUQQ==" } }]);
    expect(onProfile.mock.calls).toEqual([[updated]]);
    expect(statusLine()).toBe("Profile photo saved.");
    expect(document.querySelector(".settings-status")!.getAttribute("role")).toBe("status");
    expect(document.querySelector(".avatar-editor")).toBeNull();
    expect(bitmap.closed).toBe(1);
  });

  it("a canvas that encodes to nothing sends nothing", async () => {
    show();
    await openEditor();
    vi.mocked(HTMLCanvasElement.prototype.toDataURL).mockReturnValue("data:,");
    await act(async () => fireEvent.click(button("Save photo")));
    expect(service.sent("POST /profile/avatar")).toEqual([]);
    expect(button("Save photo").disabled).toBe(false);
  });

  it("while saving, the card is busy but Back and Sign out stay usable", async () => {
    const { onClose, onSignOut } = show();
    await openEditor();
    service.hold("POST /profile/avatar");
    fireEvent.click(button("Save photo"));
    const save = document.querySelector<HTMLButtonElement>(".avatar-edit-controls .primary")!;
    expect(save.textContent).toBe(" Saving…");
    expect(save.querySelector(".spinner")).toBeTruthy();
    for (const name of ["Reset crop", "Cancel"]) expect(button(name).disabled).toBe(true);
    expect(save.disabled).toBe(true);
    expect((screen.getByLabelText("Zoom") as HTMLInputElement).disabled).toBe(true);
    const before = draws.length;
    fireEvent.keyDown(canvas(), { key: "ArrowLeft" });
    fireEvent.pointerDown(canvas(), { pointerId: 2, isPrimary: true, button: 0 });
    fireEvent.pointerMove(canvas(), { pointerId: 2, movementX: 30 });
    expect(draws.length).toBe(before);
    expect(captured).toEqual([]);
    fireEvent.click(button("Back"));
    fireEvent.click(button("Sign out"));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSignOut.mock.calls).toEqual([[true]]);
    await act(async () => service.release("POST /profile/avatar", 0, { user: alice }));
    expect(statusLine()).toBe("Profile photo saved.");
  });

  it("a refusal shows the service's message and keeps the editor with its zoom", async () => {
    const { onProfile, onSignOut } = show();
    await openEditor();
    fireEvent.change(screen.getByLabelText("Zoom"), { target: { value: "2.5" } });
    service.fail("POST /profile/avatar", 400, "The profile photo must be 256 × 256 pixels.");
    await act(async () => fireEvent.click(button("Save photo")));
    expect(errorLine()).toBe("The profile photo must be 256 × 256 pixels.");
    expect(document.querySelector(".settings-card .error")!.getAttribute("role")).toBe("alert");
    expect(statusLine()).toBeNull();
    expect((screen.getByLabelText("Zoom") as HTMLInputElement).value).toBe("2.5");
    expect(button("Save photo").disabled).toBe(false);
    expect(onProfile).not.toHaveBeenCalled();
    expect(onSignOut).not.toHaveBeenCalled();
  });

  it.each([
    ["a network failure", () => Promise.reject(new TypeError("Failed to fetch")), "Failed to fetch"],
    ["a failure that is no error object", () => Promise.reject("offline"), "Could not update your profile photo."],
    [
      "an answer without a user",
      () => Promise.resolve(new Response("{}", { status: 200, headers: { "Content-Type": "application/json" } })),
      "Could not update your profile photo.",
    ],
  ])("%s shows its text and keeps the editor", async (_name, answer, text) => {
    const { onProfile } = show();
    await openEditor();
    vi.stubGlobal("fetch", answer);
    await act(async () => fireEvent.click(button("Save photo")));
    expect(errorLine()).toBe(text);
    expect(onProfile).not.toHaveBeenCalled();
    canvas();
  });

  it("a 401 signs out locally and shows nothing", async () => {
    const { onSignOut } = show();
    await openEditor();
    service.fail("POST /profile/avatar", 401, "Your session has ended.");
    await act(async () => fireEvent.click(button("Save photo")));
    expect(onSignOut.mock.calls).toEqual([[]]);
    expect(errorLine()).toBeNull();
  });

  it("Remove photo sends null at once and shows the initials", async () => {
    const { onProfile, view } = show({ avatarVersion: 5 });
    const removed = { ...alice, avatarVersion: 0 };
    service.on("POST /profile/avatar", () => ({ status: 200, body: { user: removed } }));
    await act(async () => fireEvent.click(button("Remove photo")));
    expect(avatarRequests()).toEqual([{ authorization: "Bearer secret-token", body: { image: null } }]);
    expect(onProfile.mock.calls).toEqual([[removed]]);
    expect(statusLine()).toBe("Profile photo removed.");
    // The workspace hands the page the updated user.
    view.rerender(inSession(<SettingsPage media={media} onClose={() => {}} />, { user: removed, onProfile }));
    expect(screen.queryByRole("button", { name: "Remove photo" })).toBeNull();
    expect(button("Upload photo")).toBeTruthy();
  });
});

describe("when the page goes away", () => {
  it("releases the open bitmap", async () => {
    const { view } = show();
    const bitmap = await openEditor();
    view.unmount();
    expect(bitmap.closed).toBe(1);
  });

  it("releases a bitmap that is decoded afterwards", async () => {
    decodeNow = null;
    const { view } = show();
    await choose(photo("slow.png", "image/png"));
    view.unmount();
    const late = new FakeBitmap(800, 600);
    await act(async () => decodes[0].result.resolve(late));
    expect(late.closed).toBe(1);
  });

  it.each([
    ["a late success still updates the session's user", 200, { user: { ...alice, avatarVersion: 9 } }, "onProfile"],
    ["a late 401 still signs out locally", 401, { message: "Signed out." }, "onSignOut"],
  ])("%s", async (_name, status, body, called) => {
    const handlers = show();
    await openEditor();
    service.hold("POST /profile/avatar");
    fireEvent.click(button("Save photo"));
    await waitFor(() => expect(service.sent("POST /profile/avatar")).toHaveLength(1));
    handlers.view.unmount();
    await act(async () => service.release("POST /profile/avatar", 0, body, status));
    await waitFor(() => expect(handlers[called as "onProfile" | "onSignOut"]).toHaveBeenCalledTimes(1));
    if (called === "onProfile") expect(handlers.onProfile.mock.calls).toEqual([[(body as { user: unknown }).user]]);
    else expect(handlers.onSignOut.mock.calls).toEqual([[]]);
  });
});
