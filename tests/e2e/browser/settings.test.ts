// The settings page in a real browser against the development service: photos
// of each accepted type made with ImageMagick, cropped by dragging, arrow keys
// and zoom, and the PNG the service received decoded and checked pixel by pixel.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { crc32 } from "node:zlib";
import { after, before, describe, it } from "node:test";
import type { BrowserContext, Page } from "playwright-core";
import {
  apiSignIn,
  assertPrivateNetwork,
  buildDir,
  fakeMediaArgs,
  screenshot,
  serviceRequest,
  signInThroughPage,
  startStack,
  type Stack,
} from "../lib/index.ts";

const PASSWORD = "settings-pass-1";
const LIMIT = 12 * 1024 * 1024;

// The test photo, 1000 × 500: five bands of 200 pixels, each with a top colour
// (rows 0 to 299) and a bottom colour (rows 300 to 499), so that every sampled
// point of a crop tells which part of the photo it shows.
const TOP = ["#ff0000", "#00c000", "#0000ff", "#ffff00", "#ff00ff"];
const BOTTOM = ["#00ffff", "#ff8000", "#8000ff", "#ffffff", "#000000"];

type Rgb = [number, number, number];
const rgb = (hex: string): Rgb => [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16)) as Rgb;

// The colour of the photo at a point of the source image.
function sourceColour(x: number, y: number): string {
  const band = Math.min(4, Math.floor(x / 200));
  return y < 300 ? TOP[band] : BOTTOM[band];
}

function magick(args: string[]) {
  execFileSync("convert", args, { stdio: ["ignore", "ignore", "pipe"] });
}

function makePhoto(file: string, extra: string[] = []) {
  const row = (colours: string[], height: number) => ["(", ...colours.flatMap((c) => ["-size", `200x${height}`, "xc:" + c]), "+append", ")"];
  magick([...row(TOP, 300), ...row(BOTTOM, 200), "-append", ...extra, file]);
}

// A valid PNG of exactly `size` bytes: the photo with one private ancillary chunk
// of padding before its end chunk, which decoders skip.
function paddedPng(photo: Buffer, size: number): Buffer {
  const iend = photo.length - 12;
  const dataLength = size - photo.length - 12;
  const chunk = Buffer.alloc(12 + dataLength);
  chunk.writeUInt32BE(dataLength, 0);
  chunk.write("prVt", 4, "latin1");
  chunk.writeUInt32BE(crc32(chunk.subarray(4, 8 + dataLength)), 8 + dataLength);
  return Buffer.concat([photo.subarray(0, iend), chunk, photo.subarray(iend)]);
}

interface Decoded {
  width: number;
  height: number;
  at(x: number, y: number): Rgb & { alpha?: number };
  alpha(x: number, y: number): number;
}

function decodePng(file: string): Decoded {
  const [width, height] = execFileSync("identify", ["-format", "%w %h", file], { encoding: "utf8" }).split(" ").map(Number);
  const raw = execFileSync("convert", [file, "-depth", "8", "rgba:-"], { maxBuffer: 64 * 1024 * 1024 });
  const offset = (x: number, y: number) => (y * width + x) * 4;
  return {
    width,
    height,
    at: (x, y) => [raw[offset(x, y)], raw[offset(x, y) + 1], raw[offset(x, y) + 2]],
    alpha: (x, y) => raw[offset(x, y) + 3],
  };
}

const distance = (a: Rgb, b: Rgb) => Math.max(...a.map((value, i) => Math.abs(value - b[i])));

// The corners and the centre of the saved crop.
const samples = [
  [2, 2],
  [253, 2],
  [2, 253],
  [253, 253],
  [128, 128],
] as const;

// What the crop shows at canvas point (cx, cy) when the scaled photo's top-left
// corner is at (left, top) and it is drawn `scale` canvas pixels per photo pixel.
const expected = (left: number, top: number, scale: number) =>
  samples.map(([cx, cy]) => sourceColour((cx - left) / scale, (cy - top) / scale));

async function assertEventually(check: () => Promise<boolean>, what: string, timeout = 10_000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((wait) => setTimeout(wait, 50));
  }
  assert.fail("timed out waiting until " + what);
}

