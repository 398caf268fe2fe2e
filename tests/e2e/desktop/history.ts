// Reads the whole conversation in the program: scrolls to the top, presses "Load older
// messages" until there is none, then scrolls down through every post, waiting at each step
// until the drawn posts cover the viewport. Gives [post id, author, text] of every post drawn.
export const readBack = String.raw`(async () => {
  const list = document.querySelector(".messages");
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const settled = async () => {
    for (let tries = 0; tries < 100; tries++) {
      await frame();
      const top = list.getBoundingClientRect().top;
      const open = [...list.children].some((child) => {
        if (child.tagName !== "DIV" || child.getAttribute("aria-hidden") !== "true") return false;
        const box = child.getBoundingClientRect();
        return box.bottom > top && box.top < top + list.clientHeight;
      });
      if (!open) return;
    }
  };
  for (let tries = 0; tries < 200; tries++) {
    list.scrollTop = 0;
    await settled();
    const older = list.querySelector("button.older");
    if (!older) break;
    if (!older.disabled) older.click();
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  const seen = new Map();
  for (let top = 0; ; top += Math.floor(list.clientHeight / 2)) {
    list.scrollTop = top;
    await settled();
    for (const article of list.querySelectorAll(":scope > article.message")) {
      const body = [...article.querySelectorAll("p")].find((p) => !p.closest(".message-quote") && !p.classList.contains("deleted-note"));
      seen.set(article.id, [Number(article.id.slice("message-".length)), article.querySelector(".message-header strong").textContent, body ? body.textContent : ""]);
    }
    if (list.scrollTop + list.clientHeight >= list.scrollHeight - 1) break;
  }
  return [...seen.values()];
})()`;