describe("settings page in the browser", { timeout: 600_000 }, () => {
  let stack: Stack;
  let work: string;
  const contexts: BrowserContext[] = [];
  let ada: Page;
  let bob: Page;
  let adaId = "";
  let apiToken = "";
  // Every request ada's page sends, by path.
  const adaRequests: string[] = [];

  const file = (name: string) => join(work, name);
  const settingsPage = (page: Page) => page.locator("dialog.settings-workspace");
  const photoCard = (page: Page) => settingsPage(page).locator("section.settings-card").first();
  const errorLine = (page: Page) => photoCard(page).locator("p.error");
  const statusLine = (page: Page) => photoCard(page).locator("p.settings-status");
  const crop = (page: Page) => page.getByLabel("Profile photo crop. Use arrow keys to reposition.");
  const footerAvatar = (page: Page) => page.locator("footer.account .avatar");

  async function openSettings(page: Page) {
    await page.locator("footer.account").getByRole("button", { name: "Settings" }).click();
    await settingsPage(page).waitFor();
  }

  async function choose(page: Page, name: string) {
    await photoCard(page).locator("input[type=file]").setInputFiles(file(name));
  }

  // Saves the open crop and answers the PNG that the service now keeps.
  async function save(page: Page): Promise<{ base64: string; decoded: Decoded }> {
    await page.getByRole("button", { name: "Save photo" }).click();
    await statusLine(page).filter({ hasText: "Profile photo saved." }).waitFor();
    const session = await serviceRequest<{ user: { avatarVersion: number } }>(stack.service.url, "/auth/session", apiToken);
    const version = session.answer.user.avatarVersion;
    const { status, answer } = await serviceRequest<{ image: string }>(stack.service.url, `/profile/avatar/${adaId}/${version}`, apiToken);
    assert.equal(status, 200);
    const received = file(`received-${version}.png`);
    writeFileSync(received, Buffer.from(answer.image, "base64"));
    return { base64: answer.image, decoded: decodePng(received) };
  }

  function assertCrop(decoded: Decoded, wanted: string[], tolerance: number) {
    assert.deepEqual([decoded.width, decoded.height], [256, 256]);
    samples.forEach(([x, y], i) => {
      const got = decoded.at(x, y);
      assert.ok(distance(got, rgb(wanted[i])) <= tolerance, `pixel (${x}, ${y}) is ${got}, expected ${wanted[i]}`);
      assert.equal(decoded.alpha(x, y), 255, `pixel (${x}, ${y}) is opaque: the corners are no circle mask`);
    });
  }

  before(async () => {
    work = join(buildDir(), "e2e-settings");
    rmSync(work, { recursive: true, force: true });
    mkdirSync(work, { recursive: true });
    makePhoto(file("bands.png"));
    makePhoto(file("bands.jpg"), ["-quality", "95"]);
    makePhoto(file("bands.webp"), ["-define", "webp:lossless=true"]);
    magick(["-size", "40x40", "xc:#336699", file("small.gif")]);
    magick(["-size", "6001x6000", "xc:#336699", file("huge.png")]);
    const photo = readFileSync(file("bands.png"));
    writeFileSync(file("limit.png"), paddedPng(photo, LIMIT));
    writeFileSync(file("over.png"), paddedPng(photo, LIMIT + 1));

    const fixtureFile = file("fixture.json");
    writeFileSync(
      fixtureFile,
      JSON.stringify({
        accounts: [{ username: "ada" }, { username: "bob" }, { username: "cyd" }],
        communities: [
          {
            name: "Crew",
            owner: "ada",
            members: ["bob", "cyd"],
            channels: [
              { name: "general", kind: "TEXT" },
              { name: "Lounge", kind: "VOICE" },
            ],
          },
        ],
        relationships: [{ from: "ada", to: "bob", accepted: true }],
      }),
    );
    // The device card's calls open peer connections, which stay on loopback.
    await assertPrivateNetwork();
    stack = await startStack({
      fixture: fixtureFile,
      buildName: "settings",
      browserArgs: [...fakeMediaArgs, "--allow-loopback-in-peer-connection", "--disable-features=WebRtcHideLocalIpsWithMdns"],
    });

    const adaOpened = await stack.openPage({ width: 1200, height: 800 });
    contexts.push(adaOpened.context);
    ada = adaOpened.page;
    ada.on("request", (request) => {
      if (!request.url().startsWith(stack.service.url)) return;
      adaRequests.push(new URL(request.url()).pathname);
    });
    await signInThroughPage(ada, "ada", PASSWORD);
    const bobOpened = await stack.openPage({ width: 1200, height: 800 });
    contexts.push(bobOpened.context);
    bob = bobOpened.page;
    await signInThroughPage(bob, "bob", PASSWORD);
    await bob.getByRole("button", { name: "Crew", exact: true }).click();
    await bob.locator("aside.members .row", { hasText: "ada" }).waitFor();

    const api = await apiSignIn(stack.service.url, "ada", PASSWORD);
    apiToken = api.token;
    adaId = api.user.id;
  });

  after(async () => {
    for (const context of contexts) await context.close().catch(() => {});
    await stack?.stop();
  });

  it("opens from the footer over the whole window, and Back and Escape close it", async () => {
    const settingsButton = ada.locator("footer.account").getByRole("button", { name: "Settings" });
    await openSettings(ada);
    assert.equal(await settingsButton.getAttribute("aria-expanded"), "true");
    const box = await settingsPage(ada).boundingBox();
    assert.deepEqual(box, { x: 0, y: 0, width: 1200, height: 800 });
    assert.deepEqual(await settingsPage(ada).locator("section.settings-card h3").allTextContents(), ["Profile photo", "Account", "Voice and video"]);
    await screenshot(ada, "settings-page");
    await ada.getByRole("button", { name: "Back" }).click();
    await settingsPage(ada).waitFor({ state: "detached" });
    assert.equal(await settingsButton.getAttribute("aria-expanded"), "false");
    await openSettings(ada);
    await ada.keyboard.press("Escape");
    await settingsPage(ada).waitFor({ state: "detached" });
  });

  it("a PNG cropped by dragging and arrow keys is saved as the 256 × 256 crop, and both windows show it", async () => {
    await openSettings(ada);
    await choose(ada, "bands.png");
    await crop(ada).waitFor();
    await screenshot(ada, "settings-editor");

    // Drag far to the right: the photo's left edge reaches the crop's left edge.
    const box = (await crop(ada).boundingBox())!;
    await ada.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await ada.mouse.down();
    await ada.mouse.move(box.x + box.width / 2 + 150, box.y + box.height / 2 + 40, { steps: 10 });
    await ada.mouse.up();
    // Five presses of ArrowLeft take x from 1 to 0.5: the photo is drawn at left -64.
    await crop(ada).focus();
    for (let n = 0; n < 5; n++) await ada.keyboard.press("ArrowLeft");

    const { base64, decoded } = await save(ada);
    assertCrop(decoded, expected(-64, 0, 0.512), 2);
    assert.equal(await ada.locator(".avatar-editor").count(), 0);

    const source = "data:image/png;base64," + base64;
    await assertEventually(async () => (await footerAvatar(ada).locator("img").getAttribute("src").catch(() => null)) === source, "ada's footer shows the new photo");
    await assertEventually(
      async () => (await photoCard(ada).locator(".profile-photo-row .avatar img").getAttribute("src").catch(() => null)) === source,
      "the photo row shows the new photo",
    );
    assert.deepEqual(await photoCard(ada).locator(".settings-actions button").allTextContents(), [" Change photo", "Remove photo"]);
    // bob's window follows with the next workspace refresh that the live signal brings.
    const adaInBob = bob.locator("aside.members .row", { hasText: "ada" }).locator(".avatar img");
    await assertEventually(async () => (await adaInBob.getAttribute("src").catch(() => null)) === source, "bob's member list shows ada's new photo");
  });

  it("a JPEG saved as it opens is the centre of the photo", async () => {
    await choose(ada, "bands.jpg");
    await crop(ada).waitFor();
    const { decoded } = await save(ada);
    assertCrop(decoded, expected(-128, 0, 0.512), 24);
  });

  it("a WebP zoomed to 4 with the keyboard shows the middle of the photo", async () => {
    await choose(ada, "bands.webp");
    await crop(ada).waitFor();
    const zoom = ada.getByLabel("Zoom");
    await zoom.focus();
    await ada.keyboard.press("End");
    assert.equal(await zoom.inputValue(), "4");
    const { decoded } = await save(ada);
    assertCrop(decoded, expected(-896, -384, 2.048), 2);
  });

  it("Remove photo brings back the initials in both windows", async () => {
    await ada.getByRole("button", { name: "Remove photo" }).click();
    await statusLine(ada).filter({ hasText: "Profile photo removed." }).waitFor();
    assert.deepEqual(await photoCard(ada).locator(".settings-actions button").allTextContents(), [" Upload photo"]);
    await assertEventually(async () => (await footerAvatar(ada).textContent()) === "AD", "ada's footer shows her initials");
    const adaInBob = bob.locator("aside.members .row", { hasText: "ada" }).locator(".avatar");
    await assertEventually(async () => (await adaInBob.textContent()) === "AD", "bob's member list shows ada's initials");
  });

  it("refuses files over 12 MB, other types and images over 36 megapixels, and takes one of exactly 12 MB", async () => {
    const refusals: [string, string][] = [
      ["over.png", "Choose a JPEG, PNG, or WebP image under 12 MB."],
      ["small.gif", "Choose a JPEG, PNG, or WebP image under 12 MB."],
      ["huge.png", "Choose an image under 36 megapixels."],
    ];
    for (const [name, text] of refusals) {
      await choose(ada, name);
      await errorLine(ada).filter({ hasText: text }).waitFor();
      assert.equal(await crop(ada).count(), 0, name + " opens no editor");
    }
    await choose(ada, "limit.png");
    await crop(ada).waitFor();
    assert.equal(await errorLine(ada).count(), 0);
    await ada.getByRole("button", { name: "Cancel" }).click();
    await ada.locator(".profile-photo-row").waitFor();
  });

  it("a save answered with 401 signs out locally without a logout request", async () => {
    // The service refuses the token at this one request only: ending the session
    // for real would also end the live connection, and with it the workspace.
    await ada.route(stack.service.url + "/profile/avatar", (route) =>
      route.request().method() === "POST"
        ? route.fulfill({
            status: 401,
            contentType: "application/json",
            headers: { "Access-Control-Allow-Origin": "*" },
            body: JSON.stringify({ message: "Your session has ended." }),
          })
        : route.continue(),
    );
    await choose(ada, "bands.png");
    await crop(ada).waitFor();
    const before = adaRequests.length;
    await ada.getByRole("button", { name: "Save photo" }).click();
    await ada.getByLabel("Username").waitFor();
    assert.equal(await settingsPage(ada).count(), 0);
    const sent = adaRequests.slice(before);
    assert.ok(sent.includes("/profile/avatar"), sent.join(", "));
    assert.ok(!sent.includes("/auth/logout"), sent.join(", "));
  });

  describe("device card", () => {
    let cyd: Page;
    const card = () => settingsPage(cyd).locator("section.settings-card").nth(2);
    // A select inside its label takes the chosen option's text into its name, so
    // the selects are found by their place.
    const kinds = ["Microphone", "Speakers / headphones", "Camera"];
    const select = (label: string) => card().locator("label > select").nth(kinds.indexOf(label));
    const optionTexts = (label: string) => select(label).locator("option").allTextContents();
    const stored = () => cyd.evaluate(() => localStorage.getItem("orvex-media-devices"));

    async function signIn() {
      await signInThroughPage(cyd, "cyd", PASSWORD);
      await openSettings(cyd);
    }

    // Every track that the page captures, to tell which device a call really uses.
    const recordTracks = String.raw`(() => {
      const tracks = [];
      const media = navigator.mediaDevices;
      const capture = media.getUserMedia.bind(media);
      media.getUserMedia = async (constraints) => {
        const stream = await capture(constraints);
        tracks.push(...stream.getTracks());
        return stream;
      };
      Object.defineProperty(window, "capturedTracks", { value: tracks });
    })();`;
    // The device ids of the microphones that are capturing now.
    const liveMicrophones = () =>
      cyd.evaluate(() =>
        (window as unknown as { capturedTracks: MediaStreamTrack[] }).capturedTracks
          .filter((track) => track.kind === "audio" && track.readyState === "live")
          .map((track) => track.getSettings().deviceId),
      );
    const microphoneNamed = async (name: string) =>
      select("Microphone")
        .locator("option", { hasText: name })
        .evaluate((option) => (option as HTMLOptionElement).value);

    before(async () => {
      const opened = await stack.openPage({ width: 1200, height: 800 }, async (context) => {
        await context.addInitScript({ content: recordTracks });
      });
      contexts.push(opened.context);
      cyd = opened.page;
      await signIn();
    });

    it("lists Chromium's fake devices, with their names once access is granted", async () => {
      assert.deepEqual(await card().locator("label").evaluateAll((labels) => labels.map((label) => label.firstChild?.textContent)), [
        "Microphone",
        "Speakers / headphones",
        "Camera",
      ]);
      await card().getByRole("button", { name: "Refresh devices" }).click();
      await assertEventually(async () => (await optionTexts("Camera")).length > 1, "the camera is listed");
      for (const label of ["Microphone", "Speakers / headphones", "Camera"]) {
        const texts = await optionTexts(label);
        assert.equal(texts[0], "System default");
        assert.ok(texts.length > 1, `${label}: ${texts.join(", ")}`);
        assert.ok(texts.slice(1).every((text) => text !== "" && !/^Device \d+$/.test(text)), `${label} has names: ${texts.join(", ")}`);
      }
      assert.equal(await card().locator("p.error").count(), 0);
      await card().scrollIntoViewIfNeeded();
      await screenshot(cyd, "settings-device-card");
    });

    it("a choice is stored with its keys in order and is still chosen after a reload", async () => {
      const microphones = await select("Microphone").locator("option").evaluateAll((options) => options.map((option) => (option as HTMLOptionElement).value));
      const microphone = microphones[microphones.length - 1];
      assert.notEqual(microphone, "default");
      await select("Microphone").selectOption(microphone);
      await assertEventually(async () => (await stored()) !== null, "the choice is stored");
      assert.equal(await stored(), JSON.stringify({ audioinput: microphone, audiooutput: "default", videoinput: "default" }));
      assert.equal(await select("Microphone").inputValue(), microphone);

      await cyd.reload();
      await signIn();
      assert.equal(await select("Microphone").inputValue(), microphone);
      assert.equal(await select("Camera").inputValue(), "default");
    });

    it("a stored device that is not there shows as unavailable until another is chosen", async () => {
      await cyd.evaluate(() =>
        localStorage.setItem("orvex-media-devices", JSON.stringify({ audioinput: "default", audiooutput: "default", videoinput: "unplugged-camera" })),
      );
      await cyd.reload();
      await signIn();
      assert.equal(await select("Camera").inputValue(), "unplugged-camera");
      assert.equal(await select("Camera").locator("option:checked").textContent(), "Saved device unavailable");
      await select("Camera").selectOption("default");
      await assertEventually(async () => !(await optionTexts("Camera")).includes("Saved device unavailable"), "the unavailable option is gone");
      assert.equal(JSON.parse((await stored())!).videoinput, "default");
    });

    it("a microphone chosen before a call is the one the next join captures, and a choice in the call switches it live", async () => {
      await card().getByRole("button", { name: "Refresh devices" }).click();
      await assertEventually(async () => (await optionTexts("Microphone")).includes("Fake Audio Input 2"), "the fake microphones are listed");
      const second = await microphoneNamed("Fake Audio Input 2");
      const first = await microphoneNamed("Fake Audio Input 1");
      await select("Microphone").selectOption(second);
      await assertEventually(async () => JSON.parse((await stored()) ?? "{}").audioinput === second, "the choice is stored");
      await cyd.getByRole("button", { name: "Back" }).click();

      await cyd.getByRole("button", { name: "Crew", exact: true }).click();
      await cyd.locator(".side-content").getByRole("button", { name: "Lounge" }).click();
      await cyd.locator('.side-content button[title="Open call"]').waitFor();
      await assertEventually(async () => (await liveMicrophones()).length === 1, "the call captures one microphone");
      assert.deepEqual(await liveMicrophones(), [second]);

      await openSettings(cyd);
      await select("Microphone").selectOption(first);
      await assertEventually(async () => JSON.parse((await stored()) ?? "{}").audioinput === first, "the new choice is stored");
      await assertEventually(async () => JSON.stringify(await liveMicrophones()) === JSON.stringify([first]), "the call switched to the first microphone");
      assert.equal(await card().locator("p.error").count(), 0);
      assert.equal(await select("Microphone").inputValue(), first);
    });
  });
});
